// Page-to-host round trips per second for "put" and "get" of 1 KB values through the store,
// against the page's own IndexedDB put/get of the same data in the same WebKitGTK: awaited
// one by one, and fifty in flight at once (where the store's puts share journal flushes).
// Runs the real quor under its own Xvfb with a private home.
//
// build/bench/store_page_bench
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/harness.h"

using namespace quor::backend;
using namespace std::chrono_literals;

int main() {
    Quor quor;
    quor.start({"--bundle", QUOR_BENCH_PAGES "/store"});
    std::optional<std::string> title;
    waitFor([&] {
        title = quor.windowTitle();
        return title && title->rfind("bench:", 0) == 0;
    }, 600s);
    if (!title || title->rfind("bench:", 0) != 0) {
        std::fprintf(stderr, "the bench page did not finish\n%s\n", quor.log().c_str());
        return 1;
    }
    int n = 0;
    if (std::sscanf(title->c_str(), "bench:%d:", &n) != 1) return 1;
    // One mode's part of the title: totals, then the page's own split into puts and gets.
    struct Mode {
        double storeMs = 0, idbMs = 0, storePut = 0, storeGet = 0, idbPut = 0, idbGet = 0;
    };
    auto parse = [&](const char* from, Mode& m) {
        return from && std::sscanf(from, "%lf:%lf:%lf/%lf:%lf/%lf", &m.storeMs, &m.idbMs, &m.storePut, &m.storeGet,
                                   &m.idbPut, &m.idbGet) == 6;
    };
    Mode sequential, pipelined;
    const char* text = title->c_str();
    const char* piped = std::strstr(text, "|piped:");
    const char* faultsAt = std::strstr(text, "|faults:");
    if (!parse(std::strchr(text + 6, ':') + 1, sequential) || !piped || !parse(piped + 7, pipelined) || !faultsAt) {
        std::fprintf(stderr, "unexpected title: %s\n", text);
        return 1;
    }
    const int faults = std::atoi(faultsAt + 8);

    auto report = [&](const char* what, const Mode& m, double target) {
        const double storeRate = 2 * n / (m.storeMs / 1000), idbRate = 2 * n / (m.idbMs / 1000);
        std::printf("%d puts and %d gets of 1 KB values, %s, from the page, in rounds of 50 taking turns\n", n, n, what);
        std::printf("  host store:  %8.0f round trips/s (%.1f ms)\n", storeRate, m.storeMs);
        std::printf("  IndexedDB:   %8.0f round trips/s (%.1f ms)  (baseline)\n", idbRate, m.idbMs);
        std::printf("  ratio store / IndexedDB throughput = %.2f (target >= %.2f)\n", storeRate / idbRate, target);
        std::printf("  per operation: store put %.3f ms, get %.3f ms; IndexedDB put %.3f ms, get %.3f ms\n",
                    m.storePut / n, m.storeGet / n, m.idbPut / n, m.idbGet / n);
    };
    report("awaited one by one", sequential, 1.0);
    report("50 puts in flight, then 50 gets", pipelined, 3.0);
    if (faults) std::printf("FAILED: %d store replies were not ok or came out of posting order\n", faults);
    return faults ? 1 : 0;
}
