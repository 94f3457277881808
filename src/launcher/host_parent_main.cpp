// quor-parent: what the launcher becomes once the host must start (see host_child.h).
//   quor-parent HOST ARGV...   runs HOST with ARGV (ARGV[0] the host's own name)
#include <sys/prctl.h>

#include <cstdio>

#include "launcher/host_child.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quor-parent HOST ARGV...\n");
        return 2;
    }
    // Still the program the user started, to ps, killall and the system monitor.
    ::prctl(PR_SET_NAME, "quor");
    return quor::launcher::runHost(argv[1], argv + 2);
}
