#include "common/atomic_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quor {
namespace {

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

bool flushOpened(const char* path, int flags) {
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool flushFileToDisk(const std::filesystem::path& file) { return flushOpened(file.c_str(), O_RDONLY); }

bool flushFolderToDisk(const std::filesystem::path& folder) {
    return flushOpened(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
}

WriteTail::WriteTail(WriteTail&& other) noexcept
    : displaced_(std::move(other.displaced_)),
      folderToFlush_(std::move(other.folderToFlush_)),
      pending_(std::exchange(other.pending_, false)) {}

WriteTail& WriteTail::operator=(WriteTail&& other) noexcept {
    if (this != &other) {
        finish();
        displaced_ = std::move(other.displaced_);
        folderToFlush_ = std::move(other.folderToFlush_);
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

void WriteTail::finish() {
    if (!pending_) return;
    pending_ = false;
    if (!displaced_.empty()) ::unlink(displaced_.c_str());
    if (!folderToFlush_.empty()) flushFolderToDisk(folderToFlush_);
    displaced_.clear();
    folderToFlush_.clear();
}

std::optional<StagedFile> StagedFile::stage(const std::filesystem::path& target,
                                            std::string_view bytes, Flush flush) {
    // A name the file system refuses (too long, say) must fail here, before any temporary
    // file exists: the temporary name is short, so check the target name's length up front.
    const auto name = target.filename().string();
    if (name.empty() || name.size() > 255) return std::nullopt;

    std::string temporary = (target.parent_path() / ".cv-write-XXXXXX").string();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return std::nullopt;
    ::fchmod(fd, 0644);
    bool ok = writeAll(fd, bytes) && (flush == Flush::none || ::fdatasync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    return StagedFile(target, std::move(temporary));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})) {}

StagedFile::~StagedFile() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool StagedFile::swapIn(WriteTail& tail, bool flushFolder) {
    tail.finish();
    if (temporary_.empty()) return false;
    // Swapping the names instead of renaming over the target leaves the old file alive under
    // the temporary name, so freeing it (the slow half of a plain rename) waits for the tail.
    // A target that does not exist yet, or a file system that cannot swap, takes the rename;
    // so does a folder in the target's place, which a rename refuses and a swap would hide.
    struct stat old {};
    const bool replacesFile = ::lstat(target_.c_str(), &old) == 0 && !S_ISDIR(old.st_mode);
    if (replacesFile &&
        ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        tail.displaced_ = temporary_;
    } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return false;  // the destructor removes the temporary file
    }
    temporary_.clear();
    if (flushFolder) tail.folderToFlush_ = target_.parent_path();
    tail.pending_ = true;
    return true;
}

bool atomicWrite(const std::filesystem::path& target, std::string_view bytes, WriteTail& tail) {
    auto staged = StagedFile::stage(target, bytes, StagedFile::Flush::data);
    return staged && staged->swapIn(tail, true);
}

bool atomicWrite(const std::filesystem::path& target, std::string_view bytes) {
    WriteTail tail;
    return atomicWrite(target, bytes, tail);
}

}  // namespace quor
