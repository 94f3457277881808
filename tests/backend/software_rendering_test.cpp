// The renderer GTK draws the window with where the display's OpenGL is rasterised by the CPU,
// as on the tests' Xvfb (through GLX, or EGL where the server has no GLX) and on Weston's
// headless back end (Mesa's llvmpipe: there is no GPU behind them): the cairo renderer, unless
// the user named one. Each case shows a window in a process of its own with real GTK
// (tests/backend/probes/renderer_probe.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backend/harness.h"

namespace quor::backend {
namespace {

// A display server of the case's own, until the case ends: argv runs with its output in
// folder, which goes with it. Ready once socket is there; a client finds it by client.
class DisplayServer {
public:
    DisplayServer(fs::path folder, const std::vector<std::string>& argv, const fs::path& socket,
                  std::map<std::string, std::string> client)
        : folder_(std::move(folder)), client_(std::move(client)) {
        pid_ = startLogged(argv, folder_ / "log");
        ready_ = waitFor([&] { return fs::exists(socket); }, std::chrono::seconds(20));
    }
    ~DisplayServer() {
        stopProcess(pid_);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    bool ready() const { return ready_; }
    std::string log() const { return readFile(folder_ / "log").value_or(""); }
    const std::map<std::string, std::string>& clientEnvironment() const { return client_; }

private:
    fs::path folder_;
    std::map<std::string, std::string> client_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Weston's headless back end drawing with OpenGL.
DisplayServer headlessWeston() {
    const fs::path runtime = makeTempFolder("wayland");
    ::chmod(runtime.c_str(), 0700);  // a Wayland runtime folder must be the user's alone
    const std::string socket = "quor-test";
    return DisplayServer(runtime,
                         {"env", "XDG_RUNTIME_DIR=" + runtime.string(), "weston", "--backend=headless-backend.so",
                          "--use-gl", "--no-config", "--socket=" + socket},
                         runtime / socket,
                         {{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", socket}, {"GDK_BACKEND", "wayland"}});
}

// An X server without GLX, where GTK draws through EGL instead.
DisplayServer xvfbWithoutGlx() {
    const std::string number = std::to_string(200 + ::getpid() % 500);
    return DisplayServer(makeTempFolder("xvfb"),
                         {"Xvfb", ":" + number, "-screen", "0", "1280x800x24", "-extension", "GLX", "-nolisten", "tcp"},
                         "/tmp/.X11-unix/X" + number, {{"DISPLAY", ":" + number}, {"GDK_BACKEND", "x11"}});
}

// The probe's answer, without GTK's warnings around it; all it printed when it gave none.
std::string probe(std::map<std::string, std::string> env) {
    env.emplace("GTK_A11Y", "none");
    const std::string out = capture({QUOR_RENDERER_PROBE}, env);
    const std::string prefix = "renderer: ";
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return out;
}

const std::map<std::string, std::string> onXvfb() { return {{"DISPLAY", testDisplay()}, {"GDK_BACKEND", "x11"}}; }

TEST(SoftwareRendering, OnXTheWindowIsDrawnWithCairo) {
    EXPECT_EQ(probe(onXvfb()), "software GskCairoRenderer");
}

TEST(SoftwareRendering, OnXThroughEglTheWindowIsDrawnWithCairo) {
    DisplayServer x = xvfbWithoutGlx();
    ASSERT_TRUE(x.ready()) << x.log();
    EXPECT_EQ(probe(x.clientEnvironment()), "software GskCairoRenderer");
}

TEST(SoftwareRendering, OnWaylandTheWindowIsDrawnWithCairo) {
    DisplayServer weston = headlessWeston();
    ASSERT_TRUE(weston.ready()) << weston.log();
    EXPECT_EQ(probe(weston.clientEnvironment()), "software GskCairoRenderer");
}

// A renderer the user named is left alone; an empty name names none.
TEST(SoftwareRendering, ARendererTheUserNamedIsLeftAlone) {
    const std::pair<const char*, const char*> cases[] = {
        {"gl", "software GskGLRenderer"},
        {"", "software GskCairoRenderer"},
    };
    for (const auto& [named, drawnWith] : cases) {
        auto env = onXvfb();
        env["GSK_RENDERER"] = named;
        EXPECT_EQ(probe(env), drawnWith) << "GSK_RENDERER=" << named;
    }
}

}  // namespace
}  // namespace quor::backend
