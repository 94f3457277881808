// The Unicode the file naming needs, from ICU: the two white-space sets and the boundaries of
// user-perceived characters (extended grapheme clusters).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quor {

// Space separators (Zs) and the tab.
bool isWhiteSpace(char32_t c);
// Unicode's White_Space property: isWhiteSpace plus line and paragraph breaks (U+000A to
// U+000D, U+0085, U+2028, U+2029).
bool isWhiteSpaceOrNewline(char32_t c);

// The index just past each user-perceived character of text, in order; the last is
// text.size(). An accent stays with its letter, a vowel sign with its consonant, a flag's two
// regional indicators and a family emoji's joined pictographs stay together.
std::vector<std::size_t> characterEnds(std::u32string_view text);

}  // namespace quor
