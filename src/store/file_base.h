// The file name base a project title gives: the same base names the project file
// ("base.vell", "base (2).vell") and its backups ("base - 2024-03-05 14h07.vell").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quor {

// At most this many user-perceived characters of the title are kept.
inline constexpr std::size_t kFileBaseCharacters = 80;
// Linux file systems limit a name to 255 bytes, not characters; 80 characters of a
// non-Latin script can exceed that. The base keeps room for the longest ending the host
// appends, " - yyyy-MM-dd HHhmm.vell" (24 bytes).
inline constexpr std::size_t kFileBaseBytes = 255 - 24;

// Trims, replaces the characters file systems and file managers trip over, drops leading
// dots, falls back to "Untitled" and cuts to 80 characters.
std::string fileBaseFromTitle(std::string_view title);

}  // namespace quor
