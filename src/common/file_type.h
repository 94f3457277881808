// What is at a path, asked without reading its times. Since Linux 6.13, a file whose times
// were read gets a fine-grained timestamp at its next change, and that moves forward the clock
// every later change on the machine reads. A file then written, the store's journal say, finds
// its own times changed at nearly every write; without a file-system journal, ext4 writes the
// file's inode to disk on each flush of its data.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quor {

// The type bits (those of S_IFMT) of what is at path, or nothing when nothing is there or it
// cannot be asked. followLinks false asks about a symbolic link itself.
std::optional<mode_t> fileTypeAt(const std::filesystem::path& path, bool followLinks = true);

struct FileTypeAndSize {
    mode_t type;  // the bits of S_IFMT
    std::uint64_t size;
};
// The same of an open file, with its size; nothing when it cannot be asked.
std::optional<FileTypeAndSize> typeAndSizeOf(int fd);

}  // namespace quor
