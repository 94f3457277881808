#include "store/file_base.h"

#include <algorithm>

#include "common/utf8.h"
#include "store/unicode_text.h"

namespace quor {
namespace {

// The ten characters that are replaced, and NUL: a NUL would end the name early in every
// system call, so a title could otherwise name a different file than the one it shows.
bool isReplaced(char32_t c) {
    switch (c) {
        case U'/': case U':': case U'\\': case U'?': case U'%':
        case U'*': case U'|': case U'"': case U'<': case U'>': case U'\0':
            return true;
        default:
            return false;
    }
}

template <typename Predicate>
void trim(std::u32string& text, Predicate strip) {
    std::size_t first = 0, last = text.size();
    while (first < last && strip(text[first])) ++first;
    while (last > first && strip(text[last - 1])) --last;
    text = text.substr(first, last - first);
}

std::string leadingCodePointsWithin(std::u32string_view text, std::size_t budget) {
    std::string out;
    for (char32_t c : text) {
        std::string bytes = encodeUtf8(std::u32string_view(&c, 1));
        if (out.size() + bytes.size() > budget) break;
        out += bytes;
    }
    return out;
}

}  // namespace

std::string fileBaseFromTitle(std::string_view title) {
    std::u32string text = decodeUtf8(title);
    trim(text, isWhiteSpaceOrNewline);
    for (char32_t& c : text)
        if (isReplaced(c)) c = U'-';
    text.erase(0, std::min(text.find_first_not_of(U'.'), text.size()));
    trim(text, isWhiteSpace);
    if (text.empty()) return "Untitled";

    // Whole characters only, so the cut never splits an accent from its letter or a flag in
    // two; nothing is trimmed after the cut.
    std::string base;
    std::size_t start = 0, kept = 0;
    for (const std::size_t end : characterEnds(text)) {
        if (kept++ == kFileBaseCharacters) break;
        const std::u32string_view character = std::u32string_view(text).substr(start, end - start);
        const std::string bytes = encodeUtf8(character);
        if (base.size() + bytes.size() > kFileBaseBytes) {
            // One character longer than the whole budget (a letter under hundreds of marks):
            // its leading code points still give a name.
            if (base.empty()) base = leadingCodePointsWithin(character, kFileBaseBytes);
            break;
        }
        base += bytes;
        start = end;
    }
    return base;
}

}  // namespace quor
