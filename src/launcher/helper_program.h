// Where the launcher's helper programs lie: beside the program that asks (a build tree), else
// in ../libexec/quor/ (installed). The C library only, for quor as well as quor-launcher.
#pragma once

#include <cstddef>

namespace quor::launcher {

// Writes the path of the helper program called name into out (size bytes); false when neither
// place has it. From the asking program's own file, not argv[0]: a launch through a link or
// $PATH finds the helpers that were installed with it.
bool findHelperProgram(const char* name, char* out, std::size_t size);

}  // namespace quor::launcher
