// Where the full host (GTK, WebKit and all), and the small parent that waits for it, lie
// relative to this launcher.
#pragma once

#include <string>

namespace quor::launcher {

// The program called name beside the launcher (a build tree), else in ../libexec/quor/
// (installed); empty when neither exists.
std::string helperProgramPath(const std::string& name);

inline std::string hostProgramPath() { return helperProgramPath("quor-host"); }
inline std::string hostParentProgramPath() { return helperProgramPath("quor-parent"); }

}  // namespace quor::launcher
