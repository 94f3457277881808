// The window's icon follows the user's choice and the desktop's dark preference, which the host
// reads from the settings portal and follows as it changes.
#include <gtest/gtest.h>

#include "backend/harness.h"
#include "backend/settings_portal.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kDark = 1, kLight = 2;

// The icon the window shows, as the pixels the window manager reads.
std::string iconOf(const Quor& quor) {
    const auto window = quor.windowId();
    if (!window) return "";
    auto text = capture({"xprop", "-id", *window, "_NET_WM_ICON"}, {{"DISPLAY", testDisplay()}});
    return text.find("= ") == std::string::npos ? "" : text;  // "not found" until GTK sets it
}

class Appearance : public ::testing::Test {
protected:
    // Starts the host with the stored icon choice (none: "auto") and returns its first icon.
    std::string start(Quor& quor, const std::string& choice) {
        if (!choice.empty()) writeFile(quor.configHome() / "Corvane" / "defaults.json", "{\"cvDockIcon\": \"" + choice + "\"}");
        quor.start({"--bundle", (fs::path(QUOR_TEST_DATA) / "bundles" / "appearance").string()});
        EXPECT_TRUE(quor.waitForTitle("appearance", 60s)) << quor.log();
        std::string icon;
        waitFor([&] { return !(icon = iconOf(quor)).empty(); }, 10s);
        return icon;
    }
};

TEST_F(Appearance, TheIconFollowsTheDesktopsDarkPreferenceAndTheUsersChoice) {
    std::string cream, black;
    {
        Quor quor;
        FakeSettingsPortal portal(quor.busAddress(), kLight);
        ASSERT_TRUE(portal.ready());
        cream = start(quor, "");
        ASSERT_FALSE(cream.empty());
        portal.setColorScheme(kDark);
        ASSERT_TRUE(waitFor([&] { return !(black = iconOf(quor)).empty() && black != cream; }, 10s));
        portal.setColorScheme(kLight);
        EXPECT_TRUE(waitFor([&] { return iconOf(quor) == cream; }, 10s));
        // Both icons came from their PNG renditions: no SVG renderer (6 MB) was loaded for them.
        const auto maps = readFile("/proc/" + std::to_string(quor.pid()) + "/maps").value_or("");
        EXPECT_FALSE(maps.empty());
        EXPECT_EQ(maps.find("librsvg"), std::string::npos);
    }
    const struct {
        const char* choice;
        unsigned scheme;
        const std::string& expected;
    } cases[] = {
        {"", kDark, black},  // "auto" on a dark desktop from the start
        {"cream", kDark, cream},
        {"black", kLight, black},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + " " + std::to_string(c.scheme));
        Quor quor;
        FakeSettingsPortal portal(quor.busAddress(), c.scheme);
        ASSERT_TRUE(portal.ready());
        start(quor, c.choice);
        EXPECT_TRUE(waitFor([&] { return iconOf(quor) == c.expected; }, 10s));
        // A fixed choice ignores the desktop's changes.
        if (!std::string(c.choice).empty()) {
            portal.setColorScheme(c.scheme == kDark ? kLight : kDark);
            EXPECT_FALSE(waitFor([&] { return iconOf(quor) != c.expected; }, 2s));
        }
    }
}

}  // namespace
}  // namespace quor::backend
