/*
 * Decides whether a URL may be requested by splitting it strictly and comparing its host with a
 * list. isAllowedFetchTarget hands the text to parseUrl, which first refuses characters that no
 * URL holds, then takes off the scheme, user info, host and port, testing each piece against its
 * own character set. The later tests lean on that first pass, so it has to stay in front of them.
 * Nothing is decoded or changed in case, and no state is kept between calls.
 */
#include "store/fetch_target.h"

namespace quor {
namespace {

// Plain ASCII ranges rather than the <cctype> tests: the locale plays no part, and a negative char
// (a non-ASCII byte) simply fails.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

// Every character may appear somewhere in a URL and every "%" starts an escape.
bool usesUrlCharactersOnly(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%2" has size 2, so 0 + 2 >= 2 refuses it
            // before text[i + 2] is read.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && std::string_view(":/?#[]@").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A "%" passes by itself here because usesUrlCharactersOnly has already checked the two digits
// after it.
bool isUserInfo(std::string_view text) {
    for (char c : text)
        if (!isUnreserved(c) && !isSubDelim(c) && c != '%' && c != ':') return false;
    return true;
}

// A registered name without percent escapes: the suffix test must see the very name the
// client resolves, and an escape ("%2F", say) could decode to a character that ends it.
bool isHostName(std::string_view text) {
    for (char c : text)
        if (!isUnreserved(c) && !isSubDelim(c)) return false;
    return true;
}

bool isIpLiteral(std::string_view text) {
    // "[" IPv6 or IPvFuture "]": hexadecimal digits, dots, colons and the IPvFuture letters.
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    for (char c : text.substr(1, text.size() - 2))
        if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
    return true;
}

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view text) {
    if (text.empty() || !usesUrlCharactersOnly(text)) return std::nullopt;

    UrlParts parts;
    std::size_t colon = text.find(':');
    const std::size_t firstDelimiter = text.find_first_of("/?#");
    // A colon after the first "/", "?" or "#" is data, not the end of a scheme: "a/b:c" parses
    // with an empty scheme.
    if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        parts.scheme = std::string(text.substr(0, colon));
        if (parts.scheme.empty() || !isAlpha(parts.scheme[0])) return std::nullopt;
        for (char c : parts.scheme)
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        text.remove_prefix(colon + 1);
    }

    std::string_view rest = text;
    if (text.starts_with("//")) {
        const std::string_view afterSlashes = text.substr(2);
        const std::size_t end = afterSlashes.find_first_of("/?#");
        std::string_view authority = afterSlashes.substr(0, end);
        // substr throws when it starts at npos, so an authority that runs to the end of the text
        // needs its own case.
        rest = end == std::string_view::npos ? std::string_view() : afterSlashes.substr(end);

        // Splits at the first "@"; a second one stays in the host or port, whose tests refuse it.
        if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
            if (!isUserInfo(authority.substr(0, at))) return std::nullopt;
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority, port;
        // The brackets go first since an IPv6 address has colons of its own: "[::1]:443" gives
        // host "[::1]" and port ":443".
        if (authority.starts_with("[")) {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            if (!isIpLiteral(host)) return std::nullopt;
            port = authority.substr(close + 1);
            if (!port.empty() && port.front() != ':') return std::nullopt;
        } else if (const std::size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            port = authority.substr(portColon);
        }
        if (!host.starts_with("[") && !isHostName(host)) return std::nullopt;
        // port still has its leading ":", so "h:" passes with no digits, while "h:80:90" fails at
        // the second colon.
        if (!port.empty())
            for (char c : port.substr(1))
                if (!isDigit(c)) return std::nullopt;
        parts.host = std::string(host);
    }

    // Square brackets belong to an IP literal only; "#" starts the one fragment.
    if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos &&
                                                 rest.find('#', hash + 1) != std::string_view::npos)
        return std::nullopt;
    return parts;
}

bool isAllowedFetchTarget(std::string_view url, const std::vector<std::string>& allowedHosts) {
    auto parts = parseUrl(url);
    if (!parts || parts->scheme != "https" || parts->host.empty()) return false;
    const std::string& host = parts->host;
    for (const auto& allowed : allowedHosts) {
        if (host == allowed) return true;
        // The longer size keeps the index below from wrapping. With "b.org" allowed, "a.b.org" has
        // "." at 7 - 5 - 1 = 1 and passes; "ab.org" has "a" at 0 and does not.
        if (host.size() > allowed.size() && host.ends_with(allowed) &&
            host[host.size() - allowed.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace quor
