// What the bundle media source (a GStreamer plugin loaded by the web processes) and the UI
// process say to each other. The source sends the app-scheme address its player was given,
// ended by a line feed; the UI process answers with one byte that carries the open file's
// descriptor, or closes the connection without a byte when it refuses.
#pragma once

#include <cstddef>

namespace quor::media_socket {

// The scheme the source plays: the app's own.
inline constexpr const char* kScheme = "corvane";
// The environment variable that names the UI process's socket; web processes inherit it.
inline constexpr const char* kSocketVariable = "QUOR_MEDIA_SOCKET";
// Longer addresses are refused unread.
inline constexpr std::size_t kMaxAddressBytes = 8192;

}  // namespace quor::media_socket
