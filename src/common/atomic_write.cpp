#include "common/atomic_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quor {
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

bool flushOpened(const char* path, int flags) {
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) return false;
    // EINVAL: a file system that cannot flush this kind of file (some network and FUSE file
    // systems refuse it for folders); there is nothing more to be had there.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

}  // namespace

bool flushFileToDisk(const std::filesystem::path& file) { return flushOpened(file.c_str(), O_RDONLY); }

bool flushFolderToDisk(const std::filesystem::path& folder) {
    return flushOpened(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
}

bool atomicWrite(const std::filesystem::path& target, std::string_view bytes) {
    const auto folder = target.parent_path();
    // A name the file system refuses (too long, say) must fail here, before any temporary
    // file exists: the temporary name is short, so check the target name's length up front.
    const auto name = target.filename().string();
    if (name.empty() || name.size() > 255) return false;

    std::string pattern = (folder / kTemporaryFilePrefix).string() + "XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    // Locked while it exists: a store starting in another process leaves locked temporary
    // files alone and only clears those a crash left behind.
    ::flock(fd, LOCK_EX | LOCK_NB);
    ::fchmod(fd, 0644);

    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(pattern.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(pattern.c_str());
        return false;
    }
    // The rename itself is only durable once the folder's entry is on disk. Until then a
    // power cut may bring back the old content, so a failed flush is a failed write, even
    // though readers already see the new content.
    return flushFolderToDisk(folder);
}

}  // namespace quor
