// The packed container's writer and reader: round trips, streams of independent zlib tools both
// ways, memory targets, the consumed count, and every error path with its code.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstring>

#include "core/files/file.h"
#include "core/util/util_pack.h"
#include "pack_fixture.h"
#include "vm/err/err_codes.h"

using namespace packtest;

namespace {

// Checks the packed container, four magic bytes and a 32-bit size followed by a zlib stream, by
// writing and reading real files in a temporary directory. Inputs come either from
// util_DeflateFile or from Container, which joins a header and a stream by hand so that a test can
// give a wrong size, a foreign magic or a damaged stream. util_InflatePackedFile then reads them
// into a file, into memory or into no target at all. The tests compare the bytes, the written and
// consumed counts, the error code and the file named as the cause.
class PackTest : public TempDirTest {
protected:
    // A packed file made by hand from a raw zlib stream.
    std::string Container(const std::string &name, const std::vector<uint8_t> &stream, uint32_t size,
                          const char *magic = "MVPK")
    {
        // Copies exactly four bytes instead of stopping at a terminator, so "MVZ\0" keeps its zero
        // byte. A magic passed here must have at least four readable bytes.
        std::vector<uint8_t> v(magic, magic + 4);
        // The size is written as given and not compared with the stream, which lets tests store a
        // false one.
        PutU32(v, size);
        v.insert(v.end(), stream.begin(), stream.end());
        WriteAll(Path(name), v);
        return Path(name);
    }
};

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t> &data)
{
    // compressBound gives the worst-case length, so compress2 cannot run out of room. len goes in
    // as the capacity and comes back as the real length, to which the buffer is then cut.
    uLongf len = compressBound(data.size());
    std::vector<uint8_t> out(len);
    EXPECT_EQ(compress2(out.data(), &len, data.data(), data.size(), Z_DEFAULT_COMPRESSION), Z_OK);
    out.resize(len);
    return out;
}

class PackRoundTrip : public PackTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(PackRoundTrip, CompressThenDecompressGivesTheSameBytes)
{
    const std::vector<uint8_t> data = TestData(GetParam());
    WriteAll(Path("src"), data);
    uint32_t written = 0;
    ASSERT_EQ(util_DeflateFile("MVPK", Path("src").c_str(), Path("packed").c_str(), nullptr, &written), 0);
    const std::vector<uint8_t> packed = ReadAll(Path("packed"));
    EXPECT_EQ(written, packed.size());
    ASSERT_GE(packed.size(), 8u);
    EXPECT_EQ(std::memcmp(packed.data(), "MVPK", 4), 0);
    EXPECT_EQ(GetU32(packed, 4), data.size());

    // The stream itself is plain zlib: zlib's one-shot reader agrees.
    std::vector<uint8_t> check(data.size() + 1);
    // Goes in as the capacity and comes back as the length. The one spare byte keeps the buffer
    // non-empty for empty data and lets a stream that is one byte too long show up as a wrong
    // length.
    uLongf checkLen = check.size();
    // Skips the 8 header bytes, four of magic and four of size, because zlib knows only the
    // stream.
    ASSERT_EQ(uncompress(check.data(), &checkLen, packed.data() + 8, packed.size() - 8), Z_OK);
    EXPECT_EQ(checkLen, data.size());

    uint32_t outWritten = 0, consumed = 0;
    ASSERT_EQ(util_InflatePackedFile("MVPK", Path("packed").c_str(), Path("out").c_str(), nullptr, 0, &outWritten,
                                     &consumed, nullptr, 0),
              0);
    EXPECT_EQ(ReadAll(Path("out")), data);
    EXPECT_EQ(outWritten, data.size());
    // The consumed count includes the header, so for a file that holds nothing but the container
    // it equals the file size.
    EXPECT_EQ(consumed, packed.size());
}

// Besides empty and one-byte input, the sizes sit just below, at and just above 16384, where an
// error of one at a block boundary would show; the last is 5242880 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, PackRoundTrip,
                         ::testing::Values(size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385),
                                           size_t(5) * 1024 * 1024));

TEST_F(PackTest, EmptyFileGivesHeaderAndACompleteEmptyStream)
{
    WriteAll(Path("empty"), {});
    uint32_t written = 0;
    ASSERT_EQ(util_DeflateFile("MVPK", Path("empty").c_str(), Path("packed").c_str(), nullptr, &written), 0);
    const std::vector<uint8_t> packed = ReadAll(Path("packed"));
    EXPECT_EQ(written, packed.size());
    EXPECT_EQ(GetU32(packed, 4), 0u);
    // Comparing bytes is stricter than decoding: the empty stream must also have the header that
    // zlib writes at its default level.
    EXPECT_EQ(std::vector<uint8_t>(packed.begin() + 8, packed.end()), ZlibCompress({}));
}

// Streams written by independent tools are read; our streams are read by them.
struct ToolCase {
    // Becomes part of the test's name, where googletest accepts only letters, digits and
    // underscores; hence "zlibflate" without its hyphen.
    const char *name;
    const char *compress;    // reads "in", writes "stream"
    const char *decompress;  // reads "stream", writes "back"
};

class PackTools : public PackTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(PackTools, StreamsOfTheToolAreReadAndOursAreReadByIt)
{
    const ToolCase &tc = GetParam();
    const std::vector<uint8_t> data = TestData(200000, 7);
    WriteAll(Path("in"), data);
    // The commands use relative file names, so they must run inside the test directory. The quotes
    // keep a path with spaces in one piece, and && stops the tool from running elsewhere if cd
    // fails.
    const std::string cd = "cd '" + dir + "' && ";

    // The tool has to be installed on the machine; there is no skip, so a failing command fails
    // the test.
    ASSERT_EQ(Shell(cd + tc.compress), 0) << tc.compress;
    const std::string packed = Container("theirs.mvpk", ReadAll(Path("stream")), uint32_t(data.size()));
    ASSERT_EQ(util_InflatePackedFile("MVPK", packed.c_str(), Path("ours").c_str(), nullptr, 0, nullptr, nullptr,
                                     nullptr, 0),
              0);
    EXPECT_EQ(ReadAll(Path("ours")), data);

    ASSERT_EQ(util_DeflateFile("MVPK", Path("in").c_str(), Path("mine.mvpk").c_str(), nullptr, nullptr), 0);
    std::vector<uint8_t> mine = ReadAll(Path("mine.mvpk"));
    // Replaces the tool's own stream with ours before the decompress command reads that file. The
    // 8 header bytes are left out, as the tools expect bare zlib data.
    WriteAll(Path("stream"), std::vector<uint8_t>(mine.begin() + 8, mine.end()));
    ASSERT_EQ(Shell(cd + tc.decompress), 0) << tc.decompress;
    EXPECT_EQ(ReadAll(Path("back")), data);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PackTools,
    ::testing::Values(
        ToolCase{"python",
                 "python3 -c \"import zlib;open('stream','wb').write(zlib.compress(open('in','rb').read(),9))\"",
                 "python3 -c \"import zlib;open('back','wb').write(zlib.decompress(open('stream','rb').read()))\""},
        ToolCase{"zlibflate", "zlib-flate -compress=1 < in > stream", "zlib-flate -uncompress < stream > back"},
        ToolCase{"pigz", "pigz -z -c -11 in > stream", "pigz -d -z -c < stream > back"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PackTest, ConsumedEndsBehindTheStreamNotBehindTheLastStep)
{
    // Data behind the stream (an icon trailer, a packed source's tail) must not be counted.
    const std::vector<uint8_t> data = TestData(50000, 3);
    std::vector<uint8_t> stream = ZlibCompress(data);
    std::vector<uint8_t> withTail = stream;
    // A count of the bytes read from the file, and not of those the stream used, would include
    // part of this tail and come out too high.
    withTail.insert(withTail.end(), 40000, 'I');
    const std::string p = Container("tail.mvz", withTail, uint32_t(data.size()), "MVZ\0");
    uint32_t consumed = 0;
    std::vector<uint8_t> mem(data.size());
    // The memory target is exactly as large as the data, yet the count must still reach the end of
    // the stream, including the checksum behind the last data byte.
    ASSERT_EQ(util_InflatePackedFile(PACK_MAGIC_APPLET, p.c_str(), nullptr, nullptr, 0, nullptr, &consumed,
                                     mem.data(), uint32_t(mem.size())),
              0);
    EXPECT_EQ(mem, data);
    EXPECT_EQ(consumed, 8 + stream.size());
}

TEST_F(PackTest, ContainerAtAnOffsetAndFromAnOpenHandle)
{
    const std::vector<uint8_t> data = TestData(30000, 5);
    // Puts the container's magic at offset 1000 and its stream at 1008; the 10 zeros added at the
    // end lie behind the stream.
    std::vector<uint8_t> file(1000, 0xEE);
    file.insert(file.end(), {'P', 'L', 'P', 'K'});
    PutU32(file, uint32_t(data.size()));
    std::vector<uint8_t> stream = ZlibCompress(data);
    file.insert(file.end(), stream.begin(), stream.end());
    file.insert(file.end(), 10, 0);
    WriteAll(Path("joined"), file);

    std::vector<uint8_t> mem(data.size());
    uint32_t consumed = 0;
    ASSERT_EQ(util_InflatePackedFile("PLPK", Path("joined").c_str(), nullptr, nullptr, 1000, nullptr, &consumed,
                                     mem.data(), uint32_t(mem.size())),
              0);
    EXPECT_EQ(mem, data);
    // Counted from the start of the container, so the 1000 bytes in front of it are not included.
    EXPECT_EQ(consumed, 8 + stream.size());

    FileHandle *h = file_Open(Path("joined").c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // With an open handle the container is read from the current position: the call below passes
    // offset 0 and no path, so this seek is what finds it.
    file_Seek(h, 1000, SEEK_BEGINNING);
    std::fill(mem.begin(), mem.end(), 0);
    ASSERT_EQ(util_InflatePackedFile("PLPK", nullptr, Path("out").c_str(), h, 0, nullptr, nullptr, nullptr, 0), 0);
    // The reader leaves a handle it was given open, so closing it stays with the caller.
    file_Close(h);
    EXPECT_EQ(ReadAll(Path("out")), data);
}

TEST_F(PackTest, DeflateIntoAnOpenHandleCountsOnlyTheContainer)
{
    const std::vector<uint8_t> data = TestData(20000, 9);
    WriteAll(Path("src"), data);
    FileHandle *h = file_Open(Path("target").c_str(), FILEMODE_WRITE, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(file_Write(h, "prefix", 6), 6u);
    uint32_t written = 0;
    ASSERT_EQ(util_DeflateFile("PLPK", Path("src").c_str(), nullptr, h, &written), 0);
    ASSERT_EQ(file_Write(h, "after", 5), 5u);  // the handle stays open and usable
    file_Close(h);
    const std::vector<uint8_t> all = ReadAll(Path("target"));
    // The 11 bytes are the 6 of "prefix" and the 5 of "after", neither of which belongs to the
    // container.
    EXPECT_EQ(written + 11, all.size());
    std::vector<uint8_t> mem(data.size());
    // Offset 6 is the first byte behind "prefix".
    ASSERT_EQ(util_InflatePackedFile("PLPK", Path("target").c_str(), nullptr, nullptr, 6, nullptr, nullptr,
                                     mem.data(), uint32_t(mem.size())),
              0);
    EXPECT_EQ(mem, data);
}

TEST_F(PackTest, FullMemoryTargetIsSuccessAndStopsEarly)
{
    // The header probe inflates only the first 1024 bytes of a large applet.
    const std::vector<uint8_t> data = TestData(3 * 1024 * 1024, 11);
    std::vector<uint8_t> stream = ZlibCompress(data);
    const std::string p = Container("big.mvz", stream, uint32_t(data.size()), "MVZ\0");
    std::vector<uint8_t> mem(1024);
    uint32_t consumed = 0, produced = 0;
    // The target holds 1024 of 3145728 bytes. Filling it ends the call with success although the
    // stream is not finished, so its checksum plays no part here.
    ASSERT_EQ(util_InflatePackedFile(PACK_MAGIC_APPLET, p.c_str(), nullptr, nullptr, 0, &produced, &consumed,
                                     mem.data(), 1024),
              0);
    EXPECT_EQ(mem, std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    EXPECT_EQ(produced, 1024u);
    // An upper bound and not an exact count, because the input used depends on how well the first
    // 1024 bytes compress.
    EXPECT_LE(consumed, 8u + 2 * PACK_STEP);  // the rest of the stream was never read
}

TEST_F(PackTest, LargerMemoryTargetReportsTheBytesProduced)
{
    const std::vector<uint8_t> data = TestData(5000, 13);
    // The header claims 99999 bytes while the stream holds 5000. The call still succeeds and
    // reports 5000, so callers must rely on the produced count and not on the stored size.
    const std::string p = Container("small", ZlibCompress(data), 99999);
    std::vector<uint8_t> mem(9000, 0);
    uint32_t produced = 0;
    ASSERT_EQ(util_InflatePackedFile("MVPK", p.c_str(), nullptr, nullptr, 0, &produced, nullptr, mem.data(), 9000),
              0);
    EXPECT_EQ(produced, 5000u);
    EXPECT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + 5000), data);
    // The first byte behind the data keeps its initial zero, so the unused part of the target
    // starts untouched.
    EXPECT_EQ(mem[5000], 0);
}

TEST_F(PackTest, CheckOnlyWithoutTarget)
{
    const std::vector<uint8_t> data = TestData(40000, 2);
    std::vector<uint8_t> stream = ZlibCompress(data);
    // The stored size is 0 although the stream holds 40000 bytes: a check without a target judges
    // the stream and not the size field.
    const std::string good = Container("good", stream, 0);
    EXPECT_EQ(util_InflatePackedFile("MVPK", good.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0), 0);
    // Half a stream lacks its end and checksum, so only a reader that insists on reaching the end
    // of the stream reports it.
    stream.resize(stream.size() / 2);
    const std::string cut = Container("cut", stream, 0);
    EXPECT_EQ(util_InflatePackedFile("MVPK", cut.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0),
              ERR_ZLIBDATA);
}

TEST_F(PackTest, MissingSourceNamesTheSource)
{
    const std::string missing = Path("nothing-here");
    // Clears the name first, so that one left by an earlier failure cannot satisfy the comparison
    // below.
    file_SetErrorArg("");
    EXPECT_EQ(util_DeflateFile("MVPK", missing.c_str(), Path("t").c_str(), nullptr, nullptr), ERR_READFILE);
    EXPECT_STREQ(file_GetErrorArg(), missing.c_str());
    EXPECT_FALSE(Exists(Path("t")));  // nothing is created when the source cannot be read
    file_SetErrorArg("");
    EXPECT_EQ(util_InflatePackedFile("MVPK", missing.c_str(), Path("t").c_str(), nullptr, 0, nullptr, nullptr,
                                     nullptr, 0),
              ERR_READFILE);
    EXPECT_STREQ(file_GetErrorArg(), missing.c_str());
}

TEST_F(PackTest, UnwritableTargetNamesTheTarget)
{
    WriteAll(Path("src"), TestData(100));
    const std::string bad = Path("no-such-folder/out");
    file_SetErrorArg("");
    EXPECT_EQ(util_DeflateFile("MVPK", Path("src").c_str(), bad.c_str(), nullptr, nullptr), ERR_WRITEFILE);
    EXPECT_STREQ(file_GetErrorArg(), bad.c_str());

    // The packed source must be valid, so that the unwritable target is the only thing left that
    // can fail.
    ASSERT_EQ(util_DeflateFile("MVPK", Path("src").c_str(), Path("packed").c_str(), nullptr, nullptr), 0);
    file_SetErrorArg("");
    EXPECT_EQ(util_InflatePackedFile("MVPK", Path("packed").c_str(), bad.c_str(), nullptr, 0, nullptr, nullptr,
                                     nullptr, 0),
              ERR_WRITEFILE);
    EXPECT_STREQ(file_GetErrorArg(), bad.c_str());
}

TEST_F(PackTest, WrongMagicCreatesNoTarget)
{
    const std::vector<uint8_t> data = TestData(1000);
    // The stream and size are valid and only the magic differs, so the error can come from nothing
    // else. The target must not exist afterwards, which means the magic is checked before the
    // target is created.
    const std::string p = Container("other", ZlibCompress(data), 1000, "PLPK");
    EXPECT_EQ(util_InflatePackedFile("MVPK", p.c_str(), Path("out").c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0),
              ERR_PAKFORMAT);
    EXPECT_FALSE(Exists(Path("out")));
    // Shorter than a magic: a short read.
    WriteAll(Path("tiny"), {'M', 'V'});
    // Two bytes cannot hold a magic, so this counts as a failed read and not as a wrong format.
    EXPECT_EQ(util_InflatePackedFile("MVPK", Path("tiny").c_str(), Path("out").c_str(), nullptr, 0, nullptr, nullptr,
                                     nullptr, 0),
              ERR_READ);
    EXPECT_FALSE(Exists(Path("out")));
}

TEST_F(PackTest, TruncatedStreamFailsAndLeavesWhatWasWritten)
{
    const std::vector<uint8_t> data = TestData(300000, 17);
    std::vector<uint8_t> stream = ZlibCompress(data);
    // Multiplies before dividing, as 2 / 3 alone would be 0 in integers; a stream of 300 bytes
    // keeps 200.
    stream.resize(stream.size() * 2 / 3);
    const std::string p = Container("cut", stream, uint32_t(data.size()));
    EXPECT_EQ(util_InflatePackedFile("MVPK", p.c_str(), Path("out").c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0),
              ERR_ZLIBDATA);
    const std::vector<uint8_t> part = ReadAll(Path("out"));
    ASSERT_TRUE(Exists(Path("out")));
    // The target keeps a correct beginning of the data. A caller that wants no partial file after
    // an error has to delete it itself.
    EXPECT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), data.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin()));

    // Only the header: the stream never started.
    const std::string bare = Container("bare", {}, 10);
    // The file ends exactly where the stream should begin. That is reported as damaged data and
    // not as a read error, because the read did not stop before the file's end.
    EXPECT_EQ(util_InflatePackedFile("MVPK", bare.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0),
              ERR_ZLIBDATA);
}

TEST_F(PackTest, DamagedStreamsFail)
{
    const std::vector<uint8_t> data = TestData(60000, 19);
    std::vector<uint8_t> stream = ZlibCompress(data);

    std::vector<uint8_t> badHeader = stream;
    // Inverting the first byte breaks the zlib header, so this stream fails before any data comes
    // out.
    badHeader[0] ^= 0xFF;
    std::vector<uint8_t> badChecksum = stream;
    // The last byte belongs to the checksum, so all the data is unpacked correctly and the failure
    // appears only at the very end.
    badChecksum.back() ^= 0x55;
    std::vector<uint8_t> badBody = stream;
    // Overwrites the 40 bytes from 100 to 139, behind the intact header and in front of the intact
    // checksum. The stream must be at least 140 bytes long for this.
    for (size_t i = 100; i < 140; i++)
        badBody[i] = 0xFF;
    for (const auto &s : {badHeader, badChecksum, badBody}) {
        const std::string p = Container("bad", s, uint32_t(data.size()));
        EXPECT_EQ(util_InflatePackedFile("MVPK", p.c_str(), Path("out").c_str(), nullptr, 0, nullptr, nullptr,
                                         nullptr, 0),
                  ERR_ZLIBDATA);
    }

    // A stream that asks for a preset dictionary cannot be read: damaged data, not a success.
    ASSERT_EQ(Shell("cd '" + dir + "' && python3 -c \"import zlib;c=zlib.compressobj(zdict=b'marivelle applet');"
                                 "open('dict','wb').write(c.compress(b'marivelle applet marivelle')+c.flush())\""),
              0);
    // The stored size is right: "marivelle applet marivelle" has 9 + 1 + 6 + 1 + 9 = 26
    // characters. Only the missing dictionary is left to fail. For that, zlib's inflate returns
    // Z_NEED_DICT, a positive code that a test for negative codes alone would let through.
    const std::string p = Container("dict.mvpk", ReadAll(Path("dict")), 26);
    EXPECT_EQ(util_InflatePackedFile("MVPK", p.c_str(), Path("out").c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0),
              ERR_ZLIBDATA);
}

TEST_F(PackTest, ShortReadBeforeTheEndIsAReadError)
{
    // The file shrinks under an open handle: reads come up short while the handle still expects
    // more, which is a read failure and not the end of the data.
    const std::vector<uint8_t> data = TestData(400000, 23);
    const std::string p = Container("shrink", ZlibCompress(data), uint32_t(data.size()));
    FileHandle *h = file_Open(p.c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // Must come after the file is opened. Cut beforehand, it would be just a shorter file with a
    // truncated stream, which gives ERR_ZLIBDATA instead. The container also has to be longer than
    // 20000 bytes, or nothing is cut off.
    ASSERT_EQ(::truncate(p.c_str(), 20000), 0);
    EXPECT_EQ(util_InflatePackedFile("MVPK", nullptr, Path("out").c_str(), h, 0, nullptr, nullptr, nullptr, 0),
              ERR_READ);
    file_Close(h);
}

}  // namespace

namespace {

TEST_F(PackTest, ShortReadOfTheSourceIsAReadError)
{
    // A window that promises more than its enclosing file holds: the reads come up short before
    // the window's end.
    WriteAll(Path("short"), TestData(30000, 29));
    char window[1024];
    // The window claims 100000 bytes of a file that was written with 30000, so reading fails 70000
    // bytes before its stated end.
    ASSERT_EQ(file_MakeChunkName("x", window, sizeof window, nullptr, 0, 100000, 0, Path("short").c_str()), 1);
    EXPECT_EQ(util_DeflateFile("MVPK", window, Path("packed").c_str(), nullptr, nullptr), ERR_READ);
    // What was written so far stays.
    EXPECT_GE(ReadAll(Path("packed")).size(), 8u);
}

}  // namespace
