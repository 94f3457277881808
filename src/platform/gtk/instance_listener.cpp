#include "platform/gtk/instance_listener.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "launcher/instance_socket.h"

namespace quor::gtk {

std::unique_ptr<InstanceListener> InstanceListener::listen(int folderFd, Handler handler) {
    const std::string path = instance::socketPathIn(folderFd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // What is there was left by a host that was killed: nobody listens on it any more.
    ::unlinkat(folderFd, instance::kSocketName, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Made with the process's umask; connecting needs write access to it, so only the user may.
    // A peer that got in before this is still refused by its credentials.
    ::fchmodat(folderFd, instance::kSocketName, 0600, 0);
    return std::unique_ptr<InstanceListener>(new InstanceListener(folderFd, fd, std::move(handler)));
}

InstanceListener::InstanceListener(int folderFd, int socket, Handler handler)
    : folderFd_(folderFd), socket_(socket), handler_(std::move(handler)) {
    source_ = g_unix_fd_add(socket_, G_IO_IN, [](int, GIOCondition, gpointer self) -> gboolean {
        static_cast<InstanceListener*>(self)->accept();
        return G_SOURCE_CONTINUE;
    }, this);
}

InstanceListener::~InstanceListener() {
    ::unlinkat(folderFd_, instance::kSocketName, 0);
    g_source_remove(source_);
    ::close(socket_);
    for (auto& [fd, connection] : connections_) {
        g_source_remove(connection.source);
        ::close(fd);
    }
}

void InstanceListener::accept() {
    for (;;) {
        const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Another user's process may reach the socket in a folder they can enter: refused.
        if (!instance::peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        Connection& connection = connections_[fd];
        connection.fd = fd;
        connection.source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          [](int fd, GIOCondition, gpointer data) -> gboolean {
                                              auto* self = static_cast<InstanceListener*>(data);
                                              auto it = self->connections_.find(fd);
                                              if (it == self->connections_.end()) return G_SOURCE_REMOVE;
                                              if (self->read(it->second)) return G_SOURCE_CONTINUE;
                                              self->connections_.erase(it);
                                              ::close(fd);
                                              return G_SOURCE_REMOVE;
                                          },
                                          this);
    }
}

bool InstanceListener::read(Connection& connection) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            connection.received.append(buffer, static_cast<size_t>(got));
            if (connection.received.size() > sizeof(guint32) + instance::kMaxRequestBytes) return false;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;  // closed, or failed, before a whole request came
    }
    guint32 size = 0;
    if (connection.received.size() < sizeof size) return true;
    std::memcpy(&size, connection.received.data(), sizeof size);
    if (size > instance::kMaxRequestBytes) return false;
    if (connection.received.size() < sizeof size + size) return true;

    GBytes* bytes = g_bytes_new(connection.received.data() + sizeof size, size);
    // Untrusted: whatever the bytes are, a value of the request's type comes out.
    GVariant* request =
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(instance::kRequestType), bytes, FALSE));
    g_bytes_unref(bytes);
    handler_(request);
    g_variant_unref(request);
    // One byte into an empty socket buffer: never blocks.
    const char handled = instance::kHandled;
    ::send(connection.fd, &handled, 1, MSG_NOSIGNAL);
    return false;
}

}  // namespace quor::gtk
