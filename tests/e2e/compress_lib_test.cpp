// The compress library through the player: files packed into the "MVPK" container and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <zlib.h>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// Calls command(source, target) and prints its result; the applet's folder is the current one.
std::string callListing(const char *command, const char *source, const char *target)
{
    // The names are pasted into the listing as they stand, so they must not hold quotes or
    // backslashes. The call's result lands in r0 and is moved to r2, the argument slot of
    // debugprint in r1. The line number 5 is what the error texts in Failures start with.
    return mainListing(std::string(R"(
  .line 5
  getglobal r0, ")") + command + R"("
  loadconst r1, ")" + source + R"("
  loadconst r2, ")" + target + R"("
  call r0, args=2, results=1
  getglobal r1, "debugprint"
  move r2, r0
  call r1, args=1, results=0)");
}

// Each call writes c.mva anew, so one folder can serve several calls in a row. A script error
// shows up as exit status 9, the value given with -ERRORCODE.
e2e::RunResult runCall(const mvtest::TempDir &dir, const char *command, const char *source, const char *target)
{
    std::string applet = writeApplet(dir, "c.mva", callListing(command, source, target));
    return runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
}

TEST(CompressLib, RoundTrip)
{
    // Sizes around the 16 KB steps of the packer, and one far above them.
    for (size_t size : {size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(150000), size_t(5) << 20}) {
        SCOPED_TRACE(size);
        mvtest::TempDir dir;
        // Half the data is random and half one letter, so both poorly and well packing input goes
        // through. Size 1 gives no random byte and a single 'a'; 16385 gives 8192 random bytes and
        // 8193 letters.
        const std::string data = mvtest::randomBytes(size / 2, unsigned(size)) + std::string(size - size / 2, 'a');
        mvtest::writeFile(dir / "data.bin", data);
        e2e::RunResult r = runCall(dir, "compressfile", "data.bin", "data.mvpk");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string packed = mvtest::readFile(dir / "data.mvpk");
        // compressfile returns the size of the whole target, the 8 header bytes included.
        EXPECT_EQ(r.out, std::to_string(packed.size()) + "\n");
        // Must stop the test here: the code below reads bytes 0 to 7, and size() - 8 would wrap
        // around for a shorter file.
        ASSERT_GE(packed.size(), 8u);
        EXPECT_EQ(packed.substr(0, 4), "MVPK");
        // The unpacked size is stored high byte first: 16385 is 00 00 40 01, read back as 0x40 <<
        // 8 | 1. The uint8_t casts keep bytes from 0x80 up from being sign-extended where char is
        // signed.
        const uint32_t stored = uint32_t(uint8_t(packed[4])) << 24 | uint32_t(uint8_t(packed[5])) << 16 |
                                uint32_t(uint8_t(packed[6])) << 8 | uint8_t(packed[7]);
        EXPECT_EQ(stored, data.size());
        // The stream is plain zlib: an independent inflate gives the data back.
        std::string inflated(data.size(), '\0');
        // In: the room in the buffer; out: the bytes written. A longer stream makes uncompress
        // fail, and a shorter one leaves zero bytes where the data has its closing letters, so the
        // comparison below catches it.
        uLongf len = uLongf(inflated.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &len,
                             reinterpret_cast<const Bytef *>(packed.data() + 8), uLong(packed.size() - 8)),
                  Z_OK);
        EXPECT_EQ(inflated, data);

        r = runCall(dir, "decompressfile", "data.mvpk", "back.bin");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, std::to_string(data.size()) + "\n");
        EXPECT_EQ(mvtest::readFile(dir / "back.bin"), data);
    }
}

TEST(CompressLib, StreamsOfAnIndependentPackerAreRead)
{
    // Python's zlib writes the stream; the container header is put in front of it by hand.
    mvtest::TempDir dir;
    const std::string data = mvtest::randomBytes(40000, 3) + std::string(40000, 'z');
    mvtest::writeFile(dir / "data.bin", data);
    // The Python code stands in double quotes for the shell, which lets it use single quotes
    // itself. Its length field matches the container: 80000 becomes 00 01 38 80.
    const std::string cmd = "python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                            "open(sys.argv[2],'wb').write(b'MVPK'+len(d).to_bytes(4,'big')+zlib.compress(d, 9))\" '" +
                            (dir / "data.bin") + "' '" + (dir / "py.mvpk") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    e2e::RunResult r = runCall(dir, "decompressfile", "py.mvpk", "back.bin");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::to_string(data.size()) + "\n");
    EXPECT_EQ(mvtest::readFile(dir / "back.bin"), data);
}

TEST(CompressLib, EmptyFileGivesAHeaderAndAnEmptyStream)
{
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "empty", "");
    e2e::RunResult r = runCall(dir, "compressfile", "empty", "empty.mvpk");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string packed = mvtest::readFile(dir / "empty.mvpk");
    EXPECT_EQ(r.out, std::to_string(packed.size()) + "\n");
    // The explicit length 8 is needed, since a plain literal would end at its first zero byte.
    EXPECT_EQ(packed.substr(0, 8), std::string("MVPK\0\0\0\0", 8));
    // Even without data, a zlib stream has its own header, an end block and a checksum.
    EXPECT_GT(packed.size(), 8u);
}

TEST(CompressLib, Failures)
{
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "data.bin", std::string(5000, 'x'));
    ASSERT_EQ(runCall(dir, "compressfile", "data.bin", "good.mvpk").status, 0);
    const std::string good = mvtest::readFile(dir / "good.mvpk");
    // Only the first four bytes differ from a good file, so a refusal can come from nothing but
    // them.
    mvtest::writeFile(dir / "other.pk", "ZZZZ" + good.substr(4));
    mvtest::writeFile(dir / "short.mvpk", good.substr(0, good.size() / 2));

    e2e::RunResult r = runCall(dir, "decompressfile", "other.pk", "never.bin");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "\ntest.mvs:5: Unknown compression format!\n");
    // The format has to be checked before the target is opened for writing.
    EXPECT_FALSE(std::ifstream(dir / "never.bin").good()) << "a target was created";

    r = runCall(dir, "decompressfile", "short.mvpk", "part.bin");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "\ntest.mvs:5: Invalid or incomplete deflate data (zlib)!\n");

    r = runCall(dir, "compressfile", "missing.bin", "x.mvpk");
    EXPECT_EQ(r.status, 9);
    // Only the file name is looked for, which leaves the rest of the message free.
    EXPECT_NE(r.out.find("missing.bin"), std::string::npos) << r.out;

    r = runCall(dir, "compressfile", "data.bin", "nofolder/x.mvpk");
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(r.out.find("nofolder/x.mvpk"), std::string::npos) << r.out;

    // Exactly two arguments.
    std::string applet = writeApplet(dir, "one.mva", mainListing(R"(
  .line 1
  getglobal r0, "compressfile"
  loadconst r1, "data.bin"
  call r0, args=1, results=1)"));
    r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.out, "\ntest.mvs:1: Not enough arguments!\n");
}

}  // namespace

namespace {

// Loading changes into the applet's folder; header flag bit 3 goes back to the start folder.
TEST(CompressLib, RelativeNamesFollowTheCurrentFolder)
{
    for (uint32_t flags : {0u, 1u << 3}) {
        SCOPED_TRACE(flags);
        mvtest::TempDir dir;
        ::mkdir((dir / "sub").c_str(), 0755);
        // Same name, different text: what is unpacked at the end tells which folder the source was
        // read from.
        mvtest::writeFile(dir / "sub/data.bin", "in the applet's folder");
        mvtest::writeFile(dir / "data.bin", "in the start folder");
        mvasm::AppletOptions o;
        o.flags = flags;
        std::string applet = writeApplet(dir, "sub/c.mva", callListing("compressfile", "data.bin", "out.mvpk"), o);
        e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", applet});
        ASSERT_EQ(r.status, 0) << r.out;
        // Finding out.mvpk here shows that the target name follows the same folder as the source
        // name.
        const std::string folder = flags ? dir.path : dir / "sub";
        ASSERT_TRUE(std::ifstream(folder + "/out.mvpk").good());
        // Both names carry their folder, so this second run does not depend on the flag under
        // test. The temporary strings behind c_str() live until the whole statement ends, after
        // callListing has copied them.
        ASSERT_EQ(runPlayer(dir, {"-QUIET", "-PRINTERROR",
                                  writeApplet(dir, "back.mva", callListing("decompressfile", (folder + "/out.mvpk").c_str(),
                                                                           (dir / "back.bin").c_str()))})
                      .status,
                  0);
        EXPECT_EQ(mvtest::readFile(dir / "back.bin"), flags ? "in the start folder" : "in the applet's folder");
    }
}

}  // namespace
