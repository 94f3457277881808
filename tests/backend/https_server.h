// A real HTTPS server on 127.0.0.1 with a certificate made at test time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quor::backend {

class HttpsServer {
public:
    // filesRoot: served under /files/ (optional).
    explicit HttpsServer(const std::filesystem::path& filesRoot = {});
    ~HttpsServer();

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }
    // The certificate to trust for this server.
    std::filesystem::path certificate() const { return folder_ / "cert.pem"; }
    bool ok() const { return port_ > 0; }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace quor::backend
