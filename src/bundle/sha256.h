// SHA-256 of bundle files, through libgcrypt (see gcrypt_library.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

// The digest as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view bytes);

// The digest of an open file's bytes, read in blocks from its start; nothing when reading
// fails.
std::optional<std::string> sha256OfOpenFile(int fd);

// How many bytes to read an open file in: its size and one more, so that the end shows in the
// same pass, and at most 256 KiB. A bundle is mostly files of a few kilobytes, for which a
// block of the largest size would cost more to allocate and clear than reading and hashing
// the file does.
std::size_t readBlockSize(int fd);

// The same digest, fed in pieces as they arrive (a download, a file read in blocks), so a
// large file never has to be held or copied whole to be hashed.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view piece);
    // The digest of everything fed so far; the hasher starts over afterwards.
    std::string finishHex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace quor
