/*
 * Writes JSON values as text and reads a single JSON string back. Writing walks the value
 * recursively, handling strings and keys itself because Json::dump has no way to express an
 * escaped byte as a lone surrogate; other scalars still go through dump. Reading undoes the
 * escapes and joins surrogate pairs into one code point before encoding it as UTF-8.
 */
#include "common/page_json.h"

#include <cstdio>

#include "common/utf8.h"

namespace quor {
namespace {

void appendEscape(std::string& out, unsigned code) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", code);
    out += hex;
}

// Printable ASCII that JSON takes as it is: most of any text, copied a run at a time.
bool isPlainAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// Tries the cases in a fixed order at each position: a plain run, a well-formed code point, an
// escaped byte, and last a malformed byte. The strict decoder refuses surrogates, so an escaped
// byte falls through to its own branch; without that branch its three bytes would become three
// U+FFFD.
void appendString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    char32_t cp = 0;
    unsigned char byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isPlainAscii(text[i])) {
            std::size_t end = i + 1;
            while (end < text.size() && isPlainAscii(text[end])) ++end;
            out.append(text.substr(i, end - i));
            i = end;
        } else if (std::size_t len = decodeUtf8CodePoint(text, i, cp)) {
            switch (cp) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    // Other control characters must be escaped in JSON; anything else, such as an
                    // accented letter, is copied in its original bytes.
                    if (cp < 0x20) appendEscape(out, cp);
                    else out.append(text.substr(i, len));
            }
            i += len;
        } else if (std::size_t escaped = escapedByteAt(text, i, byte)) {
            appendEscape(out, 0xDC00u + byte);
            i += escaped;
        } else {
            appendEscape(out, 0xFFFD);
            ++i;
        }
    }
    out.push_back('"');
}

// Recurses once per level of nesting, adding to the same string throughout, so no intermediate
// text is built for members or elements.
void append(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                // Keys take the same path as string values, so escaped bytes in them survive as
                // well.
                appendString(out, key);
                out.push_back(':');
                append(out, member);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                append(out, element);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::string:
            return appendString(out, value.get_ref<const std::string&>());
        default:
            // Numbers, booleans and null; an indent of -1 gives the compact form.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// The four hex digits at json[at], or -1.
int hexCodeAt(std::string_view json, std::size_t at) {
    // Also refuses digits cut short by the end of the text.
    if (at + 4 > json.size()) return -1;
    int code = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = json[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        code = code * 16 + digit;
    }
    return code;
}

}  // namespace

std::optional<std::string> textFromPageJsonString(std::string_view json) {
    // The size check stops a lone quotation mark from counting as both the opening and the closing
    // one.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
    const std::string_view body = json.substr(1, json.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        // Everything but escapes is copied as it is, a run at a time (the engine writes every
        // quotation mark inside a string as an escape).
        const std::size_t escape = body.find('\\', i);
        if (escape == std::string_view::npos) {
            out.append(body.substr(i));
            break;
        }
        out.append(body.substr(i, escape - i));
        // A backslash at the very end means that the last quotation mark was escaped and the
        // string was not closed.
        if (escape + 1 >= body.size()) return std::nullopt;
        // Moves past the backslash and its letter, so in the "u" case i already stands at the
        // first hex digit.
        i = escape + 2;
        switch (body[escape + 1]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                int code = hexCodeAt(body, i);
                if (code < 0) return std::nullopt;
                i += 4;
                // A low surrogate is consumed together with the high one before it, so one met
                // here has no partner.
                if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // substr cannot throw here: the four digits just read prove that i is at most
                    // body.size().
                    const int low = body.substr(i, 2) == "\\u" ? hexCodeAt(body, i + 2) : -1;
                    if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                const char32_t point = static_cast<char32_t>(code);
                out += encodeUtf8(std::u32string_view(&point, 1));
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

std::string pageJsonText(const Json& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace quor
