/*
 * Finds a content type by lower-casing a copy of the extension and scanning a small fixed table.
 */
#include "bundle/mime_types.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quor {

std::string mimeType(std::string_view extension) {
    std::string ext(extension);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Keys must be lower-case and without a dot: "PNG" finds "png", but ".png" gets the default
    // type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table{{
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"mp4", "video/mp4"},
        {"wav", "audio/wav"},
        {"pdf", "application/pdf"},
    }};
    for (const auto& [key, type] : table)
        if (key == ext) return std::string(type);
    return "application/octet-stream";
}

}  // namespace quor
