// Names read from files the host does not control (an index, a journal) are only trusted as
// names of entries directly inside a folder the host chose.
#pragma once

#include <string_view>

namespace quor {

// A name that can only denote an entry directly inside its folder: not empty, not "." or
// "..", no "/" or NUL, within the file system's 255-byte limit.
bool isPlainFileName(std::string_view name);

}  // namespace quor
