// Hosts that share one bundles folder, folders the user edits, and a web developer's own
// bundle folder: what an install may and may not do to each.
#include <sys/stat.h>

#include <thread>

#include "update_fixture.h"

namespace quor::testing {
namespace {

class UpdateSharing : public UpdateTest {
protected:
    const Files bundle57 = {{"index.html", "<h1>57</h1>"}, {"app.js", "app"}};

    // Another host of the same user on the same data folder.
    std::shared_ptr<BundleUpdater> otherHost() { return std::make_shared<BundleUpdater>(desktop); }

    // Answers requests until the only one left is the download of path.
    void serveUntil(const std::string& path) {
        while (!desktop.pendingHttp.empty() && desktop.pendingHttp.front().request.url != std::string(kBase) + "/" + path) {
            auto at = desktop.pendingHttp.front().request.url.substr(std::string(kBase).size() + 1);
            auto it = server.find(at);
            desktop.answerHttp(it == server.end() ? HttpResult{false, 404, true, ""} : HttpResult{false, 200, true, it->second});
        }
    }

    static ino_t inode(const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }
};

TEST_F(UpdateSharing, OneInstallAtATimePerBundlesFolder) {
    publish(57, bundle57);
    std::optional<Outcome> first, second;
    updater()->checkForUpdate([&](Outcome o) { first = o; });
    serveUntil("app.js");
    ASSERT_TRUE(fs::exists(bundles() / "57.tmp"));
    auto other = otherHost();
    other->checkForUpdate([&](Outcome o) { second = o; });
    // The other host's feed is answered first; it then asks for nothing more.
    desktop.pendingHttp.push_back(std::move(desktop.pendingHttp.front()));
    desktop.pendingHttp.pop_front();
    serveUntil("app.js");
    desktop.runUntilIdle();
    EXPECT_EQ(second, Outcome::busy());
    EXPECT_FALSE(other->busy);
    serve();
    desktop.runUntilIdle();
    EXPECT_EQ(first, Outcome::ready(57));
    EXPECT_EQ(std::count_if(desktop.httpRequests.begin(), desktop.httpRequests.end(),
                            [](const HttpRequest& r) { return r.url.ends_with("manifest-57.json"); }),
              1);
}

TEST_F(UpdateSharing, APruneLeavesAnotherHostsInstallAndActiveBuild) {
    installBuild(56);
    ASSERT_EQ(updater()->activeBuild(), 56);  // this host serves 56
    publish(57, bundle57);
    std::optional<Outcome> outcome;
    updater()->checkForUpdate([&](Outcome o) { outcome = o; });
    serveUntil("app.js");
    installBuild(58);
    // A second host starts on 58 and prunes: 56 is in use here, 57.tmp is being installed.
    auto other = otherHost();
    EXPECT_EQ(other->activeBuild(), 58);
    EXPECT_TRUE(fs::exists(bundles() / "56" / "index.html"));
    EXPECT_TRUE(fs::exists(bundles() / "57.tmp"));
    serve();
    desktop.runUntilIdle();
    EXPECT_EQ(outcome, Outcome::ready(57));
    for (auto& [path, bytes] : bundle57) EXPECT_EQ(readFile(bundles() / "57" / path), bytes) << path;
    // Once the install is over and this host has moved on, 56 is nobody's and goes.
    desktop.httpRequests.clear();  // the record holds the finished install's callbacks
    BundleUpdater::resetSharedForTesting();
    other->pruneBundles();
    EXPECT_FALSE(fs::exists(bundles() / "56"));
}

TEST_F(UpdateSharing, AnIncompleteStagingFolderIsNeverMarkedReady) {
    publish(57, bundle57);
    std::optional<Outcome> outcome;
    updater()->checkForUpdate([&](Outcome o) { outcome = o; });
    serveUntil("index.html");
    desktop.answerHttp({false, 200, true, server["index.html"]});
    ASSERT_TRUE(fs::exists(bundles() / "57.tmp" / "index.html"));
    // Something outside the install takes a file it has already staged.
    fs::remove(bundles() / "57.tmp" / "index.html");
    serve();
    desktop.runUntilIdle();
    EXPECT_EQ(outcome, Outcome::failed("download"));
    EXPECT_FALSE(fs::exists(bundles() / "57"));
    ASSERT_FALSE(desktop.journal.empty());
    EXPECT_NE(desktop.journal.back().fields["QUOR_DETAIL"].find("index.html"), std::string::npos);
}

TEST_F(UpdateSharing, TheBadListIsChangedOnlyUnderItsLock) {
    installBuild(56);
    auto u = updater();
    u->markBad(56);
    // Another host is between reading the list and writing it back.
    auto held = FolderLock::take(bundles() / kBadListLockName, FolderLock::Kind::exclusive, false);
    ASSERT_TRUE(held);
    std::thread marking([&] { u->markBad(58); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[56]");  // waits, rather than writing over it
    writeFile(bundles() / "bad.json", "[56,57]");           // what the other host wrote
    held.reset();
    marking.join();
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[56,57,58]");
}

TEST_F(UpdateSharing, FilesTheUserCanEditAreCopiedNeverLinked) {
    writeFile(root / "WebBundle" / "app.js", "app");
    installBuild(55, true, "<h1>57</h1>");  // a downloaded bundle, active
    publish(57, bundle57);
    ASSERT_EQ(check(), Outcome::ready(57));
    // From a downloaded bundle, which nothing writes once installed: the same file.
    EXPECT_EQ(inode(bundles() / "57" / "index.html"), inode(bundles() / "55" / "index.html"));
    // From the built-in folder (a source tree, a --bundle folder): a file of its own, which
    // an editor writing in place cannot change.
    EXPECT_NE(inode(bundles() / "57" / "app.js"), inode(root / "WebBundle" / "app.js"));
    std::FILE* editor = std::fopen((root / "WebBundle" / "app.js").c_str(), "r+");
    ASSERT_NE(editor, nullptr);
    std::fputs("APP", editor);
    std::fclose(editor);
    EXPECT_EQ(readFile(bundles() / "57" / "app.js"), "app");
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "app.js"), 0);  // still not downloaded
}

TEST_F(UpdateSharing, ABundleFolderOfTheUsersOwnIsServedAndNeverUpdated) {
    desktop.usersBundleFolder = true;
    installBuild(60);
    writeFile(bundles() / "junk" / "x", "left alone");
    publish(61, bundle57);
    launch();
    EXPECT_EQ(updater()->activeRoot(), root / "WebBundle");
    EXPECT_EQ(updater()->adoptNewestReady(), std::nullopt);
    EXPECT_TRUE(fs::exists(bundles() / "junk"));  // not pruned: not this host's business
    desktop.advance(8 * 3600);  // no quiet check ever runs
    EXPECT_TRUE(desktop.httpRequests.empty());
    EXPECT_TRUE(std::none_of(page().scripts.begin(), page().scripts.end(),
                             [](const std::string& s) { return s.find("__cvUpdateReady") != std::string::npos; }));

    MenuItem item;
    item.action = "checkForUpdatesMenu:";
    delegate->performMenuAction(item);
    desktop.runUntilIdle();
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts.front().first.messageText, "Updates are off while Quor serves a bundle folder.");
    EXPECT_TRUE(desktop.httpRequests.empty());
    EXPECT_FALSE(fs::exists(bundles() / "61"));
}

}  // namespace
}  // namespace quor::testing
