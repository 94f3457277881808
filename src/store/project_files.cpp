#include "store/project_files.h"

#include <algorithm>
#include <set>

#include "common/atomic_write.h"
#include "store/file_base.h"
#include "store/project_index.h"
#include "store/store_bridge.h"
#include "store/store_message.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

std::string titleArgument(const Json& body) {
    const std::string* title = textArgument(body, "title");
    return title ? *title : std::string("Untitled");
}

// base.vell, or base (2).vell, base (3).vell, ... when another project's index entry already
// holds the name. Only the index counts, not what is in the folder.
std::string projectFileName(const std::string& base, const std::string& id,
                            const ProjectIndex& index) {
    std::set<std::string> taken;
    for (const auto& [otherId, name] : index)
        if (otherId != id) taken.insert(name);
    std::string name = base + ".vell";
    for (long long n = 2; taken.count(name); ++n) name = base + " (" + std::to_string(n) + ").vell";
    return name;
}

}  // namespace

Json vellWrite(const Json& body, StoreBridge& bridge) {
    const std::string* id = textArgument(body, "id");
    const std::string* json = textArgument(body, "json");
    // A title that is there but cannot be read would count as "Untitled" and move the project's
    // file to that name.
    if (!id || !json || holdsInvalidText(body, "title")) return storeFailure("bad_args");

    const fs::path projects = bridge.resolveLibraryRoot() / "Projects";
    std::error_code ec;
    fs::create_directories(projects, ec);

    ProjectIndex index = readProjectIndex(bridge.resolveLibraryRoot());
    const std::string name = projectFileName(fileBaseFromTitle(titleArgument(body)), *id, index);
    const fs::path target = projects / name;

    // A new title moves the project to the new name, so it keeps one file. The content goes
    // to the new name first, then the index points there, and only then does the old file go:
    // moving the old file first would leave, after a failed write or a crash in between, an
    // index naming a file that no longer exists, and the project's last saved content
    // unreferenced under the new name. Whatever sat at the new name belongs to no project in
    // the index and is replaced by the write.
    const auto old = index.find(*id);
    const std::string oldName = old != index.end() && old->second != name ? old->second : std::string();
    if (!oldName.empty()) fs::remove(target, ec);
    if (!atomicWrite(target, *json)) return storeFailure("vell_write_failed");

    index[*id] = name;
    // A failed index write is not reported: the project's content is safely on disk. The old
    // file then stays too, since the index on disk still names it; so does one that another
    // entry of a hand-edited index names as well.
    if (writeProjectIndex(bridge.resolveLibraryRoot(), index) && !oldName.empty() &&
        std::none_of(index.begin(), index.end(), [&](const auto& entry) { return entry.second == oldName; }))
        fs::remove(projects / oldName, ec);

    Json reply = storeSuccess();
    reply["path"] = textForPage(target);
    return reply;
}

Json vellReveal(const Json&, StoreBridge& bridge) {
    const fs::path projects = bridge.resolveLibraryRoot() / "Projects";
    std::error_code ec;
    fs::create_directories(projects, ec);
    Desktop& desktop = bridge.desktop();
    desktop.post([&desktop, projects] { desktop.revealInFileManager(projects); });
    return storeSuccess();
}

}  // namespace quor
