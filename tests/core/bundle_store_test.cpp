/*
 * Exercises how BundleUpdater chooses, prunes, watches and rejects web bundles, using real folders
 * under a temporary root and a fake desktop that supplies time and HTTP answers. Build 50 is the
 * built-in bundle; the builds under bundles() compete with it by number, and bad.json lists those
 * that must not run. The updater is shared and does not move to a later build by itself, so a test
 * lays out its starting folders before the first updater() or launch(). Loops whose cases need a
 * new updater call resetSharedForTesting() first.
 */
#include <algorithm>

#include "bundle/decimal_text.h"
#include "fixture.h"

namespace quor::testing {
namespace {

// The whole text has to be one number: a single sign and leading zeros pass, while blanks, a
// fraction or a suffix give nullopt. 9223372036854775807 is the largest int64, and one more is
// refused rather than wrapped.
TEST(DecimalText, ParsesOnlyPlainSignedIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"57", 57},
        {"+12", 12},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1.4", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"++5", std::nullopt},
        {"57.tmp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDecimalInteger(c.text), c.value) << c.text;
}

class BundleStore : public CoreTest {};

// Choosing a bundle must not create the folder as a side effect. armWatchdog sets no timer for the
// built-in bundle, since that is where a fallback ends.
TEST_F(BundleStore, WithoutBundlesFolderTheBuiltInBundleIsActiveAndUnwatched) {
    auto u = updater();
    EXPECT_EQ(u->activeRoot(), root / "WebBundle");
    EXPECT_EQ(u->activeBuild(), 50);
    EXPECT_FALSE(fs::exists(bundles()));
    u->armWatchdog([] {});
    EXPECT_FALSE(u->watchdogArmed());
    EXPECT_TRUE(desktop.timers.empty());
}

// A build's folder may hold thousands of files, and the prune runs while the window starts: the
// old build leaves its place at once, in one step, and its files are removed behind the caller.
// What a quit or a crash left of such a removal, here or in another process, goes at the next
// prune.
TEST_F(BundleStore, APruneTakesAnOldBuildOutOfPlaceAtOnceAndRemovesItBehind) {
    installBuild(56);
    for (int i = 0; i < 300; ++i) writeFile(bundles() / "56" / "assets" / (std::to_string(i) + ".js"), "x");
    installBuild(58);
    const fs::path leftover = bundles() / ".discarded-1-0-55";  // another process's, cut short
    writeFile(leftover / "assets" / "a.js", "x");
    auto u = updater();
    EXPECT_EQ(u->activeBuild(), 58);
    EXPECT_FALSE(fs::exists(bundles() / "56"));
    EXPECT_FALSE(fs::exists(leftover));
    // bundleNames() waits for the removals under way, so a folder that was set aside but not
    // deleted would show up here.
    EXPECT_EQ(bundleNames(), std::vector<std::string>{"58"});
}

// A build is ready when its folder holds .ready. The built-in 50 wins a tie, and the newest ready
// build stays on disk even when it is not chosen: with only 40 installed, 50 runs and 40 survives.
// With [58] in the bad list, 56 runs and 58 is deleted. A list that is not purely an array of
// numbers counts as empty, so 58 runs there, and the file itself is left in place.
TEST_F(BundleStore, ChoosesTheNewestReadyBuildAndPrunes) {
    struct Case {
        const char* name;
        std::vector<long long> ready;
        std::vector<long long> unready;
        std::vector<std::string> junk;
        const char* badJson;  // nullptr: none
        long long expectActive;
        std::vector<std::string> expectLeft;
    } cases[] = {
        {"tie keeps built-in, newest survives", {50}, {}, {}, nullptr, 50, {"50"}},
        {"lower ready build survives as newest", {40}, {}, {}, nullptr, 50, {"40"}},
        {"newest wins, older pruned", {56, 58}, {}, {}, nullptr, 58, {"58"}},
        {"bad build skipped and pruned", {56, 58}, {}, {}, "[58]", 56, {"56", "bad.json"}},
        {"unready folder never chosen", {56}, {57}, {}, nullptr, 56, {"56"}},
        {"junk names removed", {56}, {}, {"57.tmp", ".DS_Store", "partial-60"}, nullptr, 56, {"56"}},
        {"malformed bad list is empty", {58}, {}, {}, R"({"58": true})", 58, {"58", "bad.json"}},
        {"bad list with a text element is empty", {58}, {}, {}, R"([58, "x"])", 58, {"58", "bad.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The updater is dropped before the folders change; otherwise updater() would hand back
        // the previous case's, with its choice already made.
        BundleUpdater::resetSharedForTesting();
        fs::remove_all(bundles());
        for (auto b : c.ready) installBuild(b);
        for (auto b : c.unready) installBuild(b, false);
        // Each junk name becomes a folder with a file in it, so the prune has to remove a whole
        // tree.
        for (auto& j : c.junk) writeFile(bundles() / j / "x", "x");
        if (c.badJson) writeFile(bundles() / "bad.json", c.badJson);
        auto u = updater();
        EXPECT_EQ(u->activeBuild(), c.expectActive);
        EXPECT_EQ(u->activeRoot(), c.expectActive == 50 ? root / "WebBundle"
                                                        : bundles() / std::to_string(c.expectActive));
        EXPECT_EQ(bundleNames(), c.expectLeft);
    }
}

// "057" and "+57" both parse to 57, so they are pruned neither as junk nor as older builds. The
// active root is still the plain path made from the number, the only one of the three that has
// .ready.
TEST_F(BundleStore, SignedAndZeroPaddedNamesStandForThePlainFolder) {
    installBuild(57);
    writeFile(bundles() / "057" / "x", "");
    writeFile(bundles() / "+57" / "x", "");
    auto u = updater();
    EXPECT_EQ(u->activeBuild(), 57);
    EXPECT_EQ(u->activeRoot(), bundles() / "57");
    EXPECT_EQ(bundleNames(), (std::vector<std::string>{"+57", "057", "57"}));
}

// The malformed text reads as an empty list and the first markBad replaces it. The repeated 58
// adds nothing, so the file ends as [58,61] and not [58,61,58].
TEST_F(BundleStore, MarkBadAppendsOnceAndRewritesAMalformedList) {
    writeFile(bundles() / "bad.json", "not json");
    auto u = updater();
    EXPECT_TRUE(u->badBuilds().empty());
    u->markBad(58);
    u->markBad(61);
    u->markBad(58);
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[58,61]");
}

TEST_F(BundleStore, MarkBadCreatesTheBundlesFolder) {
    auto u = updater();
    u->markBad(7);
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[7]");
}

TEST_F(BundleStore, ReadsBuildNumbers) {
    struct Case {
        const char* latest;
        std::int64_t build;
    } cases[] = {
        {R"({"build": 57})", 57},   {R"({"build": "57"})", 57}, {R"({"build": "+57"})", 57},
        {R"({"build": 57.5})", 0},  {R"({"build": 57.0})", 57}, {R"({"build": "5 7"})", 0},
        {R"({"build": true})", 0},  {R"({"other": 1})", 0},    {"[57]", 0},
        {"garbage", 0},
    };
    for (const auto& c : cases) {
        writeFile(root / "b" / "mac" / "latest.json", c.latest);
        EXPECT_EQ(BundleUpdater::readBuild(root / "b"), c.build) << c.latest;
    }
    EXPECT_EQ(BundleUpdater::readBuild(root / "nowhere"), 0);
}

TEST_F(BundleStore, HostBuildIsDecimalTextOrZero) {
    struct Case {
        std::optional<std::string> text;
        std::int64_t build;
    } cases[] = {{"12", 12}, {"+12", 12}, {"1.4", 0}, {std::nullopt, 0}, {"", 0}};
    for (const auto& c : cases) {
        // A new updater is needed for each case, so that shellBuild() comes from the text set
        // below.
        BundleUpdater::resetSharedForTesting();
        desktop.hostBuild = c.text;
        EXPECT_EQ(updater()->shellBuild(), c.build) << c.text.value_or("<none>");
    }
}

// adoptNewestReady returns a number only when a ready build is newer than the active one. With 56
// active and alone it gives nullopt; once 59 is installed it gives 59.
TEST_F(BundleStore, AdoptNewestReadyOnlyMovesForward) {
    installBuild(56);
    auto u = updater();
    EXPECT_EQ(u->activeBuild(), 56);
    EXPECT_EQ(u->adoptNewestReady(), std::nullopt);
    installBuild(59);
    EXPECT_EQ(u->adoptNewestReady(), 59);
    EXPECT_EQ(u->activeRoot(), bundles() / "59");
    EXPECT_FALSE(fs::exists(bundles() / "56"));  // pruned on adoption
}

// Status 0 with a body is accepted like 200, while 304 and 404 are refused even when they carry
// one. The size limit is inclusive: exactly kUpdateDocumentBytes passes and one byte more gives
// nullopt.
TEST_F(BundleStore, FetchAsksWithoutCacheAndKeepsOnlyGoodBodies) {
    struct Case {
        HttpResult result;
        std::optional<std::string> body;
    } cases[] = {
        {{false, 200, true, "feed"}, "feed"},
        {{false, 0, true, "local"}, "local"},
        {{false, 304, true, "stale"}, std::nullopt},
        {{false, 404, true, "missing"}, std::nullopt},
        {{true, 0, false, ""}, std::nullopt},
        {{false, 200, false, ""}, std::nullopt},
        // A document is small: one past the limit is refused as it arrives, never held whole.
        {{false, 200, true, std::string(BundleUpdater::kUpdateDocumentBytes, 'x')},
         std::string(BundleUpdater::kUpdateDocumentBytes, 'x')},
        {{false, 200, true, std::string(BundleUpdater::kUpdateDocumentBytes + 1, 'x')}, std::nullopt},
    };
    auto u = updater();
    for (const auto& c : cases) {
        // The outer optional records that the callback ran, the inner one whether it brought a
        // body. With a single optional, a fetch that never answered would look like a refused one.
        std::optional<std::optional<std::string>> got;
        u->fetch("https://updates.example/mac/latest.json", [&](BundleUpdater::Fetched fetched) { got = fetched.body; });
        ASSERT_EQ(desktop.pendingHttp.size(), 1u);
        const auto& request = desktop.pendingHttp.front().request;
        EXPECT_EQ(request.method, "GET");
        EXPECT_TRUE(request.ignoreLocalCache);
        EXPECT_EQ(request.timeoutSeconds, 30);
        EXPECT_TRUE(request.timeoutIsSilence);
        // Taken as sent: a compressed body would only be counted after it had grown.
        EXPECT_FALSE(request.decodeContent);
        EXPECT_EQ(request.deadlineSeconds, BundleUpdater::kDocumentSeconds);
        desktop.answerHttp(c.result);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.body) << c.result.status;
    }
}

// The watchdog runs through the launched delegate, as at a real start.
class Watchdog : public BundleStore {};

TEST_F(Watchdog, UnconfirmedDownloadIsMarkedBadAndTheBuiltInTakesOver) {
    installBuild(56);
    installBuild(58);
    launch();
    EXPECT_EQ(updater()->activeBuild(), 58);
    EXPECT_FALSE(fs::exists(bundles() / "56"));
    ASSERT_TRUE(updater()->watchdogArmed());

    // 24.9 and then 0.2 seconds straddle the 25-second limit: nothing is marked before it, and 58
    // is marked at 25.1.
    desktop.advance(24.9);
    EXPECT_FALSE(fs::exists(bundles() / "bad.json"));
    desktop.advance(0.2);
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[58]");
    EXPECT_EQ(updater()->activeRoot(), root / "WebBundle");
    EXPECT_EQ(page().cacheClears, 1);
    // The first load is the launch's, the second the fallback's; the cache is cleared so that the
    // page does not keep the failed build's files.
    ASSERT_EQ(page().loads.size(), 2u);
    EXPECT_EQ(page().loads.back().first, "corvane://app/index.html");
    EXPECT_EQ(page().loads.back().second, 60);
    EXPECT_FALSE(updater()->watchdogArmed());
    EXPECT_EQ(page().request("corvane://app/").body, "<h1>built-in</h1>");
}

// The message arrives at 10 seconds, inside the limit. Running on to 70 shows that the watch has
// ended and was not merely put off.
TEST_F(Watchdog, StateMessageConfirmsTheBundle) {
    installBuild(58);
    launch();
    desktop.advance(10);
    page().post("cvShell", {{"type", "state"}});
    desktop.advance(60);
    EXPECT_FALSE(fs::exists(bundles() / "bad.json"));
    EXPECT_EQ(updater()->activeBuild(), 58);
    EXPECT_EQ(page().loads.size(), 1u);
}

// 59 arrives after the launch has pruned, so it is the newest ready build when 58 fails at 25
// seconds. It gets 25 seconds of its own, is marked in turn at 50, and the built-in bundle then
// runs unwatched. The loads are the launch, 59 and the built-in, three in all.
TEST_F(Watchdog, FallbackToAnotherDownloadWatchesItInTurn) {
    installBuild(58);
    launch();
    installBuild(59);  // installed while 58 is still under watch
    desktop.advance(25);
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[58]");
    EXPECT_EQ(updater()->activeBuild(), 59);
    EXPECT_TRUE(updater()->watchdogArmed());
    desktop.advance(25);
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[58,59]");
    EXPECT_EQ(updater()->activeBuild(), 50);
    EXPECT_FALSE(updater()->watchdogArmed());
    EXPECT_EQ(page().loads.size(), 3u);
}

TEST_F(Watchdog, FallbackThatOutlivesTheDelegateDoesNothing) {
    installBuild(58);
    launch();
    auto* view = &page();
    (void)view;
    // The updater and its timer outlive the delegate, so the fallback's callback still comes due
    // and must cope with the delegate being gone.
    delegate.reset();
    desktop.advance(25);
    EXPECT_EQ(readFile(bundles() / "bad.json"), "[58]");  // the updater still falls back
    EXPECT_EQ(updater()->activeBuild(), 50);
}

}  // namespace
}  // namespace quor::testing
