// The application object, its command line, the main loop and timers, folders and the window.
#include "platform/gtk/gtk_desktop.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/gtk/gtk_main_window.h"
#include "platform/gtk/gtk_menu_bar.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/serial_queue.h"

#ifndef QUOR_BUILD_NUMBER
#define QUOR_BUILD_NUMBER "0"
#endif
#ifndef QUOR_VERSION
#define QUOR_VERSION "0"
#endif

namespace quor::gtk {
namespace fs = std::filesystem;

namespace {

fs::path executableFolder() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

struct GtkDesktop::Timer {
    GtkDesktop* desktop;
    TimerId id;
    bool repeats;
    std::function<void()> fn;
};

GtkDesktop::GtkDesktop(int argc, char** argv, UpdateSettings updates)
    : argc_(argc), argv_(argv), updates_(std::move(updates)) {
    defaults_ = std::make_unique<JsonFileDefaults>(fs::path(g_get_user_config_dir()) / "Corvane" /
                                                   "defaults.json");
}

GtkDesktop::~GtkDesktop() {
    for (auto& [id, source] : timers_) g_source_remove(source);
    timers_.clear();
    if (interfaceSettings_) g_object_unref(interfaceSettings_);
    menuBar_.reset();
    if (app_) g_object_unref(app_);
}

int GtkDesktop::handleLocalOptions(GVariantDict* options) {
    if (g_variant_dict_contains(options, "version")) {
        std::printf("quor %s (build %s)\n", QUOR_VERSION, QUOR_BUILD_NUMBER);
        return 0;
    }
    const char* bundle = nullptr;
    if (g_variant_dict_lookup(options, "bundle", "^&ay", &bundle) && bundle && *bundle) {
        std::error_code ec;
        fs::path dir = fs::absolute(bundle, ec);
        if (ec || !fs::is_directory(dir, ec)) {
            std::fprintf(stderr, "quor: --bundle %s: not a folder\n", bundle);
            return 2;
        }
        bundleOverride_ = dir;
    }
    return -1;
}

int GtkDesktop::run(ApplicationDelegate& delegate) {
    delegate_ = &delegate;
    app_ = gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_OPEN);
    g_set_application_name("Quor");
    // The window's class is "quor" whatever the program file is called (a test build, a
    // renamed copy), so the desktop entry's StartupWMClass always finds it.
    g_set_prgname("quor");

    static const GOptionEntry entries[] = {
        {"bundle", 0, 0, G_OPTION_ARG_FILENAME, nullptr,
         "Serve the web bundle in DIR instead of the built-in one", "DIR"},
        {"version", 0, 0, G_OPTION_ARG_NONE, nullptr, "Print the version and exit", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_application_add_main_option_entries(G_APPLICATION(app_), entries);
    g_application_set_option_context_parameter_string(G_APPLICATION(app_), "[FILE.vell…]");
    g_application_set_option_context_summary(
        G_APPLICATION(app_),
        "Quor — Plotloom's desktop host. Opens the Plotloom screenwriting app in its own window;\n"
        "project files given on the command line are handed to the running window.");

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
                     }),
                     this);
    g_signal_connect(app_, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, GtkDesktop* self) {
                         self->ensureLaunched();
                         std::vector<std::string> paths;
                         for (int i = 0; i < count; ++i) {
                             char* path = g_file_get_path(files[i]);
                             if (path) paths.emplace_back(path);
                             g_free(path);
                         }
                         self->delegate_->openFiles(paths);
                         self->activate();
                     }),
                     this);
    return g_application_run(G_APPLICATION(app_), argc_, argv_);
}

void GtkDesktop::ensureLaunched() {
    if (launched_) return;
    launched_ = true;
    // Run from a build tree, the icons are not installed yet: look for them beside the data.
    if (GdkDisplay* display = gdk_display_get_default()) {
        auto icons = dataFolder() / "icons";
        if (!fs::is_directory(icons)) icons = dataFolder().parent_path() / "icons";
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), icons.c_str());
    }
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

void GtkDesktop::requestQuit() {
    if (quitting_) return;
    quitting_ = true;
    if (delegate_->applicationShouldTerminate() == TerminateReply::Now)
        replyToApplicationShouldTerminate(true);
}

void GtkDesktop::replyToApplicationShouldTerminate(bool terminate) {
    if (!terminate) {
        quitting_ = false;
        return;
    }
    g_application_quit(G_APPLICATION(app_));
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
    auto installed = executableFolder().parent_path() / "share" / "quor";
    if (fs::is_directory(installed / "WebBundle", ec)) return installed;
    return fs::path(QUOR_SOURCE_DATA_DIR);
}

fs::path GtkDesktop::builtInBundleFolder() const {
    if (bundleOverride_) return *bundleOverride_;
    return dataFolder() / "WebBundle";
}

std::optional<std::string> GtkDesktop::hostBuildString() const { return std::string(QUOR_BUILD_NUMBER); }

UpdateSettings GtkDesktop::updateSettings() const {
    UpdateSettings settings = updates_;
    if (const char* base = std::getenv("QUOR_UPDATE_SERVER_BASE"); base && *base) settings.serverBase = base;
    return settings;
}

void GtkDesktop::httpRequest(const HttpRequest& request, std::function<void(HttpResult)> completion) {
    http_.request(request, std::move(completion));
}

// ---- Window and web view ----------------------------------------------------------------------

std::unique_ptr<WebView> GtkDesktop::createWebView(WebViewConfiguration configuration) {
    WebViewFolders folders;
    folders.websiteData = applicationSupportFolder() / "Corvane" / "WebsiteData";
    folders.cache = fs::path(g_get_user_cache_dir()) / "Corvane" / "WebCache";
    // Any page message may change the state the menu items are validated from: check them
    // again after each, so no item shows or fires a stale answer.
    for (auto& [name, handler] : configuration.messageHandlers)
        handler = [this, inner = std::move(handler)](const ScriptMessage& message) {
            inner(message);
            if (menuBar_) menuBar_->revalidate();
        };
    auto view = std::make_unique<GtkWebView>(std::move(configuration), folders);
    webView_ = view.get();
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
    if (window_) gtk_window_present(window_->gtkWindow());
}

void GtkDesktop::setMainMenu(std::vector<Menu> menus, MenuTarget& target) {
    if (menuBar_) menuBar_->install(std::move(menus), target);
}

bool GtkDesktop::currentEventIsKeyDown() const { return menuBar_ && menuBar_->deliveringShortcut(); }

}  // namespace quor::gtk
