#include "launcher/host_program.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace quor::launcher {
namespace fs = std::filesystem;

std::string helperProgramPath(const std::string& name) {
    std::error_code ec;
    // The launcher's own file, not argv[0]: a launch through a link or $PATH finds the host
    // that was installed with it.
    const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return {};
    for (const fs::path& candidate : {folder / name, folder.parent_path() / "libexec" / "quor" / name})
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    return {};
}

}  // namespace quor::launcher
