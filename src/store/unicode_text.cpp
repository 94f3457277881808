#include "store/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace quor {
namespace {

// What UnicodeString::fromUTF32 makes of c: a supplementary code point takes a surrogate
// pair, anything else (a lone surrogate or a value past U+10FFFF becomes U+FFFD) one unit.
int utf16Length(char32_t c) { return c >= 0x10000 && c <= 0x10FFFF ? 2 : 1; }

// A character break iterator is costly to build (rules, dictionaries), so each thread keeps
// one and gives it new text.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

}  // namespace

bool isWhiteSpace(char32_t c) {
    return c == U'\t' || (c <= 0x10FFFF && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR);
}

bool isWhiteSpaceOrNewline(char32_t c) {
    return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::vector<std::size_t> characterEnds(std::u32string_view text) {
    std::vector<std::size_t> ends;
    if (text.empty()) return ends;
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) {
        // Without ICU's data every code point stands alone; a name is still made.
        for (std::size_t i = 1; i <= text.size(); ++i) ends.push_back(i);
        return ends;
    }
    const icu::UnicodeString units =
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    breaks->setText(units);
    // Walk the code points alongside the UTF-16 units to turn each boundary back into a
    // code point index.
    std::size_t codePoint = 0;
    int32_t unit = 0;
    for (int32_t boundary = breaks->next(); boundary != icu::BreakIterator::DONE; boundary = breaks->next()) {
        while (unit < boundary && codePoint < text.size()) unit += utf16Length(text[codePoint++]);
        ends.push_back(codePoint);
    }
    if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
    return ends;
}

}  // namespace quor
