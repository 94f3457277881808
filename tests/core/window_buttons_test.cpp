// The window buttons in the page's band: 20 points in, the desktop's own spacing, centred 36
// points below the top; back where the desktop put them in the standard mode; untouched in full
// screen and when the desktop leaves a button out.
#include "fixture.h"

namespace quor::testing {
namespace {

class WindowButtons : public CoreTest {
protected:
    fake::FakeWindow& window() { return *desktop.window; }
    std::vector<Point> origins() {
        std::vector<Point> out;
        for (const auto& frame : window().buttons) out.push_back(frame ? Point{frame->x, frame->y} : Point{-1, -1});
        return out;
    }
    // The desktop first spaces its 14-point buttons 20 points apart, 5 points down.
    const std::vector<Point> home{{7, 5}, {27, 5}, {47, 5}};
    // 20 + i * 20 across; (72 - 14) / 2 down, so the centres are 36 below the top.
    const std::vector<Point> custom{{20, 29}, {40, 29}, {60, 29}};
};

TEST_F(WindowButtons, TheLayoutFollowsTheTitleBarMode) {
    launch();
    desktop.runUntilIdle();
    EXPECT_EQ(origins(), custom);
    EXPECT_EQ(delegate->lightsHome.size(), 3u);

    toggleTitleBar();
    EXPECT_EQ(origins(), home) << "standard mode: where the desktop put them";
    toggleTitleBar();
    EXPECT_EQ(origins(), custom);

    // Every later call finds nothing to change.
    const int moves = window().buttonMoves;
    for (int i = 0; i < 3; ++i) {
        delegate->windowDidResize();
        delegate->windowDidBecomeKey();
        delegate->layoutWindowButtons();
    }
    desktop.runUntilIdle();
    EXPECT_EQ(window().buttonMoves, moves);
}

TEST_F(WindowButtons, TheHomeIsCapturedOnceAndKeptThroughMoves) {
    launch();
    desktop.runUntilIdle();
    // Whatever the desktop does to the buttons later, the spacing and home stay the first ones.
    window().buttons = {Rect{3, 3, 14, 14}, Rect{33, 3, 14, 14}, Rect{63, 3, 14, 14}};
    delegate->layoutWindowButtons();
    EXPECT_EQ(origins(), custom);
}

TEST_F(WindowButtons, FullScreenChangesNothingAndLeavingItLaysOutAgain) {
    launch();
    desktop.runUntilIdle();
    // As if the first layout came in full screen: the home is still captured, nothing moves.
    delegate->lightsHome.clear();
    window().buttons = {Rect{7, 5, 14, 14}, Rect{27, 5, 14, 14}, Rect{47, 5, 14, 14}};
    window().buttonMoves = 0;
    window().fullScreen = true;
    delegate->layoutWindowButtons();
    delegate->windowDidResize();
    desktop.runUntilIdle();
    EXPECT_EQ(origins(), home);
    EXPECT_EQ(delegate->lightsHome.size(), 3u);
    EXPECT_EQ(window().buttonMoves, 0);

    window().fullScreen = false;
    delegate->windowDidExitFullScreen();
    desktop.runUntilIdle();
    EXPECT_EQ(origins(), custom);
}

TEST_F(WindowButtons, AWindowWithoutAllThreeButtonsIsLeftAsTheDesktopMadeIt) {
    launch();
    desktop.runUntilIdle();
    delegate->lightsHome.clear();  // as if the desktop had left one out from the start
    window().buttons = {Rect{7, 5, 14, 14}, Rect{27, 5, 14, 14}, Rect{47, 5, 14, 14}};
    window().buttonMoves = 0;
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        auto buttons = window().buttons;
        buttons[missing].reset();
        window().buttons = buttons;
        delegate->layoutWindowButtons();
        EXPECT_EQ(window().buttonMoves, 0);
        EXPECT_TRUE(delegate->lightsHome.empty());
        window().buttons = {Rect{7, 5, 14, 14}, Rect{27, 5, 14, 14}, Rect{47, 5, 14, 14}};
    }
    window().buttons.clear();  // not laid out yet
    delegate->layoutWindowButtons();
    EXPECT_EQ(window().buttonMoves, 0);
}

}  // namespace
}  // namespace quor::testing
