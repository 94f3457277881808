// Where the project library lives: the folder the user chose (remembered in the user default
// CVLibraryBookmark) or the default "Corvane" folder. The resolution itself is StoreBridge's
// (it owns cachedRoot); this file holds the remembered reference and the commands.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/desktop.h"

namespace quor {

class StoreBridge;

inline constexpr const char* kLibraryBookmarkKey = "CVLibraryBookmark";
inline constexpr const char* kChooserPrompt = "Choose";
inline constexpr const char* kChooserMessage = "Choose where Corvane keeps your project files.";

// The remembered reference of a folder: its absolute path as bytes. Nothing when the folder
// is not an existing directory this process can create files in, since such a reference
// could never be resolved to a usable library.
std::optional<DefaultData> libraryBookmarkFromFolder(const std::filesystem::path& folder);
// The folder a reference names, when it still grants use: an existing directory this
// process may create files in. Nothing otherwise.
std::optional<std::filesystem::path> folderFromLibraryBookmark(const DefaultData& bookmark);

// Queue: "vellRoot".
Json vellRoot(const Json& body, StoreBridge& bridge);
// Queue: the half of "vellPick" that runs once the user has chosen folder; the reply object.
Json adoptChosenLibraryFolder(StoreBridge& bridge, const std::filesystem::path& folder);

}  // namespace quor
