/*
 * Parses one request head in a single pass and gives up at the first thing out of form, so a
 * caller gets a complete head or nothing. parseRequestHead cuts the text at each CRLF, hands the
 * first line to parseRequestLine and splits the others at the colon. Names are lower-cased as they
 * are stored, which both the check for repeated fields and field() depend on.
 */
#include "media/http_request_head.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quor {
namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte above 0x7f can be.
bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Tab passes, since a field value may hold one. Without the cast, bytes from 0x80 up could be
// negative and count as below 0x20.
bool hasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// Fills head before checking it, so after false its contents mean nothing. For "GET /a HTTP/1.1"
// the spaces are at 3 and 6, and the target is the 2 characters from 4.
bool parseRequestLine(std::string_view line, HttpRequestHead& head) {
    const auto firstSpace = line.find(' ');
    const auto lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return false;
    head.method = line.substr(0, firstSpace);
    head.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    head.version = line.substr(lastSpace + 1);
    if (!isToken(head.method)) return false;
    if (head.target.empty() || head.target.front() != '/') return false;
    // The outer spaces delimit the target, so an extra space in the line ends up inside it and is
    // refused here.
    if (head.target.find_first_of(" \t") != std::string::npos || hasControlCharacters(head.target))
        return false;
    return head.version == "HTTP/1.1" || head.version == "HTTP/1.0";
}

}  // namespace

// Expects a lower-case name: "Range" finds nothing. The view points into fields, so it lasts only
// as long as this head, unchanged. Of a repeated field the first value wins.
std::optional<std::string_view> HttpRequestHead::field(std::string_view lowerName) const {
    for (const auto& [name, value] : fields)
        if (name == lowerName) return std::string_view(value);
    return std::nullopt;
}

std::optional<HttpRequestHead> parseRequestHead(std::string_view text) {
    constexpr std::string_view kEnd = "\r\n\r\n";
    if (text.size() < kEnd.size() || text.substr(text.size() - kEnd.size()) != kEnd) return std::nullopt;
    text.remove_suffix(2);  // every line, the last field's included, now ends in CRLF

    HttpRequestHead head;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 2);
        // A lone CR or LF is refused because another parser might take it for a line end and see
        // different fields.
        if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos)
            return std::nullopt;
        if (first) {
            if (!parseRequestLine(line, head)) return std::nullopt;
            first = false;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;  // also a folded line
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        // The name is not trimmed, so "Host : x" fails on its space, as does a folded line that
        // contains a colon.
        if (!isToken(name) || hasControlCharacters(value)) return std::nullopt;
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        head.fields.emplace_back(std::move(lower), std::string(value));
    }
    if (first) return std::nullopt;
    for (std::string_view once : std::array<std::string_view, 4>{"host", "origin", "referer", "range"})
        if (std::count_if(head.fields.begin(), head.fields.end(),
                          [&](const auto& f) { return f.first == once; }) > 1)
            return std::nullopt;
    return head;
}

}  // namespace quor
