// JSON text for the page's own engine to read back into values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quor {

using Json = nlohmann::json;

// As Json::dump, except for text that is not well-formed UTF-8: an escaped byte (see
// escapedTextFromBytes) becomes the lone surrogate it stands for, "\udcXX", which the page's
// strings can hold; any other malformed byte becomes U+FFFD.
std::string pageJsonText(const Json& value);

// The text of one string as the page's engine writes it in JSON (JSON.stringify of a string:
// quoted, with escapes), in UTF-8; nothing when it holds a surrogate without its partner, which
// no UTF-8 text can carry (the engine writes such a one as an escape, "\ud800"), or when the
// JSON is not one string.
std::optional<std::string> textFromPageJsonString(std::string_view json);

}  // namespace quor
