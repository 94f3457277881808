#include "common/file_type.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace quor {
namespace {

// Type and size of what dir and path name (as fstatat takes them), times left unread.
std::optional<FileTypeAndSize> ask(int dir, const char* path, int flags) {
    struct statx about {};
    if (::statx(dir, path, flags, STATX_TYPE | STATX_SIZE, &about) == 0)
        return FileTypeAndSize{static_cast<mode_t>(about.stx_mode & S_IFMT), about.stx_size};
    if (errno != ENOSYS) return std::nullopt;
    // A kernel older than statx has no fine-grained timestamps either.
    struct stat st {};
    if (::fstatat(dir, path, &st, flags) != 0) return std::nullopt;
    return FileTypeAndSize{static_cast<mode_t>(st.st_mode & S_IFMT), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::optional<mode_t> fileTypeAt(const std::filesystem::path& path, bool followLinks) {
    const auto about = ask(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    if (!about) return std::nullopt;
    return about->type;
}

std::optional<FileTypeAndSize> typeAndSizeOf(int fd) { return ask(fd, "", AT_EMPTY_PATH); }

}  // namespace quor
