#include "platform/gtk/gtk_menu_bar.h"

#include <optional>
#include <utility>

#include "platform/gtk/first_frame.h"
#include "platform/gtk/gobject_ptr.h"

namespace quor::gtk {
namespace {

// Platform actions with no meaning on a GNOME desktop, where applications are not hidden as a
// whole and the one window needs no gathering. GNOME leaves out what can never work rather
// than showing it disabled.
bool hasNoGnomeMeaning(const std::string& action) {
    return action == "hideOtherApplications:" || action == "unhideAllApplications:" ||
           action == "arrangeInFront:";
}

// A menu label is parsed for mnemonics; the page's titles are plain text.
std::string plainLabel(const std::string& title) {
    std::string label;
    for (char c : title) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

// The first code point of a UTF-8 key equivalent; nothing when it is not exactly one.
std::optional<gunichar> singleCodePoint(const std::string& text) {
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::nullopt;
    if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) != 1) return std::nullopt;
    return g_utf8_get_char(text.data());
}

struct KeyChord {
    guint keyval = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

// Command is Ctrl here and Option is Alt. Control, which only full screen uses together with
// Command, becomes Super, the one modifier left. An upper-case key equivalent implies Shift,
// as it does on the platform the table is written for.
std::optional<KeyChord> chordFor(const MenuItem& item) {
    auto character = singleCodePoint(item.keyEquivalent);
    if (!character) return std::nullopt;
    KeyChord chord;
    int mods = 0;
    if (item.modifiers & kModCommand) mods |= GDK_CONTROL_MASK;
    if (item.modifiers & kModOption) mods |= GDK_ALT_MASK;
    if (item.modifiers & kModShift) mods |= GDK_SHIFT_MASK;
    if (item.modifiers & kModControl) mods |= GDK_SUPER_MASK;
    switch (*character) {
    case 0x0D: chord.keyval = GDK_KEY_Return; break;
    case 0x08:
    case 0x7F: chord.keyval = GDK_KEY_BackSpace; break;
    case 0xF702: chord.keyval = GDK_KEY_Left; break;
    case 0xF703: chord.keyval = GDK_KEY_Right; break;
    default:
        if (g_unichar_isupper(*character)) {
            mods |= GDK_SHIFT_MASK;
            chord.keyval = gdk_unicode_to_keyval(g_unichar_tolower(*character));
        } else {
            chord.keyval = gdk_unicode_to_keyval(*character);
        }
    }
    chord.modifiers = GdkModifierType(mods);
    return chord;
}

// GNOME's own full-screen key, shown in the menu and answered besides the table's chord.
bool answersToF11(const MenuItem& item) { return item.action == "toggleFullScreen:"; }

}  // namespace

// ---- State shared with GTK's callbacks -------------------------------------------------------

struct GtkMenuBar::Impl : std::enable_shared_from_this<GtkMenuBar::Impl> {
    struct Entry {
        MenuItem item;     // without its submenu
        std::string name;  // in the application's action map
        GObjectPtr<GSimpleAction> action;
        bool inMap = false;  // an alternate's action is absent while it is hidden
    };
    // What a GTK callback holds: the bar may be gone or rebuilt by the time it runs.
    struct EntryRef {
        std::weak_ptr<Impl> impl;
        std::uint64_t generation;
        std::size_t index;
    };

    GObjectPtr<GtkApplication> app;
    std::function<void(const std::string&)> standardAction;
    std::function<bool(const std::string&)> standardEnabled;
    MenuTarget* target = nullptr;

    std::uint64_t generation = 0;
    std::vector<Entry> entries;
    std::vector<std::pair<std::size_t, std::size_t>> alternates;  // (item, its alternate)
    GObjectPtr<GListStore> shortcuts = GObjectPtr<GListStore>::adopt(g_list_store_new(GTK_TYPE_SHORTCUT));
    GObjectPtr<GMenu> bar = GObjectPtr<GMenu>::adopt(g_menu_new());
    // Each top-level menu of the bar and what it is to hold, until it holds it.
    std::vector<std::pair<GObjectPtr<GMenu>, GObjectPtr<GMenu>>> unfilled;

    GWeakRef window;
    GObjectPtr<GtkEventController> watch;
    GObjectPtr<GtkEventController> shortcutController;
    GObjectPtr<GtkEventController> menuKey;
    // The menu as a pop-up while the window shows no bar (full screen); until it closes.
    GtkWidget* popupMenu = nullptr;

    bool delivering = false;
    bool optionHeld = false;

    Impl() { g_weak_ref_init(&window, nullptr); }
    ~Impl() { g_weak_ref_clear(&window); }

    // ---- Validation

    MenuValidation validate(const Entry& entry) const {
        if (entry.item.targetIsDelegate)
            return target ? target->validateMenuItem(entry.item) : MenuValidation{false, std::nullopt};
        return {standardEnabled && standardEnabled(entry.item.action), std::nullopt};
    }

    void apply(Entry& entry, const MenuValidation& validation) {
        // A check mark needs a stateful action; the model shows the item as a check item from
        // the action's Boolean state.
        if (validation.stateOn && !g_action_get_state_type(G_ACTION(entry.action.get())))
            replaceAction(entry, *validation.stateOn);
        g_simple_action_set_enabled(entry.action.get(), validation.enabled);
        if (validation.stateOn)
            g_simple_action_set_state(entry.action.get(), g_variant_new_boolean(*validation.stateOn));
    }

    void revalidateAll() {
        for (auto& entry : entries) apply(entry, validate(entry));
    }

    // ---- Actions

    GObjectPtr<GSimpleAction> makeAction(const std::string& name, std::size_t index,
                                         std::optional<bool> state) {
        auto action = GObjectPtr<GSimpleAction>::adopt(
            state ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(*state))
                  : g_simple_action_new(name.c_str(), nullptr));
        // Connecting "activate" also stops GSimpleAction from flipping a check mark by itself:
        // the mark follows validation only.
        g_signal_connect_data(action.get(), "activate", G_CALLBACK(onActivate),
                              new EntryRef{weak_from_this(), generation, index},
                              [](gpointer data, GClosure*) { delete static_cast<EntryRef*>(data); },
                              GConnectFlags(0));
        return action;
    }

    void replaceAction(Entry& entry, bool state) {
        const bool enabled = g_action_get_enabled(G_ACTION(entry.action.get()));
        const std::size_t index = static_cast<std::size_t>(&entry - entries.data());
        if (entry.inMap) g_action_map_remove_action(G_ACTION_MAP(app.get()), entry.name.c_str());
        entry.action = makeAction(entry.name, index, state);
        g_simple_action_set_enabled(entry.action.get(), enabled);
        if (entry.inMap) g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(entry.action.get()));
    }

    void showAction(Entry& entry, bool shown) {
        if (shown == entry.inMap) return;
        entry.inMap = shown;
        if (shown) g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(entry.action.get()));
        else g_action_map_remove_action(G_ACTION_MAP(app.get()), entry.name.c_str());
    }

    void removeAllActions() {
        for (auto& entry : entries) showAction(entry, false);
    }

    // ---- Performing

    // A menu click or a keyboard choice inside an open menu.
    static void onActivate(GSimpleAction*, GVariant*, gpointer data) {
        auto* ref = static_cast<EntryRef*>(data);
        if (auto impl = ref->impl.lock()) impl->choose(ref->generation, ref->index, false);
    }

    // A shortcut on the window. Declining leaves the key to the web view, as an ordinary key.
    static gboolean onShortcut(GtkWidget*, GVariant*, gpointer data) {
        auto* ref = static_cast<EntryRef*>(data);
        auto impl = ref->impl.lock();
        return impl && impl->choose(ref->generation, ref->index, true);
    }

    bool choose(std::uint64_t itemGeneration, std::size_t index, bool byShortcut) {
        if (itemGeneration != generation || index >= entries.size()) return false;
        // Asked afresh: the page's state may have changed since the menu was last shown, and
        // a disabled item's shortcut must not reach the page.
        const MenuValidation validation = validate(entries[index]);
        apply(entries[index], validation);
        if (!validation.enabled) return false;

        const MenuItem item = entries[index].item;  // the action may rebuild the bar
        const bool wasDelivering = delivering;
        delivering = byShortcut;
        if (item.targetIsDelegate) {
            if (target) target->performMenuAction(item);
        } else if (standardAction) {
            standardAction(item.action);
        }
        delivering = wasDelivering;
        // The action may have changed what its own check mark shows (the title-bar mode).
        if (itemGeneration == generation && index < entries.size())
            apply(entries[index], validate(entries[index]));
        return true;
    }

    // ---- Building

    void appendShortcut(const MenuItem& item, std::size_t index) {
        auto chord = chordFor(item);
        GtkShortcutTrigger* trigger =
            chord ? gtk_keyval_trigger_new(chord->keyval, chord->modifiers) : nullptr;
        if (answersToF11(item)) {
            GtkShortcutTrigger* f11 = gtk_keyval_trigger_new(GDK_KEY_F11, GdkModifierType(0));
            trigger = trigger ? gtk_alternative_trigger_new(trigger, f11) : f11;
        }
        if (!trigger) return;
        GtkShortcutAction* action = gtk_callback_action_new(
            onShortcut, new EntryRef{weak_from_this(), generation, index},
            [](gpointer data) { delete static_cast<EntryRef*>(data); });
        auto shortcut = GObjectPtr<GtkShortcut>::adopt(gtk_shortcut_new(trigger, action));
        g_list_store_append(shortcuts.get(), shortcut.get());
    }

    // The accelerator the menu shows beside the title.
    static std::string accelText(const MenuItem& item) {
        if (answersToF11(item)) return "F11";
        auto chord = chordFor(item);
        if (!chord) return "";
        char* name = gtk_accelerator_name(chord->keyval, chord->modifiers);
        std::string text = name ? name : "";
        g_free(name);
        return text;
    }

    GObjectPtr<GMenuItem> addItem(const MenuItem& item) {
        const std::size_t index = entries.size();
        Entry entry;
        entry.item = item;
        entry.item.submenu.clear();
        entry.name = "quor-menu-" + std::to_string(index);
        // The table may give an item its first check mark (the title-bar mode).
        entry.action = makeAction(entry.name, index,
                                  item.stateOn ? std::optional<bool>(true) : std::nullopt);
        entries.push_back(std::move(entry));
        appendShortcut(item, index);

        const std::string detailed = "app." + entries.back().name;
        auto menuItem = GObjectPtr<GMenuItem>::adopt(
            g_menu_item_new(plainLabel(item.title).c_str(), detailed.c_str()));
        const std::string accel = accelText(item);
        if (!accel.empty()) g_menu_item_set_attribute(menuItem.get(), "accel", "s", accel.c_str());
        return menuItem;
    }

    // Separators become section boundaries: GTK draws a line between non-empty sections, so a
    // section left empty by an omitted item leaves no stray line.
    void appendItems(GMenu* menu, const std::vector<MenuItem>& items) {
        auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
        auto closeSection = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
            section = GObjectPtr<GMenu>::adopt(g_menu_new());
        };
        // An alternate shares one place with the item before it: whichever of the two
        // actions is present shows.
        auto isAlternate = [&](std::size_t i) {
            return i < items.size() && items[i].kind == MenuItem::Kind::Item && items[i].alternate &&
                   items[i].submenu.empty();
        };
        std::optional<std::size_t> standsFor;  // the entry the next alternate stands in for
        for (std::size_t i = 0; i < items.size(); ++i) {
            const MenuItem& item = items[i];
            if (item.kind == MenuItem::Kind::Separator) {
                closeSection();
                continue;
            }
            if (!item.submenu.empty()) {
                auto submenu = GObjectPtr<GMenu>::adopt(g_menu_new());
                appendItems(submenu.get(), item.submenu);
                g_menu_append_submenu(section.get(), plainLabel(item.title).c_str(),
                                      G_MENU_MODEL(submenu.get()));
                continue;
            }
            if (!item.targetIsDelegate && hasNoGnomeMeaning(item.action)) continue;

            auto menuItem = addItem(item);
            const std::size_t index = entries.size() - 1;
            const bool paired = (isAlternate(i) && standsFor) || (!item.alternate && isAlternate(i + 1));
            if (paired) g_menu_item_set_attribute(menuItem.get(), "hidden-when", "s", "action-missing");
            if (item.alternate && standsFor) alternates.emplace_back(*standsFor, index);
            standsFor = paired && !item.alternate ? std::optional<std::size_t>(index) : std::nullopt;
            g_menu_append_item(section.get(), menuItem.get());
        }
        closeSection();
    }

    static std::string topLevelTitle(const Menu& menu) {
        if (!menu.title.empty() || menu.role != Menu::Role::Application) return menu.title;
        const char* name = g_get_application_name();
        return name && *name ? name : "Quor";
    }

    void install(const std::vector<Menu>& menus, MenuTarget& newTarget) {
        removeAllActions();
        g_list_store_remove_all(shortcuts.get());
        entries.clear();
        alternates.clear();
        ++generation;
        target = &newTarget;

        unfilled.clear();
        std::vector<std::string> titles;
        for (const auto& menu : menus) {
            auto content = GObjectPtr<GMenu>::adopt(g_menu_new());
            appendItems(content.get(), menu.items);
            unfilled.emplace_back(GObjectPtr<GMenu>::adopt(g_menu_new()), std::move(content));
            titles.push_back(plainLabel(topLevelTitle(menu)));
        }
        revalidateAll();
        for (auto& entry : entries) showAction(entry, true);
        showAlternates();

        // The bar's model is set once and changed in place: GTK 4.8's application window
        // keeps showing the first model it was given when gtk_application_set_menubar is
        // called again.
        g_menu_remove_all(bar.get());
        for (std::size_t i = 0; i < titles.size(); ++i)
            g_menu_append_submenu(bar.get(), titles[i].c_str(), G_MENU_MODEL(unfilled[i].first.get()));
        if (gtk_application_get_menubar(app.get()) != G_MENU_MODEL(bar.get()))
            gtk_application_set_menubar(app.get(), G_MENU_MODEL(bar.get()));
        fillMenusSoon();
    }

    // The bar makes every widget of every menu as it is made itself, when the window is
    // realized (some 10 ms for the app's menus): so the window's first frame shows the bar's
    // titles only, and the menus are filled once it is on screen, long before anyone can open
    // one. The shortcuts work from the start: they are the window's, not the menus'.
    void fillMenusSoon() {
        auto* root = static_cast<GtkWindow*>(g_weak_ref_get(&window));
        if (!root) return;  // until a window shows the bar
        if (hasShownFirstFrame(root)) {
            fillMenus();
        } else {
            std::weak_ptr<Impl> weak = weak_from_this();
            afterFirstFrame(root, [weak] {
                if (auto impl = weak.lock()) impl->fillMenus();
            });
        }
        g_object_unref(root);
    }

    void fillMenus() {
        for (auto& [menu, content] : unfilled) {
            const int n = g_menu_model_get_n_items(G_MENU_MODEL(content.get()));
            for (int i = 0; i < n; ++i) {
                auto item = GObjectPtr<GMenuItem>::adopt(g_menu_item_new_from_model(G_MENU_MODEL(content.get()), i));
                g_menu_append_item(menu.get(), item.get());
            }
        }
        unfilled.clear();
        watchMenus();
    }

    // ---- Option (Alt) held: alternates stand in for their items while the menu is open.

    void showAlternates() {
        for (auto [item, alternate] : alternates) {
            showAction(entries[item], !optionHeld);
            showAction(entries[alternate], optionHeld);
        }
    }

    void setOptionHeld(bool held) {
        if (held == optionHeld) return;
        optionHeld = held;
        showAlternates();
    }

    static bool altIn(GdkModifierType state) { return (state & GDK_ALT_MASK) != 0; }

    // Whether Alt is down after this event; nothing for events that do not say.
    static std::optional<bool> altAfter(GdkEvent* event) {
        const GdkEventType type = gdk_event_get_event_type(event);
        switch (type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE: {
            // A key event carries the modifiers from before it.
            const guint keyval = gdk_key_event_get_keyval(event);
            if (keyval == GDK_KEY_Alt_L || keyval == GDK_KEY_Alt_R) return type == GDK_KEY_PRESS;
            return altIn(gdk_event_get_modifier_state(event));
        }
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_MOTION_NOTIFY:
            return altIn(gdk_event_get_modifier_state(event));
        default:
            return std::nullopt;
        }
    }

    static bool altHeldNow(GtkWidget* widget) {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
        GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
        return keyboard && altIn(gdk_device_get_modifier_state(keyboard));
    }

    // Capture phase on the window: runs before the web view or the menu bar sees the event.
    // Observes only.
    static gboolean onWindowEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
        auto impl = static_cast<EntryRef*>(data)->impl.lock();
        if (!impl) return FALSE;
        switch (gdk_event_get_event_type(event)) {
        case GDK_BUTTON_PRESS:
        case GDK_TOUCH_BEGIN:
        case GDK_KEY_PRESS:
            // A click or a key (F10) may be about to open a menu, or fire a shortcut.
            impl->watchMenus();
            impl->revalidateAll();
            break;
        default:
            break;
        }
        if (auto held = altAfter(event)) impl->setOptionHeld(*held);
        return FALSE;
    }

    // An open menu is a popover with its own surface: its events do not pass through the
    // window, so each menu is watched itself.
    static gboolean onMenuEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
        auto impl = static_cast<EntryRef*>(data)->impl.lock();
        if (!impl) return FALSE;
        if (auto held = altAfter(event)) impl->setOptionHeld(*held);
        return FALSE;
    }

    static void onMenuShow(GtkWidget* menu, gpointer data) {
        auto impl = static_cast<EntryRef*>(data)->impl.lock();
        if (!impl) return;
        impl->revalidateAll();
        impl->setOptionHeld(altHeldNow(menu));
    }

    // The menu bar makes one popover per top-level menu, as a child of its title, and makes
    // them anew when the model changes; new ones are found before the next click or key.
    void watchMenus() {
        auto* root = static_cast<GtkWidget*>(g_weak_ref_get(&window));
        if (!root) return;
        watchMenusUnder(root);
        g_object_unref(root);
    }

    void watchMenusUnder(GtkWidget* widget) {
        static const char* kWatched = "quor-menu-watched";
        if (GTK_IS_POPOVER_MENU(widget) && !g_object_get_data(G_OBJECT(widget), kWatched)) {
            g_object_set_data(G_OBJECT(widget), kWatched, GINT_TO_POINTER(1));
            GtkEventController* controller = gtk_event_controller_legacy_new();
            gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
            connectWithRef(controller, "event", G_CALLBACK(onMenuEvent));
            gtk_widget_add_controller(widget, controller);
            connectWithRef(widget, "show", G_CALLBACK(onMenuShow));
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child))
            watchMenusUnder(child);
    }

    void connectWithRef(gpointer instance, const char* signal, GCallback callback) {
        g_signal_connect_data(instance, signal, callback, new EntryRef{weak_from_this(), 0, 0},
                              [](gpointer data, GClosure*) { delete static_cast<EntryRef*>(data); },
                              GConnectFlags(0));
    }

    // ---- The menu without the bar

    // F10 opens the bar's first menu, GTK's own binding; a window that shows no bar (full
    // screen leaves the page the whole window) gets the same menus as a pop-up at its top left
    // corner instead, which Escape or a choice closes again.
    static gboolean onMenuKey(GtkWidget* widget, GVariant*, gpointer data) {
        auto impl = static_cast<EntryRef*>(data)->impl.lock();
        if (!impl || !GTK_IS_APPLICATION_WINDOW(widget) ||
            gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(widget)))
            return FALSE;
        impl->showPopupMenu(GTK_WINDOW(widget));
        return TRUE;
    }

    void showPopupMenu(GtkWindow* owner) {
        if (popupMenu) return;
        GtkWidget* anchor = gtk_window_get_child(owner);
        if (!anchor) return;
        revalidateAll();
        popupMenu = gtk_popover_menu_new_from_model(G_MENU_MODEL(bar.get()));
        // Cleared should the window take the menu down with it.
        g_object_add_weak_pointer(G_OBJECT(popupMenu), reinterpret_cast<gpointer*>(&popupMenu));
        gtk_widget_set_parent(popupMenu, anchor);
        gtk_popover_set_has_arrow(GTK_POPOVER(popupMenu), FALSE);
        gtk_popover_set_position(GTK_POPOVER(popupMenu), GTK_POS_BOTTOM);
        gtk_widget_set_halign(popupMenu, GTK_ALIGN_START);
        const GdkRectangle corner{0, 0, 1, 1};
        gtk_popover_set_pointing_to(GTK_POPOVER(popupMenu), &corner);
        watchMenusUnder(popupMenu);
        connectWithRef(popupMenu, "closed", G_CALLBACK(+[](GtkPopover*, gpointer data) {
                           // After the chosen item's action has run: the menu goes from the
                           // main loop's next turn.
                           auto weak = static_cast<EntryRef*>(data)->impl;
                           g_idle_add_once([](gpointer data) {
                               std::unique_ptr<std::weak_ptr<Impl>> weak(static_cast<std::weak_ptr<Impl>*>(data));
                               if (auto impl = weak->lock()) impl->dropPopupMenu();
                           }, new std::weak_ptr<Impl>(weak));
                       }));
        gtk_popover_popup(GTK_POPOVER(popupMenu));
    }

    void dropPopupMenu() {
        if (!popupMenu) return;
        GtkWidget* menu = popupMenu;
        g_object_remove_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&popupMenu));
        popupMenu = nullptr;
        gtk_widget_unparent(menu);
    }

    // ---- Window

    void detachWindow() {
        dropPopupMenu();
        auto* old = static_cast<GtkWidget*>(g_weak_ref_get(&window));
        if (old) {
            for (auto* controller : {watch.get(), shortcutController.get(), menuKey.get()})
                if (controller && gtk_event_controller_get_widget(controller) == old)
                    gtk_widget_remove_controller(old, controller);
            g_object_unref(old);
        }
        watch = {};
        shortcutController = {};
        menuKey = {};
        g_weak_ref_set(&window, nullptr);
    }

    void attachWindow(GtkWindow* newWindow) {
        detachWindow();
        if (!newWindow) return;
        g_weak_ref_set(&window, newWindow);

        watch = GObjectPtr<GtkEventController>::ref(gtk_event_controller_legacy_new());
        gtk_event_controller_set_propagation_phase(watch.get(), GTK_PHASE_CAPTURE);
        connectWithRef(watch.get(), "event", G_CALLBACK(onWindowEvent));

        // Capture phase: the web view would otherwise take Ctrl+Z, Ctrl+A or Ctrl+Left for its
        // own editing before the menu's shortcut is tried.
        shortcutController = GObjectPtr<GtkEventController>::ref(
            gtk_shortcut_controller_new_for_model(G_LIST_MODEL(shortcuts.get())));
        gtk_event_controller_set_propagation_phase(shortcutController.get(), GTK_PHASE_CAPTURE);

        menuKey = GObjectPtr<GtkEventController>::ref(gtk_shortcut_controller_new());
        gtk_event_controller_set_propagation_phase(menuKey.get(), GTK_PHASE_CAPTURE);
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(menuKey.get()),
            gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_F10, GdkModifierType(0)),
                             gtk_callback_action_new(onMenuKey, new EntryRef{weak_from_this(), 0, 0},
                                                     [](gpointer data) { delete static_cast<EntryRef*>(data); })));

        gtk_widget_add_controller(GTK_WIDGET(newWindow), watch.get());
        gtk_widget_add_controller(GTK_WIDGET(newWindow), shortcutController.get());
        gtk_widget_add_controller(GTK_WIDGET(newWindow), menuKey.get());
        // A window already in full screen leaves its page the whole window (GtkMainWindow).
        if (GTK_IS_APPLICATION_WINDOW(newWindow))
            gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(newWindow),
                                                    !gtk_window_is_fullscreen(newWindow));
        watchMenus();
        fillMenusSoon();
    }
};

// ---- GtkMenuBar ---------------------------------------------------------------------------------

GtkMenuBar::GtkMenuBar(GtkApplication* app, std::function<void(const std::string&)> standardAction,
                       std::function<bool(const std::string&)> standardEnabled)
    : impl_(std::make_shared<Impl>()) {
    impl_->app = GObjectPtr<GtkApplication>::ref(app);
    impl_->standardAction = std::move(standardAction);
    impl_->standardEnabled = std::move(standardEnabled);
}

GtkMenuBar::~GtkMenuBar() {
    impl_->detachWindow();
    impl_->removeAllActions();
    g_list_store_remove_all(impl_->shortcuts.get());
}

void GtkMenuBar::attachWindow(GtkWindow* window) { impl_->attachWindow(window); }

void GtkMenuBar::install(std::vector<Menu> menus, MenuTarget& target) { impl_->install(menus, target); }

void GtkMenuBar::revalidate() { impl_->revalidateAll(); }

bool GtkMenuBar::deliveringShortcut() const { return impl_->delivering; }

}  // namespace quor::gtk
