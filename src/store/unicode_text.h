// The little Unicode the file naming needs, without ICU: the two white-space
// sets, and user-perceived characters approximated closely enough to cut a title.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace quor {

// Space separators (Zs) and the tab.
bool isWhiteSpace(char32_t c);
// isWhiteSpace plus line and paragraph breaks: U+000A to U+000D, U+0085, U+2028, U+2029.
bool isWhiteSpaceOrNewline(char32_t c);

// The index just past the user-perceived character that starts at start (start < size).
// A character is a code point with what attaches to it: combining marks and the vowel signs
// of the Indic and South-East Asian scripts, variation selectors, emoji modifiers and tags,
// a zero-width joiner with the pictograph it joins, the second of a pair of regional
// indicators, Hangul vowel and final jamo, and LF after CR.
std::size_t nextCharacterEnd(std::u32string_view text, std::size_t start);

}  // namespace quor
