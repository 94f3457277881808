/*
 * Reads build numbers from JSON: wholeJsonNumber accepts exact integers only, and jsonBuildNumber
 * adds decimal strings and turns failures into 0.
 */
#include "bundle/build_number.h"

#include <cmath>

#include "bundle/decimal_text.h"

namespace quor {

std::optional<std::int64_t> wholeJsonNumber(const nlohmann::json& v) {
    // The library's is_number_integer is also true for unsigned values, which need the range check
    // below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The bounds lie just inside the signed 64-bit limits, about 9.223e18, so the cast cannot
        // overflow.
        if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::int64_t jsonBuildNumber(const nlohmann::json* value) {
    if (!value) return 0;
    if (value->is_number()) return wholeJsonNumber(*value).value_or(0);
    if (value->is_string()) return parseDecimalInteger(value->get_ref<const std::string&>()).value_or(0);
    return 0;
}

}  // namespace quor
