// Time to load a page of 300 assets (100 scripts, 100 stylesheets, 100 images) through the
// app scheme, against the same files through file:// in the same WebKitGTK. Each load uses a
// fresh web view and web process, so neither side is served from a warm cache.
//
// Needs a display: xvfb-run -a build/bench/scheme_load_bench [rounds]
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "median.h"
#include "bundle/scheme_handler.h"
#include "platform/gtk/gtk_web_view.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

fs::path makeBundle() {
    fs::path root = fs::temp_directory_path() / "quor-bench-bundle";
    fs::remove_all(root);
    std::string html = "<!doctype html><html><head><meta charset=utf-8>\n";
    for (int i = 0; i < 100; ++i) {
        write(root / "css" / ("s" + std::to_string(i) + ".css"),
              ".c" + std::to_string(i) + " { color: rgb(" + std::to_string(i) + ", 0, 0); padding: 1px; }\n" +
                  std::string(2000, ' ') + "\n");
        html += "<link rel=stylesheet href=\"css/s" + std::to_string(i) + ".css\">\n";
    }
    for (int i = 0; i < 100; ++i) {
        write(root / "js" / ("m" + std::to_string(i) + ".js"),
              "window.__n = (window.__n || 0) + 1; // " + std::string(3000, 'x') + "\n");
        html += "<script src=\"js/m" + std::to_string(i) + ".js\"></script>\n";
    }
    html += "</head><body>\n";
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16' fill='#b5532f'/>"
        "<!--" + std::string(1500, ' ') + "--></svg>";
    for (int i = 0; i < 100; ++i) {
        write(root / "img" / ("i" + std::to_string(i) + ".svg"), svg);
        html += "<img src=\"img/i" + std::to_string(i) + ".svg\">\n";
    }
    html += "<script>addEventListener('load', () => { document.title = 'done:' + window.__n + ':' + "
            "[...document.images].filter(i => i.naturalWidth > 0).length; });</script></body></html>\n";
    write(root / "index.html", html);
    return root;
}

std::unique_ptr<quor::gtk::GtkWebView> makeView(const fs::path& root, bool viaScheme) {
    quor::WebViewConfiguration config;
    config.persistentWebsiteData = false;
    if (viaScheme)
        config.schemeHandlers["corvane"] = [root](const std::string& u) {
            return quor::BundleSchemeHandler::answerFromRoot(root, u);
        };
    auto folders = quor::gtk::WebViewFolders{root / ".data", root / ".cache"};
    return std::make_unique<quor::gtk::GtkWebView>(config, folders);
}

void spinUntil(const bool& flag) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!flag && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
}

// Loads url in view (a fresh one when none is given) and returns the seconds until the page's
// load event. A reused view has its caches cleared first.
double loadOnce(const std::string& url, const fs::path& root, bool viaScheme, GtkWindow* window,
                quor::gtk::GtkWebView* reused = nullptr) {
    std::unique_ptr<quor::gtk::GtkWebView> fresh;
    if (!reused) fresh = makeView(root, viaScheme);
    quor::gtk::GtkWebView& view = reused ? *reused : *fresh;
    if (reused) {
        bool cleared = false;
        view.clearCaches([&cleared] { cleared = true; });
        spinUntil(cleared);
        view.load("about:blank", 60);
        for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    } else {
        gtk_window_set_child(window, view.widget());
    }

    struct State {
        bool done = false;
        std::string title;
    } state;
    g_signal_connect(view.view(), "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, State* s) {
                         const char* t = webkit_web_view_get_title(v);
                         if (t && g_str_has_prefix(t, "done:")) {
                             s->done = true;
                             s->title = t;
                         }
                     }),
                     &state);
    auto start = Clock::now();
    view.load(url, 60);
    auto deadline = start + std::chrono::seconds(60);
    while (!state.done && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    g_signal_handlers_disconnect_by_data(view.view(), &state);
    if (!reused) gtk_window_set_child(window, nullptr);
    if (state.title != "done:100:100") {
        std::fprintf(stderr, "%s did not load completely (%s)\n", url.c_str(), state.title.c_str());
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    gtk_init();
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 1024, 768);
    gtk_window_present(window);

    const fs::path root = makeBundle();
    const std::string fileUrl = "file://" + (root / "index.html").string();
    const std::string schemeUrl = "corvane://app/index.html";

    // Warm the shared libraries and the disk cache of the files themselves.
    loadOnce(fileUrl, root, false, window);
    loadOnce(schemeUrl, root, true, window);

    std::printf("page of 300 assets (100 scripts, 100 stylesheets, 100 images), median of %d loads\n", rounds);
    // Alternates the two sides round by round and prints their medians; false when a page did
    // not load completely.
    auto compare = [&](const char* label, quor::gtk::GtkWebView* fileView, quor::gtk::GtkWebView* schemeView) {
        std::vector<double> viaFile, viaScheme;
        for (int i = 0; i < rounds; ++i) {
            double f = loadOnce(fileUrl, root, false, window, fileView);
            double s = loadOnce(schemeUrl, root, true, window, schemeView);
            if (f < 0 || s < 0) return false;
            viaFile.push_back(f);
            viaScheme.push_back(s);
        }
        const double file = median(viaFile), scheme = median(viaScheme);
        std::printf("%-20s file:// %7.1f ms   corvane:// %7.1f ms   ratio %.2f\n", label, file * 1000,
                    scheme * 1000, scheme / file);
        return true;
    };
    // Fresh web view and web process for every load: what a start of the application costs.
    if (!compare("fresh web process:", nullptr, nullptr)) return 1;
    // One running web process per side, caches cleared before each load: the loading itself.
    auto fileView = makeView(root, false);
    auto schemeView = makeView(root, true);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(fileView->widget(), 500, 700);
    gtk_widget_set_size_request(schemeView->widget(), 500, 700);
    gtk_box_append(GTK_BOX(box), fileView->widget());
    gtk_box_append(GTK_BOX(box), schemeView->widget());
    gtk_window_set_child(window, box);
    loadOnce(fileUrl, root, false, window, fileView.get());
    loadOnce(schemeUrl, root, true, window, schemeView.get());
    if (!compare("running web process:", fileView.get(), schemeView.get())) return 1;
    std::printf("target: corvane:// within 1.20 x file://\n");
    gtk_window_set_child(window, nullptr);
    fs::remove_all(root);
    return 0;
}
