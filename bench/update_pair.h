// An update to measure: an old bundle on disk and the next build of it, published for a local
// HTTPS server, with the least work that gives the same files as an install of it: the
// unchanged files copied (or linked) from the old bundle, the changed ones fetched over one
// reused connection and hashed. Shared by the benchmarks that set an install against it.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend/harness.h"
#include "bundle/sha256.h"
#include "publish/bundle_publisher.h"

namespace quor::bench {

namespace fs = std::filesystem;

struct UpdatePair {
    fs::path oldBundle;   // build 1, as an earlier install or the built-in bundle left it
    fs::path serverRoot;  // build 2 as the publisher wrote it, to be served under /files
    std::vector<std::string> unchanged, changed;  // relative paths; changed holds the feed
    long long totalBytes = 0, changedBytes = 0;
};

struct UpdateShape {
    int files = 500;  // "index.html" included
    // Whether file i (0 to files - 2; the last file is "index.html") differs in build 2.
    std::function<bool(int)> changes;
    // The size of file i in bytes.
    std::function<std::size_t(int, std::mt19937_64&)> size;
    std::string path(int i) const {
        return i == files - 1 ? "index.html"
                              : "assets/" + std::to_string(i % 100) + "/file-" + std::to_string(i) + ".js";
    }
};

inline std::string randomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) bytes[i + b] = static_cast<char>(word >> (8 * b));
    }
    return bytes;
}

// Writes build 1 to oldBundle and publishes build 2 to serverRoot; exits on failure.
inline UpdatePair makeUpdatePair(const fs::path& oldBundle, const fs::path& serverRoot, const UpdateShape& shape) {
    UpdatePair pair;
    pair.oldBundle = oldBundle;
    pair.serverRoot = serverRoot;
    fs::path next = serverRoot;
    next += ".source";
    std::mt19937_64 random(57);
    for (int i = 0; i < shape.files; ++i) {
        const std::string path = shape.path(i);
        const auto bytes = randomBytes(random, shape.size(i, random));
        pair.totalBytes += static_cast<long long>(bytes.size());
        backend::writeFile(pair.oldBundle / path, bytes);
        if (i < shape.files - 1 && shape.changes(i)) {
            const auto changed = randomBytes(random, shape.size(i, random));
            backend::writeFile(next / path, changed);
            pair.changed.push_back(path);
            pair.changedBytes += static_cast<long long>(changed.size());
        } else {
            // A second name is enough for the publisher, which only reads it.
            std::error_code ec;
            fs::create_directories((next / path).parent_path(), ec);
            fs::create_hard_link(pair.oldBundle / path, next / path, ec);
            if (ec) backend::writeFile(next / path, bytes);
            pair.unchanged.push_back(path);
        }
    }
    backend::writeFile(pair.oldBundle / "mac" / "latest.json", R"({"build": 1})");
    publish::PublishOptions options;
    options.source = next;
    options.output = pair.serverRoot;
    options.build = 2;
    if (auto published = publish::publishBundle(options); !published.ok()) {
        std::fprintf(stderr, "publish failed: %s\n", published.error.c_str());
        std::exit(1);
    }
    // The feed is also the bundle's own "mac/latest.json", which changes with every build.
    pair.changed.push_back("mac/latest.json");
    pair.changedBytes += static_cast<long long>(fs::file_size(pair.serverRoot / "mac" / "latest.json"));
    std::error_code ec;
    fs::remove_all(next, ec);
    return pair;
}

// The least work that gives build 2's files in out: each unchanged file linked (when link; the
// install may link only from a downloaded bundle) or copied from the old bundle, each changed
// file fetched from base over one session, hashed and written. Seconds.
inline double leastInstall(const UpdatePair& pair, const fs::path& out, const std::string& base, bool link) {
    std::error_code ec;
    fs::remove_all(out, ec);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& path : pair.unchanged) {
        fs::create_directories((out / path).parent_path(), ec);
        if (link) fs::create_hard_link(pair.oldBundle / path, out / path, ec);
        else fs::copy_file(pair.oldBundle / path, out / path, ec);
        if (ec) std::exit(1);
    }
    SoupSession* session = soup_session_new();
    if (const char* ca = std::getenv("QUOR_CA_BUNDLE")) {
        GTlsDatabase* database = g_tls_file_database_new(ca, nullptr);
        soup_session_set_tls_database(session, database);
        g_object_unref(database);
    }
    for (const auto& path : pair.changed) {
        SoupMessage* message = soup_message_new("GET", (base + "/" + path).c_str());
        GBytes* bytes = soup_session_send_and_read(session, message, nullptr, nullptr);
        if (!bytes || soup_message_get_status(message) != 200) std::exit(1);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        volatile auto digest = sha256Hex(std::string_view(data, size));
        (void)digest;
        fs::create_directories((out / path).parent_path(), ec);
        FILE* f = std::fopen((out / path).c_str(), "wb");
        if (!f || std::fwrite(data, 1, size, f) != size) std::exit(1);
        std::fclose(f);
        g_bytes_unref(bytes);
        g_object_unref(message);
    }
    g_object_unref(session);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quor::bench
