#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

#include "common/atomic_write.h"
#include "common/folder_listing.h"
#include "store/file_base.h"
#include "store/project_files.h"
#include "store/store_bridge.h"
#include "store/store_message.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVellSuffix = ".vell";

// "2024-03-05 14h07": what backupTimeStamp writes.
bool isTimeStamp(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-dd ddhdd";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    return true;
}

// The backups of one title, newest first. Only names that are exactly prefix, a time stamp
// and ".vell" count: the title "Act" must not claim the backups of the title "Act - Two",
// whose names also start with "Act - ".
std::vector<std::string> backupsNewestFirst(const fs::path& backups, const std::string& prefix) {
    std::vector<std::string> names;
    for (auto& name : listFolderNames(backups)) {
        if (!name.starts_with(prefix) || !name.ends_with(kVellSuffix)) continue;
        std::string_view stamp(name);
        stamp = stamp.substr(prefix.size(), stamp.size() - prefix.size() - kVellSuffix.size());
        if (isTimeStamp(stamp)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

long long keepArgument(const Json& body) {
    return std::max(integerArgument(body, "keep").value_or(kDefaultBackupsKept), 1LL);
}

}  // namespace

std::string backupTimeStamp(double secondsSince1970) {
    const std::time_t seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return "0000-00-00 00h00";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02dh%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

Json vellBackup(const Json& body, StoreBridge& bridge) {
    const std::string* json = textArgument(body, "json");
    // An unreadable title would file the backup under "Untitled", whose rotation could then
    // remove the backups of the project really called so.
    if (!json || holdsInvalidText(body, "title")) return storeFailure("bad_args");
    const std::string* title = textArgument(body, "title");
    const long long keep = keepArgument(body);
    const std::string base = fileBaseFromTitle(title ? *title : std::string("Untitled"));

    const fs::path backups = bridge.resolveLibraryRoot() / "Backups";
    std::error_code ec;
    fs::create_directories(backups, ec);

    const std::string prefix = base + " - ";
    // One backup per minute and title: a second one in the same minute replaces the first.
    const fs::path file =
        backups / (prefix + backupTimeStamp(bridge.desktop().now()) + std::string(kVellSuffix));
    if (!atomicWrite(file, *json)) return storeFailure("backup_write_failed");

    const auto names = backupsNewestFirst(backups, prefix);
    for (std::size_t i = static_cast<std::size_t>(std::min<long long>(keep, names.size()));
         i < names.size(); ++i)
        fs::remove(backups / names[i], ec);

    Json reply = storeSuccess();
    reply["path"] = textForPage(file);
    return reply;
}

}  // namespace quor
