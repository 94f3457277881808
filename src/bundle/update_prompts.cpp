/*
 * Turns the result of an update check into what the user or the page sees. A check from the menu
 * and a quiet one take the same path: the shared updater is asked, and its outcome comes back
 * later together with the manual flag, which decides whether to speak. Alerts are answered later
 * too: one answer opens the download address, another starts a snooze, another lets the page save
 * and then adopts the ready bundle. The callbacks hold this object weakly, so it must be owned by
 * a shared_ptr, and an answer that arrives after its end does nothing.
 */
#include "bundle/update_prompts.h"

namespace quor {
namespace {

// Runs as the body of an async function, which is why it may return and await. A page that defines
// no flush hook answers true at once and so does not delay the switch.
constexpr const char* kFlushScript =
    "if (window.__cvFlush) { return await window.__cvFlush(); } return true;";

// The search goes on behind each inserted value, so a value that contains the placeholder is not
// expanded again: "{b}" replaced by "{b}1" gives "{b}1" and ends. The placeholder must not be
// empty, as an empty one is found at every position and the loop would not end.
void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}  // namespace

UpdatePrompts::UpdatePrompts(Desktop& desktop, Host host) : desktop_(desktop), host_(std::move(host)) {}

void UpdatePrompts::checkForUpdatesMenu() { check(true); }

void UpdatePrompts::quietUpdateCheck() { check(false); }

void UpdatePrompts::check(bool manual) {
    auto updater = BundleUpdater::shared(desktop_);
    if (!updater->updatesEnabled()) {
        // A web developer's folder is served as it is; only the menu's check says why nothing
        // happens. Not translated: the page that would translate it is the one being built.
        if (manual)
            showUpdateAlert("Updates are off while Quor serves a bundle folder.",
                            "Started with --bundle " + updater->builtInRoot().string() +
                                ": that folder is served as it is, and no update is checked for or downloaded.",
                            label("ok", "OK"), std::nullopt);
        return;
    }
    std::weak_ptr<UpdatePrompts> weak = weak_from_this();
    updater->checkForUpdate([weak, manual](BundleUpdater::Outcome outcome) {
        if (auto self = weak.lock()) self->presentUpdateOutcome(outcome, manual);
    });
}

std::string UpdatePrompts::label(const std::string& key, const std::string& defaultText) const {
    return menuLabel(host_.labels(), key, defaultText);
}

// Not translated: it is for support, and reads the same in every language.
std::string UpdatePrompts::buildLine(std::int64_t build) const {
    return "Build " + std::to_string(build) + " \u00B7 shell " +
           std::to_string(BundleUpdater::shared(desktop_)->shellBuild());
}

// A quiet check speaks in two cases only: a ready build is passed to the page, and a newer host
// with a download address is offered unless snoozed. The menu's check gets an alert for each kind
// of outcome.
void UpdatePrompts::presentUpdateOutcome(const BundleUpdater::Outcome& outcome, bool manual) {
    using Kind = BundleUpdater::Outcome::Kind;
    const std::string ok = label("ok", "OK");
    switch (outcome.kind) {
    case Kind::upToDate:
        if (manual)
            showUpdateAlert(label("upd_none", "You have the latest version."), buildLine(outcome.build), ok,
                            std::nullopt);
        break;
    case Kind::ready:
        if (manual) {
            std::string text = label("upd_ready_body", "Build {b} runs the next time Quor opens. Restart now?");
            replaceAll(text, "{b}", std::to_string(outcome.build));
            showReadyAlert(label("upd_ready_title", "An update is ready."), text);
        } else if (WebView* view = host_.webView()) {
            // The guard makes this a no-op on a page without the hook. Only an integer is put into
            // the script, so nothing needs escaping.
            view->evaluateScript("window.__cvUpdateReady && window.__cvUpdateReady(" +
                                 std::to_string(outcome.build) + ");");
        }
        break;
    case Kind::needsShell:
        // Without a usable web address there is nothing to offer, so the menu's check reports the
        // active build and a quiet one stays silent.
        if (!outcome.latest.url) {
            if (manual)
                showUpdateAlert(label("upd_none", "You have the latest version."),
                                buildLine(BundleUpdater::shared(desktop_)->activeBuild()), ok, std::nullopt);
        } else if (manual || !snoozed()) {
            // The snooze holds back quiet checks only; asking from the menu shows the offer
            // regardless.
            showNewHostAlert(outcome.latest);
        }
        break;
    case Kind::failed:
        // The reason is for diagnosis; the user only learns that the check did not work.
        if (manual) showUpdateAlert(label("upd_fail", "Could not check for updates right now."), "", ok, std::nullopt);
        break;
    case Kind::busy:
        if (manual)
            showUpdateAlert(label("upd_busy", "An update is downloading. Check again in a minute."), "", ok,
                            std::nullopt);
        break;
    }
}

// The stored date is the end of the snooze, not its start. A missing value or one of another type
// counts as not snoozed. Later pressed at 1000 stores 87400: at 87399 the offer is still held
// back, at 87400 it is not.
bool UpdatePrompts::snoozed() const {
    auto stored = desktop_.defaults().get(kUpdateSnoozeKey);
    if (!stored) return false;
    auto date = std::get_if<DefaultDate>(&*stored);
    return date && date->secondsSince1970 > desktop_.now();
}

void UpdatePrompts::showNewHostAlert(const BundleUpdater::Latest& latest) {
    std::string text = label("upd_body", "Version {v} (build {b}) is ready to download.");
    replaceAll(text, "{v}", latest.version.empty() ? "1.0" : latest.version);
    replaceAll(text, "{b}", std::to_string(latest.build));
    showUpdateAlert(label("upd_title", "A new version of Quor is available."), text,
                    label("upd_download", "Download"), latest.url);
}

void UpdatePrompts::runAlert(AlertOptions options, std::function<void(int)> answered) {
    Window* window = host_.window();
    // Attached to the window when there is one on screen; otherwise on its own, for the
    // whole application.
    options.modalForWindow = window && window->isVisible();
    desktop_.runAlert(options, std::move(answered));
}

// The address decides the kind of alert: with one there is a second button, Later, and the answer
// matters; without one it is a plain notice.
void UpdatePrompts::showUpdateAlert(const std::string& title, const std::string& text,
                                    const std::string& firstButton, std::optional<std::string> address) {
    AlertOptions options;
    options.messageText = title;
    options.informativeText = text;
    options.buttons.push_back(firstButton);
    if (address) options.buttons.push_back(label("upd_later", "Later"));
    std::weak_ptr<UpdatePrompts> weak = weak_from_this();
    runAlert(std::move(options), [weak, address](int answer) {
        if (auto self = weak.lock()) self->finishUpdateAlert(answer, address);
    });
}

// Every answer but the first button starts the snooze, after a menu check as well as a quiet one,
// and a repeated Later moves its end forward from the present.
void UpdatePrompts::finishUpdateAlert(int answer, const std::optional<std::string>& address) {
    if (!address) return;
    if (answer == kAlertFirstButton) {
        desktop_.openUrl(*address);
        return;
    }
    desktop_.defaults().set(kUpdateSnoozeKey, DefaultDate{desktop_.now() + kUpdateSnoozeSeconds});
}

// Later stores no snooze here: the bundle stays ready, and the next check may report it again.
void UpdatePrompts::showReadyAlert(const std::string& title, const std::string& text) {
    AlertOptions options;
    options.messageText = title;
    options.informativeText = text;
    options.buttons = {label("upd_restart", "Restart Quor"), label("upd_later", "Later")};
    std::weak_ptr<UpdatePrompts> weak = weak_from_this();
    runAlert(std::move(options), [weak](int answer) {
        if (answer != kAlertFirstButton) return;
        if (auto self = weak.lock()) self->restartIntoReadyBundle();
    });
}

void UpdatePrompts::restartIntoReadyBundle() {
    WebView* view = host_.webView();
    // With no page to ask there is no switch either; the ready bundle is left for later.
    if (!view) return;
    std::weak_ptr<UpdatePrompts> weak = weak_from_this();
    // Whatever the page answers, or if its script fails, the switch goes ahead: the page has
    // had its chance to save. A promise that never settles holds the switch back.
    view->callAsyncScript(kFlushScript, [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        // The switch must come after the page's answer, because clearing the caches also reloads
        // the page and would drop unsaved work. If nothing was adopted, the page is left running
        // as it is.
        if (BundleUpdater::shared(self->desktop_)->adoptNewestReady()) self->host_.clearWebCaches();
    });
}

}  // namespace quor
