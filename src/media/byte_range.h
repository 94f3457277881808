// The byte range a media request asks for, chosen from its Range header and the file's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quor {

struct RangeChoice {
    // whole: 200 with the whole file; part: 206 with [first, last]; unsatisfiable: 416.
    enum class Kind { whole, part, unsatisfiable };
    Kind kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    bool operator==(const RangeChoice&) const = default;
};

// One "bytes=" range (first-last, first-, or -suffix). A header that is missing, malformed,
// of another unit or names several ranges is ignored, as HTTP allows, and the whole file is
// sent; a range that starts at or past the end cannot be satisfied.
RangeChoice chooseRange(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace quor
