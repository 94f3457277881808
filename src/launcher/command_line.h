// What quor and quor-host say about their command line. Both accept the same options (the
// launcher starts the host with the command line it was given, and the host may be started on
// its own), so both print the same help and the same complaints.
#pragma once

// Both programs' builds define these; the fallbacks only serve tools that read a file alone.
#ifndef QUOR_BUILD_NUMBER
#define QUOR_BUILD_NUMBER "0"
#endif
#ifndef QUOR_VERSION
#define QUOR_VERSION "0"
#endif

namespace quor::command_line {

inline constexpr const char* kParameters = "[FILE.vell…]";
inline constexpr const char* kSummary =
    "Quor — Plotloom's desktop host. Opens the Plotloom screenwriting app in its own window;\n"
    "project files given on the command line are handed to the running window.";

inline constexpr const char* kBundleHelp = "Serve the web bundle in DIR instead of the built-in one";
inline constexpr const char* kWatchHelp = "Reload the page when a file of the --bundle folder changes";
inline constexpr const char* kInspectHelp = "Open the Web Inspector with the window";
inline constexpr const char* kVersionHelp = "Print the version and exit";

// printf formats: the version and build number; the folder given to --bundle.
inline constexpr const char* kVersionLine = "quor %s (build %s)\n";
inline constexpr const char* kBundleNotAFolder = "quor: --bundle %s: not a folder\n";
inline constexpr const char* kWatchNeedsBundle = "quor: --watch needs --bundle DIR\n";

}  // namespace quor::command_line
