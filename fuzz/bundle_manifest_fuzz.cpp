// A bundle's manifest as the server sends it.
#include <cstdint>

#include "bundle/bundle_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quor::parseBundleManifest(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
