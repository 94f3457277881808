// The page's own dialogs and panels: alert, confirm, the file input's chooser and the save
// panel of a download. Each is modal for the window and answers the page exactly once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace quor {

class PagePanels {
public:
    explicit PagePanels(Desktop& desktop) : desktop_(desktop) {}

    void alert(const std::string& message, std::function<void()> done);
    // OK answers true; Cancel, or a dialog closed without a button, answers false.
    void confirm(const std::string& message, std::function<void(bool)> done);
    // Files only, whatever the page asked; nothing when cancelled.
    void openFiles(bool allowsMultipleSelection,
                   std::function<void(std::optional<std::vector<std::string>>)> done);
    // Where a download goes: the suggested name prefilled; nothing cancels the download.
    void downloadDestination(const std::string& suggestedFilename,
                             std::function<void(std::optional<std::string>)> done);

private:
    Desktop& desktop_;
};

}  // namespace quor
