/*
 * Keeps typed settings in a map that is filled from a JSON file at construction and written back
 * whole after each change. Reads are answered from the map, so later edits to the file by others
 * go unseen and are replaced by the next save. One mutex covers the map and the write, which keeps
 * saves in the order of the changes.
 */
#include "common/json_file_defaults.h"

#include "common/atomic_write.h"
#include "common/base64.h"
#include "common/file_read.h"

namespace quor {
namespace {

// Nothing for null, arrays, objects of another shape and bad base64. The size check makes the tag
// the object's sole member, so an object with "data" and "date" together is refused rather than
// read as one of them.
std::optional<DefaultValue> fromJson(const Json& v) {
    if (v.is_boolean()) return DefaultValue(v.get<bool>());
    // Integers come back as doubles too, since numbers have a single kind here.
    if (v.is_number()) return DefaultValue(v.get<double>());
    if (v.is_string()) return DefaultValue(v.get<std::string>());
    if (v.is_object() && v.size() == 1) {
        if (auto it = v.find("data"); it != v.end() && it->is_string()) {
            auto bytes = base64DecodeStrict(it->get<std::string>());
            if (!bytes) return std::nullopt;
            return DefaultValue(DefaultData(bytes->begin(), bytes->end()));
        }
        if (auto it = v.find("date"); it != v.end() && it->is_number())
            return DefaultValue(DefaultDate{it->get<double>()});
    }
    return std::nullopt;
}

Json toJson(const DefaultValue& value) {
    struct Visitor {
        Json operator()(bool b) const { return b; }
        Json operator()(double d) const { return d; }
        Json operator()(const std::string& s) const { return s; }
        Json operator()(const DefaultData& d) const {
            return Json{{"data", base64Encode(std::string_view(
                                     reinterpret_cast<const char*>(d.data()), d.size()))}};
        }
        Json operator()(const DefaultDate& d) const { return Json{{"date", d.secondsSince1970}}; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace

JsonFileDefaults::JsonFileDefaults(std::filesystem::path file) : file_(std::move(file)) {
    auto text = readWholeFile(file_);
    if (!text) return;
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so ends at the next check.
    Json root = Json::parse(*text, nullptr, false);
    if (!root.is_object()) return;
    // An entry that fromJson refuses is skipped without affecting the others.
    for (auto& [key, v] : root.items())
        if (auto value = fromJson(v)) values_.emplace(key, *value);
}

std::optional<DefaultValue> JsonFileDefaults::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void JsonFileDefaults::set(const std::string& key, const DefaultValue& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    save();
}

void JsonFileDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key writes nothing.
    if (values_.erase(key)) save();
}

// Must not lock: mutex_ is not recursive, and set and remove already hold it.
void JsonFileDefaults::save() {
    Json root = Json::object();
    for (auto& [key, value] : values_) root[key] = toJson(value);
    std::error_code ec;
    // The error is not looked at: without the folder, atomicWrite cannot create its temporary file
    // and fails by itself. The replace handler below keeps dump from throwing on a text that is
    // not UTF-8.
    std::filesystem::create_directories(file_.parent_path(), ec);
    // A failed write keeps the previous file; the values stay in memory for this run.
    atomicWrite(file_, root.dump(1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace quor
