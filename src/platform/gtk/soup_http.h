// HTTP for the host: libsoup, which WebKit has already loaded into this process, with
// certificate checks on; one transfer per background thread.
#pragma once

#include <functional>
#include <string>

#include "platform/desktop.h"

namespace quor::gtk {

class SoupHttpClient {
public:
    // completion runs on the transfer's own thread. Only http and https are spoken, also
    // across redirects. QUOR_CA_BUNDLE names an extra CA file to trust instead of the
    // system's (used by tests with a certificate made at test time).
    //
    // All transfers share one session: its pool of open connections (so consecutive transfers
    // to a server reuse the connection and its TLS session) and one in-memory cookie jar.
    void request(const HttpRequest& request, std::function<void(HttpResult)> completion);

    // Stops the transfers in flight (they end as transport errors) and waits, up to a few
    // seconds, until their completions have returned; requests made after this are dropped.
    void shutdown();

    // The same transfer on the calling thread.
    static HttpResult perform(const HttpRequest& request);
};

}  // namespace quor::gtk
