// Page-to-host round trips per second for "put" and "get" of 1 KB values through the store,
// against the page's own IndexedDB put/get of the same data in the same WebKitGTK. Runs the
// real quor under its own Xvfb with a private home.
//
// build/bench/store_page_bench
#include <cstdio>
#include <cstdlib>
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
    double storeMs = 0, idbMs = 0;
    if (std::sscanf(title->c_str(), "bench:%d:%lf:%lf", &n, &storeMs, &idbMs) != 3) return 1;
    const double storeRate = 2 * n / (storeMs / 1000), idbRate = 2 * n / (idbMs / 1000);
    std::printf("%d puts and %d gets of 1 KB values, awaited one by one, from the page, in rounds of 50 taking turns\n", n, n);
    std::printf("  host store:  %8.0f round trips/s (%.1f ms)\n", storeRate, storeMs);
    std::printf("  IndexedDB:   %8.0f round trips/s (%.1f ms)\n", idbRate, idbMs);
    std::printf("  ratio store / IndexedDB throughput = %.2f (target >= 1.00)\n", storeRate / idbRate);
    // The page's own split of each total into its puts and its gets.
    double storePut = 0, storeGet = 0, idbPut = 0, idbGet = 0;
    if (std::sscanf(title->c_str(), "bench:%*d:%*f:%*f:%lf/%lf:%lf/%lf", &storePut, &storeGet, &idbPut, &idbGet) == 4)
        std::printf("  per operation: store put %.2f ms, get %.2f ms; IndexedDB put %.2f ms, get %.2f ms\n",
                    storePut / n, storeGet / n, idbPut / n, idbGet / n);
    return 0;
}
