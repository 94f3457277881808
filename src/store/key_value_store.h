// The page's persistent key/value store: one file per key in "Corvane/Store" of the
// application-support folder, named by the key's base64url form, holding the value's bytes.
// No index and no cache: the folder is the store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace quor {

class StoreBridge;

std::filesystem::path storeFolder(const Desktop& desktop);
// The store's write-ahead journal, beside the folder so that the folder holds entries only.
std::filesystem::path storeJournalFile(const Desktop& desktop);
// Creates the folder and its parents; failures are left to the command that needs it.
void ensureStoreFolder(const Desktop& desktop);

// base64url of the key's UTF-8 bytes without padding, then ".json".
std::string storeFileName(std::string_view key);
// The key a folder entry stands for; nothing for names the store did not make (another
// suffix, text outside the alphabet, bytes that are not UTF-8).
std::optional<std::string> keyFromStoreFileName(std::string_view name);

// "put" joins the group of puts that share the journal's next flush: nothing when it waits
// for that flush, else its reply now. storePutReply is the reply once the flush has decided.
std::optional<Json> storeStagePut(const Json& body, StoreBridge& bridge);
Json storePutReply(bool stored);

// Queued commands: the message body in, the reply object out.
Json storeGet(const Json& body, StoreBridge& bridge);
Json storeDelete(const Json& body, StoreBridge& bridge);
Json storeScan(const Json& body, StoreBridge& bridge);
Json storeClearPrefix(const Json& body, StoreBridge& bridge);
Json storeReveal(const Json& body, StoreBridge& bridge);

}  // namespace quor
