/*
 * Checks how the folder holding projects and backups is chosen, remembered and resolved. Most
 * tests talk to the host as the page does, by "cvStore" messages: "vellPick" opens a chooser that
 * the test answers, "vellRoot" reports the folder in force, and "vellWrite" shows where a project
 * file lands. A choice is kept in the desktop's defaults as the bytes of its path. After restart()
 * a second desktop runs over the same root folder, so questions must go through askAfterRestart().
 * The bookmark test calls the two conversion functions directly, with no host.
 */
#include "store/library_location.h"
#include "store_fixture.h"

namespace quor::testing {
namespace {

class LibraryLocation : public StoreTest {
protected:
    // The delegate and the shared updater may point at the restarted desktop: both go first.
    ~LibraryLocation() override {
        // The member restarted is destroyed before the base class's delegate, so without this
        // reset the delegate would outlive the desktop it was built on.
        delegate.reset();
        BundleUpdater::resetSharedForTesting();
    }

    // custom is passed separately because it does not follow from root: when a chosen folder has
    // vanished, the reply names the default folder and still says true.
    Json rootReply(const fs::path& root, bool custom) {
        return {{"ok", true},
                {"path", root.string()},
                {"projects", (root / "Projects").string()},
                {"backups", (root / "Backups").string()},
                {"custom", custom}};
    }

    // Posts "vellPick", answers the chooser with folder and returns the reply.
    Json pick(std::optional<fs::path> folder) {
        // The reply is found by count, since earlier messages may have left replies in the list.
        const auto before = page().replies.size();
        page().postWithReply("cvStore", Json{{"cmd", "vellPick"}});
        desktop.runUntilIdle();
        // Exactly one panel may be open, so answering a panel must also take it off the list, or a
        // second pick() in the same test would fail here.
        EXPECT_EQ(desktop.folderPanels.size(), 1u);
        desktop.answerFolderPanel(std::move(folder));
        desktop.runUntilIdle();
        EXPECT_EQ(page().replies.size(), before + 1);
        // EXPECT_EQ does not stop the function, so a wrong count returns a null Json instead of
        // calling back() on a list that may be empty.
        return page().replies.size() == before + 1 ? page().replies.back() : Json();
    }

    // A fresh process: new defaults read from disk, a new bridge with nothing cached.
    void restart() {
        // The old delegate goes first because, on a second restart, the assignment to restarted
        // destroys the desktop that delegate was using.
        delegate.reset();
        BundleUpdater::resetSharedForTesting();
        restarted = std::make_unique<fake::FakeDesktop>(root);
        delegate = std::make_shared<AppDelegate>(*restarted);
        restarted->run(*delegate);
    }

    Json askAfterRestart(const Json& body) {
        restarted->webView->postWithReply("cvStore", body);
        restarted->runUntilIdle();
        return restarted->webView->replies.back();
    }

    // Null until restart() has run, so askAfterRestart() must not be called earlier.
    std::unique_ptr<fake::FakeDesktop> restarted;
};

TEST_F(LibraryLocation, WithoutAChoiceTheDefaultFolderIsTheRootAndNothingIsCreated) {
    EXPECT_EQ(ask({{"cmd", "vellRoot"}}), rootReply(defaultLibrary(), false));
    EXPECT_FALSE(fs::exists(projects()));
    EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(LibraryLocation, AChosenFolderBecomesTheRootAndSurvivesARestart) {
    const fs::path chosen = root / "Documents" / "Scripts";
    fs::create_directories(chosen);

    EXPECT_EQ(pick(chosen), (Json{{"ok", true}, {"path", chosen.string()}}));
    // Adopting a folder creates both subfolders at once, whereas asking for the root creates
    // nothing.
    EXPECT_TRUE(fs::is_directory(chosen / "Projects"));
    EXPECT_TRUE(fs::is_directory(chosen / "Backups"));
    EXPECT_EQ(ask({{"cmd", "vellRoot"}}), rootReply(chosen, true));
    const std::string stored = chosen.string();
    EXPECT_EQ(desktop.defaults().get(kLibraryBookmarkKey),
              DefaultValue(DefaultData(stored.begin(), stored.end())));

    restart();
    EXPECT_EQ(askAfterRestart({{"cmd", "vellRoot"}}), rootReply(chosen, true));
}

TEST_F(LibraryLocation, TheChooserAsksForAFolderWithThePromptAndMessage) {
    page().postWithReply("cvStore", Json{{"cmd", "vellPick"}});
    desktop.runUntilIdle();
    ASSERT_EQ(desktop.folderPanels.size(), 1u);
    const FolderPanelOptions& options = desktop.folderPanels.front().first;
    EXPECT_EQ(options.prompt, "Choose");
    EXPECT_EQ(options.message, "Choose where Corvane keeps your project files.");
    EXPECT_TRUE(options.canCreateDirectories);
    // The answer to "vellPick" is held back until the chooser closes.
    EXPECT_TRUE(page().replies.empty());
}

TEST_F(LibraryLocation, CancellingLeavesTheRootAsItWas) {
    EXPECT_EQ(pick(std::nullopt), failureReply("cancelled"));
    // An empty path counts as a cancel, just like no path.
    EXPECT_EQ(pick(fs::path()), failureReply("cancelled"));
    EXPECT_EQ(ask({{"cmd", "vellRoot"}}), rootReply(defaultLibrary(), false));
    EXPECT_FALSE(desktop.defaults().get(kLibraryBookmarkKey));

    // With a choice already in force, cancelling must keep that choice and not fall back to the
    // default.
    const fs::path chosen = root / "Chosen";
    fs::create_directories(chosen);
    pick(chosen);
    EXPECT_EQ(pick(std::nullopt), failureReply("cancelled"));
    EXPECT_EQ(ask({{"cmd", "vellRoot"}}), rootReply(chosen, true));
}

TEST_F(LibraryLocation, ASecondChoiceReplacesTheFirstAtOnce) {
    const fs::path first = root / "First", second = root / "Second";
    fs::create_directories(first);
    fs::create_directories(second);
    pick(first);
    ask({{"cmd", "vellWrite"}, {"id", "p"}, {"json", "{}"}, {"title", "One"}});
    EXPECT_EQ(pick(second), (Json{{"ok", true}, {"path", second.string()}}));
    EXPECT_EQ(ask({{"cmd", "vellRoot"}}), rootReply(second, true));
    // The same id and title were written under the first folder, yet the path must now lie under
    // the second: an earlier write does not tie a project to its old root.
    EXPECT_EQ(ask({{"cmd", "vellWrite"}, {"id", "p"}, {"json", "{}"}, {"title", "One"}})["path"],
              (second / "Projects" / "One.vell").string());
}

// The reply is still "ok", but its path is the root that stayed in force; only that path tells the
// page its pick was not adopted.
TEST_F(LibraryLocation, AFolderThatCannotBeRememberedKeepsThePreviousRoot) {
    // The chooser handed back a folder that vanished before it could be adopted.
    EXPECT_EQ(pick(root / "Gone"), (Json{{"ok", true}, {"path", defaultLibrary().string()}}));
    EXPECT_EQ(ask({{"cmd", "vellRoot"}}), rootReply(defaultLibrary(), false));
}

// A folder nothing can be written into (a read-only mount, say) is no library: the folder
// chosen before stays in force, now and after a restart.
TEST_F(LibraryLocation, AFolderTheHostCannotWriteIntoKeepsThePreviousChoice) {
    const fs::path first = root / "First";
    fs::create_directories(first);
    pick(first);
    // /proc exists and is absolute, so it passes as a folder, but no directory can be created in
    // it, even by root.
    EXPECT_EQ(pick(fs::path("/proc")), (Json{{"ok", true}, {"path", first.string()}}));
    EXPECT_EQ(ask({{"cmd", "vellRoot"}}), rootReply(first, true));
    // A bookmark wrongly saved for the refused folder would show only once the defaults are read
    // again.
    restart();
    EXPECT_EQ(askAfterRestart({{"cmd", "vellRoot"}}), rootReply(first, true));
}

TEST_F(LibraryLocation, AChoiceWhoseFolderIsGoneFallsBackToTheDefaultForTheRun) {
    const fs::path chosen = root / "External";
    fs::create_directories(chosen);
    pick(chosen);
    fs::remove_all(chosen);

    restart();
    // The default folder is used while custom stays true, because the stored choice is kept.
    EXPECT_EQ(askAfterRestart({{"cmd", "vellRoot"}}), rootReply(defaultLibrary(), true));
    EXPECT_EQ(askAfterRestart({{"cmd", "vellWrite"}, {"id", "p"}, {"json", "{}"}})["path"],
              (projects() / "Untitled.vell").string());
    // The folder comes back (a drive plugged in again): the choice still stands, but only
    // the next run resolves it again.
    fs::create_directories(chosen);
    EXPECT_EQ(askAfterRestart({{"cmd", "vellRoot"}}), rootReply(defaultLibrary(), true));
    // Resolving to the chosen folder now also proves that the fallback run did not overwrite the
    // bookmark.
    restart();
    EXPECT_EQ(askAfterRestart({{"cmd", "vellRoot"}}), rootReply(chosen, true));
}

TEST(LibraryBookmark, OnlyAnAbsoluteExistingFolderResolves) {
    const fs::path folder = makeTempFolder();
    // The path ends in "/./", and fs::path compares element by element, so the round trip equals
    // folder only if the extra parts are dropped.
    auto bookmark = libraryBookmarkFromFolder(folder / "." / "");
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(folderFromLibraryBookmark(*bookmark), folder);

    auto bytes = [](std::string text) { return DefaultData(text.begin(), text.end()); };
    EXPECT_EQ(folderFromLibraryBookmark(bytes("")), std::nullopt);
    EXPECT_EQ(folderFromLibraryBookmark(bytes("relative/path")), std::nullopt);
    // System calls stop reading a path at the NUL, so these bytes would pass for the existing
    // folder unless the NUL itself is rejected.
    EXPECT_EQ(folderFromLibraryBookmark(bytes(folder.string() + std::string(1, '\0') + "x")),
              std::nullopt);
    EXPECT_EQ(folderFromLibraryBookmark(bytes((folder / "missing").string())), std::nullopt);
    writeFile(folder / "file", "x");
    EXPECT_EQ(folderFromLibraryBookmark(bytes((folder / "file").string())), std::nullopt);
    EXPECT_EQ(libraryBookmarkFromFolder(folder / "file"), std::nullopt);
    fs::remove_all(folder);
}

// Folder names need not be UTF-8 (a disk from an older system, a Latin-1 archive). Each path
// reaches the page with its bytes kept, so two such folders never look alike and the text
// leads back to the folder.
TEST_F(LibraryLocation, PathsThatAreNotUtf8ReachThePageWithTheirBytesKept) {
    // The names differ in one byte, 0xE9 against 0xE8, and neither is valid UTF-8 here; replacing
    // bad bytes with a placeholder would make them equal.
    const fs::path latin1 = root / "Sc\xe9nes", other = root / "Sc\xe8nes";
    fs::create_directories(latin1);
    fs::create_directories(other);

    const Json picked = pick(latin1);
    ASSERT_TRUE(picked["path"].is_string());
    const std::string text = picked["path"];
    EXPECT_EQ(bytesFromEscapedText(text), latin1.string());
    // rootReply() puts the raw path into its Json, so the expected text is escaped by hand here.
    EXPECT_EQ(ask({{"cmd", "vellRoot"}})["projects"], escapedTextFromBytes((latin1 / "Projects").string()));
    const Json written = ask({{"cmd", "vellWrite"}, {"id", "p"}, {"json", "{}"}, {"title", "Act One"}});
    EXPECT_EQ(bytesFromEscapedText(written["path"].get<std::string>()), (latin1 / "Projects" / "Act One.vell").string());
    EXPECT_TRUE(fs::exists(latin1 / "Projects" / "Act One.vell"));

    EXPECT_NE(pick(other)["path"], text);
}

}  // namespace
}  // namespace quor::testing
