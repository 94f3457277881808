// The head of one HTTP/1.x request as the media listener receives it: request line and
// header fields, up to the blank line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor {

struct HttpRequestHead {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.0" or "HTTP/1.1"
    // Names lower-cased, values without surrounding white space, in arrival order.
    std::vector<std::pair<std::string, std::string>> fields;

    // The value of a field sent once; nothing when it is absent.
    std::optional<std::string_view> field(std::string_view lowerName) const;
};

// Nothing for anything but a well-formed head: lines end in CRLF, the request line is
// "METHOD TARGET HTTP/1.x", no folded lines, field names are tokens, and a field that decides
// what is served or to whom (Host, Origin, Referer, Range) appears at most once, so the
// listener and the peer cannot read a request two ways.
std::optional<HttpRequestHead> parseRequestHead(std::string_view text);

}  // namespace quor
