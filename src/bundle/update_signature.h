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

}  // namespace quor
