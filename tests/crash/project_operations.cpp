// Project files: a save that renames the project's file, a second project under the same
// title, and backups whose rotation removes the oldest; the index is rewritten each time.
#include "crash_operation.h"
#include "page_session.h"

namespace quor::crash {
namespace {

// A project's content, recognisable whole; the larger ones span several blocks.
std::string project(const std::string& id, int generation, std::size_t size = 300) {
    std::string text = "{\"id\":\"" + id + "\",\"generation\":" + std::to_string(generation) + ",\"pad\":\"";
    text.resize(std::max(size, text.size() + 2), static_cast<char>('a' + generation % 26));
    return text + "\"}";
}

Json save(const std::string& id, const std::string& title, const std::string& json) {
    return Json{{"cmd", "vellWrite"}, {"id", id}, {"title", title}, {"json", json}};
}

Json backup(const std::string& title, const std::string& json) {
    return Json{{"cmd", "vellBackup"}, {"title", title}, {"keep", 2}, {"json", json}};
}

void setUpLibrary(const fs::path& root) {
    CrashMarks none;
    PageSession page(root, none);
    page.ask(save("p1", "Old", project("p1", 1)));
    page.ask(backup("Old", project("p1", 1)));
    page.desktop.advance(60);
    page.ask(backup("Old", project("p1", 1)));
    page.close();
}

void runSaves(const fs::path& root, CrashMarks& marks) {
    marks.initial(Json{{"projects", {{"p1", project("p1", 1)}}}, {"backups", Json::array({project("p1", 1)})}});
    PageSession page(root, marks);
    page.desktop.advance(3600);  // backups of this run get names of their own
    page.ask(save("p1", "New", project("p1", 2, 9000)));  // a new title: the file moves
    page.ask(save("p2", "New", project("p2", 1)));        // the same title: "New (2).vell"
    page.ask(save("p1", "New", project("p1", 3)));        // over the file it has
    page.ask(backup("Old", project("p1", 3)));            // the rotation removes the oldest
    page.close();
}

}  // namespace

// The library as a new host resolves it: the root it would write to, and whether a choice
// is stored.
Json recoverLibrary(const fs::path& root) {
    CrashMarks none;
    PageSession page(root, none);
    const Json reply = page.ask(Json{{"cmd", "vellRoot"}});
    return Json{{"root", reply.value("path", "")}, {"custom", reply.value("custom", false)}};
}

std::vector<CrashOperation> projectOperations() {
    return {{"project", "project saves (vellWrite) with a rename, the index, and a backup rotation",
             setUpLibrary, runSaves, recoverLibrary}};
}

}  // namespace quor::crash
