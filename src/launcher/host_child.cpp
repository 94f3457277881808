#include "launcher/host_child.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

extern char** environ;

namespace quor::launcher {
namespace {

// Written on the main thread, read by the signal handler, which may run on any thread (GIO's
// bus thread is running by now): lock-free atomics are safe there.
std::atomic<pid_t> hostPid{0};
std::atomic<int> pendingSignal{0};

// The signals that end a program: the host hears them alone, and quits through the flush.
constexpr int kHandedToHost[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

void onSignal(int sig) {
    const int savedErrno = errno;
    const pid_t host = hostPid.load();
    if (sig == SIGTSTP) {
        // Ctrl+Z stops the whole program, web processes included, as when it all shared the
        // terminal's group; then this process stops, so the shell sees its job stopped.
        if (host > 0) ::kill(-host, SIGTSTP);
        ::kill(::getpid(), SIGSTOP);
    } else if (sig == SIGCONT) {
        // fg or bg: the host's group goes on with this process.
        if (host > 0) ::kill(-host, SIGCONT);
    } else {
        // Kept as well: a signal that comes while the host is being started reaches it right
        // after (once more at worst, which a quit already under way ignores).
        pendingSignal.store(sig);
        if (host > 0) ::kill(host, sig);
    }
    errno = savedErrno;
}

void handle(int sig) {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

// Ends this process the way the host ended.
[[noreturn]] void endBy(int sig) {
    // The host made its core file, if any; this process makes none.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
}

}  // namespace

int runHost(const char* path, char** argv) {
    // The host's group is never the terminal's foreground group, yet the host may write to the
    // terminal: with "stty tostop" a write would stop it. It reads nothing from the terminal;
    // should a library try, the read fails rather than stopping the host. Both dispositions
    // carry over into the host.
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    for (int sig : kHandedToHost) handle(sig);
    handle(SIGTSTP);
    handle(SIGCONT);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, path, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        errno = failed;
        std::perror("quor: quor-host");
        return 127;
    }
    hostPid.store(pid);
    if (const int sig = pendingSignal.load()) ::kill(pid, sig);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 127;
    hostPid.store(0);
    if (WIFSIGNALED(status)) endBy(WTERMSIG(status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

}  // namespace quor::launcher
