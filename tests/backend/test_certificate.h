// A self-signed certificate for 127.0.0.1, made at test time for the tests' HTTPS servers.
#pragma once

#include <filesystem>

namespace quor::backend {

// A host the build's fetch proxy allows, which the certificate also names: with the host's
// look-ups of it sent to this machine (QUOR_LOOPBACK_NAMES), a test's server stands in for it.
inline constexpr const char* kLoopbackAllowedHost = "www.googleapis.com";

// Writes folder/cert.pem and folder/key.pem; false when openssl failed.
bool makeLoopbackCertificate(const std::filesystem::path& folder);

}  // namespace quor::backend
