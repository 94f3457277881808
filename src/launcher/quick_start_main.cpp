// quor: the program the desktop and the user start.
//
// Most launches start the host: nothing else runs on this data folder and the command line
// holds files and the host's own options, all well formed. Such a launch needs none of GIO, the
// C++ runtime and their libraries, which take longer to load and set up than the rest of this
// program's work (4.6 against 1 ms): this program, built on the C library alone, sees that it
// is one, and becomes the host's parent at once (host_child.h). Any other launch, one that may
// have to hand its files to a running Quor, print help or the version, or complain about its
// command line, goes to quor-launcher, which does all of that with GIO and starts the host
// the same way when it has to. When in doubt, this program leaves the launch to quor-launcher.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/data_folder_lock.h"
#include "launcher/helper_program.h"
#include "launcher/host_child.h"

namespace {

// The data folder as GLib names it ($XDG_DATA_HOME/Corvane, else ~/.local/share/Corvane),
// where GLib could name nothing else: false for the unusual cases (no home, a relative path),
// which quor-launcher's GLib then settles.
bool dataFolder(char (&out)[PATH_MAX]) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        return dataHome[0] == '/' &&
               std::snprintf(out, sizeof out, "%s/Corvane", dataHome) < static_cast<int>(sizeof out);
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' &&
           std::snprintf(out, sizeof out, "%s/.local/share/Corvane", home) < static_cast<int>(sizeof out);
}

// Whether no host holds the data folder; a folder that does not exist yet is free.
bool folderIsFree() {
    char folder[PATH_MAX];
    return dataFolder(folder) && quor::launcher::dataFolderIsFree(folder);
}

bool isFolder(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether the command line is one the host takes as it stands: files, and --bundle DIR (or
// --bundle=DIR) naming a folder, --watch with it, --inspect; anything after "--" is a file.
// Everything else (help, the version, an unknown option, a mistake) is quor-launcher's.
bool commandLineIsPlain(int argc, char** argv) {
    bool bundle = false, watch = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) break;
        if (arg[0] != '-') continue;
        if (std::strcmp(arg, "--watch") == 0) {
            watch = true;
        } else if (std::strcmp(arg, "--inspect") == 0) {
            continue;
        } else if (std::strncmp(arg, "--bundle=", 9) == 0) {
            if (!isFolder(arg + 9)) return false;
            bundle = true;
        } else if (std::strcmp(arg, "--bundle") == 0) {
            if (i + 1 >= argc || !isFolder(argv[i + 1])) return false;
            bundle = true;
            ++i;
        } else {
            return false;
        }
    }
    return bundle || !watch;
}

}  // namespace

int main(int argc, char** argv) {
    char host[PATH_MAX];
    if (commandLineIsPlain(argc, argv) && folderIsFree() &&
        quor::launcher::findHelperProgram("quor-host", host, sizeof host)) {
        argv[0] = host;
        return quor::launcher::runHost(host, argv);
    }
    char launcher[PATH_MAX];
    if (!quor::launcher::findHelperProgram("quor-launcher", launcher, sizeof launcher)) {
        std::fprintf(stderr, "quor: quor-launcher is missing beside quor and in ../libexec/quor\n");
        return 127;
    }
    // With the command line as given, argv[0] too: its help and complaints name "quor".
    ::execv(launcher, argv);
    std::fprintf(stderr, "quor: cannot start %s: %s\n", launcher, std::strerror(errno));
    return 127;
}
