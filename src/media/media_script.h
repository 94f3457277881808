// The document-start script that sends the page's media loads to the media listener.
#pragma once

#include <string>
#include <string_view>

namespace quor {

// WebKitGTK hands <audio> and <video> loads to GStreamer, which cannot read the app scheme.
// The script gives every media address of the app scheme to the listener under prefix
// ("http://127.0.0.1:PORT/SECRET/GENERATION/"): the src attribute and property of <audio>,
// <video> and <source>, setAttribute, new Audio(), and elements the parser or innerHTML made.
// The page reads its own addresses back from src, currentSrc and getAttribute.
std::string mediaUserScript(std::string_view prefix);

}  // namespace quor
