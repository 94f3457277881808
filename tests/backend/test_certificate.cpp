/*
 * Runs openssl to make a key and a certificate valid for one day, and judges success by its exit
 * code.
 */
#include "backend/test_certificate.h"

#include "backend/harness.h"

#include <string>

namespace quor::backend {

bool makeLoopbackCertificate(const std::filesystem::path& folder) {
    int code = -1;
    // -nodes leaves the key unencrypted, so it loads without a passphrase.
    capture({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (folder / "key.pem").string(),
             "-out", (folder / "cert.pem").string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:" + std::string(kLoopbackAllowedHost)},
            {}, &code);
    return code == 0;
}

}  // namespace quor::backend
