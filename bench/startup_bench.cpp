// Start-up of the host against the least WebKitGTK program that shows the same page
// (bench/least_host.c): from the exec to the page's first script message, in alternating
// order, each program in its own home kept from start to start; then the memory of each
// program's processes with the page loaded. Under each display server in turn: Xvfb with
// openbox, and GNOME's compositor (mutter, headless, Wayland only).
//
// The host draws with GTK's cairo renderer where OpenGL is rasterised by the CPU, as it is on
// both servers here; GTK's own choice there is its GL renderer, which costs a fifth of a second
// before the first frame. The least host is measured both ways, and the host's ratios are given
// against the least host drawing with the host's renderer, so that what is compared is what the
// host adds, not which renderer each happened to get.
//
// build/bench/startup_bench [rounds] [x11|wayland]   (default 9, both; its own Xvfb and mutter)
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/display_server.h"
#include "backend/harness.h"
#include "median.h"
#include "wall_clock.h"

using namespace quor::backend;
using namespace std::chrono_literals;

namespace {

// The parent of every process, from /proc.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        out[pid] = ppid;
    }
    ::closedir(proc);
    return out;
}

// The processes of one program: pid and every process below it (launcher, UI, web, network).
std::vector<pid_t> processTree(pid_t root) {
    const auto parentOf = parents();
    std::vector<pid_t> out;
    for (const auto& [pid, ppid] : parentOf)
        for (pid_t at = pid; at > 1; at = parentOf.count(at) ? parentOf.at(at) : 0)
            if (at == root) {
                out.push_back(pid);
                break;
            }
    return out;
}

std::string processName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Proportional set size, in KiB, of each process of the program by its name (the launcher
// "quor", the UI "quor-host" or "least_host", "WebKitWebProces", "WebKitNetworkP"), and in all.
// With STARTUP_BENCH_SMAPS=DIR each process's mappings are also kept there, to see where the
// memory lies.
std::map<std::string, long> treePssKiB(pid_t root, const std::string& tag) {
    std::map<std::string, long> out;
    const char* keep = std::getenv("STARTUP_BENCH_SMAPS");
    for (pid_t pid : processTree(root)) {
        const std::string name = processName(pid);
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);)
            if (line.rfind("Pss:", 0) == 0) {
                out[name] += std::atol(line.c_str() + 4);
                out[""] += std::atol(line.c_str() + 4);
            }
        if (keep && *keep) {
            std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
            std::ofstream copy(fs::path(keep) / (tag + "+" + name + "+" + std::to_string(pid) + ".smaps"));
            copy << smaps.rdbuf();
        }
    }
    return out;
}

struct Start {
    double ms = -1;
    std::map<std::string, long> pssKiB;  // by process name; "" for all
};

// One program to start: where its page reports when it ran, and how it is started.
struct Program {
    const char* name;
    std::string tag;  // in the names of kept mappings
    Quor home;
    std::vector<std::string> args;
    fs::path report;  // the page's "started:<ms>" message, as the program writes it down
    std::map<int, double> ms, pss;  // by the round they were taken in
    std::map<std::string, std::vector<double>> pssByProcess;
    int starts = 0;
};

// Stops the program and waits until the process has ended, its window with it, and then until
// every process it started has gone too: a web or network process still writing its caches on
// the way out would slow whichever program starts next.
void stopAndWait(Quor& host) {
    const std::vector<pid_t> tree = processTree(host.startedPid());
    host.stop();
    waitFor([&] {
        for (pid_t pid : tree)
            if (fs::exists("/proc/" + std::to_string(pid))) return false;
        return true;
    }, 10s);
    std::this_thread::sleep_for(300ms);
}

// Starts the program in its home, waits for the page, and stops it again.
Start startOnce(Program& program, bool measureMemory) {
    Quor& host = program.home;
    std::error_code ec;
    fs::remove(program.report, ec);
    ++program.starts;
    const double before = wallClockMs();
    host.start(program.args);
    std::string report;
    waitFor([&] {
        report = readFile(program.report).value_or("");
        return report.rfind("started:", 0) == 0;
    }, 60s);
    Start start;
    if (report.rfind("started:", 0) != 0) {
        std::fprintf(stderr, "%s did not show the page\n%s\n", program.name, host.log().c_str());
    } else {
        start.ms = std::atof(report.c_str() + 8) - before;
        if (measureMemory) {
            std::this_thread::sleep_for(3s);  // the page settles, the web process finishes loading
            start.pssKiB = treePssKiB(host.startedPid(), program.tag + "+" + std::to_string(program.starts));
        }
    }
    stopAndWait(host);
    return start;
}

// Starts the host and reads how large it shows the page ("1440x860"), as the page reports it
// once the window is laid out; empty when it never says.
std::string hostPageSize(Program& quor) {
    const fs::path file = quor.home.dataHome() / "Corvane" / "Store" / "cGFnZS1zaXpl.json";  // "page-size"
    std::error_code ec;
    fs::remove(file, ec);
    quor.home.start(quor.args);
    std::string size;
    waitFor([&] {
        size = readFile(file).value_or("");
        return size.find('x') != std::string::npos;
    }, 60s);
    stopAndWait(quor.home);
    if (size.find('x') == std::string::npos) {
        std::fprintf(stderr, "the host's page did not say its size\n%s\n", quor.home.log().c_str());
        return "";
    }
    return size;
}

// The renderer GTK draws the host's window with under this display server, as GSK_RENDERER
// names it ("cairo", "gl", "ngl", "vulkan"): the host's own choice, made by the same code in a
// probe (tests/backend/probes/renderer_probe.cpp).
std::string hostRenderer(const DisplayServer& server) {
    // Started as the host is, with a runtime folder of its own that leads to the compositor.
    Quor probe;
    probe.binary = QUOR_RENDERER_PROBE;
    probe.display = &server;
    probe.start({});
    probe.waitForExit(60s);
    const std::string out = probe.log();
    const std::pair<const char*, const char*> names[] = {
        {"GskCairoRenderer", "cairo"}, {"GskNglRenderer", "ngl"}, {"GskGLRenderer", "gl"}, {"GskVulkanRenderer", "vulkan"}};
    for (const auto& [type, name] : names)
        if (out.find(type) != std::string::npos) return name;
    std::fprintf(stderr, "the renderer probe did not say:\n%s\n", out.c_str());
    return "";
}

// One figure of the three programs (their start times or their memory, in unit after
// dividing by scale) and the host's ratios.
void printRatios(const char* what, std::map<int, double> Program::*figure, const Program& quor, const Program& same,
                 const Program& plain, double scale, const char* unit) {
    if ((quor.*figure).empty() || (same.*figure).empty() || (plain.*figure).empty()) return;
    const auto medianOf = [&](const Program& program) {
        std::vector<double> values;
        for (const auto& [round, value] : program.*figure) values.push_back(value);
        return median(values) / scale;
    };
    const double q = medianOf(quor), s = medianOf(same), p = medianOf(plain);
    std::printf("  %s, median of %zu\n", what, (quor.*figure).size());
    std::printf("    least host, GTK's own renderer:  %8.1f %s\n", p, unit);
    std::printf("    least host, the host's renderer: %8.1f %s\n", s, unit);
    std::printf("    quor --bundle:                   %8.1f %s\n", q, unit);
    std::printf("    ratio quor / least host with the same renderer = %.3f (target <= 1.00)\n", q / s);
    std::printf("    ratio quor / least host with GTK's own renderer = %.3f\n", q / p);
}

// How far the median of the rounds' ratios may be off by chance: the middle 95 % of the medians
// of 2,000 resamplings of the rounds (a bootstrap; a fixed seed, so that the same figures always
// get the same interval).
std::pair<double, double> medianInterval(const std::vector<double>& values) {
    std::mt19937 random(1);
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    std::vector<double> medians, sample(values.size());
    for (int i = 0; i < 2000; ++i) {
        for (double& value : sample) value = values[pick(random)];
        medians.push_back(median(sample));
    }
    std::sort(medians.begin(), medians.end());
    return {medians[50], medians[1949]};
}

// The host's figure over the least host's within each round, where both ran within seconds of
// each other: a machine that other work slows for a minute slows both of a round's starts, so
// these ratios move less from run to run than the ratio of the medians does.
void printRoundRatios(std::map<int, double> Program::*figure, const Program& quor, const Program& same) {
    std::vector<double> ratios;
    for (const auto& [round, value] : quor.*figure)
        if (auto other = (same.*figure).find(round); other != (same.*figure).end() && other->second > 0)
            ratios.push_back(value / other->second);
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    const auto atOrUnder = std::count_if(ratios.begin(), ratios.end(), [](double r) { return r <= 1.0; });
    std::printf("    round by round, quor / least host with the same renderer: median %.3f, quartiles %.3f to %.3f,"
                " at or under 1.00 in %ld of %zu\n",
                median(ratios), ratios[ratios.size() / 4], ratios[(3 * ratios.size()) / 4], static_cast<long>(atOrUnder),
                ratios.size());
    const auto [low, high] = medianInterval(ratios);
    std::printf("      that median, resampled (bootstrap, middle 95 %%): %.3f to %.3f\n", low, high);
}

// Where the memory lies: each process of the host and of the least host drawing as it does.
void printByProcess(const Program& quor, const Program& same) {
    if (quor.pssByProcess.empty() || same.pssByProcess.empty()) return;
    std::printf("  memory by process (PSS, MiB, median)\n");
    for (const Program* program : {&same, &quor})
        for (const auto& [name, kib] : program->pssByProcess)
            std::printf("    %-36s %-16s %8.1f\n", program == &quor ? "quor" : "least host, the host's renderer",
                        name.c_str(), median(kib) / 1024);
}

// Every program's starts under one display server; false when a program never showed its page.
bool measureUnder(DisplayKind kind, int rounds) {
    DisplayServer& server = displayServer(kind);
    if (!server.ready()) {
        std::fprintf(stderr, "%s did not start\n%s\n", displayName(kind).c_str(), server.log().c_str());
        return false;
    }
    // Openbox on X11, as a desktop has a window manager; mutter is one.
    std::unique_ptr<WindowManager> windowManager;
    if (kind == DisplayKind::X11) windowManager = std::make_unique<WindowManager>();
    const std::string renderer = hostRenderer(server);

    const std::string page = QUOR_BENCH_PAGES "/startup";
    // Each program keeps its home from start to start, as a user's does: the second start on
    // finds the caches (shaders, web cache) and settings the first one left.
    Program plain{"least host", "least-gl"}, same{"least host with the host's renderer", "least-" + renderer},
        quor{"quor", "quor"};
    for (Program* least : {&plain, &same}) {
        least->home.binary = QUOR_LEAST_HOST;
        least->args = {"file://" + page + "/index.html"};
        least->report = least->home.home / "started";
        least->home.extraEnvironment["QUOR_LEAST_HOST_REPORT"] = least->report.string();
    }
    if (!renderer.empty()) same.home.extraEnvironment["GSK_RENDERER"] = renderer;
    quor.args = {"--bundle", page};
    quor.report = quor.home.dataHome() / "Corvane" / "Store" / "cmVwb3J0.json";  // the key "report"
    for (Program* program : {&plain, &same, &quor}) program->tag = displayName(kind) + "+" + program->tag;
    std::vector<Program*> programs{&plain, &same, &quor};
    for (Program* program : programs) program->home.display = &server;

    // One start of each first, unmeasured: it fills the caches and the page cache. The host's
    // comes first, to say how large it shows the page: the least host is shown at that size.
    // A page's memory grows with its pixels (its frames in the web process and the UI process,
    // its layers), and the two windows' title bars leave different heights to it: under Xvfb the
    // host's menu bar takes 40 pixels where openbox's frame takes none from the least host's page,
    // under mutter the host's bar is 12 pixels lower than GTK's header bar.
    const std::string pageSize = hostPageSize(quor);
    if (pageSize.empty()) return false;
    for (Program* least : {&plain, &same}) least->home.extraEnvironment["QUOR_LEAST_HOST_PAGE_SIZE"] = pageSize;
    for (Program* program : {&plain, &same}) startOnce(*program, false);
    for (int round = 0; round < rounds; ++round) {
        // Each program in turn goes first, second and last. Memory is taken at every start: the
        // web process's settles within a frame's size (5 MB) of one of two levels, so a few
        // starts say little.
        for (int i = 0; i < 3; ++i) {
            Program& program = *programs[(round + i) % 3];
            Start s = startOnce(program, true);
            if (s.ms >= 0) program.ms[round] = s.ms;
            if (s.pssKiB[""] > 0) {
                program.pss[round] = s.pssKiB[""];
                for (const auto& [name, kib] : s.pssKiB)
                    if (!name.empty()) program.pssByProcess[name].push_back(kib);
            }
        }
    }
    if (plain.ms.empty() || same.ms.empty() || quor.ms.empty()) return false;
    std::printf("%s (the host draws with the %s renderer; the page is %s in every program)\n",
                displayName(kind).c_str(), renderer.empty() ? "unknown" : renderer.c_str(), pageSize.c_str());
    printRatios("exec to the page's first script message, in turns", &Program::ms, quor, same, plain, 1, "ms");
    printRoundRatios(&Program::ms, quor, same);
    printRatios("memory of all processes with the page loaded (PSS, launcher + UI + web + network)", &Program::pss,
                quor, same, plain, 1024, "MiB");
    printRoundRatios(&Program::pss, quor, same);
    printByProcess(quor, same);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string only = argc > 2 ? argv[2] : "";
    bool measured = true;
    for (DisplayKind kind : {DisplayKind::X11, DisplayKind::Wayland}) {
        if (!only.empty() && only != (kind == DisplayKind::X11 ? "x11" : "wayland")) continue;
        measured = measureUnder(kind, rounds) && measured;
    }
    return measured ? 0 : 1;
}
