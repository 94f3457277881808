// The project index "Projects/cv-index.json": which file in "Projects" each project id was
// last written under, so a project keeps one file across title changes.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quor {

using ProjectIndex = std::map<std::string, std::string>;  // project id -> file name

inline constexpr const char* kProjectIndexName = "cv-index.json";

// The index under root. A missing, unreadable or malformed file, or one holding a non-text
// value, is an empty index. An entry whose value is not a plain file name is left out: the
// file is outside input, and such a value would let the rename of a project move files from
// elsewhere into "Projects" or over other files.
ProjectIndex readProjectIndex(const std::filesystem::path& root);

// Pretty-printed, atomically. false when the file could not be written.
bool writeProjectIndex(const std::filesystem::path& root, const ProjectIndex& index);

}  // namespace quor
