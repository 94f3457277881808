// What the user and the page see after an update check: the alerts of a check from the menu,
// the quiet checks' page hook and new-host offer with its snooze, and the switch into a ready
// bundle once the page has saved.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bundle/bundle_updater.h"
#include "menus/main_menu.h"
#include "platform/desktop.h"

namespace quor {

inline constexpr const char* kUpdateSnoozeKey = "CVUpdateSnoozeUntil";
inline constexpr double kUpdateSnoozeSeconds = 86400;

class UpdatePrompts : public std::enable_shared_from_this<UpdatePrompts> {
public:
    // What the prompts use of the application delegate; each may answer nothing once the
    // window or the web view is gone.
    struct Host {
        std::function<const Labels&()> labels;
        std::function<WebView*()> webView;
        std::function<Window*()> window;
        // Clears the web caches and reloads the start page under the watchdog.
        std::function<void()> clearWebCaches;
    };

    UpdatePrompts(Desktop& desktop, Host host);

    // The menu's "Check for Updates…": always answered with an alert.
    void checkForUpdatesMenu();
    // A check the host starts by itself: silent unless there is news.
    void quietUpdateCheck();

    void presentUpdateOutcome(const BundleUpdater::Outcome& outcome, bool manual);
    void showUpdateAlert(const std::string& title, const std::string& text,
                         const std::string& firstButton, std::optional<std::string> address);
    void finishUpdateAlert(int answer, const std::optional<std::string>& address);
    void showReadyAlert(const std::string& title, const std::string& text);
    // Lets the page save, then switches to the newest ready bundle and reloads the page.
    void restartIntoReadyBundle();

private:
    void check(bool manual);
    std::string label(const std::string& key, const std::string& defaultText) const;
    std::string buildLine(std::int64_t build) const;
    bool snoozed() const;
    void showNewHostAlert(const BundleUpdater::Latest& latest);
    void runAlert(AlertOptions options, std::function<void(int)> answered);

    Desktop& desktop_;
    Host host_;
};

}  // namespace quor
