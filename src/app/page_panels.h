// The page's own dialogs and panels: alert, confirm, prompt, the file input's chooser and the
// save panel of a download. Each is modal for the window and answers the page exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace quor {

class PagePanels {
public:
    explicit PagePanels(Desktop& desktop);

    void alert(const std::string& message, std::function<void()> done);
    // OK answers true; Cancel, or a dialog closed without a button, answers false.
    void confirm(const std::string& message, std::function<void(bool)> done);
    // OK answers the text in the field (prefilled with defaultText); Cancel, Escape or closing
    // the dialog answers nothing, which the page sees as null.
    void prompt(const std::string& message, const std::string& defaultText,
                std::function<void(std::optional<std::string>)> done);
    // Files only, whatever the page asked; nothing when cancelled.
    void openFiles(bool allowsMultipleSelection,
                   std::function<void(std::optional<std::vector<std::string>>)> done);
    // Where a download goes: the suggested name prefilled; nothing cancels the download.
    void downloadDestination(const std::string& suggestedFilename,
                             std::function<void(std::optional<std::string>)> done);

    // A quit is under way. While the page waits in alert, confirm or prompt its scripts are
    // stopped, so its flush could not run: every open one is answered as if cancelled (alert
    // dismissed, confirm false, prompt null) and taken off the screen, and from now on each
    // one the page opens is answered so at once, never shown.
    void answerForQuit();

private:
    // Answers one shown dialog the way a quit does; the dialog's own answer later is ignored.
    using QuitAnswer = std::function<void()>;
    struct Shown {
        PanelId panel = 0;
        QuitAnswer answerForQuit;
    };
    using ShownDialogs = std::map<std::uint64_t, Shown>;

    template <class Answer>
    void show(Answer quitAnswer, std::function<void(Answer)> done,
              const std::function<PanelId(std::function<void(Answer)>)>& present);

    Desktop& desktop_;
    // Held weakly by the dialogs' completions, which may come after this is gone.
    std::shared_ptr<ShownDialogs> shown_;
    std::uint64_t nextKey_ = 1;
    bool quitting_ = false;
};

}  // namespace quor
