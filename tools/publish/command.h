// The quor-publish command line, apart from main() so tests can run it in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quor::publish {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;    // refused or failed; the reason is on err
inline constexpr int kExitUsage = 2;     // the command line itself is wrong

// arguments excludes the program name. Results go to out, messages to err.
int runCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace quor::publish
