// The private key that signs what quor-publish writes. Its public half is built into the host
// (the CMake setting QUOR_UPDATE_PUBLIC_KEY), so losing or replacing the key file strands
// every installed host: the key is never overwritten.
#pragma once

#include <filesystem>
#include <string>

namespace quor::publish {

struct NewKey {
    std::string error;            // empty on success
    std::string publicKeyBase64;  // the build setting's form

    bool ok() const { return error.empty(); }
};

// Writes a new Ed25519 private key (PEM, PKCS #8) to a file that must not exist yet, readable
// by its owner only.
NewKey makeKeyFile(const std::filesystem::path& path);

}  // namespace quor::publish
