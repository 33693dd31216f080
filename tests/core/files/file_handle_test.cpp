// Handles on real files, memory files, typed values and the whole-file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

#include "support/test_support.h"

namespace {

using namespace mvtest;

// The result keeps the newline that ends the command's output, so a sum is 65 characters long. The
// path stands in single quotes, so it may hold spaces but not a single quote.
std::string sha256Of(const std::string &path)
{
    return run("sha256sum '" + path + "' | cut -d' ' -f1");
}

// Closes the file when the scope ends, also when a failed ASSERT leaves the test early. Null is
// allowed, so a failed open can be wrapped first and checked afterwards. Declare it after the
// TempDir: locals are destroyed in reverse order, so the file is closed before the TempDir goes.
struct Handle {
    FileHandle *h;
    explicit Handle(FileHandle *handle) : h(handle) {}
    ~Handle()
    {
        if (h)
            file_Close(h);
    }
};

}  // namespace

// The 70000 bytes go out in two parts, 40000 buffered and 30000 unbuffered, and must end up in
// that order. A second handle then walks through the file; each position it expects depends on the
// calls before it, so these lines cannot be reordered.
TEST(FileHandle, WriteReadSeekEofFlushExamineOnARealFile)
{
    TempDir dir;
    const std::string path = dir / "data.bin";
    const std::string data = randomBytes(70000, 1);
    {
        Handle w(file_Open(path.c_str(), FILEMODE_WRITE, nullptr, nullptr));
        ASSERT_NE(w.h, nullptr);
        EXPECT_EQ(file_Write(w.h, data.data(), 40000), 40000u);
        EXPECT_EQ(file_WriteUnbuffered(w.h, data.data() + 40000, 30000), 30000u);
        // The handle is still open when readFile looks at the file by its path, so the bytes must
        // be flushed out first.
        EXPECT_EQ(file_Flush(w.h, 0), 1);
        EXPECT_EQ(readFile(path), data);
        EXPECT_EQ(file_GetSize(w.h), 70000u);
    }
    Handle r(file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr));
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(file_GetSize(r.h), 70000u);
    EXPECT_EQ(file_Eof(r.h), 0);
    std::string got(100, '\0');
    EXPECT_EQ(file_Read(r.h, got.data(), 100), 100u);
    EXPECT_EQ(got, data.substr(0, 100));
    // file_Seek returns the position held before the move. The read left it at 100, so 100 comes
    // back, and the new position is 100 + 500 = 600, the byte file_GetC takes next.
    EXPECT_EQ(file_Seek(r.h, 500, SEEK_CURRENT), 100);
    EXPECT_EQ(file_GetC(r.h), static_cast<uint8_t>(data[600]));
    // file_GetC moved on to 601, which comes back here. The new position is 70000 - 10 = 69990, so
    // the request for 100 bytes gets ten.
    EXPECT_EQ(file_Seek(r.h, -10, SEEK_END), 601);
    EXPECT_EQ(file_ReadUnbuffered(r.h, got.data(), 100), 10u);
    EXPECT_EQ(got.substr(0, 10), data.substr(69990));
    EXPECT_EQ(file_Eof(r.h), 1);
    EXPECT_EQ(file_GetC(r.h), -1);
    // The failed file_GetC did not move the position, so 70000 comes back. Seeking away must also
    // end the end-of-file state.
    EXPECT_EQ(file_Seek(r.h, 3, SEEK_BEGINNING), 70000);
    EXPECT_EQ(file_Eof(r.h), 0);

    FileInfo info;
    ASSERT_NE(file_ExamineHandle(r.h, &info), 0);
    EXPECT_EQ(info.size, 70000u);
    EXPECT_EQ(info.isDirectory, 0u);
    char real[4096];
    // realpath resolves links in the temporary folder's own path; without it the comparisons would
    // fail wherever that folder is reached through a link.
    ASSERT_NE(realpath(path.c_str(), real), nullptr);
    EXPECT_STREQ(info.fullPath, real);
    char buf[4096];
    EXPECT_EQ(file_GetHandlePath(r.h, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, real);
}

TEST(FileHandle, CloseReportsWhatTheStreamReported)
{
    TempDir dir;
    const std::string path = dir / "c.txt";
    // Closed by hand and not by a Handle, because the result of file_Close is what is tested. The
    // file is read after that, so the text may stay buffered until the close.
    FileHandle *h = file_Open(path.c_str(), FILEMODE_WRITE, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    file_WriteString(h, "abc");
    EXPECT_EQ(file_Close(h), 1);
    EXPECT_EQ(readFile(path), "abc");
}

// Buffered streams need a reposition between a read and a write; without it files opened for
// update get their data in the wrong place.
TEST(FileHandle, UpdateModeAlternatesReadsAndWritesInPlace)
{
    TempDir dir;
    const std::string path = dir / "u.bin";
    writeFile(path, "0123456789abcdefghij");
    Handle h(file_Open(path.c_str(), FILEMODE_UPDATE, nullptr, nullptr));
    ASSERT_NE(h.h, nullptr);
    char buf[8] = {0};
    // The read takes positions 0 to 3, XY replaces 4 and 5, the next read gives 678 from 6 to 8, Z
    // replaces the 9, and file_GetC returns the a at 10. No seek stands in between, so each switch
    // has to carry on exactly where the last call stopped.
    ASSERT_EQ(file_Read(h.h, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(file_Write(h.h, "XY", 2), 2u);
    ASSERT_EQ(file_Read(h.h, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "678");
    EXPECT_EQ(file_PutC(h.h, 'Z'), 1);
    EXPECT_EQ(file_GetC(h.h), 'a');
    file_Flush(h.h, 0);
    EXPECT_EQ(readFile(path), "0123XY678Zabcdefghij");
}

TEST(FileHandle, LoadFileMatchesSha256sumOfTheFile)
{
    TempDir dir;
    const std::string path = dir / "big.bin";
    writeFile(path, randomBytes(200000, 7));
    void *data = nullptr;
    uint32_t size = 0;
    // The result is 0 on success. The loaded buffer then belongs to the caller, who gives it back
    // with os_Free.
    ASSERT_EQ(file_LoadFile(path.c_str(), nullptr, nullptr, nullptr, &data, &size, 1, 16), 0);
    ASSERT_EQ(size, 200000u);
    const std::string copy = dir / "loaded.bin";
    FILE *f = fopen(copy.c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    os_Free(data);
    EXPECT_EQ(sha256Of(copy), sha256Of(path));
    // 64 hex digits and a newline. Without this check, two empty results from a failing command
    // would pass as equal sums.
    EXPECT_EQ(sha256Of(path).size(), 65u);
}

TEST(FileHandle, LoadFileOfAHandleStartsAtItsStartAndOfAMissingFileFails)
{
    TempDir dir;
    const std::string path = dir / "h.txt";
    writeFile(path, "hello world");
    Handle h(file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr));
    // The handle is moved to the w of "world", yet the load below must return all eleven bytes.
    file_Seek(h.h, 6, SEEK_BEGINNING);
    void *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(file_LoadFile(nullptr, nullptr, nullptr, h.h, &data, &size, 0, 1), 0);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), "hello world");
    os_Free(data);

    const std::string empty = dir / "empty";
    writeFile(empty, "");
    // An empty file loads successfully with size 0; it is not treated as a read error.
    ASSERT_EQ(file_LoadFile(empty.c_str(), nullptr, nullptr, nullptr, &data, &size, 0, 0), 0);
    EXPECT_EQ(size, 0u);
    os_Free(data);

    const std::string missing = dir / "missing";
    EXPECT_EQ(file_LoadFile(missing.c_str(), nullptr, nullptr, nullptr, &data, &size, 0, 0), ERR_READFILE);
    EXPECT_EQ(std::string(file_GetErrorArg()), missing);
}

TEST(FileHandle, CopyFileGivesAnEqualFile)
{
    TempDir dir;
    // No bytes, one byte, 16384 as a power of two, and 50001 = 3 * 16384 + 849, which leaves a
    // remainder. The size also seeds the random bytes, so a failure can be repeated.
    for (size_t n : {size_t(0), size_t(1), size_t(16384), size_t(50001)}) {
        const std::string src = dir / ("src" + std::to_string(n));
        const std::string dst = dir / ("dst" + std::to_string(n));
        writeFile(src, randomBytes(n, static_cast<unsigned>(n)));
        ASSERT_EQ(file_CopyFile(src.c_str(), nullptr, nullptr, dst.c_str(), nullptr), 0) << n;
        // cmp -s exits with 0 when the two files hold the same bytes, so 0 from std::system means
        // an equal copy.
        EXPECT_EQ(std::system(("cmp -s '" + src + "' '" + dst + "'").c_str()), 0) << n;
    }
    // An open handle is copied from its start.
    const std::string src = dir / "src50001";
    // src50001 was written by the last pass of the loop, so the list of sizes has to keep 50001.
    Handle h(file_Open(src.c_str(), FILEMODE_READ, nullptr, nullptr));
    file_Seek(h.h, 100, SEEK_BEGINNING);
    const std::string dst = dir / "fromhandle";
    ASSERT_EQ(file_CopyFile(nullptr, nullptr, nullptr, dst.c_str(), h.h), 0);
    EXPECT_EQ(std::system(("cmp -s '" + src + "' '" + dst + "'").c_str()), 0);
}

TEST(FileHandle, CopyFileReportsTheNameThatFailed)
{
    TempDir dir;
    const std::string src = dir / "s";
    writeFile(src, "x");
    const std::string missing = dir / "nope";
    EXPECT_EQ(file_CopyFile(missing.c_str(), nullptr, nullptr, (dir / "d").c_str(), nullptr), ERR_READFILE);
    EXPECT_EQ(std::string(file_GetErrorArg()), missing);
    // The source exists here and no such folder was made, so the destination is what fails. Both
    // the code and the reported name must change from the source's to the destination's.
    const std::string badDest = dir / "no/such/folder";
    EXPECT_EQ(file_CopyFile(src.c_str(), nullptr, nullptr, badDest.c_str(), nullptr), ERR_WRITEFILE);
    EXPECT_EQ(std::string(file_GetErrorArg()), badDest);
}

// ---------------------------------------------------------------------------------------------
// Memory files

namespace {

// Googletest builds a new fixture for each test, so mf starts out null. Handles are locals of the
// test body and are therefore closed before TearDown frees the memory files. The tests use mf to
// look at the state behind the handle and leave freeing it to TearDown.
struct MemoryFileFixture : ::testing::Test {
    char chunk[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = nullptr;
    void TearDown() override { file_FreeAllMemoryFiles(nullptr); }
    FileHandle *openWritable(uint32_t size)
    {
        std::string data(size, 'a');
        // The new file's name is written into chunk, and opening that name gives the handle. If
        // the creation fails, the caller gets a null handle.
        mf = file_CreateMemoryFile(nullptr, "mem.bin", 1, data.data(), size, chunk);
        return mf ? file_Open(chunk, FILEMODE_UPDATE, nullptr, nullptr) : nullptr;
    }
};

}  // namespace

TEST_F(MemoryFileFixture, GrowsInSteps_Of65536)
{
    Handle h(openWritable(65536));
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(mf->capacity, 65536u);
    EXPECT_EQ(file_Seek(h.h, 65530, SEEK_BEGINNING), 0);
    // Ten bytes at 65530 end at 65540, four past the capacity. The capacity goes up by a whole
    // step to 131072, while the size grows just to 65540.
    EXPECT_EQ(file_Write(h.h, "0123456789", 10), 10u);
    EXPECT_EQ(mf->capacity, 131072u);
    EXPECT_EQ(mf->size, 65540u);
    EXPECT_EQ(file_GetSize(h.h), 65540u);
    // The buffer is fetched from mf again after the write, because growing may move it and a
    // pointer taken earlier could be stale.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mf->buffer) + 65530, 10), "0123456789");
    EXPECT_EQ(mf->buffer[65529], 'a');
}

TEST_F(MemoryFileFixture, AFailedGrowthLeavesItAsItWas)
{
    Handle h(openWritable(100));
    ASSERT_NE(h.h, nullptr);
    file_Seek(h.h, 50, SEEK_BEGINNING);
    uint8_t *before = mf->buffer;
    // A growth past what the allocator can give (4 GB) cannot be had; nothing is read from src.
    const char src[1] = {'z'};
    // The end would be 50 + 4294967280 = 4294967330. In 32 bits that sum wraps to 34, which would
    // seem to fit into the 100 bytes, so the growth check must not be done on a wrapped value.
    EXPECT_EQ(file_Write(h.h, src, 0xFFFFFFF0u), 0u);
    EXPECT_EQ(mf->buffer, before);
    EXPECT_EQ(mf->size, 100u);
    EXPECT_EQ(mf->capacity, 100u);
    EXPECT_EQ(file_Seek(h.h, 0, SEEK_CURRENT), 50);
    EXPECT_EQ(mf->buffer[50], 'a');
}

TEST_F(MemoryFileFixture, SeeksClampToZeroAndSize)
{
    Handle h(openWritable(100));
    ASSERT_NE(h.h, nullptr);
    // Each row starts at a position in a 100-byte file and names the position expected after the
    // seek. Three steps that need care: 10 from the end by -20 gives 80, the unknown mode 9 counts
    // from the beginning and gives 7, and 40 + INT64_MAX would overflow a signed sum but must
    // still give 100.
    struct Case {
        int64_t start, offset;
        int32_t mode;
        int64_t expected;
    } cases[] = {
        {0, 200, SEEK_BEGINNING, 100}, {3, -5, SEEK_CURRENT, 0}, {10, -20, SEEK_END, 80},
        {10, 5, SEEK_END, 100},        {50, 7, 9, 7},             {0, -1, SEEK_BEGINNING, 0},
        {40, INT64_MAX, SEEK_CURRENT, 100},
    };
    for (const Case &c : cases) {
        file_Seek(h.h, c.start, SEEK_BEGINNING);
        // The returned value is the old position, so the new one is asked for by a second seek of
        // 0 from the current position, which moves nothing.
        EXPECT_EQ(file_Seek(h.h, c.offset, c.mode), c.start) << c.offset;
        EXPECT_EQ(file_Seek(h.h, 0, SEEK_CURRENT), c.expected) << c.offset << " mode " << c.mode;
    }
}

TEST_F(MemoryFileFixture, GetCAtTheEndLeavesThePosition)
{
    Handle h(openWritable(2));
    file_Seek(h.h, 0, SEEK_END);
    EXPECT_EQ(file_GetC(h.h), -1);
    EXPECT_EQ(file_Seek(h.h, 0, SEEK_CURRENT), 2);
    EXPECT_EQ(file_Eof(h.h), 1);
    EXPECT_EQ(file_Flush(h.h, 0), 1);
    // Writing at the end appends: the byte goes to position 2 and the size becomes 3. This works
    // just because the failed file_GetC left the position alone.
    EXPECT_EQ(file_PutC(h.h, 'q'), 1);
    EXPECT_EQ(mf->size, 3u);
}

TEST_F(MemoryFileFixture, ExamineGivesTheDefaultDateAndUserBits)
{
    Handle h(openWritable(10));
    FileInfo info;
    ASSERT_NE(file_ExamineHandle(h.h, &info), 0);
    EXPECT_EQ(info.size, 10u);
    EXPECT_EQ(info.protection, 15u);
    EXPECT_STREQ(info.fullPath, "mem.bin");
    // tm_year counts from 1900, so 78 is 1978, and the month left at 0 is January. With tm_isdst
    // at -1, mktime works out daylight saving itself; the expected time is midnight in the local
    // zone.
    struct tm tm = {};
    tm.tm_mday = 1;
    tm.tm_year = 78;
    tm.tm_isdst = -1;
    const time_t expected = mktime(&tm);
    for (time_t t : info.times)
        EXPECT_EQ(t, expected);
    FileStat st;
    file_InfoToStat(&info, &st);
    // FileStat holds the full year but keeps the month counted from 0, so January is 0.
    EXPECT_EQ(st.dates[0].year, 1978);
    EXPECT_EQ(st.dates[0].day, 1);
    EXPECT_EQ(st.dates[0].month, 0);
    EXPECT_EQ(st.dates[2].hours, 0);
}

// ---------------------------------------------------------------------------------------------
// Typed values

namespace {

// Returns an open reader and hands the memory file back through mf, because the caller has to free
// that file apart from closing the handle.
FileHandle *memoryReader(const std::string &bytes, char *chunk, MemoryFile **mf)
{
    *mf = file_CreateMemoryFile(nullptr, "v", 1, bytes.data(), static_cast<uint32_t>(bytes.size()), chunk);
    return file_Open(chunk, FILEMODE_READ, nullptr, nullptr);
}

}  // namespace

TEST(FileValues, ReadValueMeansTheByteOrderOfTheData)
{
    char chunk[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf;
    // file_ReadValue takes no buffering argument, so the mode is set globally and both ways must
    // give the same values. It is set back to buffered after the loop for the tests that follow.
    for (uint32_t ioMode : {IO_BUFFERED, IO_UNBUFFERED}) {
        file_SetIOMode(ioMode);
        Handle h(memoryReader(std::string("\x01\x02\x03\x04\x01\x02\x03\x04\x01\x02\x03\x04", 12), chunk, &mf));
        uint32_t v = 0;
        // The twelve bytes are the same four repeated for three reads. Read as little-endian, 01
        // 02 03 04 is 0x04030201; without the flag the data counts as big-endian and gives
        // 0x01020304.
        ASSERT_EQ(file_ReadValue(h.h, &v, 0, 4, IO_LITTLEENDIAN, nullptr), 0);
        EXPECT_EQ(v, 0x04030201u);
        ASSERT_EQ(file_ReadValue(h.h, &v, 0, 4, 0, nullptr), 0);
        EXPECT_EQ(v, 0x01020304u);
        uint8_t raw[4];
        // With 1 as the third argument the bytes are wanted in file order, so they are compared as
        // memory and not as a number.
        ASSERT_EQ(file_ReadValue(h.h, raw, 1, 4, IO_LITTLEENDIAN, nullptr), 0);
        EXPECT_EQ(std::memcmp(raw, "\x01\x02\x03\x04", 4), 0);
        // The three reads used up all twelve bytes, so a fourth has nothing left and reports a
        // read error.
        EXPECT_EQ(file_ReadValue(h.h, &v, 0, 4, 0, nullptr), ERR_READ);
        file_FreeMemoryFile(nullptr, mf);
    }
    file_SetIOMode(IO_BUFFERED);
}

TEST(FileValues, WriteValueWritesBigEndianUnlessAskedForLittle)
{
    char chunk[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "w", 1, nullptr, 0, chunk);
    Handle h(file_Open(chunk, FILEMODE_WRITE, nullptr, nullptr));
    ASSERT_NE(h.h, nullptr);
    const uint16_t s = 0xFFFE;
    const float f = 1.5f;
    const uint64_t q = 0x0102030405060708ull;
    EXPECT_EQ(file_WriteValue(h.h, &s, 0, 2, 0, nullptr), 0);
    EXPECT_EQ(file_WriteValue(h.h, &f, 0, 4, 0, nullptr), 0);
    EXPECT_EQ(file_WriteValue(h.h, &f, 0, 4, IO_LITTLEENDIAN, nullptr), 0);
    EXPECT_EQ(file_WriteValue(h.h, &q, 0, 8, IO_LITTLEENDIAN, nullptr), 0);
    // Three is not a size a value can have. The call must also write nothing, which the 18
    // expected bytes below confirm.
    EXPECT_EQ(file_WriteValue(h.h, &q, 0, 3, 0, nullptr), ERR_WRONGUSAGE);
    // 2 + 4 + 4 + 8 bytes. 1.5f is 0x3FC00000, so it appears as 3F C0 00 00 and then reversed as
    // 00 00 C0 3F. The length is given because the text contains zero bytes, where a plain C
    // string would end.
    const std::string expected("\xFF\xFE\x3F\xC0\x00\x00\x00\x00\xC0\x3F\x08\x07\x06\x05\x04\x03\x02\x01", 18);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mf->buffer), mf->size), expected);
    file_FreeMemoryFile(nullptr, mf);

    // A read-only memory file takes no bytes: a short write.
    const char text[] = "abcd";
    MemoryFile *ro = file_CreateMemoryFile(nullptr, "ro", 0, text, 4, chunk);
    Handle r(file_Open(chunk, FILEMODE_READ, nullptr, nullptr));
    EXPECT_EQ(file_WriteValue(r.h, &s, 0, 2, 0, nullptr), ERR_WRITE);
    EXPECT_STREQ(text, "abcd");
    file_FreeMemoryFile(nullptr, ro);
}

TEST(FileValues, CursorsMoveValuesThroughMemory)
{
    uint8_t block[8];
    uint8_t *w = block;
    const uint32_t v = 0xA1B2C3D4u;
    // With a null handle the value goes through the cursor, which moves on by the size each time:
    // two values of 4 bytes take w from block to block + 8. No end is passed in, so the caller
    // must provide the room.
    EXPECT_EQ(file_WriteValue(nullptr, &v, 0, 4, 0, &w), 0);
    EXPECT_EQ(file_WriteValue(nullptr, &v, 0, 4, IO_LITTLEENDIAN, &w), 0);
    EXPECT_EQ(w, block + 8);
    EXPECT_EQ(std::memcmp(block, "\xA1\xB2\xC3\xD4\xD4\xC3\xB2\xA1", 8), 0);
    const uint8_t *r = block;
    uint32_t a = 0, b = 0;
    EXPECT_EQ(file_ReadValue(nullptr, &a, 0, 4, 0, &r), 0);
    EXPECT_EQ(file_ReadValue(nullptr, &b, 0, 4, IO_LITTLEENDIAN, &r), 0);
    EXPECT_EQ(a, v);
    EXPECT_EQ(b, v);
}

TEST(FileValues, TypedBytesCombineWithoutCheckingTheEnd)
{
    char chunk[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf;
    {
        // FF FE is read twice, signed as -2 and, after the seek, unsigned as 0xFFFE. The next
        // eight bytes hold 0x12345678 in both byte orders, which leaves the single byte 34.
        Handle h(memoryReader(std::string("\xFF\xFE\x12\x34\x56\x78\x78\x56\x34\x12\x34", 11), chunk, &mf));
        EXPECT_EQ(file_ReadI16BE(h.h), -2);
        file_Seek(h.h, 0, SEEK_BEGINNING);
        EXPECT_EQ(file_ReadU16BE(h.h), 0xFFFEu);
        EXPECT_EQ(file_ReadU32BE(h.h), 0x12345678u);
        EXPECT_EQ(file_ReadU32LE(h.h), 0x12345678u);
        // One byte left: the missing one comes in as -1, all bits set.
        EXPECT_EQ(file_ReadI16LE(h.h), static_cast<int16_t>(0xFF34));
        // With nothing left, four times -1 combine to all ones. A stored 0xFFFFFFFF looks the
        // same, so the value alone does not tell a caller that the data ended.
        EXPECT_EQ(file_ReadU32BE(h.h), 0xFFFFFFFFu);
        file_FreeMemoryFile(nullptr, mf);
    }
    MemoryFile *out = file_CreateMemoryFile(nullptr, "o", 1, nullptr, 0, chunk);
    Handle w(file_Open(chunk, FILEMODE_WRITE, nullptr, nullptr));
    // These writers return 1 on success, unlike file_WriteValue, which returns 0.
    EXPECT_EQ(file_WriteU16LE(w.h, 0x1234), 1);
    EXPECT_EQ(file_WriteU16BE(w.h, 0x1234), 1);
    EXPECT_EQ(file_WriteU32LE(w.h, 0x12345678), 1);
    EXPECT_EQ(file_WriteU32BE(w.h, 0x12345678), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out->buffer), out->size),
              std::string("\x34\x12\x12\x34\x78\x56\x34\x12\x12\x34\x56\x78", 12));
    file_FreeMemoryFile(nullptr, out);
}

TEST(FileHandle, TempNamesKeepOnlyTheExtension)
{
    char a[1024], b[1024];
    EXPECT_EQ(file_MakeTempNameWithExt(a, sizeof a, "noextension"), 0);
    EXPECT_EQ(file_MakeTempNameWithExt(b, sizeof b, "noextension"), 0);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(std::strrchr(file_FilePart(a), '.'), std::strchr(file_FilePart(a), '.'));  // only "marivelle."
    struct stat st;
    EXPECT_NE(stat(a, &st), 0);  // the empty file made on the way is gone

    // The result tells whether an extension was found. The dot in the folder name dir.d does not
    // count, so the plain name below gives 0.
    EXPECT_EQ(file_MakeTempNameWithExt(a, sizeof a, "dir.d/pic.png"), 1);
    EXPECT_EQ(std::string(a).substr(std::strlen(a) - 4), ".png");
    EXPECT_EQ(file_MakeTempNameWithExt(a, sizeof a, "dir.d/plain"), 0);
    // For a ChunkName the extension comes from the name between the star and the question mark,
    // hence .wav and not the .mva of the file behind it.
    EXPECT_EQ(file_MakeTempNameWithExt(a, sizeof a, ":::chunk10:20*sound.wav?/a/b.mva"), 1);
    EXPECT_EQ(std::string(a).substr(std::strlen(a) - 4), ".wav");
}

TEST(FileHandle, FunctionDumpsReachFilesThroughTheInstalledWriters)
{
    TempDir dir;
    const std::string path = dir / "dump.bin";
    util_SetChunkFileWriters(nullptr, nullptr);
    Handle h(file_Open(path.c_str(), FILEMODE_WRITE, nullptr, nullptr));
    ChunkWriterState ctx = {};
    ctx.file = h.h;
    // The four buffered bytes have to land before the two unbuffered ones that follow, and
    // ctx.written counts both calls: 4 + 2 = 6.
    EXPECT_EQ(util_ChunkWriter(nullptr, reinterpret_cast<const uint8_t *>("\x1bMVB"), 4, &ctx), 1);
    ctx.unbuffered = 1;
    EXPECT_EQ(util_ChunkWriter(nullptr, reinterpret_cast<const uint8_t *>("xy"), 2, &ctx), 1);
    EXPECT_EQ(ctx.written, 6u);
    file_Flush(h.h, 0);
    EXPECT_EQ(readFile(path), "\x1bMVBxy");
}

// ---------------------------------------------------------------------------------------------
// Reading to a line break: the bulk scan must split exactly as reading byte by byte does, on
// every kind of handle and whatever the caller's buffer size.

namespace {

// One result of reading to a line break. brk is the code of the break, 10 or 13, which is not part
// of bytes; 0 means the buffer filled up first, and -1 that the data ended.
struct Piece {
    std::string bytes;
    int32_t brk;
    bool operator==(const Piece &o) const { return bytes == o.bytes && brk == o.brk; }
};

// The slow reference that the scan is measured against. With n 3, "abc\n" gives "abc" with 0, then
// an empty piece with 10, then an empty piece with -1. A "\r\n" counts as two breaks with an empty
// piece between them. n must be at least 1, or the loop would not end.
std::vector<Piece> piecesByBytes(const std::string &data, size_t n)
{
    std::vector<Piece> out;
    size_t i = 0;
    for (;;) {
        Piece p{"", -1};
        while (i < data.size() && p.bytes.size() < n) {
            const char c = data[i++];
            if (c == '\n' || c == '\r') {
                p.brk = static_cast<uint8_t>(c);
                break;
            }
            p.bytes.push_back(c);
        }
        // A full buffer is reported before looking at the next byte, even if that byte is a break
        // or the data ends there.
        if (p.brk < 0 && p.bytes.size() == n)
            p.brk = 0;
        out.push_back(p);
        if (p.brk < 0)
            return out;
    }
}

std::vector<Piece> piecesByScan(FileHandle *h, uint32_t n)
{
    std::vector<Piece> out;
    std::string buf(n, '\0');
    // The bound ends the loop if -1 does not come; the texts below need far fewer calls.
    for (int guard = 0; guard < (1 << 22); guard++) {
        // 7 is none of the possible results, so a call that leaves brk unset shows up as a
        // difference.
        int32_t brk = 7;
        const uint32_t got = file_ReadToLineBreak(h, buf.data(), n, &brk);
        out.push_back({buf.substr(0, got), brk});
        if (brk < 0)
            break;
    }
    return out;
}

}  // namespace

TEST(FileLines, ReadToLineBreakSplitsAsAByteLoopOnEveryHandle)
{
    TempDir dir;
    std::string big;
    for (int i = 0; i < 3000; i++)
        big += std::string(size_t(i % 97), char('a' + i % 26)) + (i % 5 == 0 ? "\r\n" : i % 7 == 0 ? "\r" : "\n");
    // The 9000 x exceed the largest buffer: with n 4096 they split into 4096, 4096 and 808 bytes.
    const std::string texts[] = {"", "\n", "\r", "abc", "a\nb\rc\r\nd", "\n\n\r\r", std::string(9000, 'x') + "\ny",
                                 big};
    const uint32_t sizes[] = {1, 3, 4096};
    for (const std::string &text : texts) {
        const std::string path = dir / "lines.txt", framed = dir / "framed.txt";
        writeFile(path, text);
        // The window opened below starts at 4, after HEAD, and is as long as the text. A scan that
        // looks too far ahead would pick up TAIL.
        writeFile(framed, "HEAD" + text + "TAIL");
        char chunk[FILE_CHUNKNAME_SIZE];
        MemoryFile *mf = file_CreateMemoryFile(nullptr, "m.txt", 1, text.data(), uint32_t(text.size()), chunk);
        ASSERT_NE(mf, nullptr);
        const std::string window = ":::chunk4:" + std::to_string(text.size()) + "*w.txt?" + framed;
        for (uint32_t n : sizes) {
            const std::vector<Piece> expected = piecesByBytes(text, n);
            Handle plain(file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr));
            ASSERT_NE(plain.h, nullptr);
            EXPECT_TRUE(piecesByScan(plain.h, n) == expected) << "plain, n " << n << " text size " << text.size();
            // A bulk scan may fetch bytes beyond a break, so the position has to be right again
            // once it is done.
            EXPECT_EQ(file_Seek(plain.h, 0, SEEK_CURRENT), int64_t(text.size()));

            Handle win(file_Open(window.c_str(), FILEMODE_READ, nullptr, nullptr));
            // A window of no bytes is not scanned, whatever the open returned; Handle copes with
            // null.
            if (!text.empty()) {
                ASSERT_NE(win.h, nullptr);
                EXPECT_TRUE(piecesByScan(win.h, n) == expected) << "window, n " << n << " text size " << text.size();
                // The window ends here although the file behind it goes on with TAIL.
                EXPECT_EQ(file_Eof(win.h), 1);
            }
            Handle mem(file_Open(chunk, FILEMODE_READ, nullptr, nullptr));
            ASSERT_NE(mem.h, nullptr);
            EXPECT_TRUE(piecesByScan(mem.h, n) == expected) << "memory, n " << n << " text size " << text.size();
            EXPECT_EQ(file_Seek(mem.h, 0, SEEK_CURRENT), int64_t(text.size()));
        }
        // The handles of the inner loop are closed by now, so the memory files can go before the
        // next text.
        file_FreeAllMemoryFiles(nullptr);
    }
}
