// The update feed as the server sends it.
#include <cstdint>

#include "bundle/bundle_updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quor::BundleUpdater::parseLatest(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
