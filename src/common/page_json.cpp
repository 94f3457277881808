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

void append(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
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
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string pageJsonText(const Json& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace quor
