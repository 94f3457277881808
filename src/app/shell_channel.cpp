// The page's one-way messages: "cvShell" ("notify", "titlebar", "state") and "cvPrint".
// Malformed messages are ignored; a key of the wrong type falls back to its default.
#include "app/app_delegate.h"
#include "bundle/bundle_updater.h"

namespace quor {
namespace {

std::string textOr(const Json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

// Page values arrive as JSON; a Boolean posted where a number belongs counts as 1 or 0, as
// the page's own script conversions do.
std::optional<double> numberOf(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

std::vector<Rect> holesOf(const Json& body) {
    std::vector<Rect> holes;
    auto it = body.find("holes");
    if (it == body.end() || !it->is_array()) return holes;
    for (const auto& hole : *it) {
        if (!hole.is_array() || hole.size() != 4) continue;
        auto x = numberOf(hole[0]), y = numberOf(hole[1]);
        auto w = numberOf(hole[2]), h = numberOf(hole[3]);
        if (!x || !y || !w || !h) continue;
        holes.push_back({*x, *y, *w, *h});
    }
    return holes;
}

// An object of texts only; anything else is no labels at all.
std::map<std::string, std::string> labelsOf(const Json& body) {
    std::map<std::string, std::string> labels;
    auto it = body.find("labels");
    if (it == body.end() || !it->is_object()) return {};
    for (const auto& [key, value] : it->items()) {
        if (!value.is_string()) return {};
        labels.emplace(key, value.get<std::string>());
    }
    return labels;
}

}  // namespace

void AppDelegate::didReceiveScriptMessage(const ScriptMessage& message) {
    if (message.name == "cvPrint") {
        print();
        return;
    }
    if (message.name != "cvShell" || !message.body.is_object()) return;
    const Json& body = message.body;
    auto type = body.find("type");
    if (type == body.end() || !type->is_string()) return;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "notify") {
        std::string text = textOr(body, "body", "");
        if (text.empty()) return;
        notify(textOr(body, "title", "Quor"), text);
    } else if (kind == "titlebar") {
        handleTitlebarMessage(body);
    } else if (kind == "state") {
        handleStateMessage(body);
    }
}

void AppDelegate::handleTitlebarMessage(const Json& body) {
    if (!webView) return;
    double band = 0;
    if (auto it = body.find("band"); it != body.end()) band = numberOf(*it).value_or(0);
    webView->setDragHoles(holesOf(body));
    // With the platform's own title bar the page's band does not drag the window.
    webView->setDragBand(quorTitleBar ? band : 0);
}

void AppDelegate::handleStateMessage(const Json& body) {
    // The page is up: the active bundle has proved itself.
    BundleUpdater::shared(desktop_)->disarmWatchdog();
    shellState = body;

    auto newLabels = labelsOf(body);
    if (newLabels != labels) {
        labels = std::move(newLabels);
        buildMainMenu();
    }

    std::string title = textOr(body, "title", "");
    if (window) window->setTitle(title.empty() ? kWindowTitle : title);

    std::weak_ptr<AppDelegate> weak = weak_from_this();
    desktop_.post([weak] {
        if (auto self = weak.lock()) self->layoutWindowButtons();
    });

    auto icon = body.find("dockIcon");
    if (icon == body.end() || !icon->is_string()) return;
    const auto& choice = icon->get_ref<const std::string&>();
    if (choice != "auto" && choice != "cream" && choice != "black") return;
    if (choice == dockIconChoice) return;
    dockIconChoice = choice;
    desktop_.defaults().set("cvDockIcon", choice);
    updateDockIcon();
}

}  // namespace quor
