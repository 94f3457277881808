#include "platform/gtk/gtk_media_file_service.h"

#include <gio/gio.h>
#include <gio/gunixconnection.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/gtk/executable_folder.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/media_source/media_socket.h"

namespace quor::gtk {
namespace fs = std::filesystem;

namespace {

// More players than a page starts at once; each connection lasts one request.
constexpr int kMaxThreads = 8;

struct Prepared {
    fs::path pluginFolder;
    fs::path socketFolder;
};

Prepared& prepared() {
    static Prepared value;
    return value;
}

// Installed, the host lies in <prefix>/libexec/quor/ and the plugin in <prefix>/lib/quor/;
// in a build tree, the plugin is in the build folder.
fs::path pluginFolder() {
    std::error_code ec;
    const fs::path folder = executableFolder();
    for (const fs::path& prefix : {folder.parent_path().parent_path(), folder.parent_path()}) {
        auto installed = prefix / "lib" / "quor" / "gstreamer-1.0";
        if (fs::is_directory(installed, ec)) return installed;
    }
    return fs::path(QUOR_BUILD_PLUGIN_DIR);
}

void prependToList(const char* variable, const std::string& item, char separator) {
    const char* old = g_getenv(variable);
    const std::string value = old && *old ? item + separator + old : item;
    g_setenv(variable, value.c_str(), TRUE);
}

// The request's address, up to its line feed; nothing when the peer sends more than an
// address, closes early or goes silent.
std::optional<std::string> readAddress(GInputStream* in) {
    std::string address;
    char buffer[1024];
    for (;;) {
        const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) return std::nullopt;
        address.append(buffer, static_cast<std::size_t>(n));
        if (auto end = address.find('\n'); end != std::string::npos) {
            if (end + 1 != address.size()) return std::nullopt;
            address.pop_back();
            return address;
        }
        if (address.size() > media_socket::kMaxAddressBytes) return std::nullopt;
    }
}

struct Shared {
    MediaFileHandler handler;
};

// On one of the service's threads, for one request.
gboolean serveConnection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    const std::shared_ptr<Shared> shared = *static_cast<std::shared_ptr<Shared>*>(data);
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_socket_set_timeout(socket, 5);
    // The folder is the user's own; a peer of another user that got in anyway gets nothing.
    auto credentials = GObjectPtr<GCredentials>::adopt(g_socket_get_credentials(socket, nullptr));
    const bool sameUser = credentials && g_credentials_get_unix_user(credentials.get(), nullptr) == ::getuid();
    if (sameUser && G_IS_UNIX_CONNECTION(connection)) {
        if (auto address = readAddress(g_io_stream_get_input_stream(G_IO_STREAM(connection)))) {
            if (auto file = shared->handler(*address))
                g_unix_connection_send_fd(G_UNIX_CONNECTION(connection), file->descriptor(), nullptr, nullptr);
        }
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
}

class GtkMediaFileService final : public MediaFileService {
public:
    GtkMediaFileService(GObjectPtr<GSocketService> service, fs::path folder)
        : service_(std::move(service)), folder_(std::move(folder)) {}
    ~GtkMediaFileService() override {
        g_socket_service_stop(service_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

private:
    GObjectPtr<GSocketService> service_;
    fs::path folder_;
};

}  // namespace

void prepareWebProcessMedia() {
    auto& state = prepared();
    state.pluginFolder = pluginFolder();
    // The user's runtime folder (or, without one, cache folder) is the user's alone; the
    // socket's own folder is made when the service starts.
    state.socketFolder = fs::path(g_get_user_runtime_dir()) / ("quor-media-" + std::to_string(::getpid()));
    prependToList("GST_PLUGIN_PATH", state.pluginFolder.string(), ':');
    prependToList("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", media_socket::kScheme, ',');
    g_setenv(media_socket::kSocketVariable, (state.socketFolder / "socket").c_str(), TRUE);
}

std::vector<std::pair<fs::path, bool>> webProcessMediaFolders() {
    const auto& state = prepared();
    std::vector<std::pair<fs::path, bool>> folders;
    std::error_code ec;
    if (!state.pluginFolder.empty() && fs::is_directory(state.pluginFolder, ec))
        folders.emplace_back(state.pluginFolder, false);
    if (!state.socketFolder.empty() && fs::is_directory(state.socketFolder, ec))
        folders.emplace_back(state.socketFolder, true);
    return folders;
}

std::unique_ptr<MediaFileService> serveMediaFiles(MediaFileHandler handler) {
    const fs::path folder = prepared().socketFolder;
    if (folder.empty()) return nullptr;
    // A folder of this name is left from an earlier process with the same number that ended
    // without tidying up.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!fs::create_directory(folder, ec)) return nullptr;
    fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec) return nullptr;

    auto service = GObjectPtr<GSocketService>::adopt(g_threaded_socket_service_new(kMaxThreads));
    auto address = GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new((folder / "socket").c_str()));
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
        fs::remove_all(folder, ec);
        return nullptr;
    }
    auto* shared = new std::shared_ptr<Shared>(std::make_shared<Shared>(Shared{std::move(handler)}));
    g_signal_connect_data(service.get(), "run", G_CALLBACK(serveConnection), shared,
                          +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
                          GConnectFlags(0));
    g_socket_service_start(service.get());
    return std::make_unique<GtkMediaFileService>(std::move(service), folder);
}

}  // namespace quor::gtk
