#include "common/atomic_write.h"

#include "fixture.h"

namespace quor::testing {
namespace {

class AtomicWrite : public ::testing::Test {
protected:
    ~AtomicWrite() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::size_t filesIn(const fs::path& folder) const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    const fs::path root = makeTempFolder();
};

TEST_F(AtomicWrite, ReadersSeeTheNewContentBeforeTheTailIsFinished) {
    const fs::path target = root / "entry.json";
    ASSERT_TRUE(atomicWrite(target, "old"));
    EXPECT_EQ(filesIn(root), 1u);

    WriteTail tail;
    ASSERT_TRUE(atomicWrite(target, "new", tail));
    EXPECT_EQ(readFile(target), "new");
    tail.finish();
    EXPECT_EQ(filesIn(root), 1u) << "the replaced file was left behind";

    {
        WriteTail unfinished;
        ASSERT_TRUE(atomicWrite(target, "newer", unfinished));
    }
    EXPECT_EQ(readFile(target), "newer");
    EXPECT_EQ(filesIn(root), 1u);
}

TEST_F(AtomicWrite, RefusedWritesLeaveTheTargetAndNoTemporaryFile) {
    fs::create_directories(root / "folder.json" / "inside");
    EXPECT_FALSE(atomicWrite(root / "folder.json", "not over a folder"));
    EXPECT_TRUE(fs::is_directory(root / "folder.json" / "inside"));
    EXPECT_FALSE(atomicWrite(root / std::string(256, 'n'), "name too long"));
    EXPECT_FALSE(atomicWrite(root / "missing" / "entry.json", "no folder"));
    EXPECT_EQ(filesIn(root), 1u);
}

}  // namespace
}  // namespace quor::testing
