// "http": HTTPS requests the page makes through the host, to a few allowed hosts only.
#pragma once

#include "platform/web_view.h"

namespace quor {

class StoreBridge;

// Main thread. Replies later, through reply, on the main thread.
void startFetch(StoreBridge& bridge, const Json& body, ReplyFunction reply);

}  // namespace quor
