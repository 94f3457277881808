/*
 * Fetches an open file from another process over a Unix stream socket. requestMediaFile() checks
 * its arguments, connects, has sendAll() write the address as one line and receiveDescriptor()
 * take the answer; the connection lives for that one exchange. A failure on the way ends as -1,
 * and a descriptor that is returned belongs to the caller, who has to close it.
 */
#include "media_file_request.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "media_socket.h"

namespace quor::media_socket {
namespace {

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that
        // has hung up into an error here instead of a SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The descriptor that came with the answer's one byte, or -1.
int receiveDescriptor(int fd) {
    char byte;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n != 1 || (message.msg_flags & MSG_CTRUNC)) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
            int received;
            std::memcpy(&received, CMSG_DATA(c), sizeof received);
            return received;
        }
    }
    return -1;
}

}  // namespace

int requestMediaFile(const char* socketPath, std::string_view address) {
    // A line feed ends the request, so one inside the address would cut it short.
    if (!socketPath || address.empty() || address.size() > kMaxAddressBytes ||
        address.find('\n') != std::string_view::npos)
        return -1;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // An equal length is refused too, as strcpy() also writes the ending zero byte.
    if (std::strlen(socketPath) >= sizeof to.sun_path) return -1;
    std::strcpy(to.sun_path, socketPath);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A UI process that hangs must not hang the player with it.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int file = -1;
    const std::string request = std::string(address) + "\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && sendAll(fd, request.data(), request.size()))
        file = receiveDescriptor(fd);
    ::close(fd);
    return file;
}

}  // namespace quor::media_socket
