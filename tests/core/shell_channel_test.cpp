/*
 * Posts JSON messages to the page's script channels and checks what the shell keeps or does in
 * answer. The fixture launches the app in its constructor, so a test starts with a live page,
 * delegate and fake desktop. A message goes in through the page, and its effects are read back
 * from the delegate, the page or the desktop's records. State carries over from one message to the
 * next within a test, so the order of the posts matters.
 */
#include "fixture.h"

namespace quor::testing {
namespace {

class ShellChannel : public CoreTest {
protected:
    ShellChannel() { launch(); }
    // Runs the desktop until idle after posting, so work the message queued is done before the
    // caller checks anything.
    void shell(const Json& body) {
        page().post("cvShell", body);
        desktop.runUntilIdle();
    }
    std::string title() { return desktop.window->title(); }
};

TEST_F(ShellChannel, StateIsStoredWholeAndNamesTheWindow) {
    Json state = {{"type", "state"}, {"title", "Act One"}, {"inWorkspace", true}, {"extra", {1, 2}}};
    shell(state);
    EXPECT_EQ(delegate->shellState, state);
    EXPECT_EQ(title(), "Act One");

    // An empty, absent or non-text title falls back to the default window title.
    for (const Json& body : {Json{{"type", "state"}, {"title", ""}}, Json{{"type", "state"}},
                             Json{{"type", "state"}, {"title", 5}}}) {
        // Sets another title first; otherwise the default left by the previous round would let a
        // body that changed nothing pass.
        shell({{"type", "state"}, {"title", "x"}});
        shell(body);
        EXPECT_EQ(title(), "Quor \u2014 Plotloom") << body.dump();
        EXPECT_EQ(delegate->shellState, body);  // replaced whole, never merged
    }
}

TEST_F(ShellChannel, LabelsRebuildTheMenuOnlyWhenTheyChange) {
    // Counts from here, since launching may already have built the menu.
    const int initial = desktop.menuBuilds;
    Json labels = {{"save", "Enregistrer"}, {"file", "Fichier"}};
    shell({{"type", "state"}, {"labels", labels}});
    EXPECT_EQ(desktop.menuBuilds, initial + 1);
    shell({{"type", "state"}, {"labels", labels}});
    EXPECT_EQ(desktop.menuBuilds, initial + 1);
    EXPECT_EQ(delegate->labels.at("save"), "Enregistrer");

    // One value that is not text: no labels at all.
    shell({{"type", "state"}, {"labels", {{"save", "Enregistrer"}, {"file", 3}}}});
    EXPECT_TRUE(delegate->labels.empty());
    // Going from two labels to none is a change, so it costs one build. The non-object below gives
    // no labels again, which equals what is held, and the count stays at initial + 2.
    EXPECT_EQ(desktop.menuBuilds, initial + 2);
    shell({{"type", "state"}, {"labels", "not an object"}});
    EXPECT_EQ(desktop.menuBuilds, initial + 2);
}

TEST_F(ShellChannel, DockIconChoiceIsValidatedStoredAndAppliedOnce) {
    desktop.iconsSet.clear();
    shell({{"type", "state"}, {"dockIcon", "black"}});
    EXPECT_EQ(delegate->dockIconChoice, "black");
    EXPECT_EQ(desktop.userDefaults.get("cvDockIcon"), DefaultValue(std::string("black")));
    EXPECT_EQ(desktop.iconsSet, std::vector<std::string>{"black"});
    shell({{"type", "state"}, {"dockIcon", "black"}});
    EXPECT_EQ(desktop.iconsSet.size(), 1u);
    // The match is exact, case included, and a refused value leaves the earlier choice standing.
    for (const char* ignored : {"white", "Black", "dark", ""}) {
        shell({{"type", "state"}, {"dockIcon", ignored}});
        EXPECT_EQ(delegate->dockIconChoice, "black") << ignored;
    }
    shell({{"type", "state"}, {"dockIcon", "cream"}});
    // The whole list is compared, so this also shows that the repeat and the four refused values
    // set no icon.
    EXPECT_EQ(desktop.iconsSet, (std::vector<std::string>{"black", "cream"}));
}

TEST_F(ShellChannel, TitlebarSetsTheDragBandAndKeepsOnlyWellFormedHoles) {
    // Holes are judged one by one, unlike labels: of these five, the first and last have four
    // numbers and stay, in order.
    shell({{"type", "titlebar"},
           {"band", 72},
           {"holes", Json::array({Json{10, 20, 30, 40}, Json{1, 2, 3}, Json{"a", "b", "c", "d"},
                                  "hole", Json{5.5, 6, 7, 8}})}});
    EXPECT_EQ(page().band, 72);
    EXPECT_EQ(page().holes, (std::vector<Rect>{{10, 20, 30, 40}, {5.5, 6, 7, 8}}));

    // A boolean counts as a number here, so true gives 1, while the text "72" below gives 0.
    // Leaving out the holes clears the earlier ones.
    shell({{"type", "titlebar"}, {"band", true}});
    EXPECT_EQ(page().band, 1);
    EXPECT_TRUE(page().holes.empty());
    shell({{"type", "titlebar"}, {"band", "72"}, {"holes", "none"}});
    EXPECT_EQ(page().band, 0);
}

TEST_F(ShellChannel, StandardTitleBarKeepsHolesButNoBand) {
    // The constructor has already launched with the setting unset, so it is stored first and the
    // app launched again.
    desktop.userDefaults.set("cvTitleBar", false);
    BundleUpdater::resetSharedForTesting();
    launch();
    shell({{"type", "titlebar"}, {"band", 52}, {"holes", Json::array({Json{1, 2, 3, 4}})}});
    EXPECT_EQ(page().band, 0);
    EXPECT_EQ(page().holes, (std::vector<Rect>{{1, 2, 3, 4}}));
}

TEST_F(ShellChannel, NotifyShowsReminderNamedByTheSecond) {
    // The fraction shows that the second is cut, not rounded: .75 still gives 1700000000, and one
    // second later 1700000001.
    desktop.wallClockStart = 1700000000.75;
    shell({{"type", "notify"}, {"body", "Call the producer"}});
    shell({{"type", "notify"}, {"title", "Scene 12"}, {"body", "Rewrite"}});
    shell({{"type", "notify"}, {"title", "Empty"}, {"body", ""}});
    shell({{"type", "notify"}, {"title", "No body"}});
    // Four posts give two notifications, because an empty or missing body shows nothing.
    ASSERT_EQ(desktop.notifications.size(), 2u);
    EXPECT_EQ(desktop.notifications[0].title, "Quor");
    EXPECT_EQ(desktop.notifications[0].body, "Call the producer");
    EXPECT_EQ(desktop.notifications[0].identifier, "cv-remind-1700000000");
    EXPECT_FALSE(desktop.notifications[0].sound);
    // Within the same second: the same identifier, so the later one replaces the earlier.
    EXPECT_EQ(desktop.notifications[1].identifier, "cv-remind-1700000000");
    EXPECT_EQ(desktop.notifications[1].title, "Scene 12");
    desktop.advance(1.0);
    shell({{"type", "notify"}, {"body", "Later"}});
    EXPECT_EQ(desktop.notifications[2].identifier, "cv-remind-1700000001");
}

TEST_F(ShellChannel, PrintAnswersEveryPrintMessageWithZeroMargins) {
    // Text, null and an object all print: the channel decides, not the body.
    page().post("cvPrint", "print");
    page().post("cvPrint", nullptr);
    page().post("cvPrint", {{"anything", 1}});
    ASSERT_EQ(page().prints.size(), 3u);
    const auto& s = page().prints[0];
    EXPECT_EQ(s.topMargin + s.bottomMargin + s.leftMargin + s.rightMargin, 0);
    EXPECT_TRUE(s.fitToPageWidth);
    EXPECT_TRUE(s.showPrintPanel);
}

TEST_F(ShellChannel, MalformedMessagesAreIgnored) {
    const Json before = delegate->shellState;
    const auto title0 = title();
    for (const Json& body : {Json("state"), Json(42), Json::array({"state"}), Json(nullptr),
                             Json::object(), Json{{"type", 3}}, Json{{"type", "print"}},
                             Json{{"type", "State"}}, Json{{"kind", "state"}}}) {
        shell(body);
        EXPECT_EQ(delegate->shellState, before) << body.dump();
        EXPECT_EQ(title(), title0);
    }
    // The "print" type sent above went to cvShell, where it does not print.
    EXPECT_TRUE(page().prints.empty());
    EXPECT_TRUE(desktop.notifications.empty());
    // The body would be valid on cvShell, but the post is refused because of the channel name.
    EXPECT_FALSE(page().post("cvOther", {{"type", "state"}}));
}

}  // namespace
}  // namespace quor::testing
