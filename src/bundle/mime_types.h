#pragma once

#include <string>
#include <string_view>

namespace quor {

// The content type served for a file extension (compared lower-cased); unknown and empty
// extensions are "application/octet-stream".
std::string mimeType(std::string_view extension);

}  // namespace quor
