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

// Text for the page made of bytes that are usually UTF-8 but need not be (file names and
// paths): each byte outside well-formed UTF-8 becomes the lone surrogate U+DC80 + byte, as
// Python's "surrogateescape" does, kept in UTF-8's three-byte form (ED B2 80 to ED B3 BF), which
// pageJsonText turns into the page's own lone surrogate. No well-formed text holds a
// surrogate, so different bytes always give different text, and bytesFromEscapedText gives the
// same bytes back.
std::string escapedTextFromBytes(std::string_view bytes);
std::string bytesFromEscapedText(std::string_view text);
// 3 when text[at] starts an escaped byte (stored in byte), else 0.
std::size_t escapedByteAt(std::string_view text, std::size_t at, unsigned char& byte);

}  // namespace quor
