/*
 * Checks how the updater decides what to do about a newer build. It fetches mac/latest.json,
 * parses it leniently, compares its build with the active and the ready one, and asks for the
 * manifest when a download is worthwhile. If a public key is configured, feed and manifest must
 * each have a valid signature beside them, and the feed's dates must be present, unexpired and not
 * older than those already accepted. Outcomes are delivered through the main queue, so tests must
 * let it run before they look.
 */
#include "update_fixture.h"

namespace quor::testing {
namespace {

TEST(UpdateFeed, ReadsEveryFieldOrItsDefault) {
    using Latest = BundleUpdater::Latest;
    // A field that cannot be used falls back to its default without spoiling the rest; nullopt is
    // kept for a body that is not a JSON object. Numbers may come as text if the whole text is a
    // number, so "57" and "+12" count, but " 57" and "57a" give 0. A number with a fraction counts
    // only if the fraction is zero: 57.0 is 57, while 57.5 gives 0.
    struct Case {
        const char* body;
        std::optional<Latest> latest;
    } cases[] = {
        {R"({"build": 57, "version": "2.1", "url": "https://plotloom.app/get", "shell": 12, "manifest": "m.json"})",
         Latest{57, "2.1", "https://plotloom.app/get", 12, "m.json"}},
        {R"({"build": "57", "shell": "+12"})", Latest{57, "", std::nullopt, 12, ""}},
        {R"({"build": " 57"})", Latest{}},
        {R"({"build": "57a"})", Latest{}},
        {R"({"build": ""})", Latest{}},
        {R"({"build": 57.5})", Latest{}},
        {R"({"build": 57.0})", Latest{57, "", std::nullopt, 0, ""}},
        {R"({"build": true, "version": 3, "manifest": ["m"]})", Latest{}},
        {R"({"url": ""})", Latest{}},
        {R"({"url": "not an address"})", Latest{}},
        // The download button opens the address with the user's handler: web pages only.
        {R"({"url": "file:///etc/passwd"})", Latest{}},
        {R"x({"url": "javascript:alert(1)"})x", Latest{}},
        {R"({"url": "http://plotloom.app/"})", Latest{0, "", "http://plotloom.app/", 0, ""}},
        {"{}", Latest{}},
        {R"({"issued": 100, "expires": 200.0})", Latest{0, "", std::nullopt, 0, "", 100, 200}},
        {R"({"issued": "100", "expires": 2.5})", Latest{}},
        {"[1]", std::nullopt},
        {R"("text")", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BundleUpdater::parseLatest(c.body), c.latest) << c.body;
}

class UpdateCheck : public UpdateTest {
protected:
    // Active build 40 is a downloaded bundle over the built-in 30.
    void SetUp() override {
        writeFile(root / "WebBundle" / "mac" / "latest.json", R"({"build": 30})");
        installBuild(40);
        desktop.hostBuild = "12";
    }
    // Stores the feed without a signature, which is enough here because no public key is set.
    void feed(const Json& doc) { server["mac/latest.json"] = doc.dump(); }
};

TEST_F(UpdateCheck, DecidesFromTheActiveTheReadyAndTheHostBuild) {
    // Build 40 is active and the host is build 12. A feed asking for shell 12 may be installed,
    // one asking for 13 needs a newer host, and so does a build without a manifest to download. A
    // ready build is offered if it is at least as new as the feed: 43 beats 41, but 41 does not
    // stop 42. Where an install is expected the outcome is "no manifest", because the server has
    // no file "m" and the attempt ends there.
    struct Case {
        const char* name;
        Json feed;
        std::optional<std::int64_t> readyBuild;  // installed beside the active 40
        Outcome outcome;
        bool installs;
    } cases[] = {
        {"nothing newer", {{"build", 40}, {"manifest", "m"}}, std::nullopt, Outcome::upToDate(40), false},
        {"older feed", {{"build", 35}, {"manifest", "m"}}, std::nullopt, Outcome::upToDate(40), false},
        {"empty feed", Json::object(), std::nullopt, Outcome::upToDate(40), false},
        {"ready build matches the feed", {{"build", 41}, {"manifest", "m"}}, 41, Outcome::ready(41), false},
        {"ready build above the feed", {{"build", 41}, {"manifest", "m"}}, 43, Outcome::ready(43), false},
        {"no manifest", {{"build", 41}}, std::nullopt,
         Outcome::needsShell({41, "", std::nullopt, 0, ""}), false},
        {"host too old", {{"build", 41}, {"shell", 13}, {"manifest", "m"}}, std::nullopt,
         Outcome::needsShell({41, "", std::nullopt, 13, "m"}), false},
        {"host just new enough", {{"build", 41}, {"shell", 12}, {"manifest", "m"}}, std::nullopt,
         Outcome::failed("no manifest"), true},
        {"older ready build does not stop a newer download", {{"build", 42}, {"manifest", "m"}}, 41,
         Outcome::failed("no manifest"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the old updater is dropped, leftover builds are deleted, and the new
        // updater starts with 40 as its active build. Only then may a ready build be installed.
        BundleUpdater::resetSharedForTesting();
        std::error_code ec;
        // The error code takes any failure of the removal, so a build that was never installed
        // does not throw.
        for (auto b : {41, 43}) fs::remove_all(bundles() / std::to_string(b), ec);
        ASSERT_EQ(updater()->activeBuild(), 40);
        // Installed after the start, so it waits beside the active build.
        if (c.readyBuild) installBuild(*c.readyBuild);
        server.clear();
        requested.clear();
        feed(c.feed);
        EXPECT_EQ(check(), c.outcome);
        // An install asks for the manifest (here missing); no other outcome asks for more
        // than the feed.
        EXPECT_EQ(requested.size(), c.installs ? 2u : 1u);
        EXPECT_FALSE(updater()->busy);
    }
}

// A feed counts only with status 200 and a JSON object as its body. The 404 and 304 answers carry
// a build 99 that would look like an update if the status were ignored, and network failures end
// in the same outcome.
TEST_F(UpdateCheck, AnUnusableFeedFails) {
    struct Case {
        HttpResult result;
    } cases[] = {
        {{false, 404, true, R"({"build": 99})"}}, {{false, 304, true, R"({"build": 99})"}},
        {{false, 500, true, "{}"}},             {{true, 0, false, ""}},
        {{false, 200, true, "[99]"}},           {{false, 200, true, R"("99")"}},
        {{false, 200, true, "{"}},
    };
    for (const auto& c : cases) {
        std::optional<Outcome> outcome;
        updater()->checkForUpdate([&](Outcome o) { outcome = o; });
        ASSERT_EQ(desktop.pendingHttp.size(), 1u);
        EXPECT_EQ(desktop.pendingHttp.front().request.url, "https://updates.test/mac/latest.json");
        desktop.answerHttp(c.result);
        desktop.runUntilIdle();
        EXPECT_EQ(outcome, Outcome::failed("no latest.json")) << c.result.status << " " << c.result.body;
    }
}

TEST_F(UpdateCheck, OutcomeArrivesOnceThroughTheMainQueue) {
    feed({{"build", 40}});
    int calls = 0;
    updater()->checkForUpdate([&](Outcome) { ++calls; });
    serve();
    EXPECT_EQ(calls, 0);  // the answer came on the "network thread"; the outcome waits for the main queue
    desktop.runUntilIdle();
    EXPECT_EQ(calls, 1);
    desktop.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TEST_F(UpdateCheck, BusyIsAnsweredLaterWithoutARequest) {
    // Set by hand to act as a check already under way.
    updater()->busy = true;
    std::optional<Outcome> outcome;
    updater()->checkForUpdate([&](Outcome o) { outcome = o; });
    // Even an answer known at once is not given inside the call, so callers can rely on the
    // callback running later.
    EXPECT_FALSE(outcome);
    desktop.runUntilIdle();
    EXPECT_EQ(outcome, Outcome::busy());
    // A second check sends nothing, so it cannot disturb the running one.
    EXPECT_TRUE(desktop.httpRequests.empty());
}

TEST_F(UpdateCheck, AddressesJoinWithOneSlashAndEncodeThePath) {
    // The slash between base and path is neither doubled nor left out. Bytes that would change the
    // meaning of the address are escaped: "#" would start a fragment, "?" a query, and "%" an
    // escape. Text is escaped byte by byte, so the two UTF-8 bytes of an accented e become %C3%A9,
    // while "/" and "+" stay.
    struct Case {
        const char* base;
        const char* path;
        const char* address;
    } cases[] = {
        {"https://u.test", "mac/latest.json", "https://u.test/mac/latest.json"},
        {"https://u.test/", "/mac/latest.json", "https://u.test/mac/latest.json"},
        {"https://u.test", "my file#1?.css", "https://u.test/my%20file%231%3F.css"},
        {"https://u.test", "100%.txt", "https://u.test/100%25.txt"},
        {"https://u.test", "caf\xc3\xa9/a+b.js", "https://u.test/caf%C3%A9/a+b.js"},
    };
    for (const auto& c : cases) {
        // Dropped before the base changes, so that the next updater starts with the new address.
        BundleUpdater::resetSharedForTesting();
        desktop.updates.serverBase = c.base;
        EXPECT_EQ(updater()->updateAddress(c.path), c.address);
    }
}

class SignedUpdateCheck : public UpdateCheck {
protected:
    void SetUp() override {
        UpdateCheck::SetUp();
        key = makeUpdateKeyPair();
        ASSERT_TRUE(key);
        // Setting a key is what turns on the checks for signatures and dates; it is done before a
        // test first uses the updater.
        desktop.updates.publicKey = key->publicKeyBase64;
    }
};

TEST_F(SignedUpdateCheck, FeedNeedsAValidSignatureBesideIt) {
    publish(41, {{"index.html", "<h1>41</h1>"}});
    // Copies are kept because the cases below overwrite both entries on the server.
    const std::string goodFeed = server["mac/latest.json"];
    const std::string goodSignature = server["mac/latest.json.sig"];
    auto other = makeUpdateKeyPair();
    // The changed feed differs by one trailing space. It is still the same JSON, so nothing but
    // the signature over the exact bytes can refuse it.
    struct Case {
        const char* name;
        std::optional<std::string> signature;  // none: no .sig on the server
        std::string feedText;
        Outcome outcome;
    } cases[] = {
        {"valid", goodSignature, goodFeed, Outcome::ready(41)},
        {"missing", std::nullopt, goodFeed, Outcome::failed("no latest.json")},
        {"another key", *signUpdateDocument(other->privateKeyPem, goodFeed), goodFeed,
         Outcome::failed("no latest.json")},
        {"feed changed after signing", goodSignature, goodFeed + " ", Outcome::failed("no latest.json")},
        {"not base64", std::string("????"), goodFeed, Outcome::failed("no latest.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Removes what the valid case installed, so a build left on disk cannot affect the cases
        // after it.
        fs::remove_all(bundles() / "41", ec);
        if (c.signature) server["mac/latest.json.sig"] = *c.signature;
        else server.erase("mac/latest.json.sig");
        server["mac/latest.json"] = c.feedText;
        EXPECT_EQ(check(), c.outcome);
    }
}

TEST_F(SignedUpdateCheck, ManifestNeedsAValidSignatureBesideIt) {
    publish(41, {{"index.html", "<h1>41</h1>"}});
    auto other = makeUpdateKeyPair();
    const std::string manifest = server["mac/manifest-41.json"];
    // Signed correctly but with another key. The feed keeps its good signature, so the check gets
    // as far as the manifest and fails there.
    server["mac/manifest-41.json.sig"] = *signUpdateDocument(other->privateKeyPem, manifest);
    EXPECT_EQ(check(), Outcome::failed("no manifest"));
    // No file of the bundle is requested until the manifest that lists it has passed.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "index.html"), 0);
    server.erase("mac/manifest-41.json.sig");
    EXPECT_EQ(check(), Outcome::failed("no manifest"));
}

TEST_F(SignedUpdateCheck, OldExpiredOrUndatedSignedFeedsAreRefused) {
    // Build 55 was current once; its signed documents are kept by whoever serves them.
    publish(55, {{"index.html", "<h1>55</h1>"}});
    // A copy of the whole server, signatures included, so the documents served later are genuine
    // and just old.
    const Files documents55 = server;
    // An hour passes, so the feed for 60 is issued later than the one for 55.
    desktop.advance(3600);
    publish(60, {{"index.html", "<h1>60</h1>"}});
    ASSERT_EQ(check(), Outcome::ready(60));

    // Served again later, even to a host started afresh, the older feed is a replay.
    BundleUpdater::resetSharedForTesting();
    server = documents55;
    // The outcome has to be a failure and not "up to date": comparing builds alone would calmly
    // report 60 as current. The reset dropped the updater's memory, so the newest accepted feed
    // must be known from something that outlasts it.
    EXPECT_EQ(check(), Outcome::failed("no latest.json"));
    EXPECT_FALSE(fs::exists(bundles() / "55"));
    ASSERT_FALSE(desktop.journal.empty());
    // The refusal is also written to the journal with the refused build and the reason, so it can
    // be told from a feed that could not be fetched.
    EXPECT_EQ(desktop.journal.back().fields["QUOR_BUILD"], "55");
    EXPECT_NE(desktop.journal.back().fields["QUOR_DETAIL"].find("older"), std::string::npos);

    const auto now = static_cast<std::int64_t>(desktop.now());
    // Build 60 is already installed, so an accepted feed gives "up to date". The first case shows
    // that a feed issued now passes; the others differ from it in one date, either a second past
    // its expiry or left out.
    struct Case {
        const char* name;
        Json stamps;
        Outcome outcome;
    } cases[] = {
        {"the newest feed again", {{"issued", now}, {"expires", now + 100}}, Outcome::upToDate(60)},
        {"expired", {{"issued", now}, {"expires", now - 1}}, Outcome::failed("no latest.json")},
        {"no expiry", {{"issued", now}}, Outcome::failed("no latest.json")},
        {"no issue time", {{"expires", now + 100}}, Outcome::failed("no latest.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json feed = {{"build", 60}, {"manifest", "mac/manifest-60.json"}};
        // Merges the dates into the feed, so the cases differ in nothing else.
        feed.update(c.stamps);
        // The first case is accepted although a key is set, which needs a matching signature;
        // feed() stores none, so it would not do here.
        putDocument("mac/latest.json", feed.dump());
        EXPECT_EQ(check(), c.outcome);
    }
}

TEST_F(UpdateCheck, HostsWithoutAKeyIgnoreFeedDates) {
    // An expiry of 6 seconds after 1970 is long past, yet the feed is accepted: without a key the
    // dates are parsed but not enforced.
    feed({{"build", 40}, {"issued", 5}, {"expires", 6}});
    EXPECT_EQ(check(), Outcome::upToDate(40));
}

}  // namespace
}  // namespace quor::testing
