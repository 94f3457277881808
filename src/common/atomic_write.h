// The one way the host writes a file: a reader sees the old content or the new, never a part,
// also after a crash or power cut.
#pragma once

#include <filesystem>
#include <string_view>

namespace quor {

// Writes bytes to a temporary file in target's folder, flushes it to disk, renames it over
// target and flushes the folder. false on any failure: target untouched, except when only
// the folder's last flush failed (readers see the new content, which a power cut may undo).
bool atomicWrite(const std::filesystem::path& target, std::string_view bytes);

// Writes all of bytes at the descriptor's position, resuming after interruptions; false on
// any error.
bool writeAll(int fd, std::string_view bytes);

// Makes a file's content durable; false when the file system reports an error.
bool flushFileToDisk(const std::filesystem::path& file);
// Makes a folder's entries (names added, renamed or removed) durable.
bool flushFolderToDisk(const std::filesystem::path& folder);

// The prefix of the temporary files atomicWrite makes beside their targets: a file by this
// name that outlived its writer is a leftover of a crash.
inline constexpr std::string_view kTemporaryFilePrefix = ".cv-write-";

}  // namespace quor
