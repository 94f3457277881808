/*
 * Checks that atomicWrite replaces an existing file whole, and that a write it cannot finish
 * returns false and leaves nothing extra in the folder.
 */
#include "common/atomic_write.h"

#include "fixture.h"

namespace quor::testing {
namespace {

TEST(AtomicWrite, ReplacesTheTargetOrLeavesItAndNoTemporaryFile) {
    const fs::path root = makeTempFolder();
    auto filesIn = [&] { return std::distance(fs::directory_iterator(root), fs::directory_iterator()); };
    ASSERT_TRUE(atomicWrite(root / "entry.json", "old"));
    ASSERT_TRUE(atomicWrite(root / "entry.json", "new"));
    EXPECT_EQ(readFile(root / "entry.json"), "new");

    fs::create_directories(root / "folder.json" / "inside");
    EXPECT_FALSE(atomicWrite(root / "folder.json", "not over a folder"));
    EXPECT_TRUE(fs::is_directory(root / "folder.json" / "inside"));
    // 256 bytes is one past the 255-byte name limit usual on Linux file systems.
    EXPECT_FALSE(atomicWrite(root / std::string(256, 'n'), "name too long"));
    EXPECT_FALSE(atomicWrite(root / "missing" / "entry.json", "no folder"));
    // entry.json and folder.json; a temporary file left behind would make three.
    EXPECT_EQ(filesIn(), 2);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace quor::testing
