// The key/value store's writers: single puts, groups of puts sharing one flush, and removals.
// Each run starts a new host over entries an earlier run left checkpointed, as the page
// would after a restart.
#include "crash_operation.h"
#include "page_session.h"

namespace quor::crash {
namespace {

// A value that shows whether it is whole; some span several blocks, so a write of them can
// reach the disk in part.
std::string value(const std::string& key, int generation, std::size_t size = 40) {
    std::string text = key + "-" + std::to_string(generation) + ":";
    text.resize(std::max(size, text.size()), static_cast<char>('a' + generation % 26));
    return text;
}

Json put(const std::string& key, const std::string& text) {
    return Json{{"cmd", "put"}, {"key", key}, {"value", text}};
}

const Json kEarlierEntries = {{"alpha", value("alpha", 1)}, {"beta", value("beta", 1, 9000)}};

// Entries written and checkpointed by an earlier run.
void setUpEntries(const fs::path& root) {
    CrashMarks none;
    PageSession page(root, none);
    for (const auto& [key, text] : kEarlierEntries.items()) page.ask(put(key, text));
    page.close();
}

void runPuts(const fs::path& root, CrashMarks& marks) {
    marks.initial(Json{{"store", kEarlierEntries}});
    PageSession page(root, marks);
    page.ask(put("alpha", value("alpha", 2)));           // an entry unchanged since the checkpoint
    page.ask(put("gamma", value("gamma", 1, 12000)));    // a new one, several blocks long
    page.ask(put("alpha", value("alpha", 3, 6000)));     // one changed since the checkpoint
    page.close();
}

void runPutGroups(const fs::path& root, CrashMarks& marks) {
    marks.initial(Json{{"store", kEarlierEntries}});
    PageSession page(root, marks);
    // Posted back to back: one group, one flush of the journal.
    page.post(put("alpha", value("alpha", 2)));
    page.post(put("gamma", value("gamma", 1, 5000)));
    page.post(put("beta", value("beta", 2)));
    page.desktop.runUntilIdle();
    // A second group over entries the first one changed; one entry twice in it.
    page.post(put("gamma", value("gamma", 2)));
    page.post(put("alpha", value("alpha", 3)));
    page.post(put("gamma", value("gamma", 3, 7000)));
    page.desktop.runUntilIdle();
    page.close();
}

void runDeletes(const fs::path& root, CrashMarks& marks) {
    marks.initial(Json{{"store", kEarlierEntries}});
    PageSession page(root, marks);
    page.ask(put("gamma", value("gamma", 1)));
    page.ask(Json{{"cmd", "delete"}, {"key", "gamma"}});       // changed since the checkpoint
    page.ask(Json{{"cmd", "delete"}, {"key", "alpha"}});       // unchanged since the checkpoint
    page.ask(Json{{"cmd", "clearPrefix"}, {"prefix", "be"}});  // the same, by prefix
    page.ask(put("delta", value("delta", 1)));
    page.close();
}

// A new host: its first command replays the journal; then everything the page can see.
Json recoverStore(const fs::path& root) {
    CrashMarks none;
    PageSession page(root, none);
    const Json reply = page.ask(Json{{"cmd", "scan"}});
    Json items = Json::object();
    for (const auto& item : reply.value("items", Json::array()))
        items[item.value("key", "")] = item.value("value", "");
    return Json{{"store", items}};
}

}  // namespace

std::vector<CrashOperation> storeOperations() {
    return {
        {"put", "store puts, one at a time, then the orderly close", setUpEntries, runPuts, recoverStore},
        {"put-group", "store puts in groups sharing one flush", setUpEntries, runPutGroups, recoverStore},
        {"delete", "store deletes and a clearPrefix, of entries changed since the checkpoint and not",
         setUpEntries, runDeletes, recoverStore},
    };
}

}  // namespace quor::crash
