#include "platform/gtk/gtk_loopback_listener.h"

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace quor::gtk {
namespace {

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// A connection that sends nothing for this long is closed, so idle keep-alive connections
// give their thread back.
constexpr unsigned kIdleSeconds = 10;
// More than the web view's network process opens to one host at once.
constexpr int kMaxThreads = 16;
constexpr std::size_t kPieceBytes = 64 * 1024;

struct Shared {
    LoopbackHandler handler;
};

// The next request head, up to and including its blank line; bytes after it (a pipelined
// request) stay in pending. Nothing when the peer closed, went silent or sent too much.
std::optional<std::string> readHead(GInputStream* in, std::string& pending) {
    for (;;) {
        if (auto end = pending.find("\r\n\r\n"); end != std::string::npos) {
            std::string head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            return head;
        }
        if (pending.size() > kMaxHeadBytes) return std::nullopt;
        char buffer[4096];
        const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

bool writeAll(GOutputStream* out, const char* data, std::size_t size) {
    return g_output_stream_write_all(out, data, size, nullptr, nullptr, nullptr);
}

// Sends the answer; false when the connection cannot go on (the peer left, or the file ended
// before the length the head announced).
bool send(GOutputStream* out, LoopbackAnswer& answer, std::vector<char>& buffer) {
    if (!writeAll(out, answer.head.data(), answer.head.size())) return false;
    for (std::uint64_t left = answer.bodyLength; left > 0;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const std::int64_t n = answer.body(buffer.data(), want);
        if (n <= 0) return false;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Runs on one of the service's threads for the life of a connection.
gboolean serveConnection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    // The signal holds its closure, and with it data, for as long as this runs.
    const std::shared_ptr<Shared> shared = *static_cast<std::shared_ptr<Shared>*>(data);
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_socket_set_timeout(socket, kIdleSeconds);
    // A head written apart from its body would otherwise wait for the peer's delayed
    // acknowledgement (tens of milliseconds) on every request, and a player seeks often.
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string pending;
    std::vector<char> buffer(kPieceBytes);
    while (auto head = readHead(in, pending)) {
        LoopbackAnswer answer = shared->handler(*head);
        if (!send(out, answer, buffer) || !answer.keepAlive) break;
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
}

class GtkLoopbackListener final : public LoopbackListener {
public:
    GtkLoopbackListener(GObjectPtr<GSocketService> service, int port)
        : service_(std::move(service)), port_(port) {}
    ~GtkLoopbackListener() override {
        // Connections being served finish on their own threads; nothing new is accepted.
        g_socket_service_stop(service_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    }
    int port() const override { return port_; }

private:
    GObjectPtr<GSocketService> service_;
    int port_;
};

}  // namespace

std::unique_ptr<LoopbackListener> listenOnLoopback(LoopbackHandler handler) {
    auto service = GObjectPtr<GSocketService>::adopt(g_threaded_socket_service_new(kMaxThreads));
    // 127.0.0.1 only, never every interface: nothing here is for another machine.
    auto loopback = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* bound = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr))
        return nullptr;
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);

    auto* shared = new std::shared_ptr<Shared>(std::make_shared<Shared>(Shared{std::move(handler)}));
    g_signal_connect_data(service.get(), "run", G_CALLBACK(serveConnection), shared,
                          +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
                          GConnectFlags(0));
    g_socket_service_start(service.get());
    return std::make_unique<GtkLoopbackListener>(std::move(service), port);
}

}  // namespace quor::gtk
