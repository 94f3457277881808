#include "store/fetch_proxy.h"

#include "store/store_bridge.h"
#include "store/store_message.h"

namespace quor {

void startFetch(StoreBridge& bridge, const Json&, ReplyFunction reply) {
    // The proxy itself (target checks against allowedHosts, the request through
    // Desktop::httpRequest, the reply on the main thread) lands here. Until then every
    // request fails the way an unreachable network does, through the same reply path.
    bridge.desktop().post([reply = std::move(reply)] { reply(storeFailure("network")); });
}

}  // namespace quor
