// The folder of the running program, from which the installed files are found relative to
// each other (see CMakeLists.txt's installation section).
#pragma once

#include <filesystem>

namespace quor::gtk {

inline std::filesystem::path executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace quor::gtk
