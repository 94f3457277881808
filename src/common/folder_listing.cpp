#include "common/folder_listing.h"

namespace quor {

std::vector<std::string> listFolderNames(const std::filesystem::path& folder, bool* listed) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (listed) *listed = !ec;
    // increment(ec), not ++: the operator form throws on a read error.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

}  // namespace quor
