/*
 * Runs a Python script as a child process for the object's lifetime and reads its port from the
 * child's standard output. A failed setup step leaves port_ at 0, so check ok() before using
 * url().
 */
#include "backend/https_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "backend/harness.h"
#include "backend/test_certificate.h"

namespace quor::backend {

HttpsServer::HttpsServer(const std::filesystem::path& filesRoot) : folder_(makeTempFolder("https")) {
    const auto cert = (folder_ / "cert.pem").string(), key = (folder_ / "key.pem").string();
    if (!makeLoopbackCertificate(folder_)) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::setpgid(0, 0);
        std::string script = std::string(QUOR_SOURCE_DIR) + "/tests/backend/https_server.py";
        std::string root = filesRoot.string();
        ::execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(),
                 root.empty() ? nullptr : root.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    // Blocks until the script prints its port; if it exits first, end of file arrives only because
    // the parent closed its write end.
    FILE* in = ::fdopen(fds[0], "r");
    if (in && std::fscanf(in, "%d", &port_) != 1) port_ = 0;
    if (in) std::fclose(in);
}

HttpsServer::~HttpsServer() {
    // Without a child pid_ is -1, and kill(-1) would signal every process it may. The second kill
    // reaches a child that has not yet run setpgid.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

}  // namespace quor::backend
