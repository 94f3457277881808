// Where the full host (GTK, WebKit and all) lies relative to this launcher.
#pragma once

#include <string>

namespace quor::launcher {

// The host program beside the launcher (a build tree), else in ../libexec/quor/ (installed);
// empty when neither exists.
std::string hostProgramPath();

}  // namespace quor::launcher
