// Lines for the user's system log: structured GLib logging, sent straight to the journal so
// that `journalctl --user` shows them however the host was started.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quor::gtk {

inline constexpr const char* kLogDomain = "quor";

// A warning with MESSAGE and the given fields; on standard error when there is no journal.
void writeJournalLine(const std::string& message, const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace quor::gtk
