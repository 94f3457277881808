// Start-up of the host against the least WebKitGTK program that shows the same page
// (bench/least_host.c): from the exec to the page's first script message, in alternating
// order, each program in its own home kept from start to start; then the memory of each program's processes with the
// page loaded.
//
// build/bench/startup_bench [rounds]   (default 9; its own Xvfb)
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Proportional set size, in KiB, of pid and every process below it (launcher, UI, web, network).
long treePssKiB(pid_t root) {
    const auto parentOf = parents();
    long total = 0;
    for (const auto& [pid, ppid] : parentOf) {
        bool below = false;
        for (pid_t at = pid; at > 1; at = parentOf.count(at) ? parentOf.at(at) : 0)
            if (at == root) { below = true; break; }
        if (!below) continue;
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);)
            if (line.rfind("Pss:", 0) == 0) total += std::atol(line.c_str() + 4);
    }
    return total;
}

struct Start {
    double ms = -1;
    long pssKiB = -1;
};

// Starts the program in host's home, waits for the page, and stops it again.
Start startOnce(Quor& host, const std::vector<std::string>& args, bool measureMemory) {
    const double before = wallClockMs();
    host.start(args);
    std::optional<std::string> title;
    waitFor([&] {
        title = host.windowTitle();
        return title && title->rfind("started:", 0) == 0;
    }, 60s);
    Start start;
    if (!title || title->rfind("started:", 0) != 0) {
        std::fprintf(stderr, "%s did not show the page\n%s\n", host.binary.c_str(), host.log().c_str());
    } else {
        start.ms = std::atof(title->c_str() + 8) - before;
        if (measureMemory) {
            std::this_thread::sleep_for(3s);  // the page settles, the web process finishes loading
            start.pssKiB = treePssKiB(host.startedPid());
        }
    }
    host.stop();
    // The window is gone before the next start looks for one.
    waitFor([&] { return !host.windowTitle(); }, 10s);
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string page = QUOR_BENCH_PAGES "/startup";
    // Each program keeps its home from start to start, as a user's does: the second start on
    // finds the caches (shaders, web cache) and settings the first one left.
    Quor leastHost, host;
    leastHost.binary = QUOR_LEAST_HOST;
    const std::vector<std::string> leastArgs{"file://" + page + "/index.html"}, hostArgs{"--bundle", page};
    // One start of each first, unmeasured: it fills the caches and the page cache.
    startOnce(leastHost, leastArgs, false);
    startOnce(host, hostArgs, false);

    std::vector<double> least, quor;
    std::vector<double> leastPss, quorPss;
    for (int round = 0; round < rounds; ++round) {
        const bool measureMemory = round < 3;
        const auto runLeast = [&] {
            Start s = startOnce(leastHost, leastArgs, measureMemory);
            if (s.ms >= 0) least.push_back(s.ms);
            if (s.pssKiB > 0) leastPss.push_back(s.pssKiB);
        };
        const auto runQuor = [&] {
            Start s = startOnce(host, hostArgs, measureMemory);
            if (s.ms >= 0) quor.push_back(s.ms);
            if (s.pssKiB > 0) quorPss.push_back(s.pssKiB);
        };
        if (round % 2 == 0) runLeast(), runQuor();
        else runQuor(), runLeast();
    }
    if (least.empty() || quor.empty()) return 1;
    const double l = median(least), q = median(quor);
    std::printf("exec to the page's first script message, median of %zu and %zu starts, alternating\n",
                least.size(), quor.size());
    std::printf("  least host (file://):   %7.1f ms\n", l);
    std::printf("  quor --bundle:          %7.1f ms\n", q);
    std::printf("  ratio quor / least host = %.3f (target <= 0.95)\n", q / l);
    if (!leastPss.empty() && !quorPss.empty()) {
        const double lm = median(leastPss) / 1024, qm = median(quorPss) / 1024;
        std::printf("memory of all processes with the page loaded (PSS, launcher + UI + web + network), median of %zu\n",
                    quorPss.size());
        std::printf("  least host: %7.1f MiB\n  quor:       %7.1f MiB\n", lm, qm);
        std::printf("  ratio quor / least host = %.3f (target <= 1.00)\n", qm / lm);
    }
    return 0;
}
