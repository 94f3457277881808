// The application object, its command line, the main loop and timers, folders and the window.
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/main_loop_stall_probe.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "launcher/command_line.h"
#include "platform/gtk/executable_folder.h"
#include "platform/gtk/gtk_main_window.h"
#include "platform/gtk/gtk_media_file_service.h"
#include "platform/gtk/gtk_menu_bar.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/software_rendering.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/serial_queue.h"

namespace quor::gtk {
namespace fs = std::filesystem;

struct GtkDesktop::Timer {
    GtkDesktop* desktop;
    TimerId id;
    bool repeats;
    std::function<void()> fn;
};

GtkDesktop::GtkDesktop(int argc, char** argv, UpdateSettings updates)
    : argc_(argc), argv_(argv), updates_(std::move(updates)) {
    // Before GTK, GLib or WebKit start a thread: web processes inherit this environment.
    prepareWebProcessMedia();
    defaults_ = std::make_unique<JsonFileDefaults>(fs::path(g_get_user_config_dir()) / "Corvane" /
                                                   "defaults.json");
}

GtkDesktop::~GtkDesktop() {
    for (guint source : signalSources_) g_source_remove(source);
    for (auto& [id, source] : timers_) g_source_remove(source);
    timers_.clear();
    if (interfaceSettings_) g_object_unref(interfaceSettings_);
    if (portalBus_) {
        g_dbus_connection_signal_unsubscribe(portalBus_, portalSubscription_);
        g_object_unref(portalBus_);
    }
    menuBar_.reset();
    if (app_) g_object_unref(app_);
}

int GtkDesktop::handleLocalOptions(GVariantDict* options) {
    if (g_variant_dict_contains(options, "version")) {
        std::printf(command_line::kVersionLine, QUOR_VERSION, QUOR_BUILD_NUMBER);
        return 0;
    }
    const char* bundle = nullptr;
    if (g_variant_dict_lookup(options, "bundle", "^&ay", &bundle) && bundle && *bundle) {
        std::error_code ec;
        fs::path dir = fs::absolute(bundle, ec);
        if (ec || !fs::is_directory(dir, ec)) {
            std::fprintf(stderr, command_line::kBundleNotAFolder, bundle);
            return 2;
        }
        bundleOverride_ = dir;
    }
    watchBundle_ = g_variant_dict_contains(options, "watch");
    openInspector_ = g_variant_dict_contains(options, "inspect");
    if (watchBundle_ && !bundleOverride_) {
        std::fprintf(stderr, "%s", command_line::kWatchNeedsBundle);
        return 2;
    }
    // GApplication registers on the session bus next, and connecting to it (the socket, the
    // authentication, Hello) takes a few round trips to the bus daemon. Asked for here, they
    // are made on GDBus's own thread while this one starts the network process below; the
    // registration then finds the connection made, or waits for it, and shares it.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, +[](GObject*, GAsyncResult* result, gpointer) {
        if (GDBusConnection* bus = g_bus_get_finish(result, nullptr)) g_object_unref(bus);
    }, nullptr);
    // This process goes on to register on the bus and start GTK, which takes a good part of
    // the start-up; meanwhile WebKit's network process can come up. Only while holding the
    // instance lock, so a start that will hand its files to the running host, or wait for a
    // quitting one, never opens the website data a second time.
    if (takeInstanceLock()) networkSession_ = startPersistentNetworkSession(webViewFolders());
    return -1;
}

int GtkDesktop::run(ApplicationDelegate& delegate) {
    delegate_ = &delegate;
    installMainLoopStallProbeFromEnvironment();
    app_ = gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_OPEN);
    g_set_application_name("Quor");
    // The window's class is "quor" whatever the program file is called (a test build, a
    // renamed copy), so the desktop entry's StartupWMClass always finds it.
    g_set_prgname("quor");

    static const GOptionEntry entries[] = {
        {"bundle", 0, 0, G_OPTION_ARG_FILENAME, nullptr, command_line::kBundleHelp, "DIR"},
        {"watch", 0, 0, G_OPTION_ARG_NONE, nullptr, command_line::kWatchHelp, nullptr},
        {"inspect", 0, 0, G_OPTION_ARG_NONE, nullptr, command_line::kInspectHelp, nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, nullptr, command_line::kVersionHelp, nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_application_add_main_option_entries(G_APPLICATION(app_), entries);
    g_application_set_option_context_parameter_string(G_APPLICATION(app_), command_line::kParameters);
    g_application_set_option_context_summary(G_APPLICATION(app_), command_line::kSummary);

    g_signal_connect(app_, "handle-local-options",
                     G_CALLBACK(+[](GApplication*, GVariantDict* options, GtkDesktop* self) -> int {
                         return self->handleLocalOptions(options);
                     }),
                     this);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, GtkDesktop* self) {
                         if (self->launched_) {
                             self->activate();
                             return;
                         }
                         self->ensureLaunched();
                         if (self->waitingForEarlierInstance_) self->instance_.queueHandOff({});
                     }),
                     this);
    g_signal_connect(app_, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, GtkDesktop* self) {
                         self->ensureLaunched();
                         std::vector<std::string> paths;
                         std::vector<std::string> uris;
                         for (int i = 0; i < count; ++i) {
                             char* path = g_file_get_path(files[i]);
                             if (path) paths.emplace_back(path);
                             g_free(path);
                             char* uri = g_file_get_uri(files[i]);
                             uris.emplace_back(uri);
                             g_free(uri);
                         }
                         // Parked here too, for when this host gets the folder after all.
                         if (self->waitingForEarlierInstance_) self->instance_.queueHandOff(std::move(uris));
                         self->delegate_->openFiles(paths);
                         self->activate();
                     }),
                     this);
    // The desktop session ending asks the same question as the menu: GTK emits query-end
    // only for an application that registers with the session manager.
    g_object_set(app_, "register-session", TRUE, nullptr);
    g_signal_connect(app_, "query-end", G_CALLBACK(+[](GtkApplication*, GtkDesktop* self) {
                         self->sessionEnding();
                     }),
                     this);
    // The usual ways a desktop or a terminal stops a program quit like the menu does. GLib
    // turns each signal into a main-loop event, so nothing runs inside a signal handler.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        signalSources_.push_back(g_unix_signal_add(signal, +[](gpointer data) -> gboolean {
            static_cast<GtkDesktop*>(data)->requestQuit();
            return G_SOURCE_CONTINUE;
        }, this));
    int status = g_application_run(G_APPLICATION(app_), argc_, argv_);
    // Transfers still running report nowhere after this: stop them and wait for their threads.
    http_.shutdown();
    return status;
}

void GtkDesktop::sessionEnding() {
    // Keep the session from ending before the page has saved; the inhibition goes with the
    // process.
    if (!sessionInhibit_ && window_)
        sessionInhibit_ = gtk_application_inhibit(app_, window_->gtkWindow(), GTK_APPLICATION_INHIBIT_LOGOUT,
                                                  "Saving your work");
    requestQuit();
}

// One running instance per data folder, with or without a session bus (see instance_hold.h).
// An instance that is quitting gives up the application's bus name and stops answering
// hand-offs at once (see requestQuit), but holds the folder until its last store write is
// done, which a slow disk may make long.
bool GtkDesktop::takeInstanceLock() {
    return instance_.take([this](GVariant* request) { answerHandOff(request); });
}

// A launch's request over the socket, answered as GApplication answers a remote Open or
// Activate: the platform data first (the activation token that lets the window come to the
// front), then the signal.
void GtkDesktop::answerHandOff(GVariant* request) {
    GVariant* uris = g_variant_get_child_value(request, 0);
    GVariant* platformData = g_variant_get_child_value(request, 1);
    GApplicationClass* type = G_APPLICATION_GET_CLASS(app_);
    type->before_emit(G_APPLICATION(app_), platformData);
    gsize count = 0;
    const gchar** names = g_variant_get_strv(uris, &count);
    if (count == 0) {
        g_signal_emit_by_name(app_, "activate");
    } else {
        std::vector<GFile*> files;
        for (gsize i = 0; i < count; ++i) files.push_back(g_file_new_for_uri(names[i]));
        g_signal_emit_by_name(app_, "open", files.data(), static_cast<gint>(count), "");
        for (GFile* file : files) g_object_unref(file);
    }
    g_free(names);
    type->after_emit(G_APPLICATION(app_), platformData);
    g_variant_unref(platformData);
    g_variant_unref(uris);
}

void GtkDesktop::ensureLaunched() {
    if (launched_ || waitingForEarlierInstance_) return;
    if (takeInstanceLock()) return launch();
    waitForTheFolder();
}

// Another host holds the data folder. Never a second host on the same data: this one waits for
// the folder however long it takes, and meanwhile offers its launch's files to the holder,
// ending without a window once the holder takes them (a running host that was slow to answer
// the launcher, or a start at the same moment as another).
void GtkDesktop::waitForTheFolder() {
    waitingForEarlierInstance_ = true;
    g_application_hold(G_APPLICATION(app_));  // no window yet: keep running meanwhile
    struct Wait {
        GtkDesktop* self;
        gint64 startedAt;
        unsigned ticks = 0;
        bool told = false;
    };
    auto* wait = new Wait{this, g_get_monotonic_time()};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            GtkDesktop* self = wait->self;
            const bool handedOff = !self->quitting_ && wait->ticks++ % 20 == 0 && self->instance_.handOffQueued();
            if (!self->quitting_ && !handedOff && !self->takeInstanceLock()) {
                // A quitting host is gone within its flush limit unless its disk holds it up.
                if (!wait->told && g_get_monotonic_time() - wait->startedAt > 2 * G_USEC_PER_SEC) {
                    wait->told = true;
                    std::fputs(self->instance_.waitReason().c_str(), stderr);
                }
                return G_SOURCE_CONTINUE;
            }
            self->waitingForEarlierInstance_ = false;
            // The window holds the application from here on; only then is the wait's hold let
            // go, so the application is never left without a reason to keep running. Handed
            // off, nothing holds it any more and this process ends.
            if (!self->quitting_ && !handedOff) self->launch();
            g_application_release(G_APPLICATION(self->app_));
            return G_SOURCE_REMOVE;
        },
        wait, [](gpointer data) { delete static_cast<Wait*>(data); });
}

void GtkDesktop::launch() {
    launched_ = true;
    if (GdkDisplay* display = gdk_display_get_default()) preferCairoWhereOpenGlIsSoftware(display);
    menuBar_ = std::make_unique<GtkMenuBar>(
        app_, [this](const std::string& action) { performStandardAction(action); },
        [this](const std::string& action) { return standardActionEnabled(action); });
    // Quitting is the delegate's question, whichever way the user asks.
    auto* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, GtkDesktop* self) {
                         self->requestQuit();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(quit));
    g_object_unref(quit);
    delegate_->applicationDidFinishLaunching();
}

// Run from a build tree, the icons are not installed yet: they are looked for beside the data
// too. Done when the first of them is needed, not at the start: making the display's icon theme
// reads the themes' indexes (some 15 ms), which would hold up the web view's load.
void GtkDesktop::findOwnIcons() {
    GdkDisplay* display = gdk_display_get_default();
    if (ownIconsFound_ || !display) return;
    ownIconsFound_ = true;
    auto icons = dataFolder() / "icons";
    if (!fs::is_directory(icons)) icons = dataFolder().parent_path() / "icons";
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), icons.c_str());
}

void GtkDesktop::requestQuit() {
    if (quitting_) return;
    quitting_ = true;
    // A start of Quor from now on must get a window of its own. While this process owns the
    // application's bus name, a new start only hands "activate" to it and exits at once with
    // status 0, showing nothing; and this process is on its way out. So let the name go first:
    // from here on this process only finishes saving. Launches that reach it without the bus
    // are turned away for the same reason; they wait for the folder instead.
    releaseBusName();
    instance_.stopListening();
    if (!launched_ || delegate_->applicationShouldTerminate() == TerminateReply::Now)
        replyToApplicationShouldTerminate(true);
}

void GtkDesktop::releaseBusName() {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    if (!bus || g_application_get_is_remote(G_APPLICATION(app_))) return;
    // Synchronous, so the bus has dropped the name before anything else happens; GApplication's
    // own release at the end finds the name gone and does nothing.
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", kApplicationId), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, nullptr);
    if (result) g_variant_unref(result);
}

void GtkDesktop::replyToApplicationShouldTerminate(bool terminate) {
    if (!terminate) {
        quitting_ = false;
        return;
    }
    g_application_quit(G_APPLICATION(app_));
    // A dialog that runs its own main loop (the print dialog) would hold the quit until it
    // closed: answer every open dialog with Cancel, so the quit finishes now.
    cancelOpenDialogs();
    hideWindows();
}

// The store's queued writes finish after the main loop has ended, and a disk that hangs may
// keep them for long; a window left on screen meanwhile would stand there frozen. So the
// windows go the moment the quit is answered (the process still holds the data folder until
// the writes are done, so a new start waits for them).
void GtkDesktop::hideWindows() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) gtk_widget_set_visible(GTK_WIDGET(item->data), FALSE);
    g_list_free(toplevels);
    // No main loop iteration comes to send the requests to the display server.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void GtkDesktop::cancelOpenDialogs() {
    cancelFileDialogs();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (window_ && window == window_->gtkWindow()) continue;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GTK_IS_DIALOG(window)) gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    g_list_free(toplevels);
}

void GtkDesktop::performStandardAction(const std::string& action) {
    if (action == "terminate:") return requestQuit();
    if (window_) {
        GtkWindow* w = window_->gtkWindow();
        if (action == "performClose:") return gtk_window_close(w);
        if (action == "miniaturize:" || action == "hide:") return gtk_window_minimize(w);
        if (action == "performZoom:") return window_->toggleMaximized();
        if (action == "toggleFullScreen:") return window_->toggleFullScreen();
        if (action == "arrangeInFront:") return gtk_window_present(w);
    }
    if (webView_) {
        WebKitWebView* view = webView_->view();
        if (action == "copy:") return webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
        if (action == "cut:") return webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
        if (action == "paste:") return webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
    }
}

bool GtkDesktop::standardActionEnabled(const std::string& action) const {
    // There are no other applications to hide or show on a GNOME desktop.
    if (action == "hideOtherApplications:" || action == "unhideAllApplications:") return false;
    if (action == "terminate:") return true;
    if (action == "copy:" || action == "cut:" || action == "paste:") return webView_ != nullptr;
    return window_ != nullptr;
}

// ---- Main loop ----------------------------------------------------------------------------

void GtkDesktop::post(std::function<void()> fn) { postToMainLoop(std::move(fn)); }

TimerId GtkDesktop::addTimer(double seconds, bool repeats, std::function<void()> fn) {
    TimerId id = nextTimer_++;
    auto* timer = new Timer{this, id, repeats, std::move(fn)};
    guint source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000 + 0.5),
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Timer*>(data);
            if (!t->repeats) t->desktop->timers_.erase(t->id);
            auto fn = t->fn;  // the callback may cancel its own timer
            fn();
            return t->repeats ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        timer, [](gpointer data) { delete static_cast<Timer*>(data); });
    timers_[id] = source;
    return id;
}

TimerId GtkDesktop::postAfter(double seconds, std::function<void()> fn) {
    return addTimer(seconds, false, std::move(fn));
}

TimerId GtkDesktop::repeatEvery(double seconds, std::function<void()> fn) {
    return addTimer(seconds, true, std::move(fn));
}

void GtkDesktop::cancelTimer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    g_source_remove(it->second);
    timers_.erase(it);
}

double GtkDesktop::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<Desktop::SerialQueue> GtkDesktop::makeSerialQueue(const std::string& label) {
    return std::make_unique<ThreadSerialQueue>(label);
}

// ---- Folders and settings -------------------------------------------------------------------

fs::path GtkDesktop::applicationSupportFolder() const { return g_get_user_data_dir(); }

fs::path GtkDesktop::dataFolder() const {
    std::error_code ec;
    // A data folder laid out like the installed one (tests give the host a built-in bundle of
    // their own this way, which unlike --bundle is updated like an installed host's).
    if (const char* folder = std::getenv("QUOR_DATA_DIR"); folder && *folder) return folder;
    // Installed, the host lies in <prefix>/libexec/quor/ (started by the launcher in
    // <prefix>/bin/); a host program in <prefix>/bin/ is still found too.
    const fs::path folder = executableFolder();
    for (const fs::path& prefix : {folder.parent_path().parent_path(), folder.parent_path()}) {
        auto installed = prefix / "share" / "quor";
        if (fs::is_directory(installed / "WebBundle", ec)) return installed;
    }
    return fs::path(QUOR_SOURCE_DATA_DIR);
}

fs::path GtkDesktop::builtInBundleFolder() const {
    if (bundleOverride_) return *bundleOverride_;
    return dataFolder() / "WebBundle";
}

std::optional<std::string> GtkDesktop::hostBuildString() const { return std::string(QUOR_BUILD_NUMBER); }

UpdateSettings GtkDesktop::updateSettings() const {
    UpdateSettings settings = updates_;
    // Only an https address replaces the build's: whoever set the environment, bundles never
    // come in the clear, where anyone on the way could change them.
    if (const char* base = std::getenv("QUOR_UPDATE_SERVER_BASE"); base && g_ascii_strncasecmp(base, "https://", 8) == 0)
        settings.serverBase = base;
    // Tests shorten an install's time and size limits; a limit can only be tightened.
    if (const char* text = std::getenv("QUOR_UPDATE_INSTALL_DEADLINE"))
        if (double seconds = std::atof(text); seconds > 0)
            settings.limits.deadlineSeconds = std::min(settings.limits.deadlineSeconds, seconds);
    if (const char* text = std::getenv("QUOR_UPDATE_MAX_FILE_BYTES"))
        if (auto bytes = std::strtoull(text, nullptr, 10); bytes > 0)
            settings.limits.maxFileBytes = std::min<std::uint64_t>(settings.limits.maxFileBytes, bytes);
    return settings;
}

void GtkDesktop::httpRequest(const HttpRequest& request, std::function<void(HttpResult)> completion) {
    http_.request(request, std::move(completion));
}

// ---- Window and web view ----------------------------------------------------------------------

WebViewFolders GtkDesktop::webViewFolders() const {
    return {applicationSupportFolder() / "Corvane" / "WebsiteData",
            fs::path(g_get_user_cache_dir()) / "Corvane" / "WebCache"};
}

std::unique_ptr<WebView> GtkDesktop::createWebView(WebViewConfiguration configuration) {
    // Any page message may change the state the menu items are validated from: check them
    // again after each, so no item shows or fires a stale answer.
    for (auto& [name, handler] : configuration.messageHandlers)
        handler = [this, inner = std::move(handler)](const ScriptMessage& message) {
            inner(message);
            if (menuBar_) menuBar_->revalidate();
        };
    auto view = std::make_unique<GtkWebView>(std::move(configuration), webViewFolders(), std::move(networkSession_));
    webView_ = view.get();
    if (openInspector_) view->openInspector();
    if (watchBundle_ && bundleOverride_)
        bundleWatch_ = std::make_unique<BundleWatch>(*bundleOverride_, [this] {
            if (webView_) webkit_web_view_reload_bypass_cache(webView_->view());
        });
    return view;
}

std::unique_ptr<Window> GtkDesktop::createWindow(const WindowOptions& options) {
    auto window = std::make_unique<GtkMainWindow>(app_, *defaults_, options);
    window->onCloseRequest = [this] {
        requestQuit();
        return true;  // the window goes when the application does
    };
    window_ = window.get();
    if (menuBar_) menuBar_->attachWindow(window->gtkWindow());
    g_signal_connect_swapped(window->gtkWindow(), "notify::fullscreened",
                             G_CALLBACK(+[](GtkDesktop* self) {
                                 if (self->menuBar_) self->menuBar_->revalidate();
                             }),
                             this);
    return window;
}

void GtkDesktop::activate() {
    if (window_) window_->present();
}

void GtkDesktop::setMainMenu(std::vector<Menu> menus, MenuTarget& target) {
    if (menuBar_) menuBar_->install(std::move(menus), target);
}

bool GtkDesktop::currentEventIsKeyDown() const { return menuBar_ && menuBar_->deliveringShortcut(); }

}  // namespace quor::gtk
