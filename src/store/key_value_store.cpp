#include "store/key_value_store.h"

#include "common/base64.h"
#include "common/file_read.h"
#include "common/folder_listing.h"
#include "common/utf8.h"
#include "store/store_bridge.h"
#include "store/store_journal.h"
#include "store/store_message.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".json";

// The entry's text, or nothing when it is missing, unreadable or not UTF-8: the page only
// ever stored text, so anything else is not one of its values.
std::optional<std::string> readEntry(const fs::path& file) {
    auto bytes = readWholeFile(file);
    if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
}

// An absent or non-text prefix matches every key.
std::string prefixArgument(const Json& body) {
    const std::string* prefix = textArgument(body, "prefix");
    return prefix ? *prefix : std::string();
}

}  // namespace

fs::path storeFolder(const Desktop& desktop) {
    return desktop.applicationSupportFolder() / "Corvane" / "Store";
}

fs::path storeJournalFile(const Desktop& desktop) {
    return desktop.applicationSupportFolder() / "Corvane" / "Store.journal";
}

void ensureStoreFolder(const Desktop& desktop) {
    std::error_code ec;
    fs::create_directories(storeFolder(desktop), ec);
}

std::string storeFileName(std::string_view key) {
    std::string name = base64Encode(key);
    while (!name.empty() && name.back() == '=') name.pop_back();
    for (char& c : name) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    name += kSuffix;
    return name;
}

std::optional<std::string> keyFromStoreFileName(std::string_view name) {
    if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return std::nullopt;
    std::string text(name.substr(0, name.size() - kSuffix.size()));
    for (char& c : text) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (text.size() % 4 != 0) text.push_back('=');
    auto key = base64DecodeStrict(text);
    if (!key || !isValidUtf8(*key)) return std::nullopt;
    return key;
}

std::optional<Json> storeStagePut(const Json& body, StoreBridge& bridge) {
    const std::string* key = textArgument(body, "key");
    const std::string* value = textArgument(body, "value");
    if (!key || !value) return storeFailure("bad_args");
    // A key whose file name is too long for the file system fails as well: the journal
    // refuses the name before it writes anything.
    bridge.storeJournal().stage(storeFileName(*key), *value);
    return std::nullopt;
}

Json storePutReply(bool stored) { return stored ? storeSuccess() : storeFailure("write_failed"); }

Json storeGet(const Json& body, StoreBridge& bridge) {
    const std::string* key = textArgument(body, "key");
    if (!key) return storeFailure("bad_args");
    Json reply = storeSuccess();
    auto value = readEntry(storeFolder(bridge.desktop()) / storeFileName(*key));
    reply["value"] = value ? Json(std::move(*value)) : Json(nullptr);
    return reply;
}

Json storeDelete(const Json& body, StoreBridge& bridge) {
    const std::string* key = textArgument(body, "key");
    if (!key) return storeFailure("bad_args");
    // "ok" means gone for good: refused while the journal could still bring the entry back,
    // or when its removal could not be made durable.
    if (!bridge.storeJournal().remove({storeFileName(*key)})) return storeFailure("write_failed");
    return storeSuccess();
}

Json storeScan(const Json& body, StoreBridge& bridge) {
    const std::string prefix = prefixArgument(body);
    const fs::path folder = storeFolder(bridge.desktop());
    Json items = Json::array();
    for (const auto& name : listFolderNames(folder)) {
        auto key = keyFromStoreFileName(name);
        if (!key || !key->starts_with(prefix)) continue;
        auto value = readEntry(folder / name);
        if (!value) continue;
        items.push_back(Json{{"key", std::move(*key)}, {"value", std::move(*value)}});
    }
    Json reply = storeSuccess();
    reply["items"] = std::move(items);
    return reply;
}

Json storeClearPrefix(const Json& body, StoreBridge& bridge) {
    // Read as the empty prefix, an unreadable one would remove every entry.
    if (holdsInvalidText(body, "prefix")) return storeFailure("bad_args");
    const std::string prefix = prefixArgument(body);
    const fs::path folder = storeFolder(bridge.desktop());
    std::vector<std::string> names;
    for (auto& name : listFolderNames(folder)) {
        auto key = keyFromStoreFileName(name);
        if (key && key->starts_with(prefix)) names.push_back(std::move(name));
    }
    if (!bridge.storeJournal().remove(names)) return storeFailure("write_failed");
    return storeSuccess();
}

Json storeReveal(const Json&, StoreBridge& bridge) {
    Desktop& desktop = bridge.desktop();
    desktop.post([&desktop, folder = storeFolder(desktop)] { desktop.revealInFileManager(folder); });
    return storeSuccess();
}

}  // namespace quor
