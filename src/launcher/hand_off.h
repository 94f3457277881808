// Hands the files of a launch to the Quor that is already running, the way GApplication's own
// remote instances do: over the session bus first, then over the socket in the data folder,
// which reaches a host that has no bus. The running window opens them, and this process can end
// without ever loading GTK or WebKit. While no host holds the data folder, neither is asked.
#pragma once

#include <string>
#include <vector>

namespace quor::launcher {

enum class HandOff {
    Done,        // the running instance has the files (or was brought to the front)
    NoInstance,  // nothing answers: this launch must start the host
};

// files as given on the command line (relative to the current folder or URIs); none: the
// running window is only brought to the front.
HandOff handOffToRunningInstance(const std::vector<std::string>& files);

}  // namespace quor::launcher
