// Reminders the page schedules itself and hands over when due, and printing of the page.
#include <cmath>

#include "app/app_delegate.h"

namespace quor {

void AppDelegate::notify(const std::string& title, const std::string& body) {
    // Whole seconds since 1970: two reminders within one second share an identifier, and the
    // later one replaces the earlier.
    const auto seconds = static_cast<long long>(std::trunc(desktop_.now()));
    Notification notification;
    notification.identifier = "cv-remind-" + std::to_string(seconds);
    notification.title = title;
    notification.body = body;
    notification.sound = false;
    desktop_.sendNotification(notification);
}

void AppDelegate::print() {
    if (!webView || !window) return;
    PrintSettings settings;  // zero margins, fit to width, panels shown
    webView->print(settings);
}

}  // namespace quor
