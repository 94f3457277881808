// The bundle scheme's path handling: whatever the URL, the answer comes from inside the bundle
// folder. A file beside the folder holds a marker that must never be served.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bundle/scheme_handler.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutside = "outside the bundle 5c1e";

const fs::path& bundleRoot() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "quor-fuzz-XXXXXX").string();
        fs::path top = ::mkdtemp(pattern.data());
        fs::create_directories(top / "bundle" / "sub");
        std::ofstream(top / "bundle" / "index.html") << "<h1>in</h1>";
        std::ofstream(top / "bundle" / "sub" / "a.js") << "a";
        std::ofstream(top / "secret") << kOutside;
        std::ofstream(top / "bundle.txt") << kOutside;
        fs::create_symlink(top / "secret", top / "bundle" / "link");
        return top / "bundle";
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    auto reply = quor::BundleSchemeHandler::answerFromRoot(bundleRoot(), url);
    if (reply.body.find(kOutside) != std::string::npos) std::abort();
    return 0;
}
