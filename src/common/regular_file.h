// A regular file held open for reading piece by piece, without reading it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace quor {

class RegularFile {
public:
    // The file at path (symbolic links followed) when it is a regular file that can be read;
    // nothing for a folder, a missing or unreadable file, a FIFO, a device or a socket, which
    // are refused without waiting on them.
    static std::unique_ptr<RegularFile> open(const std::filesystem::path& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // The size when the file was opened.
    std::uint64_t size() const { return size_; }
    // Reads up to capacity bytes from offset: how many were read, 0 at the end of the file,
    // -1 on a read error. Safe to call from several threads at once.
    std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t capacity) const;
    // The open descriptor, still owned by this object: for handing a copy to another process.
    int descriptor() const { return fd_; }

private:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

}  // namespace quor
