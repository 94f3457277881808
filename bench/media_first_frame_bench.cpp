// Time to the first frame of a 20 MB video played from the bundle (the app scheme's page, the
// bundle media source and the host's media socket) against the same file played from a
// file:// page, in the same WebKitGTK.
// Each load uses a fresh web view and web process. The time is the page's own, from setting
// the video's source to its first frame (requestVideoFrameCallback).
//
// Needs a display and gst-launch-1.0: xvfb-run -a build/bench/media_first_frame_bench [rounds]
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "median.h"
#include "bundle/scheme_handler.h"
#include "media/media_file_server.h"
#include "platform/gtk/gtk_media_file_service.h"
#include "platform/gtk/gtk_web_view.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kPage = R"(<!doctype html><meta charset=utf-8><body style="margin:0">
<video id=v muted preload=auto width=640 height=360></video>
<script>
addEventListener('load', () => {
  const v = document.getElementById('v');
  const start = performance.now();
  v.addEventListener('error', () => { document.title = 'failed:' + v.error.code; });
  v.requestVideoFrameCallback(() => { document.title = 'frame:' + (performance.now() - start); });
  v.src = 'big.webm';
  v.play().catch(() => {});
});
</script>)";

// 20 MB of VP8 that compresses badly (snow), made once with GStreamer's encoder.
bool makeBundle(const fs::path& root) {
    fs::create_directories(root);
    std::ofstream(root / "index.html") << kPage;
    const std::string command =
        "gst-launch-1.0 -q videotestsrc num-buffers=600 pattern=snow ! "
        "video/x-raw,width=640,height=360,framerate=30/1 ! vp8enc deadline=1 target-bitrate=8000000 "
        "keyframe-max-dist=30 ! webmmux ! filesink location=" + (root / "big.webm").string();
    if (std::system(command.c_str()) != 0) return false;
    std::error_code ec;
    const auto size = fs::file_size(root / "big.webm", ec);
    std::printf("video: %.1f MB VP8/WebM, 640x360, 20 s\n", ec ? 0.0 : static_cast<double>(size) / 1e6);
    return !ec && size > 0;
}

// Loads url in a fresh view and returns the page's milliseconds to the first frame, or -1.
double firstFrame(const std::string& url, const fs::path& root, GtkWindow* window) {
    quor::WebViewConfiguration config;
    config.persistentWebsiteData = false;
    config.schemeHandlers["corvane"] = [root](const std::string& u) {
        return quor::BundleSchemeHandler::answerFromRoot(root, u);
    };
    auto view = std::make_unique<quor::gtk::GtkWebView>(config, quor::gtk::WebViewFolders{root / ".data", root / ".cache"});
    gtk_window_set_child(window, view->widget());
    struct State {
        bool done = false;
        std::string title;
    } state;
    g_signal_connect(view->view(), "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, State* s) {
                         const char* t = webkit_web_view_get_title(v);
                         if (t && (g_str_has_prefix(t, "frame:") || g_str_has_prefix(t, "failed:"))) {
                             s->done = true;
                             s->title = t;
                         }
                     }),
                     &state);
    view->load(url, 60);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!state.done && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_signal_handlers_disconnect_by_data(view->view(), &state);
    gtk_window_set_child(window, nullptr);
    if (!g_str_has_prefix(state.title.c_str(), "frame:")) {
        std::fprintf(stderr, "%s showed no frame (%s)\n", url.c_str(), state.title.c_str());
        return -1;
    }
    return std::atof(state.title.c_str() + 6);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // GStreamer reads a file:// video inside the web process, whose sandbox shows it none of
    // the benchmark's folders (and its paths are fixed once the first view exists). Both sides
    // run without it, so they stay comparable.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    // As quor-host does before anything else: the web processes find the plugin and the socket.
    quor::gtk::prepareWebProcessMedia();
    gtk_init();
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 800, 600);
    gtk_window_present(window);

    const fs::path root = fs::temp_directory_path() / "quor-media-bench";
    fs::remove_all(root);
    if (!makeBundle(root)) return 1;
    auto service = quor::gtk::serveMediaFiles(
        [root](std::string_view address) { return quor::MediaFileServer::open(root, address); });
    if (!service) return 1;
    const std::string fileUrl = "file://" + (root / "index.html").string();
    const std::string schemeUrl = "corvane://app/index.html";

    // Warm the shared libraries, the GStreamer registry and the file's pages in memory.
    firstFrame(fileUrl, root, window);
    firstFrame(schemeUrl, root, window);

    std::vector<double> viaFile, viaBundle;
    for (int i = 0; i < rounds; ++i) {
        const double f = firstFrame(fileUrl, root, window);
        const double b = firstFrame(schemeUrl, root, window);
        if (f < 0 || b < 0) return 1;
        viaFile.push_back(f);
        viaBundle.push_back(b);
    }
    const double file = median(viaFile), bundle = median(viaBundle);
    std::printf("time to first frame, median of %d fresh web views\n", rounds);
    std::printf("file://  %7.1f ms   bundle %7.1f ms   ratio %.2f\n", file, bundle, bundle / file);
    std::printf("target: bundle within 1.20 x file://\n");
    fs::remove_all(root);
    return 0;
}
