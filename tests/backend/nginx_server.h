// Debian's nginx as a plain static update host: a private configuration in a temp folder, TLS on
// a free loopback port with a certificate made at test time, a folder served under /files/, and
// gzip on for JSON and text as a typical host or CDN has it. The server is this test's own
// process (no daemon), stopped with the object.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quor::backend {

class NginxServer {
public:
    explicit NginxServer(const std::filesystem::path& filesRoot);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }
    std::filesystem::path certificate() const { return folder_ / "cert.pem"; }
    bool ok() const { return port_ > 0; }
    // One line per request answered: "PATH STATUS CONTENT-ENCODING", "-" for none.
    std::string requests() const;
    // What nginx wrote to its error log and standard error, for failure messages.
    std::string log() const;

private:
    bool start(const std::filesystem::path& filesRoot, int port);

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace quor::backend
