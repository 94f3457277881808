// HTTP for the host: libcurl with certificate checks on, one transfer per background thread.
#pragma once

#include <functional>
#include <string>

#include "platform/desktop.h"

namespace quor::gtk {

class CurlHttpClient {
public:
    CurlHttpClient();
    // completion runs on the transfer's own thread. Only http and https are spoken, also
    // across redirects. QUOR_CA_BUNDLE names an extra CA file to trust instead of the
    // system's (used by tests with a certificate made at test time).
    //
    // Consecutive transfers to the same server reuse its connection and TLS session: finished
    // transfers leave their handle, with its open connections, in a small process-wide pool,
    // and all handles share one DNS cache and one TLS session cache.
    void request(const HttpRequest& request, std::function<void(HttpResult)> completion);

    // Stops the transfers in flight (they end as transport errors) and waits, up to a few
    // seconds, until their completions have returned; requests made after this are dropped.
    void shutdown();

    // The same transfer on the calling thread.
    static HttpResult perform(const HttpRequest& request);
};

}  // namespace quor::gtk
