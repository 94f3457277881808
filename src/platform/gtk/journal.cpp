#include "platform/gtk/journal.h"

#include <glib.h>

namespace quor::gtk {

void writeJournalLine(const std::string& message, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<GLogField> all;
    all.reserve(fields.size() + 3);
    all.push_back({"MESSAGE", message.c_str(), -1});
    all.push_back({"PRIORITY", "4", -1});  // warning
    all.push_back({"GLIB_DOMAIN", kLogDomain, -1});
    for (const auto& [name, value] : fields) all.push_back({name.c_str(), value.c_str(), -1});
    // Not through the default writer: it goes to the journal only when standard error
    // already does, and a host started from a terminal or a launcher's pipe would log
    // nowhere anyone looks later.
    if (g_log_writer_journald(G_LOG_LEVEL_WARNING, all.data(), all.size(), nullptr) == G_LOG_WRITER_HANDLED)
        return;
    g_log_writer_standard_streams(G_LOG_LEVEL_WARNING, all.data(), all.size(), nullptr);
}

}  // namespace quor::gtk
