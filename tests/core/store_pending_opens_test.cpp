/*
 * Checks how files opened with the program reach the page. AppDelegate::openFiles reads and parks
 * them, then runs a script that pings the page; the page fetches the parked list with
 * vellTakePending, which also empties it. The fixture tests use a running program, while the last
 * test opens a file before there is a web view, so its ping has to wait for navigationFinished.
 */
#include "store_fixture.h"

namespace quor::testing {
namespace {

constexpr const char* kPing = "window.__cvVellPing && window.__cvVellPing();";

class PendingOpens : public StoreTest {
protected:
    Json take() { return ask({{"cmd", "vellTakePending"}}); }
    // Builds the whole expected reply, so a take is compared in order and with duplicates kept.
    static Json items(std::vector<std::pair<std::string, std::string>> records) {
        Json list = Json::array();
        for (auto& [name, value] : records) list.push_back({{"name", name}, {"value", value}});
        return {{"ok", true}, {"items", list}};
    }
    // Counts over all scripts recorded so far, so tests compare the count before and after a call.
    long pings() { return std::count(page().scripts.begin(), page().scripts.end(), kPing); }
};

TEST_F(PendingOpens, ReadableTextFilesAreParkedInOrderAndTakenOnce) {
    const fs::path files = root / "opened";
    writeFile(files / "Act One.vell", "{\"title\": \"Act One\"}");
    writeFile(files / "notes.txt", "caf\u00e9");
    writeFile(files / "empty", "");
    writeFile(files / "picture.png", "\x89PNG\r\n\x1a\n\xff\xd8");
    fs::create_directories(files / "a folder.vell");

    const long before = pings();
    delegate->openFiles({
        (files / "Act One.vell").string(),
        (files / "picture.png").string(),    // not UTF-8: skipped
        (files / "missing.vell").string(),   // unreadable: skipped
        (files / "a folder.vell").string(),  // not a file: skipped
        (files / "notes.txt").string(),
        (files / "empty").string(),
        (files / "notes.txt").string(),  // opened twice, parked twice
    });
    // Seven paths in one call give one ping, not one for each file.
    EXPECT_EQ(pings(), before + 1);

    EXPECT_EQ(take(), items({{"Act One.vell", "{\"title\": \"Act One\"}"},
                             {"notes.txt", "caf\u00e9"},
                             {"empty", ""},
                             {"notes.txt", "caf\u00e9"}}));
    EXPECT_EQ(take(), items({}));
}

TEST_F(PendingOpens, ANameThatIsNotUtf8KeepsItsBytes) {
    // The lone byte E9 is not valid UTF-8, while EF BF BD is the real encoding of U+FFFD.
    // Replacing bad bytes with U+FFFD would give both files one name, so the first must come back
    // escaped.
    const fs::path latin1 = root / "opened" / "Caf\xe9.vell", replacement = root / "opened" / "Caf\xef\xbf\xbd.vell";
    writeFile(latin1, "{}");
    writeFile(replacement, "{}");
    delegate->openFiles({latin1.string(), replacement.string()});
    EXPECT_EQ(take(), items({{escapedTextFromBytes("Caf\xe9.vell"), "{}"}, {"Caf\xef\xbf\xbd.vell", "{}"}}));
}

TEST_F(PendingOpens, NothingReadableStillPings) {
    const long before = pings();
    delegate->openFiles({(root / "nowhere.vell").string()});
    EXPECT_EQ(pings(), before + 1);
    EXPECT_EQ(take(), items({}));
}

TEST(PendingOpensBeforeThePage, FilesOpenedAtStartWaitForThePage) {
    const fs::path folder = makeTempFolder();
    {
        fake::FakeDesktop desktop(folder);
        writeFile(folder / "WebBundle" / "index.html", "<h1>built-in</h1>");
        writeFile(folder / "WebBundle" / "mac" / "latest.json", R"({"build": 50})");
        writeFile(folder / "Draft.vell", "draft");
        // The updater is shared across the process, so it is reset here and again at the end to
        // keep state from passing between tests.
        BundleUpdater::resetSharedForTesting();
        auto delegate = std::make_shared<AppDelegate>(desktop);
        // The program was started by the opening: no web view yet.
        delegate->openFiles({(folder / "Draft.vell").string()});
        desktop.run(*delegate);
        delegate->navigationFinished();
        const auto& scripts = desktop.webView->scripts;
        EXPECT_EQ(std::count(scripts.begin(), scripts.end(), kPing), 1);

        desktop.webView->postWithReply("cvStore", Json{{"cmd", "vellTakePending"}});
        desktop.runUntilIdle();
        ASSERT_EQ(desktop.webView->replies.size(), 1u);
        EXPECT_EQ(desktop.webView->replies[0]["items"],
                  (Json::array({{{"name", "Draft.vell"}, {"value", "draft"}}})));
        // Released while desktop still exists, because the delegate was built on it.
        delegate.reset();
        BundleUpdater::resetSharedForTesting();
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quor::testing
