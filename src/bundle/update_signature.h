// Detached Ed25519 signatures of the update feed and the bundle manifest. A document at PATH
// is signed by the text file PATH + ".sig": the base64 of the 64-byte signature of the
// document's exact bytes, optionally followed by white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor {

inline constexpr std::string_view kSignatureSuffix = ".sig";

// True only when publicKeyBase64 is a 32-byte Ed25519 public key and signatureText a valid
// signature of document by its private key.
bool verifyUpdateSignature(std::string_view publicKeyBase64, std::string_view document,
                           std::string_view signatureText);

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
