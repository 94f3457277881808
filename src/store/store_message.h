// Reading arguments out of a "cvStore" message body and building its reply objects. Every
// reply carries "ok"; a failure carries exactly "ok" false and one error code.
#pragma once

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "common/utf8.h"
#include "platform/web_view.h"

namespace quor {

inline Json storeSuccess() { return Json{{"ok", true}}; }

inline Json storeFailure(const char* code) { return Json{{"ok", false}, {"error", code}}; }

// A path or file name as the page receives it: bytes that are not UTF-8 stay distinct (as
// escaped bytes) instead of all becoming U+FFFD, so two files never look like one.
inline std::string textForPage(const std::filesystem::path& path) { return escapedTextFromBytes(path.native()); }

// An argument counts only when it is present and text; anything else is as if it were absent.
inline const std::string* textArgument(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// A string the page sent that is not valid Unicode (one holding a lone UTF-16 surrogate)
// arrives as a value of its own kind (binary), never as text with a replacement character.
// For an optional text argument that is not the same as absent: the page meant some text,
// and acting as if it had sent none would write (or remove, or send) something else.
inline bool holdsInvalidText(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_binary();
}

// Integral numbers only (2 and 2.0 alike, since the page's numbers may arrive as either);
// 2.5, text, Booleans and null are not integers. Values beyond the 64-bit range saturate.
inline std::optional<long long> integerArgument(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto u = it->get<unsigned long long>();
        constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
        return u > kMax ? std::numeric_limits<long long>::max() : static_cast<long long>(u);
    }
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        double d = it->get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        if (d >= 9.2e18) return std::numeric_limits<long long>::max();
        if (d <= -9.2e18) return std::numeric_limits<long long>::min();
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

}  // namespace quor
