// Signing the update feed and the bundle manifest, for the publisher (and the tests that play
// its part), through OpenSSL: the host only verifies (bundle/update_signature.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor {

// The signature file's text for document, signed with a PEM private key; nothing when the
// key is not an Ed25519 private key.
std::optional<std::string> signUpdateDocument(std::string_view privateKeyPem, std::string_view document);

struct UpdateKeyPair {
    std::string privateKeyPem;    // PKCS #8
    std::string publicKeyBase64;  // the raw 32 bytes, the build setting's form
};
std::optional<UpdateKeyPair> makeUpdateKeyPair();
// The build setting's form of the public half of a PEM private key.
std::optional<std::string> publicKeyOf(std::string_view privateKeyPem);

}  // namespace quor
