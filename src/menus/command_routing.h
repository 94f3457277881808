// Menu commands into the page, and the enabling and check marks of items from the page's
// last reported state.
#pragma once

#include <string>

#include "platform/desktop.h"

namespace quor {

// "window.__cvMenu && window.__cvMenu('<id>', { key: <true|false> });" with the identifier
// escaped for a single-quoted literal.
std::string menuCommandScript(const std::string& identifier, bool fromKeyboard);

MenuValidation validateMenuItem(const MenuItem& item, const Json& shellState, bool quorTitleBar,
                                bool windowFullScreen);

}  // namespace quor
