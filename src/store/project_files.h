// Project files (".vell") in the library's "Projects" folder, named after their titles, and
// timed backups in "Backups", rotated per title.
#pragma once

#include <string>

#include "platform/web_view.h"

namespace quor {

class StoreBridge;

// Backups kept per title when the page does not say.
inline constexpr long long kDefaultBackupsKept = 12;

// "yyyy-MM-dd HH'h'mm" in the local time zone, with ASCII digits whatever the locale.
std::string backupTimeStamp(double secondsSince1970);

// Queued commands: the message body in, the reply object out.
Json vellWrite(const Json& body, StoreBridge& bridge);
Json vellBackup(const Json& body, StoreBridge& bridge);
Json vellReveal(const Json& body, StoreBridge& bridge);

}  // namespace quor
