// Runs quor-host as a child of the launcher, in a process group of its own.
//
// A terminal's Ctrl+C, the hang-up when it closes, and a kill of the whole process group reach
// every process of the group at once. WebKit's web process used to be one of them and died on
// the spot, so the page's flush at quit never ran and its last edits were lost. Now only the
// launcher is in the caller's group: it hands SIGINT, SIGHUP, SIGTERM and SIGQUIT to the host
// alone, which quits through the page's flush, and it ends as the host ended.
#pragma once

#include <string>

namespace quor::launcher {

// Starts the host at path with argv (argv[0] already the host), waits for it, and returns its
// exit status; when a signal ended the host, ends this process by the same signal. 127 when
// the host cannot be started.
int runHost(const std::string& path, char** argv);

}  // namespace quor::launcher
