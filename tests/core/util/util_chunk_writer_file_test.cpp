// Function dumps into an open file go through the file layer without any set-up step.
#include <gtest/gtest.h>

#include <string>

#include "core/files/file.h"
#include "core/util/util.h"
#include "support/test_support.h"

namespace {

// Reports failure for any size. Installed in both slots, it makes the write fail whatever
// ctx.unbuffered says.
int64_t failingWrite(FileHandle *, const void *, uint32_t)
{
    return -1;
}

TEST(ChunkWriterFile, WritesToAFileOpenedByTheFileLayerWithoutStartUp)
{
    // Whatever another test installed, NULL stands for the file layer's own writers.
    util_SetChunkFileWriters(nullptr, nullptr);
    mvtest::TempDir dir;
    const std::string path = dir / "dump.bin";
    FileHandle *h = file_Open(path.c_str(), FILEMODE_WRITE, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ChunkWriterState ctx = {};
    ctx.file = h;
    EXPECT_EQ(util_ChunkWriter(nullptr, reinterpret_cast<const uint8_t *>("\x1bMVB"), 4, &ctx), 1);
    // Switches to the other writer in mid-file. Both add to the same counter and append in call
    // order, hence 4 + 3 = 7 bytes and the joined text below.
    ctx.unbuffered = 1;
    EXPECT_EQ(util_ChunkWriter(nullptr, reinterpret_cast<const uint8_t *>("xyz"), 3, &ctx), 1);
    EXPECT_EQ(ctx.written, 7u);
    file_Close(h);
    EXPECT_EQ(mvtest::readFile(path), "\x1bMVBxyz");
}

TEST(ChunkWriterFile, AWriteThatFailsIsReportedAndNotCounted)
{
    util_SetChunkFileWriters(failingWrite, failingWrite);
    mvtest::TempDir dir;
    const std::string path = dir / "dump.bin";
    FileHandle *h = file_Open(path.c_str(), FILEMODE_WRITE, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ChunkWriterState ctx = {};
    ctx.file = h;
    EXPECT_EQ(util_ChunkWriter(nullptr, reinterpret_cast<const uint8_t *>("ab"), 2, &ctx), 0);
    EXPECT_EQ(ctx.written, 0u);
    // The writers are shared by the whole process, so the defaults go back before the file is used
    // again: the same ctx then writes its two bytes, and the failed attempt has left nothing in
    // the file.
    util_SetChunkFileWriters(nullptr, nullptr);
    EXPECT_EQ(util_ChunkWriter(nullptr, reinterpret_cast<const uint8_t *>("ab"), 2, &ctx), 1);
    file_Close(h);
    EXPECT_EQ(mvtest::readFile(path), "ab");
}

}  // namespace
