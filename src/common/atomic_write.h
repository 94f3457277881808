// The one way the host writes a file: a reader sees the old content or the new, never a part,
// also after a crash or power cut.
#pragma once

#include <filesystem>
#include <string_view>

namespace quor {

// Writes bytes to a temporary file in target's folder, flushes it to disk, renames it over
// target and flushes the folder. false (and target untouched) on any failure.
bool atomicWrite(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quor
