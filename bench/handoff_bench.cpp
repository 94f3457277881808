// A launch with a file while Quor runs: from the exec of the second launch to the running
// page holding the file; and "quor --version" from exec to exit, against the least program
// that links GIO (gio version) in the same run.
//
// build/bench/handoff_bench [rounds]   (default 21; its own Xvfb)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/harness.h"
#include "median.h"
#include "wall_clock.h"

using namespace quor::backend;
using namespace std::chrono_literals;

namespace {

// Exec to exit of a program, its output read.
double runMs(const std::vector<std::string>& argv) {
    const auto start = std::chrono::steady_clock::now();
    capture(argv);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;

    std::vector<double> version, gio;
    for (int round = 0; round < rounds + 1; ++round) {
        const double v = runMs({QUOR_BINARY, "--version"});
        const double g = runMs({"gio", "version"});
        if (round > 0) version.push_back(v), gio.push_back(g);  // the first warms the page cache
    }

    Quor quor;
    quor.start({"--bundle", QUOR_BENCH_PAGES "/handoff"});
    if (!quor.waitForTitle("ready", 120s)) {
        std::fprintf(stderr, "the page did not start\n%s\n", quor.log().c_str());
        return 1;
    }
    const fs::path docs = quor.home / "docs";
    std::vector<double> handoff;
    for (int round = 0; round < rounds + 1; ++round) {
        const std::string name = "Scene " + std::to_string(round) + ".vell";
        writeFile(docs / name, "INT. ROOM - DAY");
        const double before = wallClockMs();
        quor.launchAgain({(docs / name).string()});
        std::optional<std::string> title;
        const std::string expected = "held:" + name + "@";
        waitFor([&] {
            title = quor.windowTitle();
            return title && title->rfind(expected, 0) == 0;
        }, 30s);
        if (!title || title->rfind(expected, 0) != 0) {
            std::fprintf(stderr, "the page never held %s\n%s\n", name.c_str(), quor.log().c_str());
            return 1;
        }
        if (round > 0) handoff.push_back(std::atof(title->c_str() + expected.size()) - before);
    }

    const double h = median(handoff), v = median(version), g = median(gio);
    std::printf("second launch with a file: exec to the running page holding it, median of %zu\n", handoff.size());
    std::printf("  hand-off:        %7.1f ms (target <= 60 ms: %.2f of it)\n", h, h / 60);
    std::printf("quor --version, exec to exit, median of %zu\n", version.size());
    std::printf("  quor --version:  %7.1f ms (target <= 30 ms: %.2f of it)\n", v, v / 30);
    std::printf("  gio version:     %7.1f ms (a program linking GIO alone)\n", g);
    std::printf("  ratio quor --version / gio version = %.2f\n", v / g);
    return 0;
}
