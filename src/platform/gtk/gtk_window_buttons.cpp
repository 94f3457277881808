// The window buttons over the page's band: which exist, where they are, and moving them.
//
// They are one GtkWindowControls, so they look, hover and press like the desktop's own and keep
// the theme's spacing; the box is moved by its margins. A button's frame is the box's margins
// plus the button's place inside the box, both known without waiting for the next layout, so
// moving twice to the same place is a no-op.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "platform/gtk/gtk_main_window.h"

namespace quor::gtk {
namespace {

constexpr const char* kButtonNames[] = {"close", "minimize", "maximize"};

// The desktop's button layout ("appmenu:close", "close,minimize,maximize:", ...) decides which
// buttons exist; in the band they always come in the order close, minimise, zoom, on the left.
std::string bandLayout(const char* desktopLayout) {
    const std::string_view layout = desktopLayout ? desktopLayout : "";
    std::string names;
    for (const char* name : kButtonNames) {
        bool present = false;
        for (std::size_t at = 0; at <= layout.size();) {
            const std::size_t end = layout.find_first_of(",:", at);
            const std::string_view token = layout.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            present = present || token == name;
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
        if (!present) continue;
        if (!names.empty()) names += ',';
        names += name;
    }
    // A layout that names none of them (unset, or a theme's odd value) gets all three: a
    // window without a close button would be worse.
    return (names.empty() ? std::string("close,minimize,maximize") : names) + ":";
}

GtkWidget* buttonNamed(GtkWidget* controls, const char* name) {
    // The buttons may sit in a box inside the controls: search the whole subtree.
    for (GtkWidget* child = gtk_widget_get_first_child(controls); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_BUTTON(child) && gtk_widget_has_css_class(child, name)) return child;
        if (GtkWidget* found = buttonNamed(child, name)) return found;
    }
    return nullptr;
}

}  // namespace

void GtkMainWindow::followDesktopButtonLayout() {
    GtkSettings* settings = gtk_settings_get_default();
    auto apply = +[](GtkSettings* settings, GParamSpec*, GtkWidget* controls) {
        char* layout = nullptr;
        g_object_get(settings, "gtk-decoration-layout", &layout, nullptr);
        gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls), bandLayout(layout).c_str());
        g_free(layout);
    };
    apply(settings, nullptr, controls_);
    g_signal_connect_object(settings, "notify::gtk-decoration-layout", G_CALLBACK(apply), controls_, GConnectFlags(0));
}

std::vector<std::optional<Rect>> GtkMainWindow::windowButtonFrames() const {
    std::vector<std::optional<Rect>> frames;
    for (const char* name : kButtonNames) {
        GtkWidget* button = buttonNamed(controls_, name);
        if (!button || !gtk_widget_get_visible(button)) {
            frames.emplace_back();
            continue;
        }
        graphene_rect_t inBox;
        // Not laid out yet: nothing can be told.
        if (!gtk_widget_compute_bounds(button, controls_, &inBox) || inBox.size.width <= 0) return {};
        frames.push_back(Rect{gtk_widget_get_margin_start(controls_) + inBox.origin.x,
                              gtk_widget_get_margin_top(controls_) + inBox.origin.y, inBox.size.width,
                              inBox.size.height});
    }
    return frames;
}

void GtkMainWindow::moveWindowButtons(const std::vector<Point>& origins) {
    // The box moves as one: its buttons keep their own spacing, which is the spacing the
    // layout asks for. The margins are set from where the first button sits inside the box,
    // not from the last move, so asking twice for the same place changes nothing.
    const auto frames = windowButtonFrames();
    for (std::size_t i = 0; i < frames.size() && i < origins.size(); ++i) {
        if (!frames[i]) continue;
        const double insideX = frames[i]->x - gtk_widget_get_margin_start(controls_);
        const double insideY = frames[i]->y - gtk_widget_get_margin_top(controls_);
        gtk_widget_set_margin_start(controls_, std::max(0, static_cast<int>(std::lround(origins[i].x - insideX))));
        gtk_widget_set_margin_top(controls_, std::max(0, static_cast<int>(std::lround(origins[i].y - insideY))));
        return;
    }
}

}  // namespace quor::gtk
