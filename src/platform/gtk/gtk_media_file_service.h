// How the web processes' media players read the app scheme's audio and video. WebKit's
// GStreamer player cannot read a custom scheme, and playing through HTTP would send every byte
// through the network process. Instead the web processes load the bundle media source (a
// GStreamer plugin of ours, src/platform/gtk/media_source/), which asks this process over a
// Unix socket for each file and reads the descriptor it gets back.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace quor::gtk {

// Sets what the web processes inherit for that: the plugin's folder first on GST_PLUGIN_PATH,
// the app scheme among the protocols WebKit lets GStreamer play, and the socket's path. Call
// before any other thread runs; the environment is not safe to change later.
void prepareWebProcessMedia();

// Gives a program the host starts (a browser, a mail program, the file manager) the values
// of those variables the host was started with, or none where it had none: another program
// must not load the bundle media source or find the socket.
void restoreStartingEnvironment(GAppLaunchContext* context);

// The folders a sandboxed web process must see for that, each with whether it must be
// writable (a socket is connected to by writing). Empty when not prepared.
std::vector<std::pair<std::filesystem::path, bool>> webProcessMediaFolders();

// See Desktop::serveMediaFiles. Nothing when not prepared or when the socket cannot be bound.
std::unique_ptr<MediaFileService> serveMediaFiles(MediaFileHandler handler);

}  // namespace quor::gtk
