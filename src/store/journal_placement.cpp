#include "store/journal_placement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quor {

namespace fs = std::filesystem;

bool makeFileAwayFromItsNeighbours(const fs::path& path) {
    std::string outer = (path.parent_path() / kPlacementFolderPrefix).string() + "XXXXXX";
    if (!::mkdtemp(outer.data())) return false;
    // ext4 spreads the folders made in a top directory over its block groups, as it does those
    // of the root; elsewhere a new folder stays in its parent's group. A file system without
    // the flag makes the file beside its neighbours, as a plain create would.
    const int folder = ::open(outer.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (folder >= 0 && ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_TOPDIR_FL;
        ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
    }
    if (folder >= 0) ::close(folder);
    const fs::path inner = fs::path(outer) / "group";
    const fs::path made = inner / "file";
    bool ok = ::mkdir(inner.c_str(), 0700) == 0;
    if (ok) {
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ok = fd >= 0;
        if (fd >= 0) ::close(fd);
    }
    // Never over a file that is there: it may be a journal another start has just made.
    ok = ok && ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    std::error_code ec;
    fs::remove_all(outer, ec);
    return ok;
}

}  // namespace quor
