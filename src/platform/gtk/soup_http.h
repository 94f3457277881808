// HTTP for the host: libsoup, which WebKit has already loaded into this process, with
// certificate checks on; transfers run on a bounded pool of background threads.
#pragma once

#include <functional>
#include <string>

#include "platform/desktop.h"
#include "platform/gtk/http_worker_pool.h"

namespace quor::gtk {

class SoupHttpClient {
public:
    // completion runs on a pool thread (on the calling thread, as a transport error, when
    // no thread at all can be had); it is never called once shutdown() has begun. Only http and https are spoken, also
    // across redirects. QUOR_CA_BUNDLE names an extra CA file to trust instead of the
    // system's (used by tests with a certificate made at test time).
    //
    // All transfers share one session: its pool of open connections (so consecutive transfers
    // to a server reuse the connection and its TLS session) and one in-memory cookie jar.
    void request(const HttpRequest& request, std::function<void(HttpResult)> completion);

    // Stops the transfers in flight and waits, up to a few seconds, until the completions
    // already running have returned; no completion starts after this, and requests made
    // later are dropped.
    void shutdown();

    // The same transfer on the calling thread.
    static HttpResult perform(const HttpRequest& request);

    // As many transfers as this run at once; more wait their turn. Above the session's
    // connections per host, so one slow host does not hold up the others.
    static constexpr int kTransferThreads = 16;

private:
    HttpWorkerPool pool_{kTransferThreads};
};

}  // namespace quor::gtk
