// The web process's side of the media socket: asks the UI process for one file.
#pragma once

#include <string_view>

namespace quor::media_socket {

// An open descriptor of the file the app-scheme address names, read-only, or -1 when the UI
// process refuses it, cannot be reached or does not answer within a few seconds.
int requestMediaFile(const char* socketPath, std::string_view address);

}  // namespace quor::media_socket
