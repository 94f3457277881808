/*
 * Checks a detached Ed25519 signature with libgcrypt. Key and signature are decoded and measured
 * first, then packed with the document into the S-expressions that the library verifies; a failure
 * at any step gives the same false.
 */
#include "bundle/update_signature.h"

#include <gcrypt.h>

#include <climits>
#include <memory>

#include "bundle/gcrypt_library.h"
#include "common/base64.h"

namespace quor {
namespace {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct ExpressionFree {
    void operator()(gcry_sexp_t expression) const { gcry_sexp_release(expression); }
};
using Expression = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, ExpressionFree>;

// Trims the ends only; white space inside the text stays for the decoder to judge. Text of nothing
// but white space becomes empty.
std::string_view trimmed(std::string_view text) {
    const char* space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

bool verifyUpdateSignature(std::string_view publicKeyBase64, std::string_view document,
                           std::string_view signatureText) {
    auto publicKey = base64DecodeStrict(trimmed(publicKeyBase64));
    auto signature = base64DecodeStrict(trimmed(signatureText));
    if (!publicKey || publicKey->size() != kPublicKeyBytes) return false;
    if (!signature || signature->size() != kSignatureBytes) return false;
    // The %b format takes its length as an int, so a longer document could not be passed whole.
    if (document.size() > static_cast<std::size_t>(INT_MAX)) return false;
    ensureGcrypt();
    // Pure Ed25519 (RFC 8032): the message itself is signed, hashed inside with SHA-512.
    gcry_sexp_t key = nullptr, value = nullptr, data = nullptr;
    gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                    static_cast<int>(kPublicKeyBytes), publicKey->data());
    // Ownership is taken before the result is checked: unique_ptr does not call its deleter for
    // null.
    Expression keyOwner(key);
    // The signature is two halves in a row: bytes 0 to 31 are r, bytes 32 to 63 are s.
    gcry_sexp_build(&value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", static_cast<int>(kSignatureBytes / 2),
                    signature->data(), static_cast<int>(kSignatureBytes / 2), signature->data() + kSignatureBytes / 2);
    Expression valueOwner(value);
    gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                    static_cast<int>(document.size()), document.data());
    Expression dataOwner(data);
    // An expression that could not be built is still null and fails here, before the library sees
    // it.
    return key && value && data && gcry_pk_verify(value, data, key) == 0;
}

}  // namespace quor
