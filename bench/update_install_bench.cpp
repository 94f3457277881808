// Installing an update of a 500-file bundle of which 490 files are unchanged, against the
// least that can produce the same files: copy the 490 unchanged files and download the
// changed ones with a bare libsoup session (one reused connection) from the same local HTTPS server, hashing
// them. Both take turns, several rounds each; the median ratio is printed, with the bytes the
// server sent during the host's installs against the bytes of the changed files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "backend/harness.h"
#include "backend/https_server.h"
#include "bundle/bundle_updater.h"
#include "fake/fake_desktop.h"
#include "median.h"
#include "platform/gtk/soup_http.h"
#include "update_pair.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 500;
constexpr int kChanged = 10;
constexpr int kRounds = 7;

// Sizes of a web bundle: mostly small scripts, styles and images, a few larger ones.
std::size_t fileSize(std::mt19937_64& random) {
    const std::size_t sizes[] = {800, 2000, 6000, 15000, 40000, 120000};
    return sizes[random() % 6] + random() % 500;
}

long long serverBytes(const backend::HttpsServer& server) {
    auto result = gtk::SoupHttpClient::perform(HttpRequest{server.url("/stats")});
    return std::atoll(result.body.c_str());
}

// The host's install, from the check to its outcome, with every request done at once on this
// thread (the fake desktop stands in for the main loop).
double hostInstall(const fs::path& root, const std::string& base) {
    std::error_code ec;
    fs::remove_all(root / "data", ec);
    BundleUpdater::resetSharedForTesting();
    fake::FakeDesktop desktop(root);
    desktop.updates.serverBase = base;
    auto updater = BundleUpdater::shared(desktop);
    std::optional<BundleUpdater::Outcome> outcome;
    const auto start = Clock::now();
    updater->checkForUpdate([&](BundleUpdater::Outcome o) { outcome = o; });
    while (!desktop.pendingHttp.empty()) {
        auto pending = std::move(desktop.pendingHttp.front());
        desktop.pendingHttp.pop_front();
        pending.completion(gtk::SoupHttpClient::perform(pending.request));
    }
    desktop.runUntilIdle();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!outcome || outcome->kind != BundleUpdater::Outcome::Kind::ready) {
        std::fprintf(stderr, "install failed: %s\n", outcome ? outcome->reason.c_str() : "no outcome");
        std::exit(1);
    }
    BundleUpdater::resetSharedForTesting();
    return seconds;
}

}  // namespace

int main() {
    const fs::path work = backend::makeTempFolder("update-bench");
    bench::UpdateShape shape;
    shape.files = kFiles;
    shape.changes = [](int i) { return i % 37 == 0 && i / 37 < kChanged; };
    shape.size = [](int, std::mt19937_64& random) { return fileSize(random); };
    // The host's built-in bundle is the old build: unchanged files are copied from it.
    const bench::UpdatePair pair = bench::makeUpdatePair(work / "WebBundle", work / "server", shape);
    backend::HttpsServer server(pair.serverRoot);
    if (!server.ok()) return 1;
    setenv("QUOR_CA_BUNDLE", server.certificate().c_str(), 1);
    const std::string base = server.url("/files");

    std::vector<double> host, least;
    long long hostServed = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto runHost = [&] {
            const long long before = serverBytes(server);
            host.push_back(hostInstall(work, base));
            hostServed = serverBytes(server) - before;
        };
        auto runLeast = [&] { least.push_back(bench::leastInstall(pair, work / "copy", base, false)); };
        if (round % 2) { runHost(); runLeast(); } else { runLeast(); runHost(); }
    }
    const double h = median(host), l = median(least);
    std::printf("bundle: %d files, %.1f MB; changed: %zu files, %lld bytes\n", kFiles, pair.totalBytes / 1e6,
                pair.changed.size(), pair.changedBytes);
    std::printf("host install (check, feed, manifest, verify, place, mark): %.1f ms\n", h * 1000);
    std::printf("baseline (copy unchanged + fetch changed + hash):         %.1f ms\n", l * 1000);
    std::printf("ratio host/baseline: %.2f (target <= 1.20)\n", h / l);
    std::printf("bytes the server sent during one host install: %lld (feed and manifest included); "
                "changed files' bytes: %lld\n", hostServed, pair.changedBytes);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
