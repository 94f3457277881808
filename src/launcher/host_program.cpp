/*
 * Turns findHelperProgram's fixed buffer and bool into one string, where empty stands for not
 * found.
 */
#include "launcher/host_program.h"

#include <limits.h>

#include "launcher/helper_program.h"

namespace quor::launcher {

std::string helperProgramPath(const std::string& name) {
    char path[PATH_MAX];
    return findHelperProgram(name.c_str(), path, sizeof path) ? std::string(path) : std::string();
}

}  // namespace quor::launcher
