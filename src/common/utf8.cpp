/*
 * Decodes, checks and encodes UTF-8, and carries stray bytes through text in a reversible form.
 * One strict decoder decides what is well-formed; the validator, the full decoder and the escaper
 * step through their input by the length it returns and treat 0 as a single bad byte. Because that
 * decoder refuses surrogates, the escaped form of a byte cannot be confused with well-formed text.
 */
#include "common/utf8.h"

#include <cstdint>

namespace quor {
namespace {
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

// The lead byte fixes the length and gives the top bits, and each continuation byte adds six more.
// codePoint is left as it was when the result is 0.
std::size_t decodeUtf8CodePoint(std::string_view bytes, std::size_t at, char32_t& codePoint) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    if (at >= n) return 0;
    const std::uint8_t c = s[at];
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        codePoint = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        // C0 and C1 are left out of the range: they could only begin overlong forms of ASCII.
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is malformed, and the check keeps the loop within
    // the view.
    if (at + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[at + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[at + k] & 0x3F);
    }
    // The byte pattern can be right and the value still forbidden: E0 80 AF is an overlong U+002F,
    // and ED A0 80 is the surrogate U+D800.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    codePoint = cp;
    return len;
}

bool isValidUtf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = decodeUtf8CodePoint(bytes, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::u32string decodeUtf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = decodeUtf8CodePoint(bytes, i, cp);
        out.push_back(len ? cp : kReplacement);
        // Advancing one byte after a failure lets decoding resume at the next good character; a
        // cut-off E2 82 gives two U+FFFD.
        i += len ? len : 1;
    }
    return out;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Replaced before the length is chosen, so the result is always well-formed.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // For example, U+20AC becomes E2 82 AC: the top 4 bits, then 6 and 6.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {
// The three-byte form of U+DC80 + byte: ED, then B2 or B3, then 80 to BF.
bool isEscapedByte(std::string_view text, std::size_t at) {
    // Second bytes B0 and B1 would mean U+DC00 to U+DC7F, which stand for no byte, as ASCII is not
    // escaped.
    return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xED &&
           (static_cast<unsigned char>(text[at + 1]) & 0xFE) == 0xB2 &&
           (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80;
}
}  // namespace

// Bytes that already look like an escape are malformed as well, so each of the three is escaped
// separately and the way back stays exact.
std::string escapedTextFromBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t len = decodeUtf8CodePoint(bytes, i, cp)) {
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        // Only bytes from 0x80 up are ever outside UTF-8: U+DC80 to U+DCFF.
        const auto byte = static_cast<unsigned char>(bytes[i++]);
        // Byte 0xE9 becomes ED B3 A9: its top two bits go into the second byte, the low six into
        // the third.
        out.push_back(static_cast<char>(0xED));
        out.push_back(static_cast<char>(0xB0 | (byte >> 6)));
        out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    return out;
}

std::string bytesFromEscapedText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    unsigned char byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t len = escapedByteAt(text, i, byte)) {
            out.push_back(static_cast<char>(byte));
            i += len;
        } else {
            // Everything that is not an escape is copied byte by byte, without checking that it is
            // UTF-8.
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::size_t escapedByteAt(std::string_view text, std::size_t at, unsigned char& byte) {
    if (!isEscapedByte(text, at)) return 0;
    // Puts the two parts back together: ED B3 A9 gives 3 << 6 | 0x29 = 0xE9.
    byte = static_cast<unsigned char>(((text[at + 1] & 0x03) << 6) | (text[at + 2] & 0x3F));
    return 3;
}

}  // namespace quor
