// Turns an app-scheme URL into a file path relative to the bundle root, refusing anything that
// could name a file outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quor {

// Only the path counts: host, query and fragment play no part. An empty path or "/" means
// "index.html". Nothing for a malformed escape, an encoded "/" or NUL, or a ".." segment,
// plain or percent-encoded.
std::optional<std::filesystem::path> bundleRelativePath(std::string_view url);

}  // namespace quor
