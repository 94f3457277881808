// Turns a folder of web files into what the update server serves: the files at their own
// paths, a manifest of their SHA-256 digests, the feed "mac/latest.json" that names the
// manifest, and optionally detached signatures of the feed and the manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::publish {

inline constexpr std::string_view kFeedPath = "mac/latest.json";
inline constexpr std::string_view kDefaultManifestPath = "mac/manifest.json";
inline constexpr std::int64_t kDefaultValidDays = 30;

struct PublishOptions {
    std::filesystem::path source;  // the bundle root; must hold index.html
    std::filesystem::path output;  // the server root; created when missing
    std::int64_t build = 0;        // 1 or more
    std::string version;           // the feed's version text (of the host that url offers)
    std::int64_t shell = 0;        // lowest host build that can run the bundle
    std::optional<std::string> url;
    std::string manifestPath = std::string(kDefaultManifestPath);
    std::optional<std::string> privateKeyPem;  // Ed25519; signs the feed and the manifest
    // A signed feed carries when it was issued and when it expires (seconds since 1970): a
    // host with the key refuses it once expired, and refuses any feed issued before the
    // newest it has accepted. So a signed feed must be published again before it expires.
    std::optional<std::int64_t> issuedAt;  // none: now
    std::int64_t validSeconds = kDefaultValidDays * 86400;
};

struct PublishedFile {
    std::string path;    // relative, "/" separated, as listed in the manifest
    std::string sha256;  // lower-case hex of the bytes written
};

struct PublishResult {
    std::string error;  // empty on success; otherwise one line saying what to fix
    std::vector<PublishedFile> files;  // the manifest's list, feed included, sorted by path
    std::string feed;                  // the bytes written to kFeedPath
    std::string manifest;              // the bytes written to the manifest path
    std::optional<std::string> signingPublicKey;  // base64, when signed

    bool ok() const { return error.empty(); }
};

// Checks everything it can before writing anything: a refused source, option, key or output
// folder leaves the output untouched. A read or write failure after that point leaves the
// bundle files written so far but never a new manifest or feed, because those are written
// last, feed after manifest: a client that sees the new feed finds every file it names.
PublishResult publishBundle(const PublishOptions& options);

// Why the host would refuse relativePath as a manifest entry or feed's manifest path, or
// nothing when it is safe: every "/"-separated segment a plain file name, no ".." anywhere,
// no backslash, valid UTF-8 (the manifest is JSON text), and whatever else the host's
// isSafeBundlePath refuses.
std::optional<std::string> unsafePathReason(std::string_view relativePath);

}  // namespace quor::publish
