// The one parse rule for build numbers in folder names, feeds, manifests and the host's own
// build: an optional "+" or "-", then one or more ASCII digits and nothing else, within the
// signed 64-bit range. Leading zeros are allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quor {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

}  // namespace quor
