// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor {

std::string base64Encode(std::string_view bytes);

// Strict: the length is a multiple of four, every character is of the alphabet, "=" appears
// only as one or two final characters. Anything else is nothing.
std::optional<std::string> base64DecodeStrict(std::string_view text);

}  // namespace quor
