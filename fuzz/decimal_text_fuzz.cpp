// The build-number rule: a parse agrees with re-printing the number.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bundle/decimal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = quor::parseDecimalInteger(text);
    if (!value) return 0;
    // Accepted text is a sign, digits and nothing else, and means the number it prints.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    std::string printed = std::to_string(*value);
    if (printed[0] == '-') printed.erase(0, 1);
    if (digits != printed || (negative && *value > 0) || (!negative && *value < 0)) std::abort();
    return 0;
}
