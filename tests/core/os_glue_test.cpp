// The small platform functions: free memory from a meminfo file, random bytes, the bell, the
// libraries' platform hooks, and the default window icon block against ImageMagick's reading of
// the built-in pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "capture.h"
#include "core/os.h"
#include "core/os_icon.h"
#include "image/icon.h"
#include "support/test_support.h"

namespace {

// Every case rewrites the same file and points os_GetFreeMemory at it through os_SetMemInfoPath,
// so the parser sees exactly the text of the case. The file gives kB and the function answers
// bytes: 6291456 kB * 1024 = 6442450944, which is more than 32 bits can hold.
TEST(OsFreeMemory, ReadsTheMemFreeLine)
{
    mvtest::TempDir dir;
    struct Case {
        const char *what;
        const char *text;
        uint64_t bytes;
    } cases[] = {
        {"more than 4 GB", "MemTotal:       16384000 kB\nMemFree:         6291456 kB\nBuffers: 1 kB\n", 6442450944ull},
        {"first line", "MemFree: 1 kB\n", 1024},
        {"no such line", "MemTotal: 100 kB\nMemAvailable: 5 kB\n", 0},
        {"a longer name is not it", "MemFreeish: 5 kB\n", 0},
        {"empty file", "", 0},
    };
    for (const Case &c : cases) {
        std::string path = dir.path + "/meminfo";
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // os_GetFreeMemory opens the file. Opening it also truncates what the case before wrote.
        std::ofstream(path) << c.text;
        os_SetMemInfoPath(path.c_str());
        EXPECT_EQ(os_GetFreeMemory(), c.bytes) << c.what;
    }
    // A file that can't be opened counts like one without the line: the answer is 0.
    os_SetMemInfoPath((dir.path + "/missing").c_str());
    EXPECT_EQ(os_GetFreeMemory(), 0u);
    // The path is process-wide, so it has to be reset before the temporary directory goes away.
    // After null the function reads real figures again, hence only a check for more than 0.
    os_SetMemInfoPath(nullptr);
    EXPECT_GT(os_GetFreeMemory(), 0u);
}

TEST(OsRandomBytes, ZeroLengthSucceedsAndBuffersAreFilled)
{
    // With length 0 the buffer isn't needed, so null is accepted and the call still reports
    // success.
    EXPECT_EQ(os_GetRandomBytes(nullptr, 0), 1);
    // Both buffers start as zeros, so a call that reported success without writing would leave
    // them equal. Two random blocks of 64 bytes match by chance only once in 2^512.
    std::vector<unsigned char> a(64, 0), b(64, 0);
    ASSERT_EQ(os_GetRandomBytes(a.data(), 64), 1);
    ASSERT_EQ(os_GetRandomBytes(b.data(), 64), 1);
    EXPECT_NE(a, b);
}

TEST(OsBeep, WritesTheBellCharacter)
{
    StdoutCapture out;
    os_Beep();
    EXPECT_EQ(out.finish(), std::string("\a"));
}

TEST(OsLibraryHooks, AnswerAsThisPlatformDoes)
{
    EXPECT_EQ(gfx_PlatformInit(), 0);
    EXPECT_EQ(math_PlatformInit(), 0);
    EXPECT_EQ(tmr_PlatformInit(), 0);
    EXPECT_EQ(icon_PlatformInit(), 0);
    // This hook reports success as 1, whereas the init hooks above answer 0.
    EXPECT_EQ(net_PlatformFree(), 1);
    gfx_PlatformShutdown();
    math_PlatformShutdown();
    tmr_PlatformFree();
}

TEST(OsDefaultIcon, TheGeneratedDataIsTheBuiltInPictures)
{
    mvtest::TempDir dir;
    std::string out = dir.path + "/os_icon_data.cpp";
    int status = 0;
    mvtest::run(std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tools/icons/gen_icon_data.py " + out, &status);
    ASSERT_EQ(status, 0);
    // The comparison is byte for byte, so after a change to a picture or to the generator the
    // source file in the tree has to be generated again.
    EXPECT_EQ(mvtest::readFile(out), mvtest::readFile(std::string(MV_SOURCE_DIR) + "/src/core/os_icon_data.cpp"));
    const int32_t sizes[] = {16, 24, 32, 48, 256};
    for (uint32_t i = 0; i < OS_DEFAULTICON_COUNT; i++) {
        EXPECT_EQ(os_BuiltinIcons[i].size, sizes[i]);
        std::string png = mvtest::readFile(std::string(MV_SOURCE_DIR) + "/tools/icons/icon" +
                                           std::to_string(sizes[i]) + ".png");
        // PNG data contains zero bytes, so the length is passed explicitly; a string built from
        // the pointer alone would end at the first of them.
        EXPECT_EQ(png, std::string(reinterpret_cast<const char *>(os_BuiltinIcons[i].png), os_BuiltinIcons[i].length));
    }
}

TEST(OsDefaultIcon, TheBlockIsWhatImageMagickReadsAndTheEndHookFreesIt)
{
    const uint32_t *block = os_GetDefaultIconData();
    if (!block)
        GTEST_SKIP() << "the image loaders decode no PNG yet";
    // Each picture takes two words for width and height plus one word a pixel: 256 + 576 + 1024 +
    // 2304 + 65536 = 69696 pixels, and 5 * 2 = 10 words of sizes make 69706.
    EXPECT_EQ(OS_DEFAULTICON_WORDS, 69706u);
    const uint32_t *p = block;
    for (int32_t size : {16, 24, 32, 48, 256}) {
        ASSERT_EQ(p[0], uint32_t(size));
        ASSERT_EQ(p[1], uint32_t(size));
        int status = 0;
        std::string rgba = mvtest::run(std::string("convert ") + MV_SOURCE_DIR + "/tools/icons/icon" +
                                           std::to_string(size) + ".png rgba:-",
                                       &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(rgba.size(), size_t(size) * size_t(size) * 4);
        for (size_t i = 0; i < size_t(size) * size_t(size); i++) {
            const auto *b = reinterpret_cast<const unsigned char *>(rgba.data()) + i * 4;
            // The tool writes the bytes R, G, B, A, while the block holds words with alpha on top:
            // 11 22 33 FF in hex becomes 0xFF112233.
            uint32_t argb = uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
            ASSERT_EQ(p[2 + i], argb) << size << " pixel " << i;
        }
        p += 2 + size_t(size) * size_t(size);
    }
    EXPECT_EQ(os_GetDefaultIconData(), block);  // built once

    IconImageNode *list = os_GetDefaultIconImages();
    ASSERT_NE(list, nullptr);
    int n = 0;
    p = block;
    // The list has to follow the order of the block, because p moves on by one picture with each
    // node.
    for (IconImageNode *e = list; e; e = e->next, n++) {
        EXPECT_EQ(e->image.width, int32_t(p[0]));
        EXPECT_EQ(e->image.depth, 32u);
        EXPECT_EQ(e->image.transparentColour, -1);
        EXPECT_EQ(std::memcmp(e->image.pixels, p + 2, p[0] * p[1] * 4), 0);
        p += 2 + p[0] * p[1];
    }
    EXPECT_EQ(n, 5);
    icon_FreeImageList(list);

    // The end hook frees the block: the next use allocates it again.
    icon_PlatformFree();
    // A block that was still cached would be returned without an allocation, so null under a
    // forced failure shows that the hook released it.
    os_FailNthAlloc(1);
    EXPECT_EQ(os_GetDefaultIconData(), nullptr);
    // Zero switches the forced failure off. The failed attempt must not be remembered: the next
    // call builds the block as usual.
    os_FailNthAlloc(0);
    EXPECT_NE(os_GetDefaultIconData(), nullptr);
    icon_PlatformFree();
}

}  // namespace
