#include "platform/gtk/gtk_media_file_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/gtk/executable_folder.h"
#include "platform/gtk/media_source/media_socket.h"

namespace quor::gtk {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSocketFolderPrefix = "quor-media-";

// A variable set for the web processes, with the value the host itself was started with.
struct SetVariable {
    const char* name;
    std::optional<std::string> before;
};

struct Prepared {
    fs::path pluginFolder;
    fs::path socketFolder;
    std::vector<SetVariable> variables;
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

void remember(const char* variable) {
    for (const auto& known : prepared().variables)
        if (std::strcmp(known.name, variable) == 0) return;  // prepared before: that is the host's own value
    const char* value = g_getenv(variable);
    prepared().variables.push_back({variable, value ? std::optional<std::string>(value) : std::nullopt});
}

void prependToList(const char* variable, const std::string& item, char separator) {
    remember(variable);
    const char* old = g_getenv(variable);
    const std::string value = old && *old ? item + separator + old : item;
    g_setenv(variable, value.c_str(), TRUE);
}

// Socket folders of earlier hosts that ended without tidying up (killed, or crashed): a folder
// whose process is gone. A live host's folder is left alone, whoever's it is.
void removeLeftFolders(const fs::path& runtime) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runtime, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kSocketFolderPrefix)) continue;
        const std::string number = name.substr(std::strlen(kSocketFolderPrefix));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(number));
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
    }
}

using Clock = std::chrono::steady_clock;

// A request is an address of a few kilobytes at most: a peer gets this long, in all, to send
// it, however it spreads its bytes.
constexpr auto kRequestDeadline = std::chrono::seconds(3);
// Players served at once; a further one waits for a free place (at most a deadline).
constexpr int kMaxConnections = 8;

// Waits until fd can be read, the deadline passes or wake is written; true for the first.
bool readableBefore(int fd, int wake, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd waiting[] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(waiting, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || waiting[1].revents) return false;
        return true;
    }
}

// The request's address, up to its line feed; nothing when the peer sends more than an
// address, closes early or has not sent it all by the deadline.
std::optional<std::string> readAddress(int fd, int wake, Clock::time_point deadline) {
    std::string address;
    char buffer[1024];
    for (;;) {
        if (!readableBefore(fd, wake, deadline)) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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

// One byte, carrying a copy of the descriptor.
void sendDescriptor(int fd, int descriptor) {
    char byte = 1;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
    while (::sendmsg(fd, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// One request of one connection, then the connection ends.
void serve(int fd, int wake, const MediaFileHandler& handler) {
    const auto deadline = Clock::now() + kRequestDeadline;
    // The folder is the user's own; a peer of another user that got in anyway gets nothing.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return;
    // The answer is one byte into an empty socket buffer; a peer that somehow fills it is not
    // waited for long either.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (auto address = readAddress(fd, wake, deadline))
        if (auto file = handler(*address)) sendDescriptor(fd, file->descriptor());
}

// Answers on threads of its own, never on the main loop: a web process waits for the answer
// while it starts a player, and must not wait for whatever the main thread is doing. Each
// connection has a thread of its own, so one slow peer does not hold up another player.
class GtkMediaFileService final : public MediaFileService {
public:
    GtkMediaFileService(int listening, fs::path folder, MediaFileHandler handler)
        : listening_(listening), folder_(std::move(folder)), handler_(std::move(handler)) {
        if (::pipe2(wake_, O_CLOEXEC) != 0) return;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~GtkMediaFileService() override {
        if (thread_.joinable()) {
            // Stays readable: it ends the accepting and every connection's wait.
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
        {
            std::unique_lock lock(mutex_);
            finished_.wait(lock, [&] { return connections_ == 0; });
        }
        for (int fd : {listening_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    bool running() const { return thread_.joinable(); }

private:
    void run() {
        for (;;) {
            {
                // A free place first: the kernel keeps the connections waiting meanwhile.
                std::unique_lock lock(mutex_);
                finished_.wait(lock, [&] { return connections_ < kMaxConnections; });
            }
            pollfd waiting[] = {{listening_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(waiting, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waiting[1].revents) return;
            const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            try {
                std::thread([this, fd] { serveAndClose(fd); }).detach();
            } catch (const std::system_error&) {
                serveAndClose(fd);  // no thread to be had: served here, within its deadline
            }
        }
    }

    void serveAndClose(int fd) {
        serve(fd, wake_[0], handler_);
        ::close(fd);
        std::lock_guard lock(mutex_);
        --connections_;
        finished_.notify_all();
    }

    int listening_;
    int wake_[2] = {-1, -1};
    fs::path folder_;
    MediaFileHandler handler_;
    std::mutex mutex_;
    std::condition_variable finished_;
    int connections_ = 0;
    std::thread thread_;
};

}  // namespace

void prepareWebProcessMedia() {
    auto& state = prepared();
    state.pluginFolder = pluginFolder();
    // The user's runtime folder (or, without one, cache folder) is the user's alone; the
    // socket's own folder is made when the service starts.
    state.socketFolder = fs::path(g_get_user_runtime_dir()) / (kSocketFolderPrefix + std::to_string(::getpid()));
    prependToList("GST_PLUGIN_PATH", state.pluginFolder.string(), ':');
    prependToList("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", media_socket::kScheme, ',');
    remember(media_socket::kSocketVariable);
    g_setenv(media_socket::kSocketVariable, (state.socketFolder / "socket").c_str(), TRUE);
}

void restoreStartingEnvironment(GAppLaunchContext* context) {
    for (const auto& [name, before] : prepared().variables) {
        if (before) g_app_launch_context_setenv(context, name, before->c_str());
        else g_app_launch_context_unsetenv(context, name);
    }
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
    const fs::path path = folder / "socket";
    sockaddr_un address{};
    if (folder.empty() || path.native().size() >= sizeof address.sun_path) return nullptr;
    // A folder of this name is left from an earlier process with the same number.
    removeLeftFolders(folder.parent_path());
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (::mkdir(folder.c_str(), 0700) != 0) return nullptr;

    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 16) != 0) {
        if (listening >= 0) ::close(listening);
        fs::remove_all(folder, ec);
        return nullptr;
    }
    auto service = std::make_unique<GtkMediaFileService>(listening, folder, std::move(handler));
    if (!service->running()) return nullptr;
    return service;
}

}  // namespace quor::gtk
