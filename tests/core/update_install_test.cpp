/*
 * Drives the manifest parser and whole installs against the fixture's in-memory server, then
 * judges them by what is left on disk and which paths were requested. A typical test lays out
 * local bundles, publishes build 57, runs a check to its outcome and reads the bundles folder. An
 * install goes from feed to manifest to files, takes matching local copies before downloading,
 * fills "57.tmp" and ends as a "57" folder with a ".ready" marker. Tests that need to stop halfway
 * answer requests by hand, so the order of answers and main-queue runs matters there.
 */
#include <sys/stat.h>

#include "bundle/bundle_manifest.h"
#include "update_fixture.h"

namespace quor::testing {
namespace {

// Two kinds of defect are kept apart. A missing, empty or non-array "files", or an entry that is
// not an object, rejects the whole manifest. An object entry with an unusable path or digest is
// only counted in invalidEntries, and the good entries beside it are kept: "a" with "/b" gives one
// valid and one invalid.
TEST(BundleManifest, SortsEntriesIntoValidAndInvalid) {
    // Mixed case on purpose: each accepted entry must come back as "abcdef", which shows that the
    // parser lower-cases digests.
    const std::string sha = "ABCdef";
    struct Case {
        const char* name;
        Json manifest;
        bool parsed;
        std::size_t valid, invalid;
        // A manifest without a build parses with build 0, and the string "57" is read as the
        // number 57.
        std::int64_t build;
    } cases[] = {
        {"one file", {{"build", 57}, {"files", {{{"path", "index.html"}, {"sha256", sha}}}}}, true, 1, 0, 57},
        {"string build", {{"build", "57"}, {"files", {{{"path", "a"}, {"sha256", sha}}}}}, true, 1, 0, 57},
        {"no build", {{"files", {{{"path", "a"}, {"sha256", sha}}}}}, true, 1, 0, 0},
        {"subfolder", {{"files", {{{"path", "assets/app.js"}, {"sha256", sha}}}}}, true, 1, 0, 0},
        {"empty files", {{"build", 57}, {"files", Json::array()}}, false, 0, 0, 0},
        {"files not an array", {{"files", {{"path", "a"}}}}, false, 0, 0, 0},
        {"no files", {{"build", 57}}, false, 0, 0, 0},
        {"a string entry", {{"files", {{{"path", "a"}, {"sha256", sha}}, "b"}}}, false, 0, 0, 0},
        {"no sha256", {{"files", {{{"path", "a"}}}}}, true, 0, 1, 0},
        {"sha256 not a string", {{"files", {{{"path", "a"}, {"sha256", 5}}}}}, true, 0, 1, 0},
        {"no path", {{"files", {{{"sha256", sha}}}}}, true, 0, 1, 0},
        {"empty path", {{"files", {{{"path", ""}, {"sha256", sha}}}}}, true, 0, 1, 0},
        {"absolute", {{"files", {{{"path", "/etc/x"}, {"sha256", sha}}}}}, true, 0, 1, 0},
        {"parent step", {{"files", {{{"path", "a/../../x"}, {"sha256", sha}}}}}, true, 0, 1, 0},
        {"two dots in a name", {{"files", {{{"path", "a..b.js"}, {"sha256", sha}}}}}, true, 0, 1, 0},
        {"backslash", {{"files", {{{"path", "a\\b.js"}, {"sha256", sha}}}}}, true, 0, 1, 0},
        {"NUL", {{"files", {{{"path", std::string("a\0b", 3)}, {"sha256", sha}}}}}, true, 0, 1, 0},
        {"one bad of two", {{"files", {{{"path", "a"}, {"sha256", sha}}, {{"path", "/b"}, {"sha256", sha}}}}}, true, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = parseBundleManifest(c.manifest.dump());
        ASSERT_EQ(manifest.has_value(), c.parsed);
        // A rejected manifest has nothing to count, so the numbers in its row are never compared.
        if (!manifest) continue;
        EXPECT_EQ(manifest->files.size(), c.valid);
        EXPECT_EQ(manifest->invalidEntries, c.invalid);
        EXPECT_EQ(manifest->build, c.build);
        for (const auto& f : manifest->files) EXPECT_EQ(f.sha256, "abcdef");
    }
    // Valid JSON that is not an object and JSON that is cut short both give no manifest instead of
    // throwing.
    EXPECT_FALSE(parseBundleManifest("[]"));
    EXPECT_FALSE(parseBundleManifest("{"));
}

class UpdateInstall : public UpdateTest {
protected:
    // The built-in util.js has the same bytes as in build 57, while index.html differs. An install
    // of 57 can therefore copy the first locally but has to download the second.
    void SetUp() override {
        writeFile(root / "WebBundle" / "index.html", "<h1>built-in</h1>");
        writeFile(root / "WebBundle" / "lib" / "util.js", "util");
    }
    const Files bundle57 = {{"index.html", "<h1>57</h1>"}, {"lib/util.js", "util"}};

    // Takes digests and paths exactly as given, unlike publish(), which hashes the real bytes.
    // That allows wrong digests, unsafe paths and a build other than the feed's.
    std::string manifestFor(const std::vector<std::pair<std::string, std::string>>& entries, Json build = 57) {
        Json files = Json::array();
        for (auto& [path, sha] : entries) files.push_back({{"path", path}, {"sha256", sha}});
        return Json{{"build", build}, {"files", files}}.dump();
    }
};

// The plain successful install, checked from the marker and file contents to the bad list, the
// requests and the file mode.
TEST_F(UpdateInstall, InstallsVerifiesAndMarksTheBuildReady) {
    // Build 57 starts out listed as bad. Installing it again takes it off the list, and the file
    // is rewritten with the other entries in order: [12,57,3] becomes [12,3].
    writeFile(bundles() / "bad.json", "[12,57,3]");
    publish(57, bundle57);
    EXPECT_EQ(check(), Outcome::ready(57));
    EXPECT_EQ(readFile(bundles() / "57" / ".ready"), "57\n");
    EXPECT_EQ(readFile(bundles() / "57" / "index.html"), "<h1>57</h1>");
    EXPECT_EQ(readFile(bundles() / "57" / "lib" / "util.js"), "util");
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[12,3]");
    // The exact list also shows that no "57.tmp" is left beside the finished folder.
    EXPECT_EQ(bundleNames(), (std::vector<std::string>{"57", "bad.json"}));
    // Unchanged files come from the built-in bundle, not the server.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "lib/util.js"), 0);
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "index.html"), 1);
    // The installed bundle waits for the next start or the user's restart.
    EXPECT_EQ(updater()->activeBuild(), 50);
    // The mask keeps only the permission bits, since st_mode holds the file type as well.
    struct stat info {};
    ASSERT_EQ(::stat((bundles() / "57" / "index.html").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The flag is read inside the callback, because a caller may react to the outcome by starting
// another check.
TEST_F(UpdateInstall, BusyIsClearedBeforeTheOutcomeArrives) {
    publish(57, bundle57);
    // Left empty until the callback runs, so the comparison with false below also fails if no
    // outcome ever arrives.
    std::optional<bool> busyWhenDelivered;
    updater()->checkForUpdate([&](Outcome) { busyWhenDelivered = updater()->busy.load(); });
    // This answers the requests but does not run the main queue, so the install's work is done
    // while its outcome is still undelivered.
    serve();
    EXPECT_TRUE(updater()->busy);  // set until the main queue runs
    desktop.runUntilIdle();
    EXPECT_EQ(busyWhenDelivered, false);
}

TEST_F(UpdateInstall, LeavesTheBadListAloneWhenTheBuildIsNotOnIt) {
    // The spaces reveal any rewrite: the list would come back in compact form, as "[12]".
    writeFile(bundles() / "bad.json", "[ 12 ]");
    publish(57, bundle57);
    EXPECT_EQ(check(), Outcome::ready(57));
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[ 12 ]");
}

TEST_F(UpdateInstall, TakesFilesFromTheActiveBundleFirstThenTheBuiltIn) {
    installBuild(55, true, "<h1>57</h1>");  // active, already holds the new page
    // The digest no longer matches the manifest, so the active bundle's copy has to be passed over
    // for this one file.
    writeFile(bundles() / "55" / "lib" / "util.js", "changed in 55");
    ASSERT_EQ(updater()->activeBuild(), 55);
    publish(57, bundle57);
    // The manifest keeps the digests of the original bytes, so fetching either replaced copy would
    // fail the install as well as show up in the requests.
    server["index.html"] = "server copy must not be fetched";
    server["lib/util.js"] = "server copy must not be fetched";
    EXPECT_EQ(check(), Outcome::ready(57));
    EXPECT_EQ(readFile(bundles() / "57" / "index.html"), "<h1>57</h1>");  // from 55
    EXPECT_EQ(readFile(bundles() / "57" / "lib" / "util.js"), "util");    // 55 differs: built-in
    EXPECT_EQ(requested, (std::vector<std::string>{"mac/latest.json", "mac/manifest-57.json", "mac/latest.json"}));
}

// publish() computes the digests itself, so the documents are written by hand here to control
// their case. A feed with only a build and a manifest path is enough for an install.
TEST_F(UpdateInstall, AcceptsUpperCaseDigests) {
    std::string sha = sha256Hex("<h1>57</h1>");
    std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);
    server["index.html"] = "<h1>57</h1>";
    server["m.json"] = manifestFor({{"index.html", sha}});
    server["mac/latest.json"] = R"({"build": 57, "manifest": "m.json"})";
    EXPECT_EQ(check(), Outcome::ready(57));
}

// Takes the install through 3000 entries in a row with no reply to wait for in between. The files
// are empty, so zero-length content must also match its digest and be copied.
TEST_F(UpdateInstall, ALongRunOfLocalFilesNeedsNoRequests) {
    Files files;
    for (int i = 0; i < 3000; ++i) {
        std::string path = "f/" + std::to_string(i);
        files[path] = "";
    }
    for (auto& [path, bytes] : files) writeFile(root / "WebBundle" / path, bytes);
    publish(57, files);
    EXPECT_EQ(check(), Outcome::ready(57));
    // The feed, the manifest, and the feed again as the bundle's own "mac/latest.json".
    EXPECT_EQ(requested.size(), 3u);
    EXPECT_TRUE(fs::exists(bundles() / "57" / "f" / "2999"));
}

// An unreadable manifest gives the same reason as a missing one. A manifest without a build counts
// as build 0, which differs from the feed's 57 and so is a mismatch. One file that cannot be
// fetched or verified fails the whole install, even when the others are good.
TEST_F(UpdateInstall, RefusesManifestsItCannotUse) {
    const std::string sha = sha256Hex("<h1>57</h1>");
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
        const char* reason;
        std::vector<std::string> left;  // in the bundles folder afterwards
    } cases[] = {
        {"missing", std::nullopt, "no manifest", {}},
        {"not an object", std::string("[1]"), "no manifest", {}},
        {"empty files", std::string(R"({"build": 57, "files": []})"), "no manifest", {}},
        {"other build", manifestFor({{"index.html", sha}}, 58), "manifest build mismatch", {}},
        {"no build", std::string(R"({"files": [{"path": "index.html", "sha256": "x"}]})"),
         "manifest build mismatch", {}},
        {"unsafe path", manifestFor({{"index.html", sha}, {"../evil", sha}}), "bad manifest", {"57.tmp"}},
        {"wrong digest", manifestFor({{"index.html", sha256Hex("other")}}), "download", {}},
        {"file missing on the server", manifestFor({{"index.html", sha}, {"gone.js", sha}}), "download", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The cases share one server and one bundles folder, so both are emptied to keep one
        // case's leftovers out of the next.
        fs::remove_all(bundles(), ec);
        server.clear();
        server["mac/latest.json"] = R"({"build": 57, "manifest": "m.json"})";
        server["index.html"] = "<h1>57</h1>";
        if (c.manifest) server["m.json"] = *c.manifest;
        EXPECT_EQ(check(), Outcome::failed(c.reason));
        EXPECT_EQ(bundleNames(), c.left);
        // A failure has to release the flag too, or later installs would be turned away as busy.
        EXPECT_FALSE(updater()->busy);
    }
}

TEST_F(UpdateInstall, StagingFolderIsMadeAfreshAndRemovedAfterAFailure) {
    writeFile(bundles() / "57.tmp" / "stale.js", "from a run that was killed");
    publish(57, bundle57);
    // The built-in index.html has other bytes, so this file can only come from the server; its 404
    // makes the install fail partway.
    server.erase("index.html");
    EXPECT_EQ(check(), Outcome::failed("download"));
    EXPECT_FALSE(fs::exists(bundles() / "57.tmp"));
    server["index.html"] = "<h1>57</h1>";
    EXPECT_EQ(check(), Outcome::ready(57));
    EXPECT_FALSE(fs::exists(bundles() / "57" / "stale.js"));
}

TEST_F(UpdateInstall, ReplacesAnEarlierFolderOfTheSameBuild) {
    installBuild(57, false);  // left without its marker by an earlier failure
    writeFile(bundles() / "57" / "old.js", "old");
    writeFile(bundles() / "bad.json", "[57]");
    // With 56 ready and active, the unfinished 57 folder is not in use when the install replaces
    // it.
    installBuild(56);
    ASSERT_EQ(updater()->activeBuild(), 56);
    publish(57, bundle57);
    EXPECT_EQ(check(), Outcome::ready(57));
    EXPECT_FALSE(fs::exists(bundles() / "57" / "old.js"));
    EXPECT_EQ(bundleNames(), (std::vector<std::string>{"56", "57", "bad.json"}));
}

// Both checks get as far as asking for the feed, and only the one whose feed arrives first may
// install. The other is told busy and never asks for the manifest.
TEST_F(UpdateInstall, OverlappingChecksNeverShareAStagingFolder) {
    publish(57, bundle57);
    std::vector<Outcome> outcomes;
    updater()->checkForUpdate([&](Outcome o) { outcomes.push_back(o); });
    updater()->checkForUpdate([&](Outcome o) { outcomes.push_back(o); });
    ASSERT_EQ(desktop.pendingHttp.size(), 2u);
    // Both feeds arrive before either install has fetched anything.
    desktop.answerHttp({false, 200, true, server["mac/latest.json"]});
    desktop.answerHttp({false, 200, true, server["mac/latest.json"]});
    serve();
    desktop.runUntilIdle();
    // Busy comes first because that check ends as soon as its feed arrives, while the other still
    // has files to fetch.
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::busy(), Outcome::ready(57)}));
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "mac/manifest-57.json"), 1);
}

// Switching builds prunes old folders, and the staging folder of a running install must not be
// among them.
TEST_F(UpdateInstall, APruneDuringAnInstallKeepsItsStagingFolder) {
    installBuild(55);
    publish(57, bundle57);
    server["lib/util.js"] = "util";
    std::optional<Outcome> outcome;
    updater()->checkForUpdate([&](Outcome o) { outcome = o; });
    // Answering just the feed and the manifest by hand stops the install with its staging folder
    // made and index.html still to come.
    desktop.answerHttp({false, 200, true, server["mac/latest.json"]});
    desktop.answerHttp({false, 200, true, server["mac/manifest-57.json"]});
    ASSERT_TRUE(fs::exists(bundles() / "57.tmp"));
    installBuild(56);
    ASSERT_EQ(updater()->adoptNewestReady(), 56);  // the user restarts into 56 meanwhile
    EXPECT_TRUE(fs::exists(bundles() / "57.tmp"));
    serve();
    desktop.runUntilIdle();
    EXPECT_EQ(outcome, Outcome::ready(57));
    // Every file is compared, since a prune could also have removed those staged before the
    // switch.
    for (auto& [path, bytes] : bundle57) EXPECT_EQ(readFile(bundles() / "57" / path), bytes) << path;
}

TEST_F(UpdateInstall, DownloadsArriveInPiecesAndAreHashedAsTheyCome) {
    std::string big(300000, 'x');
    // Letters placed every 97 bytes make lost or reordered pieces visible: offset 0 holds 'a', and
    // offset 97 holds 't', because 97 % 26 is 19.
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
    publish(57, {{"video.mp4", big}});
    EXPECT_EQ(check(), Outcome::ready(57));
    EXPECT_EQ(readFile(bundles() / "57" / "video.mp4"), big);
    // The manifest lists paths in map order, so "video.mp4" comes after "mac/latest.json" and is
    // the last request.
    const auto& last = desktop.httpRequests.back();
    EXPECT_TRUE(last.bodySink);
    // The 30 seconds limit silence, not the whole transfer, so a large file may take longer as
    // long as data keeps coming.
    EXPECT_TRUE(last.timeoutIsSilence);
    EXPECT_EQ(last.timeoutSeconds, 30);
}

TEST_F(UpdateInstall, TheInstalledBundleIsChosenAtTheNextStart) {
    publish(57, bundle57);
    ASSERT_EQ(check(), Outcome::ready(57));
    // Dropping the shared updater stands in for a restart: the next updater() call has to choose
    // its bundle from what is on disk.
    BundleUpdater::resetSharedForTesting();
    EXPECT_EQ(updater()->activeBuild(), 57);
    EXPECT_EQ(updater()->activeRoot(), bundles() / "57");
}

}  // namespace
}  // namespace quor::testing
