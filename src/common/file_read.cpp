#include "common/file_read.h"

#include "common/regular_file.h"

namespace quor {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    auto file = RegularFile::open(path);
    if (!file) return std::nullopt;
    return readWholeFile(*file);
}

std::optional<std::string> readWholeFile(const RegularFile& file) {
    std::string data;
    data.resize(static_cast<size_t>(file.size()));
    size_t got = 0;
    // The size is a hint: a file that grows or shrinks while being read is read to its end.
    for (;;) {
        if (got == data.size()) data.resize(data.size() + 4096);
        const auto n = file.readAt(got, data.data() + got, data.size() - got);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
}

}  // namespace quor
