#include "launcher/instance_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace quor::instance {

std::string dataFolder() {
    gchar* folder = g_build_filename(g_get_user_data_dir(), "Corvane", nullptr);
    std::string out(folder);
    g_free(folder);
    return out;
}

int openDataFolder(bool create) {
    const std::string folder = dataFolder();
    // Made private when this is the first to make it: only the user enters the folder that
    // holds the socket (the host checks each peer's user as well).
    if (create) g_mkdir_with_parents(folder.c_str(), 0700);
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string socketPathIn(int folderFd) {
    return "/proc/self/fd/" + std::to_string(folderFd) + "/" + kSocketName;
}

bool peerIsThisUser(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == ::geteuid();
}

GVariant* platformData() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    gchar* cwd = g_get_current_dir();
    g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring(cwd));
    g_free(cwd);
    if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && *token)
        g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(token));
    if (const char* id = g_getenv("DESKTOP_STARTUP_ID"); id && *id)
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(id));
    return g_variant_builder_end(&builder);
}

GVariant* makeRequest(const char* const* files, int count) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    for (int i = 0; i < count; ++i) {
        // Resolved here, against this launch's folder, as GApplication does.
        GFile* resolved = g_file_new_for_commandline_arg(files[i]);
        gchar* uri = g_file_get_uri(resolved);
        g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
        g_object_unref(resolved);
    }
    return g_variant_new("(as@a{sv})", &uris, platformData());
}

namespace {

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

Delivery deliverOn(int fd, int folderFd, GVariant* request, int timeoutMs) {
    const std::string path = socketPathIn(folderFd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Delivery::NoListener;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The time-outs bound the connect too: a listener whose queue is full makes it wait.
    const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno == EAGAIN ? Delivery::NoAnswer : Delivery::NoListener;
    // A socket someone else made in the folder is nobody to hand files to.
    if (!peerIsThisUser(fd)) return Delivery::NoListener;

    // The length, then the value's bytes (already serialised: the value was built whole).
    GBytes* bytes = g_variant_get_data_as_bytes(request);
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &length));
    if (length > kMaxRequestBytes) {
        g_bytes_unref(bytes);
        return Delivery::NoListener;
    }
    const auto size = static_cast<guint32>(length);
    std::vector<char> frame(sizeof size + length);
    std::memcpy(frame.data(), &size, sizeof size);
    if (length > 0) std::memcpy(frame.data() + sizeof size, data, length);
    g_bytes_unref(bytes);
    if (!sendAll(fd, frame.data(), frame.size())) return errno == EAGAIN ? Delivery::NoAnswer : Delivery::NoListener;

    char answer = 0;
    ssize_t got;
    do got = ::recv(fd, &answer, 1, 0);
    while (got < 0 && errno == EINTR);
    if (got == 1 && answer == kHandled) return Delivery::Handled;
    // Closed unanswered: the host began to quit meanwhile.
    return got < 0 && errno == EAGAIN ? Delivery::NoAnswer : Delivery::NoListener;
}

}  // namespace

Delivery deliver(int folderFd, GVariant* request, int timeoutMs) {
    g_variant_ref_sink(request);
    Delivery result = Delivery::NoListener;
    if (const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); fd >= 0) {
        result = deliverOn(fd, folderFd, request, timeoutMs);
        ::close(fd);
    }
    g_variant_unref(request);
    return result;
}

}  // namespace quor::instance
