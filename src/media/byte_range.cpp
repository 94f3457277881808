/*
 * Decides from a Range header and a file size whether to serve the whole file or one part, or to
 * report the range as unsatisfiable. A header that is absent, malformed or lists several ranges
 * falls back to the whole file; unsatisfiable is kept for well-formed ranges that select no byte.
 */
#include "media/byte_range.h"

#include <limits>

namespace quor {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only; a number too large for 64 bits saturates, which every caller treats as "past
// any file".
std::optional<std::uint64_t> number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Compared before multiplying, so the product cannot wrap; once at kMax, further digits
        // leave it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

}  // namespace

RangeChoice chooseRange(std::optional<std::string_view> header, std::uint64_t size) {
    const RangeChoice whole{};
    if (!header) return whole;
    std::string_view spec = trimmed(*header);
    constexpr std::string_view kUnit = "bytes=";
    if (spec.size() < kUnit.size()) return whole;
    // Setting bit 0x20 lowers ASCII capitals, so "Bytes=" matches too.
    for (size_t i = 0; i < kUnit.size(); ++i)
        if ((spec[i] | 0x20) != kUnit[i] && spec[i] != kUnit[i]) return whole;
    spec = trimmed(spec.substr(kUnit.size()));
    if (spec.find(',') != std::string_view::npos) return whole;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view firstText = trimmed(spec.substr(0, dash));
    const std::string_view lastText = trimmed(spec.substr(dash + 1));

    if (firstText.empty()) {  // the last n bytes
        auto suffix = number(lastText);
        if (!suffix) return whole;
        if (*suffix == 0 || size == 0) return {RangeChoice::Kind::unsatisfiable};
        // With size 500, "-200" gives 300 to 499, and "-900" is cut to the whole 0 to 499.
        const std::uint64_t length = *suffix < size ? *suffix : size;
        return {RangeChoice::Kind::part, size - length, size - 1};
    }
    auto first = number(firstText);
    if (!first) return whole;
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!lastText.empty()) {
        auto given = number(lastText);
        if (!given || *given < *first) return whole;
        last = *given;
    }
    if (*first >= size) return {RangeChoice::Kind::unsatisfiable};
    // The end is inclusive: with size 500, "100-" and "100-999" both give 100 to 499. An empty
    // file has already returned above, so size - 1 cannot wrap.
    return {RangeChoice::Kind::part, *first, last < size ? last : size - 1};
}

}  // namespace quor
