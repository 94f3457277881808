// Which URLs the fetch proxy may request: https, with a host that is one of the allowed hosts
// or below one of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

struct UrlParts {
    std::string scheme;  // as written, without the ":"
    std::string host;    // empty when the URL has no authority or an empty one
};

// A URL in the strict form of RFC 3986, or nothing. Anything the HTTP client could read
// differently (spaces, backslashes, controls, non-ASCII, a second "@" in the authority, a
// percent escape in the host, a malformed port or escape) is not a URL: the host checked
// here must be the host the request goes to.
std::optional<UrlParts> parseUrl(std::string_view text);

// The scheme is exactly "https" and the host is an allowed host or ends with "." and one.
bool isAllowedFetchTarget(std::string_view url, const std::vector<std::string>& allowedHosts);

}  // namespace quor
