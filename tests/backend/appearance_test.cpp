// The window's icon follows the user's choice and the desktop's dark preference, which the host
// reads from the settings portal (GNOME's own setting without one) and follows as it changes;
// so do the window's own chrome, drawn dark on a dark desktop, and the desktop entry GNOME Shell
// takes the application's icon from.
#include <gtest/gtest.h>

#include <optional>

#include "backend/harness.h"
#include "backend/screenshot.h"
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
        EXPECT_TRUE(waitFor([&] { return quor.windowTitle().value_or("").rfind("appearance", 0) == 0; }, 60s))
            << quor.log();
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

std::string describe(const std::optional<ChromeBrightness>& b) {
    return b ? "menu bar " + std::to_string(b->menuBar) + ", page " + std::to_string(b->page) : "no band";
}
// A page that sets no background of its own stays white either way, as on the other platform.
bool chromeIsDark() {
    auto b = chromeBrightness();
    return b && b->menuBar < 100 && b->page == 255;
}
bool chromeIsLight() {
    auto b = chromeBrightness();
    return b && b->menuBar > 180 && b->page == 255;
}

TEST_F(Appearance, TheWindowsOwnChromeIsDarkWhileTheDesktopPrefersDark) {
    {
        SCOPED_TRACE("the settings portal, as it changes");
        Quor quor;
        FakeSettingsPortal portal(quor.busAddress(), kDark);
        ASSERT_TRUE(portal.ready());
        start(quor, "");
        EXPECT_TRUE(waitFor(chromeIsDark, 20s)) << describe(chromeBrightness());
        // The web view tells the page the same, as the page's prefers-color-scheme.
        EXPECT_TRUE(quor.waitForTitle("appearance dark", 20s)) << quor.windowTitle().value_or("<none>");
        portal.setColorScheme(kLight);
        EXPECT_TRUE(waitFor(chromeIsLight, 20s)) << describe(chromeBrightness());
        EXPECT_TRUE(quor.waitForTitle("appearance", 20s)) << quor.windowTitle().value_or("<none>");
        portal.setColorScheme(kDark);
        EXPECT_TRUE(waitFor(chromeIsDark, 20s)) << describe(chromeBrightness());
    }
    {
        SCOPED_TRACE("GNOME's setting, without a portal");
        Quor quor;
        quor.extraEnvironment["GSETTINGS_BACKEND"] = "keyfile";
        writeFile(quor.configHome() / "glib-2.0" / "settings" / "keyfile",
                  "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n");
        start(quor, "");
        EXPECT_TRUE(waitFor(chromeIsDark, 20s)) << describe(chromeBrightness());
    }
}

// GNOME Shell shows the icon of the application's desktop entry. An installed entry (here in a
// system data folder of the test's own) gets a per-user copy naming the chosen icon, as GIO,
// which the shell reads entries with, then shows; the copy goes when the installed icon is
// the one wanted again, and GIO hides it once its program is gone. A per-user entry the user
// made is left as it is.
class DesktopEntry : public Appearance {
protected:
    void SetUp() override {
        system = quor.home / "system";
        program = system / "bin" / "quor-installed";
        writeFile(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
        auto entry = readFile(fs::path(QUOR_SOURCE_DIR) / "data" / "app.plotloom.Quor.desktop").value_or("");
        ASSERT_NE(entry.find("Exec=quor "), std::string::npos);
        entry.replace(entry.find("Exec=quor "), 10, "Exec=" + program.string() + " ");
        installed = entry + "Name[de]=Quor auf Deutsch\n";
        writeFile(system / "applications" / kEntry, installed);
        // The system's own folders stay, for GTK's settings schemas and themes.
        quor.extraEnvironment["XDG_DATA_DIRS"] = system.string() + ":/usr/local/share:/usr/share";
    }

    fs::path copy() const { return quor.dataHome() / "applications" / kEntry; }

    // The icon GIO shows for the entry, with the host's data folders.
    std::string shownIcon() const {
        return capture({QUOR_DESKTOP_ENTRY_PROBE, kEntry},
                       {{"XDG_DATA_HOME", quor.dataHome().string()},
                        {"XDG_DATA_DIRS", quor.extraEnvironment.at("XDG_DATA_DIRS")}});
    }

    static constexpr const char* kEntry = "app.plotloom.Quor.desktop";
    Quor quor;
    fs::path system, program;
    std::string installed;
};

TEST_F(DesktopEntry, NamesTheChosenIconWhereGnomeShellLooks) {
    FakeSettingsPortal portal(quor.busAddress(), kLight);
    ASSERT_TRUE(portal.ready());
    start(quor, "");
    EXPECT_EQ(shownIcon(), "app.plotloom.Quor\n");
    EXPECT_FALSE(fs::exists(copy())) << "a copy for the installed icon";

    portal.setColorScheme(kDark);
    ASSERT_TRUE(waitFor([&] { return shownIcon() == "app.plotloom.Quor-black\n"; }, 20s)) << shownIcon();
    const std::string text = readFile(copy()).value_or("");
    // The installed entry's keys all stay, translations too; the copy adds what hides it with
    // its program and what tells the host it is its own.
    for (const char* line : {"Name=Quor\n", "Name[de]=Quor auf Deutsch\n", "MimeType=application/x-vell;\n",
                             "StartupWMClass=quor\n", "Icon=app.plotloom.Quor-black\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_NE(text.find("TryExec=" + program.string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=" + program.string() + " %F\n"), std::string::npos) << text;

    portal.setColorScheme(kLight);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(copy()); }, 20s)) << "the copy stayed";
    EXPECT_EQ(shownIcon(), "app.plotloom.Quor\n");

    // The program uninstalled: its entry and the program go, and so does the copy from view.
    portal.setColorScheme(kDark);
    ASSERT_TRUE(waitFor([&] { return fs::exists(copy()); }, 20s));
    quor.stop();
    fs::remove(system / "applications" / kEntry);
    fs::remove(program);
    EXPECT_EQ(shownIcon(), "none\n");
}

TEST_F(DesktopEntry, LeavesTheUsersOwnEntryAlone) {
    const std::string own = "[Desktop Entry]\nType=Application\nName=My Quor\nExec=quor\nIcon=my-icon\n";
    writeFile(copy(), own);
    start(quor, "black");
    // Nothing to wait for: the host is given time to write where it must not.
    EXPECT_FALSE(waitFor([&] { return readFile(copy()) != own; }, 3s)) << readFile(copy()).value_or("<gone>");
}

}  // namespace
}  // namespace quor::backend
