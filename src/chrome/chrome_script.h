// The scripts that tell the page about the window chrome.
#pragma once

#include <cstdint>
#include <string>

namespace quor {

// Injected at document start: window.__cvChrome = { unified, fullscreen, shell }.
std::string chromeUserScript(bool quorTitleBar, bool fullScreen, std::int64_t shellBuild);

// Run in the page when the mode or the full-screen state changes.
std::string pushChromeStateScript(bool quorTitleBar, bool fullScreen);

}  // namespace quor
