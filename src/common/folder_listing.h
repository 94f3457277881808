// The names directly inside a folder, without throwing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quor {

// In the order the file system returns them; a folder that cannot be listed gives what was
// read up to the failure (usually nothing). listed, when given, tells whether the folder
// could be opened at all.
std::vector<std::string> listFolderNames(const std::filesystem::path& folder, bool* listed = nullptr);

}  // namespace quor
