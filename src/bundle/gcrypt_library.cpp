#include "bundle/gcrypt_library.h"

#include <gcrypt.h>

#include <mutex>

namespace quor {

void ensureGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
        gcry_check_version(nullptr);
        // Only public keys and digests pass through here: nothing needs locked secure memory.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace quor
