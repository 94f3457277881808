// Whole-file reads that never throw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quor {

class RegularFile;

// The whole content of a regular file (symbolic links followed); nothing for a folder, a
// missing or unreadable file, or anything else that is not a regular file (a FIFO, a device,
// a socket), which is refused without waiting on it.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);
// The same for a file already open.
std::optional<std::string> readWholeFile(const RegularFile& file);

}  // namespace quor
