/*
 * Cuts the path out of a URL, splits it at "/" and only then decodes and checks each segment, so
 * an escape is judged by what it decodes to and cannot add a separator. One bad segment refuses
 * the whole URL.
 */
#include "bundle/request_path.h"

#include <string>

namespace quor {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the "%": in "a%4", i + 2 is 3, the size, so the escape is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2e" gives 2 * 16 + 14 = 46, which is ".".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// The path part of scheme://authority/path?query#fragment.
std::string_view pathOf(std::string_view url) {
    if (auto colon = url.find(':'); colon != std::string_view::npos) url.remove_prefix(colon + 1);
    if (url.substr(0, 2) == "//") {
        url.remove_prefix(2);
        auto end = url.find_first_of("/?#");
        url.remove_prefix(end == std::string_view::npos ? url.size() : end);
    }
    auto end = url.find_first_of("?#");
    return url.substr(0, end);
}

}  // namespace

std::optional<std::filesystem::path> bundleRelativePath(std::string_view url) {
    std::string_view path = pathOf(url);
    if (path.empty() || path == "/") return std::filesystem::path("index.html");

    std::filesystem::path relative;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view raw = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        auto segment = percentDecode(raw);
        if (!segment) return std::nullopt;
        // A NUL would end the name early in system calls that take C strings.
        if (segment->find('/') != std::string::npos || segment->find('\0') != std::string::npos)
            return std::nullopt;
        if (*segment == "..") return std::nullopt;
        // Leading, doubled and trailing slashes leave empty segments, so "/a//b/" becomes "a/b".
        if (segment->empty() || *segment == ".") continue;
        relative /= *segment;
    }
    // Paths such as "/." or "//" end here with nothing to name; they do not fall back to
    // "index.html".
    if (relative.empty()) return std::nullopt;
    return relative;
}

}  // namespace quor
