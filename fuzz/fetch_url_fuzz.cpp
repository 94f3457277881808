// The fetch proxy's address check: never crashes, and a host it accepts holds none of the
// characters a client could read differently.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/fetch_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parts = quor::parseUrl(text);
    if (parts)
        for (unsigned char c : parts->host)
            if (c <= 0x20 || c >= 0x7f || c == '@' || c == '\\' || c == '/' || c == '%') std::abort();
    static const std::vector<std::string> allowed = {"googleapis.com", "google.com"};
    quor::isAllowedFetchTarget(text, allowed);
    return 0;
}
