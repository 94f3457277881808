// Choosing the library folder: the choice goes into the user defaults beside other settings,
// the new library gets its folders, and the next save lands there.
#include "crash_operation.h"
#include "page_session.h"

namespace quor::crash {

Json recoverLibrary(const fs::path& root);

namespace {

void setUpChoice(const fs::path& root) {
    CrashMarks none;
    PageSession page(root, none);
    page.desktop.defaults().set("cvTitleBar", std::string("quor"));
    page.ask(Json{{"cmd", "vellWrite"}, {"id", "p1"}, {"title", "Play"}, {"json", "{\"p1\":1}"}});
    page.close();
    fs::create_directories(root / "Chosen");
}

void runChoice(const fs::path& root, CrashMarks& marks) {
    marks.initial(Json{{"projects", {{"p1", "{\"p1\":1}"}}},
                       {"defaults", {{"cvTitleBar", "quor"}}},
                       {"root", (root / "data" / "Corvane").string()}});
    PageSession page(root, marks);
    page.post(Json{{"cmd", "vellPick"}, {"folder", (root / "Chosen").string()}});
    page.desktop.runUntilIdle();
    page.desktop.answerFolderPanel(root / "Chosen");
    page.desktop.runUntilIdle();
    page.ask(Json{{"cmd", "vellWrite"}, {"id", "p2"}, {"title", "Second"}, {"json", "{\"p2\":1}"}});
    page.close();
}

}  // namespace

std::vector<CrashOperation> libraryOperations() {
    return {{"library", "choosing the library folder (vellPick), then a save into it", setUpChoice,
             runChoice, recoverLibrary}};
}

}  // namespace quor::crash
