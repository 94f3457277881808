// The bundle manifest: which files make up a build, and the digest each must have.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace quor {

struct ManifestFile {
    std::string path;    // relative to the bundle root, "/" between folders
    std::string sha256;  // lower case
    bool operator==(const ManifestFile&) const = default;
};

struct BundleManifest {
    std::int64_t build = 0;
    std::vector<ManifestFile> files;  // the valid entries, in manifest order
    // Entries without a string path and sha256, or with a path that could land outside the
    // bundle folder. A manifest with any is not installed.
    std::size_t invalidEntries = 0;
};

// Nothing when the body is not a JSON object with a non-empty "files" array of objects.
std::optional<BundleManifest> parseBundleManifest(std::string_view body);

// A path a bundle file may have: not empty, relative, no ".." anywhere, no backslash, no NUL
// (which would cut the name short on disk).
bool isSafeBundlePath(std::string_view path);

}  // namespace quor
