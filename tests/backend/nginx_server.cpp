/*
 * Serves a folder over HTTPS from a private nginx on a loopback port and hands back its logs. The
 * constructor makes the certificate, then tries up to five ports, each with a newly written
 * configuration and a new process. port_ is set only once a start has succeeded, so ok() and
 * base() rest on it. Configuration, certificate and logs share one temp folder, which is removed
 * after the process has been stopped.
 */
#include "backend/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "backend/harness.h"
#include "backend/test_certificate.h"

namespace quor::backend {
namespace {

// A port nothing listens on now. Another process may take it before nginx binds it; the
// caller then tries again.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port is still 0 in the zeroed address, which asks the kernel to choose a free one;
    // getsockname then reads back its choice. If either call fails, the result stays 0, which the
    // constructor takes as a lost attempt.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Tells whether something listens on the port, by a bare TCP connect without a TLS handshake, so
// no request reaches the access log.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Every path nginx writes to is in the temp folder: the error log given with -e covers what is
// logged before this file is read. One process, in the foreground: nothing outlives the test.
// Without a "user" line nginx keeps the user that started it (root in a container), which can
// read the served folder.
std::string configuration(const fs::path& folder, const fs::path& filesRoot, int port) {
    const std::string f = folder.string();
    // With master_process off the started process is itself the one that listens, so pid_ is
    // enough to watch and stop it. The alias swaps the prefix, and both sides end in a slash: with
    // filesRoot /tmp/u, /files/a.json is read from /tmp/u/a.json. A minimum length of 0 lets even
    // tiny test files be compressed; a client that accepts gzip then leaves the line
    // "/files/a.json 200 gzip".
    return "daemon off;\n"
           "master_process off;\n"
           "pid " + f + "/nginx.pid;\n"
           "error_log " + f + "/error.log info;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  include /etc/nginx/mime.types;\n"
           "  default_type application/octet-stream;\n"
           "  log_format served '$request_uri $status $sent_http_content_encoding';\n"
           "  access_log " + f + "/access.log served;\n"
           "  client_body_temp_path " + f + "/body;\n"
           "  proxy_temp_path " + f + "/proxy;\n"
           "  fastcgi_temp_path " + f + "/fastcgi;\n"
           "  uwsgi_temp_path " + f + "/uwsgi;\n"
           "  scgi_temp_path " + f + "/scgi;\n"
           "  sendfile on;\n"
           "  gzip on;\n"
           "  gzip_min_length 0;\n"
           "  gzip_types application/json text/css application/javascript text/javascript\n"
           "             text/plain image/svg+xml;\n"
           "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
           "    server_name 127.0.0.1;\n"
           "    ssl_certificate " + f + "/cert.pem;\n"
           "    ssl_certificate_key " + f + "/key.pem;\n"
           "    location /files/ { alias " + filesRoot.string() + "/; }\n"
           "  }\n"
           "}\n";
}

}  // namespace

NginxServer::NginxServer(const fs::path& filesRoot) : folder_(makeTempFolder("nginx")) {
    // Without a certificate nginx is not started at all, and ok() stays false.
    if (!makeLoopbackCertificate(folder_)) return;
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt)
        if (const int port = freeLoopbackPort(); port > 0 && start(filesRoot, port)) port_ = port;
}

bool NginxServer::start(const fs::path& filesRoot, int port) {
    writeFile(folder_ / "nginx.conf", configuration(folder_, filesRoot, port));
    pid_ = startLogged({"nginx", "-p", folder_.string(), "-c", (folder_ / "nginx.conf").string(), "-e",
                        (folder_ / "error.log").string()},
                       folder_ / "output.log");
    if (pid_ <= 0) return false;
    bool exited = false;
    const bool up = waitFor(
        [&] {
            // With WNOHANG, waitpid gives 0 while nginx runs and its pid once it has ended, which
            // also reaps it. An nginx that quits, for instance because its port was taken, thus
            // ends the wait at once instead of after 20 seconds.
            exited = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            return exited || accepts(port);
        },
        std::chrono::seconds(20));
    // The wait also succeeds when nginx has exited, so up alone does not mean that it serves.
    if (up && !exited) return true;
    // Only a process that is still running is stopped: one that has exited was reaped above, and
    // its pid may belong to another process by now.
    if (!exited) stopProcess(pid_);
    pid_ = -1;
    return false;
}

// nginx writes the line after it has sent the response, so it may appear a moment after the client
// has its answer.
std::string NginxServer::requests() const { return readFile(folder_ / "access.log").value_or(""); }

std::string NginxServer::log() const {
    return readFile(folder_ / "output.log").value_or("") + readFile(folder_ / "error.log").value_or("");
}

NginxServer::~NginxServer() {
    // nginx writes its logs and temp files into the folder, so it must be gone before the folder
    // is.
    stopProcess(pid_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

}  // namespace quor::backend
