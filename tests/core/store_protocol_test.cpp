/*
 * Checks when and in what order messages to the cvStore handler are answered. A body without a
 * text "cmd" is refused inside the handler, while store commands go through one queue and are
 * answered in posting order, unknown names included. HTTP requests and the folder chooser run
 * outside that queue, so their replies may come before or after those of commands posted earlier.
 */
#include "store_fixture.h"

namespace quor::testing {
namespace {

using StoreProtocol = StoreTest;

TEST_F(StoreProtocol, MalformedBodiesAreAnsweredAtOnceAndTouchNothing) {
    const Json bodies[] = {
        "put",
        42,
        Json::array({"put"}),
        nullptr,
        Json::object(),
        Json{{"key", "k"}},
        Json{{"cmd", 5}},
        Json{{"cmd", nullptr}},
        Json{{"cmd", Json::array({"put"})}},
        Json{{"cmd", Json{{"name", "put"}}}},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.dump());
        page().replies.clear();
        page().postWithReply("cvStore", body);
        // Answered inside the handler, before anything else runs.
        ASSERT_EQ(page().replies.size(), 1u);
        EXPECT_EQ(page().replies[0], failureReply("bad_message"));
        desktop.runUntilIdle();
        EXPECT_EQ(page().replies.size(), 1u);
    }
    // Unlike the unknown commands in the next test, these bodies never reach the queue, so the
    // store folder is not created.
    EXPECT_FALSE(fs::exists(storeFolder()));
}

TEST_F(StoreProtocol, UnknownCommandsRunOnTheQueueAndStillEnsureTheStoreFolder) {
    // Command names must match exactly: other letter case, a trailing space, an empty name or a
    // part of a real name is not accepted.
    for (const char* cmd : {"PUT", "Put", "", "vellwrite", "http ", "take"}) {
        SCOPED_TRACE(cmd);
        // Removed on each pass, so the check at the end shows that this command created the folder
        // and not an earlier one.
        fs::remove_all(storeFolder());
        page().replies.clear();
        page().postWithReply("cvStore", Json{{"cmd", cmd}});
        EXPECT_TRUE(page().replies.empty()) << "answered before the queue ran";
        desktop.runUntilIdle();
        ASSERT_EQ(page().replies.size(), 1u);
        EXPECT_EQ(page().replies[0], failureReply("unknown_cmd"));
        EXPECT_TRUE(fs::is_directory(storeFolder()));
    }
}

TEST_F(StoreProtocol, QueuedCommandsRunInPostingOrderAndReplyInThatOrder) {
    // Exactly one queue has this label. A second one would let a get overtake the put before it.
    EXPECT_EQ(std::count(desktop.queueLabels.begin(), desktop.queueLabels.end(), "cv.store"), 1);
    const Json bodies[] = {
        {{"cmd", "put"}, {"key", "k"}, {"value", "first"}},
        {{"cmd", "get"}, {"key", "k"}},
        {{"cmd", "put"}, {"key", "k"}},  // bad_args, between two good ones
        {{"cmd", "put"}, {"key", "k"}, {"value", "second"}},
        {{"cmd", "nope"}},
        {{"cmd", "get"}, {"key", "k"}},
    };
    for (const auto& body : bodies) page().postWithReply("cvStore", body);
    EXPECT_TRUE(page().replies.empty());
    desktop.runUntilIdle();
    // The refused put in the middle neither stops the queue nor changes the order: the first get
    // sees "first" and the last one "second".
    const std::vector<Json> expected = {
        okReply(),
        {{"ok", true}, {"value", "first"}},
        failureReply("bad_args"),
        okReply(),
        failureReply("unknown_cmd"),
        {{"ok", true}, {"value", "second"}},
    };
    EXPECT_EQ(page().replies, expected);
}

TEST_F(StoreProtocol, HttpAndPickRepliesDoNotWaitForTheQueue) {
    page().postWithReply("cvStore", Json{{"cmd", "put"}, {"key", "k"}, {"value", "v"}});
    page().postWithReply("cvStore", Json{{"cmd", "vellPick"}});
    page().postWithReply("cvStore",
                         Json{{"cmd", "http"}, {"url", "https://www.googleapis.com/drive/v3"}});
    // The chooser is its own main-thread task: no panel while the message is being handled.
    EXPECT_TRUE(desktop.folderPanels.empty());
    // The fetch fails before the queue gets to run: its reply overtakes the put's.
    desktop.answerHttp(HttpResult{true, 0, false, ""});
    desktop.runUntilIdle();
    ASSERT_EQ(desktop.folderPanels.size(), 1u);
    // Three messages were posted but two are answered, because the chooser's reply waits for the
    // user and holds up neither of the others.
    ASSERT_EQ(page().replies.size(), 2u);
    EXPECT_EQ(page().replies[0], failureReply("network"));
    EXPECT_EQ(page().replies[1], okReply());

    // Closing the panel without a choice still sends a reply, so the page is not left waiting.
    desktop.answerFolderPanel(std::nullopt);
    desktop.runUntilIdle();
    ASSERT_EQ(page().replies.size(), 3u);
    EXPECT_EQ(page().replies[2], failureReply("cancelled"));
}

}  // namespace
}  // namespace quor::testing
