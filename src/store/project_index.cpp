/*
 * Loads and saves a JSON object as a whole map, keeping no state between calls, so entries dropped
 * on reading vanish once that map is written back.
 */
#include "store/project_index.h"

#include "common/atomic_write.h"
#include "common/file_name.h"
#include "common/file_read.h"
#include "platform/web_view.h"

namespace quor {

ProjectIndex readProjectIndex(const std::filesystem::path& root) {
    auto text = readWholeFile(root / "Projects" / kProjectIndexName);
    if (!text) return {};
    // With exceptions off, malformed text yields a discarded value, which the object check below
    // rejects.
    Json parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return {};
    ProjectIndex index;
    for (auto& [id, value] : parsed.items()) {
        if (!value.is_string()) return {};
        const auto& name = value.get_ref<const std::string&>();
        if (isPlainFileName(name)) index.emplace(id, name);
    }
    return index;
}

bool writeProjectIndex(const std::filesystem::path& root, const ProjectIndex& index) {
    Json object = Json::object();
    for (const auto& [id, name] : index) object[id] = name;
    // Invalid UTF-8 in an id or name becomes U+FFFD; the default handler would throw.
    return atomicWrite(root / "Projects" / kProjectIndexName,
                       object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace quor
