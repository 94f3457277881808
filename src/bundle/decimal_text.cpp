/*
 * Turns text into a signed 64-bit integer by taking off one sign, checking that only digits
 * remain, and range-checking the unsigned magnitude before the sign goes back on.
 */
#include "bundle/decimal_text.h"

#include <charconv>

namespace quor {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse the magnitude as unsigned so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t maxPositive = INT64_MAX;
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        // For "-9223372036854775808" the magnitude is maxPositive + 1, which has no positive
        // int64_t to negate, so INT64_MIN is returned directly.
        return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace quor
