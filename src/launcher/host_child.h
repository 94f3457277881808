// Runs quor-host as a child of the launcher, in a process group of its own.
//
// A terminal's Ctrl+C, the hang-up when it closes, and a kill of the whole process group reach
// every process of the group at once. WebKit's web process used to be one of them and died on
// the spot, so the page's flush at quit never ran and its last edits were lost. Now only the
// launcher is in the caller's group: it hands SIGINT, SIGHUP, SIGTERM and SIGQUIT to the host
// alone, which quits through the page's flush, and it ends as the host ended.
//
// The parent lives as long as the host, so it is a program of its own (quor-parent), which
// the launcher becomes once it knows the host must start: the C library and this file, none
// of the launcher's GIO and C++ runtime, which would stay in memory all day for nothing. Built
// without the C++ runtime, so nothing here may need it.
#pragma once

namespace quor::launcher {

// Starts the host at path with argv (argv[0] already the host), waits for it, and returns its
// exit status; when a signal ended the host, ends this process by the same signal. 127 when
// the host cannot be started.
int runHost(const char* path, char** argv);

}  // namespace quor::launcher
