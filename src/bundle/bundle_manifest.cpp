/*
 * Turns manifest text into a list of paths and digests. A body of the wrong overall shape yields
 * nothing, while a bad entry is only counted and skipped, so a returned manifest can still have an
 * empty file list.
 */
#include "bundle/bundle_manifest.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "bundle/build_number.h"

namespace quor {

using Json = nlohmann::json;

bool isSafeBundlePath(std::string_view path) {
    return !path.empty() && path.front() != '/' && path.find("..") == std::string_view::npos &&
           path.find('\\') == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

std::optional<BundleManifest> parseBundleManifest(std::string_view body) {
    // With exceptions off, malformed text gives a discarded value, which the object test below
    // turns away.
    Json doc = Json::parse(body, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    auto files = doc.find("files");
    if (files == doc.end() || !files->is_array() || files->empty() ||
        !std::all_of(files->begin(), files->end(), [](const Json& e) { return e.is_object(); }))
        return std::nullopt;

    BundleManifest manifest;
    auto build = doc.find("build");
    manifest.build = jsonBuildNumber(build == doc.end() ? nullptr : &*build);
    for (const auto& entry : *files) {
        auto path = entry.find("path");
        auto sha = entry.find("sha256");
        // The type tests must come first: get_ref throws when the value is not a string.
        if (path == entry.end() || !path->is_string() || sha == entry.end() || !sha->is_string() ||
            !isSafeBundlePath(path->get_ref<const std::string&>())) {
            ++manifest.invalidEntries;
            continue;
        }
        const auto& pathText = path->get_ref<const std::string&>();
        std::string digest = sha->get<std::string>();
        // "AB12" becomes "ab12"; taking unsigned char keeps tolower defined for bytes above 127.
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        manifest.files.push_back({pathText, std::move(digest)});
    }
    return manifest;
}

}  // namespace quor
