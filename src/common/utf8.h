// UTF-8 the strict way: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quor {

// The length of the well-formed code point starting at bytes[at], stored in codePoint; 0 when
// the bytes there are not well-formed UTF-8.
std::size_t decodeUtf8CodePoint(std::string_view bytes, std::size_t at, char32_t& codePoint);

bool isValidUtf8(std::string_view bytes);

// Malformed bytes decode to U+FFFD, one per byte, so the result always encodes back to
// valid UTF-8.
std::u32string decodeUtf8(std::string_view bytes);
// Surrogates and values above U+10FFFF are written as U+FFFD.
std::string encodeUtf8(std::u32string_view text);

}  // namespace quor
