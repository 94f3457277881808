#include "bundle/staged_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/atomic_write.h"

namespace quor {
namespace fs = std::filesystem;

StagedFile::StagedFile(int fd, fs::path temporary, fs::path destination)
    : fd_(fd), temporary_(std::move(temporary)), destination_(std::move(destination)) {}

std::unique_ptr<StagedFile> StagedFile::create(const fs::path& destination) {
    const auto folder = destination.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string pattern = (folder / kTemporaryFilePrefix).string() + "XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    ::fchmod(fd, 0644);
    return std::unique_ptr<StagedFile>(new StagedFile(fd, pattern, destination));
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_.c_str());
}

bool StagedFile::write(std::string_view piece) {
    if (failed_ || fd_ < 0) return false;
    hasher_.update(piece);
    if (!writeAll(fd_, piece)) failed_ = true;
    return !failed_;
}

bool StagedFile::cloneFrom(int source) {
    if (failed_ || fd_ < 0 || ::ioctl(fd_, FICLONE, source) != 0) return false;
    // The digest is of what the clone holds, not of what the source held when it was hashed.
    std::string block(readBlockSize(fd_), '\0');
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd_, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed_ = true;
            return true;  // cloned, but unreadable: commit refuses it
        }
        if (n == 0) return true;
        hasher_.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        at += n;
    }
}

std::string StagedFile::digest() { return hasher_.finishHex(); }

bool StagedFile::commit() {
    if (fd_ < 0 || failed_) return false;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed || ::rename(temporary_.c_str(), destination_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

namespace {

// A second name for the very file that was hashed (through its descriptor, not its path,
// which could name another file by now). Bundles are never written once installed, so two
// builds can share a file, and an unchanged file costs no copy and nothing to flush.
bool linkOpenFile(int fd, const fs::path& destination) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // A manifest may list a path twice; the later entry wins, as with a download.
    if (errno != EEXIST || ::unlink(destination.c_str()) != 0) return false;
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Clones, or else copies in blocks; the digest is of the bytes placed, so a file changed
// since it was hashed cannot slip in.
bool copyOpenFile(int fd, const fs::path& destination, const std::string& sha256) {
    auto staged = StagedFile::create(destination);
    if (!staged) return false;
    if (staged->cloneFrom(fd)) return staged->digest() == sha256 && staged->commit();
    std::string block(readBlockSize(fd), '\0');
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!staged->write(std::string_view(block.data(), static_cast<std::size_t>(n)))) return false;
        at += n;
    }
    return staged->digest() == sha256 && staged->commit();
}

}  // namespace

bool stageLocalCopy(const fs::path& source, const fs::path& destination, const std::string& sha256,
                    LocalReuse reuse, const std::function<bool(std::uint64_t size)>& mayCopy) {
    // Not waiting on a FIFO or a device put where a bundle file should be; only a regular
    // file is used.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && sha256OfOpenFile(fd) == sha256;
    if (ok) {
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        // A link fails across file systems, or for a file of another owner (protected hard
        // links): then the bytes are copied.
        ok = (reuse == LocalReuse::linkOrCopy && linkOpenFile(fd, destination)) ||
             (mayCopy(static_cast<std::uint64_t>(info.st_size)) && copyOpenFile(fd, destination, sha256));
    }
    ::close(fd);
    return ok;
}

bool flushFileSystemOf(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace quor
