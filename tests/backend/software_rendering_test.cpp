// The renderer GTK draws the window with where the display's OpenGL is rasterised by the CPU,
// as on the tests' Xvfb (through GLX, or EGL where the server has no GLX) and on Weston's
// headless back end (Mesa's llvmpipe: there is no GPU behind them): the cairo renderer, unless
// the user named one. Each case shows a window in a process of its own with real GTK
// (tests/backend/probes/renderer_probe.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "backend/harness.h"

namespace quor::backend {
namespace {

// Weston's headless back end drawing with OpenGL, for as long as it lives.
class HeadlessWeston {
public:
    HeadlessWeston() : runtime_(makeTempFolder("wayland")) {
        ::chmod(runtime_.c_str(), 0700);
        pid_ = startLogged({"env", "XDG_RUNTIME_DIR=" + runtime_.string(), "weston", "--backend=headless-backend.so",
                            "--use-gl", "--no-config", "--socket=" + kSocket},
                           runtime_ / "weston.log");
        ready_ = waitFor([&] { return fs::exists(runtime_ / kSocket); }, std::chrono::seconds(20));
    }
    ~HeadlessWeston() {
        stopProcess(pid_);
        std::error_code ec;
        fs::remove_all(runtime_, ec);
    }
    bool ready() const { return ready_; }
    std::string log() const { return readFile(runtime_ / "weston.log").value_or(""); }
    std::map<std::string, std::string> clientEnvironment() const {
        return {{"XDG_RUNTIME_DIR", runtime_.string()}, {"WAYLAND_DISPLAY", kSocket}, {"GDK_BACKEND", "wayland"}};
    }

private:
    inline static const std::string kSocket = "quor-test";
    fs::path runtime_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// An X server without GLX, where GTK draws through EGL instead.
class XvfbWithoutGlx {
public:
    XvfbWithoutGlx() : display_(":" + std::to_string(200 + ::getpid() % 500)), log_(makeTempFolder("xvfb") / "log") {
        pid_ = startLogged({"Xvfb", display_, "-screen", "0", "1280x800x24", "-extension", "GLX", "-nolisten", "tcp"}, log_);
        ready_ = waitFor([&] { return fs::exists("/tmp/.X11-unix/X" + display_.substr(1)); }, std::chrono::seconds(20));
    }
    ~XvfbWithoutGlx() {
        stopProcess(pid_);
        std::error_code ec;
        fs::remove_all(log_.parent_path(), ec);
    }
    bool ready() const { return ready_; }
    std::string log() const { return readFile(log_).value_or(""); }
    std::map<std::string, std::string> clientEnvironment() const { return {{"DISPLAY", display_}, {"GDK_BACKEND", "x11"}}; }

private:
    std::string display_;
    fs::path log_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

std::string probe(std::map<std::string, std::string> env) {
    env.emplace("GTK_A11Y", "none");
    std::string out = capture({QUOR_RENDERER_PROBE}, env);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

const std::map<std::string, std::string> onXvfb() { return {{"DISPLAY", testDisplay()}, {"GDK_BACKEND", "x11"}}; }

TEST(SoftwareRendering, OnXTheWindowIsDrawnWithCairo) {
    EXPECT_EQ(probe(onXvfb()), "software GskCairoRenderer");
}

TEST(SoftwareRendering, OnXThroughEglTheWindowIsDrawnWithCairo) {
    XvfbWithoutGlx x;
    ASSERT_TRUE(x.ready()) << x.log();
    EXPECT_EQ(probe(x.clientEnvironment()), "software GskCairoRenderer");
}

TEST(SoftwareRendering, OnWaylandTheWindowIsDrawnWithCairo) {
    HeadlessWeston weston;
    ASSERT_TRUE(weston.ready()) << weston.log();
    EXPECT_EQ(probe(weston.clientEnvironment()), "software GskCairoRenderer");
}

TEST(SoftwareRendering, ARendererTheUserNamedIsLeftAlone) {
    auto env = onXvfb();
    env["GSK_RENDERER"] = "gl";
    EXPECT_EQ(probe(env), "software GskGLRenderer");
}

}  // namespace
}  // namespace quor::backend
