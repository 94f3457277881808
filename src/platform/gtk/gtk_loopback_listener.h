// The loopback HTTP listener on GIO: a threaded socket service on 127.0.0.1.
#pragma once

#include <memory>

#include "platform/desktop.h"

namespace quor::gtk {

// See Desktop::listenOnLoopback. Accepting needs the default main context to run.
std::unique_ptr<LoopbackListener> listenOnLoopback(LoopbackHandler handler);

}  // namespace quor::gtk
