// A self-signed certificate for 127.0.0.1, made at test time for the tests' HTTPS servers.
#pragma once

#include <filesystem>

namespace quor::backend {

// Writes folder/cert.pem and folder/key.pem; false when openssl failed.
bool makeLoopbackCertificate(const std::filesystem::path& folder);

}  // namespace quor::backend
