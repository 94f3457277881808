// The hand-off channel that needs no session bus: a Unix socket beside the instance lock, in the
// data folder the running host holds. The host that holds the folder listens on it; a launch
// that finds no bus (a bare X session, ssh -X, after su) or no owner of the bus name hands its
// files over it instead of starting a second host on the same data.
//
// Shared by the launcher (GIO only) and the host. A request is what GApplication's remote Open
// and Activate carry: the files as URIs resolved against the launch's folder, and the platform
// data (the folder, the activation token), as one GVariant "(asa{sv})"; no files means
// "activate". The host answers one byte once it has handled the request.
#pragma once

#include <glib.h>

#include <string>

namespace quor::instance {

inline constexpr const char* kSocketName = ".instance.socket";
// The request's type; its size is capped, so a stray client cannot make the host buffer much.
inline constexpr const char* kRequestType = "(asa{sv})";
inline constexpr guint32 kMaxRequestBytes = 1u << 20;
inline constexpr char kHandled = 'y';

// $XDG_DATA_HOME/Corvane, the folder one host at a time may hold.
std::string dataFolder();

// The folder opened as a descriptor (close-on-exec), made first when create is true; -1 when
// it cannot be opened. The socket is reached through it, so a folder of any length fits the
// 108 bytes of a socket address.
int openDataFolder(bool create);

// "/proc/self/fd/N/.instance.socket" for folder descriptor N: the kernel follows the descriptor,
// so the path's length no longer depends on the folder's.
std::string socketPathIn(int folderFd);

// Whether the process at the other end of a connected Unix socket runs as this user.
bool peerIsThisUser(int socket);

// One request for the running host: files as given on a command line, resolved against this
// process's folder; the platform data says where the launch was made and carries the
// activation token that lets the window manager raise the running window.
GVariant* makeRequest(const char* const* files, int count);
GVariant* platformData();

enum class Delivery {
    Handled,     // the running host took the request
    NoListener,  // nothing listens: nothing runs, or the host holding the folder is quitting
    NoAnswer,    // a listener took the connection but did not answer within the time given
};

// Sends request (a "(asa{sv})" value; a floating one is sunk) to the host listening in the
// folder, waiting at most timeoutMs for it to answer.
Delivery deliver(int folderFd, GVariant* request, int timeoutMs);

}  // namespace quor::instance
