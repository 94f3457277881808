#include "common/file_type.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace quor {

std::optional<mode_t> fileTypeAt(const std::filesystem::path& path, bool followLinks) {
    struct statx about {};
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_TYPE, &about) == 0) return about.stx_mode & S_IFMT;
    if (errno != ENOSYS) return std::nullopt;
    // A kernel older than statx has no fine-grained timestamps either.
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return st.st_mode & S_IFMT;
}

std::optional<FileTypeAndSize> typeAndSizeOf(int fd) {
    struct statx about {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &about) == 0)
        return FileTypeAndSize{static_cast<mode_t>(about.stx_mode & S_IFMT), about.stx_size};
    if (errno != ENOSYS) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileTypeAndSize{static_cast<mode_t>(st.st_mode & S_IFMT), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace quor
