// Names that lead to this machine, for the host alone: loaded with LD_PRELOAD, it answers
// every look-up of a host name listed in QUOR_TEST_LOOPBACK_NAMES (comma-separated) with
// 127.0.0.1, so a test's HTTPS server can stand in for a host the build allows, over real
// TLS to that name. Every other name goes to the system's resolver.
#include <netdb.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

namespace {

bool listed(const char* node) {
    const char* names = std::getenv("QUOR_TEST_LOOPBACK_NAMES");
    if (!node || !names) return false;
    std::string_view list = names;
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (list.substr(0, comma) == node) return true;
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return false;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    using Call = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static auto real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(listed(node) ? "127.0.0.1" : node, service, hints, result);
}
