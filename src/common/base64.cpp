/*
 * Converts between bytes and base64 text through one alphabet string: the encoder indexes it
 * directly, and the decoder uses a reverse table built from it at compile time, so the two cannot
 * disagree. Both directions collect bits in a 32-bit group, three bytes against four characters,
 * and handle a short final group apart from the main loop.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace quor {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's six bits, or -1 for one outside the alphabet.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> values{};
    // "=" keeps its -1 too, which is how the decoder refuses padding in the middle of the text.
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Where char is signed, a byte from 0x80 up would sign-extend without the step through
        // unsigned char and overwrite its neighbours' bits.
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
    }
    // One or two bytes remain. The missing ones count as zero bits and their characters become
    // "=": "Ma" gives "TWE=", "M" gives "TQ==".
    if (const std::size_t left = bytes.size() - i) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(left == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Counts two at most, so a third "=" stays within the loop's range and is refused there.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    const std::size_t end = text.size() - padding;
    for (std::size_t i = 0; i < end; ++i) {
        const int value = kValues[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
        }
    }
    // The last group: two or three characters before the padding, whose bits past the last
    // whole byte are dropped, as every decoder drops them.
    if (padding == 2) {
        // Two characters hold 12 bits, of which the top 8 are the byte: "TQ==" gives 19 << 6 | 16
        // = 1232, and 1232 >> 4 = 77, "M".
        out.push_back(static_cast<char>(group >> 4));
    } else if (padding == 1) {
        // Three characters hold 18 bits, the top 16 being two bytes; the cast to char keeps the
        // low 8 of each shifted value.
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return out;
}

}  // namespace quor
