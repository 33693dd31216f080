// The default window icon: the generated data against the built-in pictures, and the block
// against ImageMagick's reading of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/os/os.h"
#include "image/icon.h"
#include "image/os_icon.h"
#include "support/test_support.h"

namespace {

// The generator writes into a temporary directory and its output is compared byte for byte with
// the checked-in os_icon_data.cpp, so changing a PNG or the generator without regenerating that
// source fails here.
TEST(OsDefaultIcon, TheGeneratedDataIsTheBuiltInPictures)
{
    mvtest::TempDir dir;
    std::string out = dir.path + "/os_icon_data.cpp";
    int status = 0;
    mvtest::run(std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tools/icons/gen_icon_data.py " + out, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(mvtest::readFile(out), mvtest::readFile(std::string(MV_SOURCE_DIR) + "/src/image/os_icon_data.cpp"));
    // The order is that of os_BuiltinIcons and the loop runs to OS_DEFAULTICON_COUNT, so a new
    // picture needs its size added at the matching place in this list.
    const int32_t sizes[] = {16, 24, 32, 48, 256};
    for (uint32_t i = 0; i < OS_DEFAULTICON_COUNT; i++) {
        EXPECT_EQ(os_BuiltinIcons[i].size, sizes[i]);
        std::string png = mvtest::readFile(std::string(MV_SOURCE_DIR) + "/tools/icons/icon" +
                                           std::to_string(sizes[i]) + ".png");
        EXPECT_EQ(png, std::string(reinterpret_cast<const char *>(os_BuiltinIcons[i].png), os_BuiltinIcons[i].length));
    }
}

TEST(OsDefaultIcon, TheBlockIsWhatImageMagickReadsAndTheEndHookFreesIt)
{
    const uint32_t *block = os_GetDefaultIconData();
    if (!block)
        GTEST_SKIP() << "the image loaders decode no PNG yet";
    // Each picture takes a width word, a height word and one word per pixel: 258 + 578 + 1026 +
    // 2306 + 65538 = 69706.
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
            // ImageMagick writes red, green, blue, alpha, while the block keeps alpha in the top
            // byte: the bytes 11 22 33 FF become 0xFF112233.
            uint32_t argb = uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
            ASSERT_EQ(p[2 + i], argb) << size << " pixel " << i;
        }
        p += 2 + size_t(size) * size_t(size);
    }
    EXPECT_EQ(os_GetDefaultIconData(), block);  // built once

    IconImageNode *list = os_GetDefaultIconImages();
    ASSERT_NE(list, nullptr);
    int n = 0;
    // Back to the first picture: the list has to give the pictures in the same order as the block.
    p = block;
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
    // The next allocation is made to fail, so a null result proves that no block was kept from
    // before the hook. Passing 0 switches the failing off again and the block can be rebuilt.
    os_FailNthAlloc(1);
    EXPECT_EQ(os_GetDefaultIconData(), nullptr);
    os_FailNthAlloc(0);
    EXPECT_NE(os_GetDefaultIconData(), nullptr);
    icon_PlatformFree();
}

}  // namespace
