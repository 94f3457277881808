// A disk that hangs, for the host alone: loaded with LD_PRELOAD, it holds every fsync,
// fdatasync and syncfs of quor-host for as long as the file named by QUOR_TEST_DISK_HOLD
// exists, as a disk that stops answering holds the store's thread. Other programs (the
// launcher, WebKit's processes) pass straight through.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void waitWhileHeld() {
    const char* hold = std::getenv("QUOR_TEST_DISK_HOLD");
    if (!hold || std::strcmp(program_invocation_short_name, "quor-host") != 0) return;
    const int saved = errno;
    while (::access(hold, F_OK) == 0) ::usleep(20000);
    errno = saved;
}

template <typename Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    waitWhileHeld();
    return real(fd);
}

int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    waitWhileHeld();
    return real(fd);
}

int syncfs(int fd) {
    static auto real = next<int (*)(int)>("syncfs");
    waitWhileHeld();
    return real(fd);
}

}
