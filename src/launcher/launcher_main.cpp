// quor-launcher: the launches quor does not take itself (quick_start_main.cpp), with the
// command line as the user gave it. A launch while Quor runs only hands its files to the
// running window, and --help and --version only print; none of these needs GTK or WebKit,
// whose hundreds of libraries take longer to load than the whole hand-off. Every other launch
// starts the full host (quor-host) and stays as its parent until it ends, as the small
// quor-parent (see host_child.h for why it does not simply become the host).
#include <glib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "launcher/hand_off.h"
#include "launcher/host_child.h"
#include "launcher/host_program.h"

using namespace quor;

int main(int argc, char** argv) {
    // The help text and file names in the user's own encoding.
    std::setlocale(LC_ALL, "");
    gchar* bundle = nullptr;
    gboolean watch = FALSE, inspect = FALSE, version = FALSE;
    gchar** files = nullptr;
    const GOptionEntry entries[] = {
        {"bundle", 0, 0, G_OPTION_ARG_FILENAME, &bundle, command_line::kBundleHelp, "DIR"},
        {"watch", 0, 0, G_OPTION_ARG_NONE, &watch, command_line::kWatchHelp, nullptr},
        {"inspect", 0, 0, G_OPTION_ARG_NONE, &inspect, command_line::kInspectHelp, nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, command_line::kVersionHelp, nullptr},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &files, nullptr, nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext* context = g_option_context_new(command_line::kParameters);
    g_option_context_set_summary(context, command_line::kSummary);
    g_option_context_add_main_entries(context, entries, nullptr);
    // Parsed from a copy: the host is started with the command line exactly as given.
    std::vector<char*> args(argv, argv + argc);
    int count = argc;
    char** parsed = args.data();
    GError* error = nullptr;
    if (!g_option_context_parse(context, &count, &parsed, &error)) {
        std::fprintf(stderr, "quor: %s\n", error->message);
        return 2;
    }
    g_option_context_free(context);
    if (version) {
        std::printf(command_line::kVersionLine, QUOR_VERSION, QUOR_BUILD_NUMBER);
        return 0;
    }
    if (bundle && !g_file_test(bundle, G_FILE_TEST_IS_DIR)) {
        std::fprintf(stderr, command_line::kBundleNotAFolder, bundle);
        return 2;
    }
    if (watch && !bundle) {
        std::fprintf(stderr, "%s", command_line::kWatchNeedsBundle);
        return 2;
    }

    std::vector<std::string> opened;
    for (gchar** file = files; file && *file; ++file) opened.emplace_back(*file);
    if (launcher::handOffToRunningInstance(opened) == launcher::HandOff::Done) return 0;

    const std::string host = launcher::hostProgramPath();
    if (host.empty()) {
        std::fprintf(stderr, "quor: quor-host is missing beside quor and in ../libexec/quor\n");
        return 127;
    }
    argv[0] = const_cast<char*>(host.c_str());
    // Become the small parent, leaving GIO and the rest of this program behind; where it
    // cannot be started, this process is the parent itself.
    const std::string parent = launcher::hostParentProgramPath();
    if (!parent.empty()) {
        std::vector<char*> parentArgv{const_cast<char*>(parent.c_str()), const_cast<char*>(host.c_str())};
        parentArgv.insert(parentArgv.end(), argv, argv + argc + 1);  // with argv's closing null
        ::execv(parent.c_str(), parentArgv.data());
    }
    return launcher::runHost(host.c_str(), argv);
}
