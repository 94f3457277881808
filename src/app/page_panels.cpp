/*
 * Shows the page's dialogs through the desktop and turns their results into answers for the page.
 * Alert, confirm and prompt go through show, which records each open dialog in shown_ so that
 * answerForQuit can answer it early. The file and save panels go straight to the desktop and are
 * not recorded, so a quit does not answer them. Once answerForQuit has run, quitting_ stays set
 * and show answers without presenting anything.
 */
#include "app/page_panels.h"

#include <utility>

namespace quor {

PagePanels::PagePanels(Desktop& desktop) : desktop_(desktop), shown_(std::make_shared<ShownDialogs>()) {}

// The page hears exactly one answer: the user's, or the quit's, whichever comes first.
template <class Answer>
void PagePanels::show(Answer quitAnswer, std::function<void(Answer)> done,
                      const std::function<PanelId(std::function<void(Answer)>)>& present) {
    if (quitting_) return done(std::move(quitAnswer));
    // Shared by the dialog's completion and the quit entry, so whichever runs first empties it for
    // both.
    auto pending = std::make_shared<std::function<void(Answer)>>(std::move(done));
    const std::uint64_t key = nextKey_++;
    std::weak_ptr<ShownDialogs> shown = shown_;
    auto answer = [pending, shown, key](Answer value) {
        if (!*pending) return;
        // Emptied before fn runs, so a call that comes back here while fn is running finds nothing
        // left to answer.
        auto fn = std::exchange(*pending, nullptr);
        if (auto dialogs = shown.lock()) dialogs->erase(key);
        fn(std::move(value));
    };
    const PanelId panel = present(answer);
    // Recording a dialog that has already been answered would leave a stale entry, since its erase
    // has already run.
    if (!*pending) return;  // answered within the call
    (*shown_)[key] = Shown{panel, [answer, quitAnswer = std::move(quitAnswer)] { answer(quitAnswer); }};
}

void PagePanels::answerForQuit() {
    quitting_ = true;
    // The map is emptied before the loop because each answer erases its own key from shown_, which
    // would otherwise invalidate the iteration.
    auto open = std::exchange(*shown_, {});
    for (auto& [key, dialog] : open) {
        // The page first, so its scripts go on; then the dialog leaves the screen, and its own
        // cancelled answer finds the page answered.
        dialog.answerForQuit();
        desktop_.closePanel(dialog.panel);
    }
}

void PagePanels::alert(const std::string& message, std::function<void()> done) {
    // The bool only fits show's one-value form; an alert's done takes no value, so a quit and a
    // click look the same to the page.
    show<bool>(true, [done = std::move(done)](bool) { done(); }, [&](std::function<void(bool)> answer) {
        AlertOptions options;
        options.messageText = message;  // and the platform's single default button
        return desktop_.runAlert(options, [answer = std::move(answer)](int) { answer(true); });
    });
}

void PagePanels::confirm(const std::string& message, std::function<void(bool)> done) {
    show<bool>(false, std::move(done), [&](std::function<void(bool)> answer) {
        AlertOptions options;
        options.messageText = message;
        options.buttons = {"OK", "Cancel"};
        return desktop_.runAlert(options, [answer = std::move(answer)](int response) {
            answer(response == kAlertFirstButton);
        });
    });
}

void PagePanels::prompt(const std::string& message, const std::string& defaultText,
                        std::function<void(std::optional<std::string>)> done) {
    using Text = std::optional<std::string>;
    show<Text>(std::nullopt, std::move(done), [&](std::function<void(Text)> answer) {
        PromptOptions options;
        options.messageText = message;
        options.defaultText = defaultText;
        return desktop_.runPrompt(options, std::move(answer));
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
        // An empty path counts as a cancelled panel.
        if (!file || file->empty()) return done(std::nullopt);
        done(file->string());
    });
}

}  // namespace quor
