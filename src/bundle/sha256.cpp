/*
 * Wraps a libgcrypt digest handle that takes bytes in pieces; the one-call and open-file functions
 * both feed such a hasher and finish it. The library is initialised before each handle is opened.
 */
#include "bundle/sha256.h"

#include <gcrypt.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>

#include "bundle/gcrypt_library.h"

namespace quor {

struct Sha256::Context {
    gcry_md_hd_t md = nullptr;
    Context() {
        ensureGcrypt();
        gcry_md_open(&md, GCRY_MD_SHA256, 0);
    }
    ~Context() { gcry_md_close(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view piece) {
    if (!piece.empty()) gcry_md_write(context_->md, piece.data(), piece.size());
}

std::string Sha256::finishHex() {
    constexpr unsigned int kLength = 32;
    const unsigned char* digest = gcry_md_read(context_->md, GCRY_MD_SHA256);
    std::string hex(kLength * 2, '0');
    // Each call writes two digits and a NUL, which the next pair overwrites; the last NUL lands on
    // the string's own terminator.
    for (unsigned int i = 0; i < kLength; ++i)
        std::snprintf(&hex[i * 2], 3, "%02x", digest[i]);
    // Only after the digits are copied, since digest points into the handle's own memory.
    gcry_md_reset(context_->md);
    return hex;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finishHex();
}

std::size_t readBlockSize(int fd) {
    // Large enough that the per-call costs vanish against hashing, small enough for the cache.
    constexpr std::size_t kLargest = 256 * 1024;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return kLargest;
    // The extra byte also keeps the block from being empty: a zero-length read returns 0, which
    // looks like the end of the file.
    return std::min(kLargest, static_cast<std::size_t>(info.st_size) + 1);
}

std::optional<std::string> sha256OfOpenFile(int fd) {
    Sha256 hasher;
    std::string block(readBlockSize(fd), '\0');
    for (off_t at = 0;;) {
        // pread leaves the descriptor's own position alone, so the caller can read the same file
        // again afterwards.
        ssize_t n = ::pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return hasher.finishHex();
        hasher.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        at += n;
    }
}

}  // namespace quor
