// libgcrypt, which WebKitGTK already loads into the host's process, does the host's SHA-256
// and Ed25519: OpenSSL's libcrypto would add some 1.5 MiB of its own relocated tables and
// symbols to the process for the two. The publisher, which signs, keeps OpenSSL.
#pragma once

namespace quor {

// Initialises the library once per process, before its first use from any thread; a no-op
// where the process (WebKit, say) has initialised it already.
void ensureGcrypt();

}  // namespace quor
