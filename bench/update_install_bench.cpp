// Installing an update of a 500-file bundle of which 490 files are unchanged, against the
// least that can produce the same files: copy the 490 unchanged files and download the
// changed ones with a bare libsoup session (one reused connection) from the same local HTTPS server, hashing
// them. Both take turns, several rounds each; the median ratio is printed, with the bytes the
// server sent during the host's installs against the bytes of the changed files.
#include <libsoup/soup.h>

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
#include "bundle/sha256.h"
#include "fake/fake_desktop.h"
#include "median.h"
#include "platform/gtk/soup_http.h"
#include "publish/bundle_publisher.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 500;
constexpr int kChanged = 10;
constexpr int kRounds = 7;

std::string randomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() & 0x7f);
    return bytes;
}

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

double baseline(const fs::path& oldBundle, const fs::path& out, const std::vector<std::string>& unchanged,
                const std::vector<std::string>& changed, const std::string& base) {
    std::error_code ec;
    fs::remove_all(out, ec);
    const auto start = Clock::now();
    for (const auto& path : unchanged) {
        fs::create_directories((out / path).parent_path(), ec);
        fs::copy_file(oldBundle / path, out / path, ec);
    }
    SoupSession* session = soup_session_new();
    if (const char* ca = std::getenv("QUOR_CA_BUNDLE")) {
        GTlsDatabase* database = g_tls_file_database_new(ca, nullptr);
        soup_session_set_tls_database(session, database);
        g_object_unref(database);
    }
    for (const auto& path : changed) {
        SoupMessage* message = soup_message_new("GET", (base + "/" + path).c_str());
        GBytes* bytes = soup_session_send_and_read(session, message, nullptr, nullptr);
        if (!bytes || soup_message_get_status(message) != 200) std::exit(1);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        const std::string body(data, size);
        volatile auto digest = sha256Hex(body);
        (void)digest;
        fs::create_directories((out / path).parent_path(), ec);
        FILE* f = std::fopen((out / path).c_str(), "wb");
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
        g_bytes_unref(bytes);
        g_object_unref(message);
    }
    g_object_unref(session);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const fs::path work = backend::makeTempFolder("update-bench");
    const fs::path oldBundle = work / "WebBundle", newBundle = work / "next", serverRoot = work / "server";
    std::mt19937_64 random(57);
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles - 1; ++i)
        paths.push_back("assets/" + std::to_string(i % 20) + "/file-" + std::to_string(i) + ".js");
    paths.push_back("index.html");
    long long totalBytes = 0;
    for (const auto& path : paths) {
        auto bytes = randomBytes(random, fileSize(random));
        totalBytes += static_cast<long long>(bytes.size());
        backend::writeFile(oldBundle / path, bytes);
        backend::writeFile(newBundle / path, bytes);
    }
    backend::writeFile(oldBundle / "mac" / "latest.json", R"({"build": 1})");
    // Ten files change; the feed, which is also the bundle's own "mac/latest.json", changes
    // with every build.
    for (int i = 0; i < kChanged; ++i) {
        const auto& path = paths[static_cast<std::size_t>(i * 37)];
        backend::writeFile(newBundle / path, randomBytes(random, fileSize(random)));
    }
    publish::PublishOptions options;
    options.source = newBundle;
    options.output = serverRoot;
    options.build = 2;
    if (auto published = publish::publishBundle(options); !published.ok()) {
        std::fprintf(stderr, "publish failed: %s\n", published.error.c_str());
        return 1;
    }

    std::vector<std::string> unchanged, changed;
    long long changedBytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(newBundle)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = fs::relative(entry.path(), newBundle).string();
        auto now = backend::readFile(serverRoot / path), before = backend::readFile(oldBundle / path);
        if (before && now == before) {
            unchanged.push_back(path);
        } else {
            changed.push_back(path);
            changedBytes += static_cast<long long>(now->size());
        }
    }
    changed.push_back("mac/latest.json");
    changedBytes += static_cast<long long>(backend::readFile(serverRoot / "mac" / "latest.json")->size());

    backend::HttpsServer server(serverRoot);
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
        auto runLeast = [&] { least.push_back(baseline(oldBundle, work / "copy", unchanged, changed, base)); };
        if (round % 2) { runHost(); runLeast(); } else { runLeast(); runHost(); }
    }
    const double h = median(host), l = median(least);
    std::printf("bundle: %d files, %.1f MB; changed: %zu files, %lld bytes\n", kFiles, totalBytes / 1e6,
                changed.size(), changedBytes);
    std::printf("host install (check, feed, manifest, verify, place, mark): %.1f ms\n", h * 1000);
    std::printf("baseline (copy unchanged + fetch changed + hash):         %.1f ms\n", l * 1000);
    std::printf("ratio host/baseline: %.2f (target <= 1.20)\n", h / l);
    std::printf("bytes the server sent during one host install: %lld (feed and manifest included); "
                "changed files' bytes: %lld\n", hostServed, changedBytes);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
