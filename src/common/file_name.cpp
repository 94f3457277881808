/*
 * A test of the name's text alone; it does not ask the file system anything.
 */
#include "common/file_name.h"

namespace quor {

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace quor
