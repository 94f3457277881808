#include "store/folder_listing.h"

namespace quor {

std::vector<std::string> listFolderNames(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // increment(ec), not ++: the operator form throws on a read error.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

}  // namespace quor
