/*
 * Takes a flock on a newly opened descriptor and holds it for as long as the object owns that
 * descriptor; closing it gives the lock up.
 */
#include "bundle/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quor {

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& file, Kind kind, bool wait,
                                           bool existingOnly) {
    // O_CLOEXEC keeps the descriptor, and the lock with it, out of programs this process executes;
    // O_NOFOLLOW refuses a symbolic link as the file itself.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (existingOnly ? 0 : O_CREAT);
    int fd = ::open(file.c_str(), flags, 0644);
    if (fd < 0) return std::nullopt;
    const int operation = (kind == Kind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    int result;
    // A signal can interrupt a waiting flock, so EINTR alone is retried.
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return FolderLock(fd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderLock::stillAt(const std::filesystem::path& path) const {
    // lstat, so that a symbolic link at path does not count as the locked file.
    struct stat held {}, named {};
    return ::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace quor
