// Bundle files are read in blocks sized to the file; every size around the block's edges must
// still be read, hashed and copied whole.
#include <fcntl.h>
#include <unistd.h>

#include "bundle/sha256.h"
#include "bundle/staged_file.h"
#include "fixture.h"

namespace quor::testing {
namespace {

std::string bytesOfSize(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

TEST(BundleFileReading, HashesAndCopiesEveryFileWholeAtAnySize) {
    const fs::path root = makeTempFolder();
    constexpr std::size_t kBlock = 256 * 1024;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{6000}, kBlock - 1, kBlock, kBlock + 1,
                             3 * kBlock + 17}) {
        SCOPED_TRACE(size);
        const std::string bytes = bytesOfSize(size);
        const fs::path source = root / ("source-" + std::to_string(size));
        writeFile(source, bytes);
        const std::string digest = sha256Hex(bytes);

        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sha256OfOpenFile(fd), digest);
        ::close(fd);

        const fs::path copy = root / "staging" / ("copy-" + std::to_string(size));
        auto allow = [](std::uint64_t) { return true; };
        ASSERT_TRUE(stageLocalCopy(source, copy, digest, LocalReuse::copyOnly, allow));
        EXPECT_EQ(readFile(copy), bytes);
        EXPECT_FALSE(fs::equivalent(source, copy));  // a copy, never a second name

        // A digest the bytes do not have leaves nothing behind.
        const fs::path refused = root / "staging" / ("refused-" + std::to_string(size));
        EXPECT_FALSE(stageLocalCopy(source, refused, sha256Hex(bytes + "x"), LocalReuse::copyOnly, allow));
        EXPECT_FALSE(fs::exists(refused));
    }
}

}  // namespace
}  // namespace quor::testing
