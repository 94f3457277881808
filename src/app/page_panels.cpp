#include "app/page_panels.h"

namespace quor {

void PagePanels::alert(const std::string& message, std::function<void()> done) {
    AlertOptions options;
    options.messageText = message;  // and the platform's single default button
    desktop_.runAlert(options, [done = std::move(done)](int) { done(); });
}

void PagePanels::confirm(const std::string& message, std::function<void(bool)> done) {
    AlertOptions options;
    options.messageText = message;
    options.buttons = {"OK", "Cancel"};
    desktop_.runAlert(options, [done = std::move(done)](int response) {
        done(response == kAlertFirstButton);
    });
}

void PagePanels::openFiles(bool allowsMultipleSelection,
                           std::function<void(std::optional<std::vector<std::string>>)> done) {
    OpenPanelOptions options;
    options.allowsMultipleSelection = allowsMultipleSelection;
    desktop_.chooseFiles(options, [done = std::move(done)](std::optional<std::vector<fs::path>> files) {
        if (!files) return done(std::nullopt);
        std::vector<std::string> paths;
        for (const auto& file : *files) paths.push_back(file.string());
        done(std::move(paths));
    });
}

void PagePanels::downloadDestination(const std::string& suggestedFilename,
                                     std::function<void(std::optional<std::string>)> done) {
    SavePanelOptions options;
    options.nameFieldStringValue = suggestedFilename;
    options.canCreateDirectories = true;
    desktop_.chooseSaveLocation(options, [done = std::move(done)](std::optional<fs::path> file) {
        if (!file || file->empty()) return done(std::nullopt);
        done(file->string());
    });
}

}  // namespace quor
