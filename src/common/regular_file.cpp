#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quor {

std::unique_ptr<RegularFile> RegularFile::open(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come, and some
    // devices wait too: the file is opened without waiting, refused unless it is a regular
    // file, and only then read normally.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::unique_ptr<RegularFile>(new RegularFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

RegularFile::~RegularFile() { ::close(fd_); }

std::int64_t RegularFile::readAt(std::uint64_t offset, char* buffer, std::size_t capacity) const {
    for (;;) {
        ssize_t n = ::pread(fd_, buffer, capacity, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

}  // namespace quor
