// The running host's end of the socket hand-off (launcher/instance_socket.h): listens in the
// data folder it holds and hands each request to the main loop, where it is answered as
// GApplication answers a remote Open or Activate.
#pragma once

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quor::gtk {

class InstanceListener {
public:
    // request: a "(asa{sv})" value, borrowed for the call.
    using Handler = std::function<void(GVariant* request)>;

    // Listens on the socket in the folder open as folderFd, replacing one a host that ended
    // left behind (the caller holds the folder, so no other host listens there). Nothing when
    // the folder takes no socket.
    static std::unique_ptr<InstanceListener> listen(int folderFd, Handler handler);
    // Stops answering: the socket is removed (while the folder is still held, so it is never a
    // later host's that goes) and connections still being read are closed unanswered, which
    // their launches take as "nothing runs".
    ~InstanceListener();

    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

private:
    struct Connection {
        int fd = -1;
        guint source = 0;
        std::string received;
    };

    InstanceListener(int folderFd, int socket, Handler handler);
    void accept();
    // Reads what has arrived; false once the connection is done with.
    bool read(Connection& connection);

    int folderFd_;
    int socket_;
    guint source_ = 0;
    Handler handler_;
    std::map<int, Connection> connections_;
};

}  // namespace quor::gtk
