// Advisory locks (flock) that hosts sharing one bundles folder take on files in it. A lock
// belongs to its open file, so two updaters in one process exclude each other just as two
// processes do, and a host that dies drops its locks with its files.
#pragma once

#include <filesystem>
#include <optional>

namespace quor {

// Held by an install from its manifest to its outcome, and by a prune: while a process holds
// it, no staging folder of another process exists, and none is made.
inline constexpr const char* kInstallLockName = ".install.lock";
// Held while "bad.json" is read, changed and written back; only ever for that long.
inline constexpr const char* kBadListLockName = ".bad.lock";

class FolderLock {
public:
    enum class Kind { shared, exclusive };

    // Opens file (created when missing, unless existingOnly) and locks it. Without wait, a
    // lock held elsewhere gives nothing at once. Nothing also when the file cannot be opened.
    static std::optional<FolderLock> take(const std::filesystem::path& file, Kind kind, bool wait,
                                          bool existingOnly = false);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Whether path still names the locked file: a lock taken just as another process removed
    // the file holds nothing anyone else will ask for.
    bool stillAt(const std::filesystem::path& path) const;

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quor
