// The real host's main thread while it carries the work years of writing bring: a store of
// 1 KB entries, a bundle of many files, page reloads, puts and gets, a scan of the whole store
// and project saves with rotated backups, then a quit. A probe on the host's main loop records
// every uninterrupted stretch of main-thread work; the page marks when each workload ran. Each
// workload's longest stretch is printed against one frame (16 ms): a stretch longer than a
// frame is a frame the window could not draw.
//
// build/bench/main_thread_bench [--quick]   (its own Xvfb; --quick: a tenth of each size)
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend/harness.h"
#include "common/page_json.h"
#include "store/key_value_store.h"
#include "wall_clock.h"

using namespace quor::backend;
using namespace std::chrono_literals;

namespace {

constexpr double kFrameMs = 16;

struct Stretch {
    double startMs = 0;
    double ms = 0;
};

struct Phase {
    std::string name;
    double startMs = 0, endMs = 0;
};

std::vector<Stretch> readProbe(const fs::path& file) {
    std::vector<Stretch> out;
    std::ifstream in(file);
    long long startUs = 0, us = 0;
    while (in >> startUs >> us) out.push_back({startUs / 1000.0, us / 1000.0});
    return out;
}

// The bundle: the page, its sizes, and the files it fetches.
fs::path makeBundle(int files, int reloads, int projects) {
    const fs::path bundle = makeTempFolder("main-thread-bundle");
    for (const char* name : {"index.html", "main.js"})
        fs::copy_file(fs::path(QUOR_BENCH_PAGES) / "main_thread" / name, bundle / name);
    writeFile(bundle / "config.json", quor::Json{{"reloads", reloads}, {"files", files}, {"projects", projects}}.dump());
    fs::create_directories(bundle / "files");
    const std::string content(1024, 'f');
    char name[32];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "%05d.txt", i);
        writeFile(bundle / "files" / name, content);
    }
    return bundle;
}

void seedStore(const fs::path& folder, int entries) {
    fs::create_directories(folder);
    const std::string value(1024, 's');
    for (int i = 0; i < entries; ++i) writeFile(folder / quor::storeFileName("seed:" + std::to_string(i)), value);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int entries = quick ? 10'000 : 100'000, files = quick ? 1'000 : 10'000;
    const int reloads = quick ? 10 : 100, projects = quick ? 100 : 1'000;

    Quor quor;
    seedStore(quor.dataHome() / "Corvane" / "Store", entries);
    const fs::path bundle = makeBundle(files, reloads, projects);
    const fs::path probe = quor.home / "main-loop-stretches.txt";
    quor.extraEnvironment["QUOR_MAIN_LOOP_PROBE"] = probe.string();

    const double launched = wallClockMs();
    quor.start({"--bundle", bundle.string()});
    std::optional<std::string> title;
    waitFor([&] {
        title = quor.windowTitle();
        return title && title->rfind("done ", 0) == 0;
    }, 1800s);
    if (!title || title->rfind("done ", 0) != 0) {
        std::fprintf(stderr, "the page did not finish: %s\n%s\n", title.value_or("<no window>").c_str(),
                     quor.log().c_str());
        return 1;
    }
    const double quitAsked = wallClockMs();
    quor.signal(SIGTERM);
    const auto status = quor.waitForExit(60s);
    const double quitEnded = wallClockMs();

    std::istringstream done(title->substr(5));
    int failures = -1;
    done >> failures;
    std::string marksText;
    std::getline(done, marksText);
    const auto marks = quor::Json::parse(marksText, nullptr, false);
    if (!marks.is_array() || marks.empty()) {
        std::fprintf(stderr, "unexpected title: %s\n", title->c_str());
        return 1;
    }
    std::vector<Phase> phases{{"launch to the first page", launched, marks[0][1].get<double>()}};
    for (const auto& mark : marks)
        phases.push_back({mark[0].get<std::string>(), mark[1].get<double>(), mark[2].get<double>()});
    phases.push_back({"quit (SIGTERM to exit)", quitAsked, quitEnded});

    const auto stretches = readProbe(probe);
    std::printf("the host's main thread: %d store entries, %d bundle files, %d reloads, %d projects; "
                "%zu stretches of 1 ms or more\n",
                entries, files, reloads, projects, stretches.size());
    std::printf("  %-28s %10s %12s %14s %16s\n", "workload", "took (ms)", "longest (ms)", "over a frame", "longest / frame");
    for (const auto& phase : phases) {
        double longest = 0;
        int over = 0;
        for (const auto& s : stretches) {
            if (s.startMs < phase.startMs || s.startMs >= phase.endMs) continue;
            longest = std::max(longest, s.ms);
            over += s.ms > kFrameMs;
        }
        std::printf("  %-28s %10.0f %12.1f %14d %16.2f\n", phase.name.c_str(), phase.endMs - phase.startMs, longest,
                    over, longest / kFrameMs);
    }
    std::printf("  (target: longest / frame < 1 in every workload)\n");
    if (failures != 0) std::printf("FAILED: %d requests of the page were refused\n", failures);
    if (!status || *status != 0) std::printf("FAILED: the host did not end cleanly\n");
    std::error_code ec;
    fs::remove_all(bundle, ec);
    return failures == 0 && status && *status == 0 ? 0 : 1;
}
