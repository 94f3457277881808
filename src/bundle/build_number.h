// Build numbers as the feed, the manifest and a bundle's own "mac/latest.json" write them.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace quor {

// A JSON number with an exact integer value within the signed 64-bit range (57 and 57.0 are
// whole, 57.5 is not).
std::optional<std::int64_t> wholeJsonNumber(const nlohmann::json& value);

// A whole number, else a string of decimal integer text, else 0 (also for no value).
std::int64_t jsonBuildNumber(const nlohmann::json* value);

}  // namespace quor
