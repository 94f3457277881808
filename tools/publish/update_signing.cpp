/*
 * Makes Ed25519 keys, signs text with them and derives public keys, all in memory through OpenSSL.
 * Signing and deriving both start from PEM text, which readPrivateKey parses afresh on each call,
 * so no key is kept between calls. Any failure comes back as an empty optional without a reason,
 * and the caller words the message.
 */
#include "publish/update_signing.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "common/base64.h"

namespace quor {
namespace {

// Ed25519 fixes both sizes, so the buffers below can be plain arrays.
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using ContextPtr = std::unique_ptr<EVP_MD_CTX, ContextFree>;

KeyPtr readPrivateKey(std::string_view pem) {
    // The BIO reads pem in place without copying it, and the explicit size means pem needs no
    // terminating zero.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    // The PEM reader also accepts other kinds of key, such as RSA; those are dropped here, so
    // callers test for null alone.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

std::optional<std::string> rawPublicKey(EVP_PKEY* key) {
    unsigned char raw[kPublicKeyBytes];
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != kPublicKeyBytes)
        return std::nullopt;
    return base64Encode(std::string_view(reinterpret_cast<const char*>(raw), length));
}

}  // namespace

std::optional<std::string> signUpdateDocument(std::string_view privateKeyPem, std::string_view document) {
    KeyPtr key = readPrivateKey(privateKeyPem);
    ContextPtr ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return std::nullopt;
    // The digest argument is null because Ed25519 does its own hashing; for the same reason the
    // document is signed in one call, not fed in pieces.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
    unsigned char signature[kSignatureBytes];
    size_t length = sizeof signature;
    if (EVP_DigestSign(ctx.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(document.data()), document.size()) != 1)
        return std::nullopt;
    return base64Encode(std::string_view(reinterpret_cast<const char*>(signature), length)) + "\n";
}

std::optional<UpdateKeyPair> makeUpdateKeyPair() {
    // Must start null: keygen then allocates the key, which KeyPtr takes over below.
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        return std::nullopt;
    KeyPtr key(made);
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return std::nullopt;
    UpdateKeyPair pair;
    // The null cipher and passphrase leave the PEM unencrypted.
    if (PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        // data points into the BIO's own memory, so the text is copied out before BIO_free.
        long size = BIO_get_mem_data(bio, &data);
        pair.privateKeyPem.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(bio);
    auto publicKey = rawPublicKey(key.get());
    // A failed PEM write shows up here as an empty string, after the BIO has been freed.
    if (pair.privateKeyPem.empty() || !publicKey) return std::nullopt;
    pair.publicKeyBase64 = *publicKey;
    return pair;
}

std::optional<std::string> publicKeyOf(std::string_view privateKeyPem) {
    KeyPtr key = readPrivateKey(privateKeyPem);
    if (!key) return std::nullopt;
    return rawPublicKey(key.get());
}

}  // namespace quor
