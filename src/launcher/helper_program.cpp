/*
 * Builds candidate paths from the running executable's own location and accepts the first one that
 * access() reports as executable.
 */
#include "launcher/helper_program.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quor::launcher {
namespace {

bool runnableAt(char* out, std::size_t size, const char* folder, const char* sub, const char* name) {
    const int length = std::snprintf(out, size, "%s%s/%s", folder, sub, name);
    // A path that snprintf had to cut short is refused, as it could name another file.
    return length > 0 && static_cast<std::size_t>(length) < size && ::access(out, X_OK) == 0;
}

}  // namespace

bool findHelperProgram(const char* name, char* out, std::size_t size) {
    char folder[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t length = ::readlink("/proc/self/exe", folder, sizeof folder - 1);
    if (length <= 0) return false;
    folder[length] = '\0';
    char* slash = std::strrchr(folder, '/');
    if (!slash) return false;
    *slash = '\0';
    if (runnableAt(out, size, folder, "", name)) return true;
    // From /usr/bin this leaves /usr, so the second try looks in /usr/libexec/quor.
    if (char* up = std::strrchr(folder, '/')) *up = '\0';
    return runnableAt(out, size, folder, "/libexec/quor", name);
}

}  // namespace quor::launcher
