// JSON text for the page's own engine to read back into values.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quor {

using Json = nlohmann::json;

// As Json::dump, except for text that is not well-formed UTF-8: an escaped byte (see
// escapedTextFromBytes) becomes the lone surrogate it stands for, "\udcXX", which the page's
// strings can hold; any other malformed byte becomes U+FFFD.
std::string pageJsonText(const Json& value);

}  // namespace quor
