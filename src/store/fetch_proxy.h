// "http": HTTPS requests the page makes through the host, to a few allowed hosts only.
#pragma once

#include <cstddef>

#include "platform/web_view.h"

namespace quor {

class StoreBridge;

// Main thread. Replies later, through reply, on the main thread. bridge must be owned by a
// std::shared_ptr: the transfer holds it weakly.
void startFetch(StoreBridge& bridge, const Json& body, ReplyFunction reply);

// The longest response body the page is given (a build setting); a longer one ends the
// transfer and answers "too_large".
std::size_t fetchBodyLimit();

}  // namespace quor
