#include "bundle/sha256.h"

#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>

namespace quor {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view piece) {
    if (!piece.empty()) EVP_DigestUpdate(context_->md, piece.data(), piece.size());
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
    std::string hex(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i)
        std::snprintf(&hex[i * 2], 3, "%02x", digest[i]);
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
    return std::min(kLargest, static_cast<std::size_t>(info.st_size) + 1);
}

std::optional<std::string> sha256OfOpenFile(int fd) {
    Sha256 hasher;
    std::string block(readBlockSize(fd), '\0');
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return hasher.finishHex();
        hasher.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        at += n;
    }
}

}  // namespace quor
