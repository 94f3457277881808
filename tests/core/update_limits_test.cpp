// What a hostile or broken update server cannot make an install take: memory, disk, the
// user's free space, or time; and the journal line every failure leaves.
#include "bundle/install_budget.h"
#include "update_fixture.h"

namespace quor::testing {
namespace {

class UpdateLimits : public UpdateTest {
protected:
    const Files bundle57 = {{"index.html", "<h1>57</h1>"}, {"app.js", std::string(600, 'j')}};

    // Starts a check of build 57 and answers everything but the last file's download.
    void startInstallUpToLastFile() {
        publish(57, bundle57);
        updater()->checkForUpdate([this](Outcome o) { outcome = o; });
        while (desktop.pendingHttp.size() == 1 && desktop.pendingHttp.front().request.url != std::string(kBase) + "/index.html") {
            const auto& request = desktop.pendingHttp.front().request;
            auto path = request.url.substr(std::string(kBase).size() + 1);
            desktop.answerHttp({false, 200, true, server[path]});
        }
        ASSERT_EQ(desktop.pendingHttp.size(), 1u);
    }

    std::optional<Outcome> outcome;
};

TEST_F(UpdateLimits, DocumentsPastTheirLimitFailWithTheirPartsReason) {
    const std::string huge(BundleUpdater::kUpdateDocumentBytes + 1, ' ');
    publish(57, bundle57);
    server["mac/latest.json"] += huge;  // still valid JSON once whole: only its size is wrong
    EXPECT_EQ(check(), Outcome::failed("no latest.json"));
    publish(57, bundle57);
    server["mac/manifest-57.json"] += huge;
    EXPECT_EQ(check(), Outcome::failed("no manifest"));
    EXPECT_EQ(bundleNames(), std::vector<std::string>{});
    for (const auto& request : desktop.httpRequests) EXPECT_FALSE(request.decodeContent) << request.url;
}

TEST_F(UpdateLimits, FilesAndBundlesPastTheirLimitFailTheInstall) {
    // index.html is copied from the built-in bundle and counts too, as does the feed, which
    // every bundle carries.
    writeFile(root / "WebBundle" / "index.html", "<h1>57</h1>");
    publish(57, bundle57);
    const std::uint64_t total = 11 + 600 + server["mac/latest.json"].size();
    struct Case {
        const char* name;
        std::uint64_t maxFile, maxBundle;
        Outcome outcome;
    } cases[] = {
        {"within both", 600, total, Outcome::ready(57)},
        {"a file one byte too large", 599, 1u << 20, Outcome::failed("download")},
        {"the bundle one byte too large", 600, total - 1, Outcome::failed("download")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(bundles(), ec);
        BundleUpdater::resetSharedForTesting();
        desktop.updates.limits.maxFileBytes = c.maxFile;
        desktop.updates.limits.maxBundleBytes = c.maxBundle;
        publish(57, bundle57);
        EXPECT_EQ(check(), c.outcome);
        if (c.outcome.kind == Outcome::Kind::failed) {
            EXPECT_EQ(bundleNames(), std::vector<std::string>{});
        }
        EXPECT_FALSE(updater()->busy);
    }
}

TEST_F(UpdateLimits, AnEndlessBodyIsCutOffAtTheFileLimit) {
    desktop.updates.limits.maxFileBytes = 1000;
    startInstallUpToLastFile();
    std::uint64_t taken = 0;
    auto& sink = desktop.pendingHttp.front().request.bodySink;
    while (taken < 100000 && sink(std::string(100, 'x'))) taken += 100;
    EXPECT_EQ(taken, 1000u);  // refused with the first piece past the limit
    desktop.answerHttp({true, 0, false, ""});  // the transfer ends as the sink refused it
    desktop.runUntilIdle();
    EXPECT_EQ(outcome, Outcome::failed("download"));
    EXPECT_EQ(bundleNames(), std::vector<std::string>{});
}

TEST_F(UpdateLimits, AnInstallLeavesTheFreeSpaceReserveAlone) {
    const auto free = freeBytesAt(root);
    ASSERT_TRUE(free);
    desktop.updates.limits.freeSpaceReserveBytes = *free + (1ull << 30);
    publish(57, bundle57);
    EXPECT_EQ(check(), Outcome::failed("download"));
    EXPECT_EQ(bundleNames(), std::vector<std::string>{});
    ASSERT_FALSE(desktop.journal.empty());
    EXPECT_NE(desktop.journal.back().fields["QUOR_DETAIL"].find("free"), std::string::npos);

    BundleUpdater::resetSharedForTesting();
    desktop.updates.limits.freeSpaceReserveBytes = *free / 2;
    EXPECT_EQ(check(), Outcome::ready(57));
}

TEST_F(UpdateLimits, ATrickleEndsAtTheInstallsDeadline) {
    desktop.updates.limits.deadlineSeconds = 100;
    startInstallUpToLastFile();
    // The transfer itself is told how long it has, for a server that stops sending at all.
    const auto& request = desktop.pendingHttp.front().request;
    EXPECT_GT(request.deadlineSeconds, 0);
    EXPECT_LE(request.deadlineSeconds, 100);
    EXPECT_EQ(desktop.httpRequests[1].deadlineSeconds, 100);  // the manifest: the lesser limit
    // A byte every 29 seconds never trips the 30-second silence limit.
    auto& sink = desktop.pendingHttp.front().request.bodySink;
    int pieces = 0;
    while (pieces < 10 && sink("x")) {
        ++pieces;
        desktop.advance(29);
    }
    EXPECT_EQ(pieces, 4);  // at 0, 29, 58 and 87 seconds; at 116 it is over
    desktop.answerHttp({true, 0, false, ""});
    desktop.runUntilIdle();
    EXPECT_EQ(outcome, Outcome::failed("download"));
    EXPECT_FALSE(updater()->busy);
    ASSERT_FALSE(desktop.journal.empty());
    EXPECT_NE(desktop.journal.back().fields["QUOR_DETAIL"].find("100 seconds"), std::string::npos);
}

TEST_F(UpdateLimits, EveryFailedCheckLeavesOneJournalLine) {
    EXPECT_EQ(check(), Outcome::failed("no latest.json"));  // nothing on the server
    ASSERT_EQ(desktop.journal.size(), 1u);
    auto line = desktop.journal.back();
    EXPECT_EQ(line.fields["QUOR_REASON"], "no latest.json");
    EXPECT_EQ(line.fields["QUOR_DETAIL"], "HTTP status 404");
    EXPECT_EQ(line.fields["QUOR_SERVER"], kBase);
    EXPECT_NE(line.message.find("no latest.json"), std::string::npos);

    publish(57, bundle57);
    server.erase("app.js");
    EXPECT_EQ(check(), Outcome::failed("download"));
    ASSERT_EQ(desktop.journal.size(), 2u);
    line = desktop.journal.back();
    EXPECT_EQ(line.fields["QUOR_BUILD"], "57");
    EXPECT_EQ(line.fields["QUOR_DETAIL"], "cannot fetch app.js");

    server["app.js"] = bundle57.at("app.js");
    EXPECT_EQ(check(), Outcome::ready(57));
    EXPECT_EQ(check(), Outcome::ready(57));
    EXPECT_EQ(desktop.journal.size(), 2u);  // nothing for a check that worked
}

}  // namespace
}  // namespace quor::testing
