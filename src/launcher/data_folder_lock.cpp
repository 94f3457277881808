/*
 * Tests the folder's lock by briefly taking it without waiting, so the answer holds only for the
 * moment of the call.
 */
#include "launcher/data_folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quor::launcher {

bool dataFolderIsFree(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);  // the lock goes with the descriptor
    return free;
}

}  // namespace quor::launcher
