// The application icon: the rows of the application-icon table filled from a declared icon set
// in the built-in icon format, the image list built from the rows (files and lent pixels), and
// the window code's lookup of the application's own images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "formats/image/fmt_png.h"
#include "image/icon.h"
#include "support/test_support.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Words of a w x h image whose pixel i is tag << 16 | i with the alpha given.
std::vector<uint32_t> Pattern(int32_t w, int32_t h, uint32_t tag, uint32_t alpha = 0xFF)
{
    // The index is kept to 16 bits, so patterns of up to 65536 pixels have no word twice; the
    // largest here, 48 x 48, ends at index 2303. The tag tells images of one size apart: tag 3
    // starts 0xFF030000, 0xFF030001.
    std::vector<uint32_t> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = alpha << 24 | (tag & 0xFF) << 16 | uint32_t(i & 0xFFFF);
    return v;
}

// Entry hands these buffers to the entry it builds and keeps no pointer to free, so they must come
// from os_Alloc like the entry itself.
uint32_t *HeapCopy(const std::vector<uint32_t> &v)
{
    auto *p = static_cast<uint32_t *>(os_Alloc(uint32_t(v.size() * 4), 0));
    std::memcpy(p, v.data(), v.size() * 4);
    return p;
}

// A selected image takes the tag after the normal one's: Entry(32, 1, 3, true) holds tag 3 and tag
// 4. This is why writeIconSet steps its tags by two.
IconEntry *Entry(int32_t size, uint32_t standard, uint32_t tag, bool selected)
{
    auto *e = static_cast<IconEntry *>(os_Alloc(sizeof(IconEntry), 1));
    e->kind = ICONENTRY_RASTER;
    e->width = e->height = size;
    e->standard = standard;
    e->normal = IconSlot{HeapCopy(Pattern(size, size, tag)), 32, nullptr, -1};
    e->selected = IconSlot{selected ? HeapCopy(Pattern(size, size, tag + 1)) : nullptr, 32, nullptr, -1};
    return e;
}

// Copies the pixels so that a comparison is by value. There is no null check: p must point at w *
// h words.
std::vector<uint32_t> Words(const void *p, int32_t w, int32_t h)
{
    const auto *q = static_cast<const uint32_t *>(p);
    return std::vector<uint32_t>(q, q + size_t(w) * h);
}

struct AppIcon : ::testing::Test {
    mvtest::TempDir dir;
    AppletSettings settings{};
    DeclaredObject set{};
    // set.name points into this string, so it must stay unchanged and alive for as long as the
    // declared object is in use.
    std::string setFile;

    void TearDown() override
    {
        icon_FreeAll(nullptr);
        AppIconEntry *rows = plr_GetAppIconTable();
        // The row table outlives the fixture, so each test must hand it on empty. The row owns
        // imageName, which is freed; pixels are only lent to it and are just cleared.
        for (int i = 0; i < 20; i++) {
            os_Free(rows[i].imageName);
            rows[i].imageName = nullptr;
            rows[i].pixels = nullptr;
            rows[i].flag = 0;
        }
    }

    std::string path(const char *name) { return dir / name; }

    // The built-in icon file of 20, 32 (standard) and 48 pixels, the last two with selected images.
    std::string writeIconSet()
    {
        IconEntry *list = nullptr;
        icon_InsertEntry(&list, Entry(20, 0, 1, false));
        icon_InsertEntry(&list, Entry(32, 1, 3, true));
        icon_InsertEntry(&list, Entry(48, 0, 5, true));
        uint32_t *pixels = nullptr;
        int32_t w = 0, h = 0;
        // The checks are EXPECT since a function that returns a value cannot use ASSERT. The
        // picture is a buffer of its own, freed below apart from the entries.
        EXPECT_EQ(icon_BuildIconPixels(list, &pixels, &w, &h), 0);
        const std::string file = path("set.png");
        EXPECT_EQ(fmt_SavePNG(file.c_str(), nullptr, nullptr, pixels, w, h, nullptr, nullptr, 0, -1, 1), 0);
        os_Free(pixels);
        icon_FreeEntries(list);
        return file;
    }

    void declare(const std::string &file)
    {
        setFile = file;
        set.type = DECL_APPICONSET;
        set.name = setFile.data();
        settings.declaredObjects = &set;
    }

    // A row's name is released with os_Free, by TearDown at the latest, so a literal or a
    // std::string's buffer would not do. The extra byte copies the terminator.
    static char *HeapString(const std::string &s)
    {
        auto *p = static_cast<char *>(os_Alloc(uint32_t(s.size() + 1), 0));
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }
};

TEST_F(AppIcon, DeclaredSetFillsTheRowsOfItsSizesAndReplacesTheFiles)
{
    AppIconEntry *rows = plr_GetAppIconTable();
    const std::string unused = path("unused.png");
    rows[0].imageName = HeapString(unused);  // the declared set replaces every per-size file
    declare(writeIconSet());
    ASSERT_EQ(icon_LoadApplicationIcon(&settings, nullptr), 0);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(rows[i].imageName, nullptr) << i;
        // A size's selected image stands ten rows after its normal one: 32 pixels in rows 2 and
        // 12, 48 in rows 3 and 13. The set's 20 pixel entry fits no row and is left out.
        const bool filled = i == 2 || i == 3 || i == 12 || i == 13;
        EXPECT_EQ(rows[i].pixels != nullptr, filled) << i;
    }
    // Only the 32 pixel entry was declared standard, and both of its rows carry that.
    EXPECT_EQ(rows[2].flag, 1u);
    EXPECT_EQ(rows[12].flag, 1u);
    EXPECT_EQ(rows[3].flag, 0u);
    EXPECT_EQ(Words(rows[2].pixels, 32, 32), Pattern(32, 32, 3));
    EXPECT_EQ(Words(rows[12].pixels, 32, 32), Pattern(32, 32, 4));
    EXPECT_EQ(Words(rows[13].pixels, 48, 48), Pattern(48, 48, 6));

    // Without a list pointer the images become the application's own, which icon_ApplicationImages
    // then returns.
    ASSERT_EQ(icon_BuildApplicationIcon(nullptr, nullptr), 0);
    struct Want {
        int32_t size;
        uint32_t flags;
        uint32_t tag;
    } const want[] = {{32, ICONIMG_STANDARD, 3}, {48, 0, 5}, {32, ICONIMG_STANDARD | ICONIMG_SELECTED, 4},
                      {48, ICONIMG_SELECTED, 6}};
    // The nodes follow the row order 2, 3, 12, 13, so the tags come as 3, 5, 4, 6 and both normal
    // images precede the selected ones.
    const IconImageNode *n = icon_ApplicationImages();
    for (const Want &w : want) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->image.width, w.size);
        EXPECT_EQ(n->image.height, w.size);
        EXPECT_EQ(n->image.flags, w.flags);
        EXPECT_EQ(n->image.depth, 32u);
        EXPECT_EQ(n->image.transparentColour, -1);
        EXPECT_EQ(Words(n->image.pixels, w.size, w.size), Pattern(w.size, w.size, w.tag));
        n = n->next;
    }
    EXPECT_EQ(n, nullptr);
    // The lent pixels went with the declared set.
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(rows[i].pixels, nullptr) << i;
    // Two images are 48 x 48, and the lookup must give the one that is not selected.
    const IconImage *own = icon_FindApplicationImage(48, 48);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->flags & ICONIMG_SELECTED, 0u);
    EXPECT_EQ(icon_FindApplicationImage(16, 16), nullptr);
    EXPECT_EQ(icon_FindApplicationImage(20, 20), nullptr);
}

// The settings are zeroed and declare nothing, so loading succeeds and keeps the row's file name.
// The file is never written, so loading cannot depend on reading it.
TEST_F(AppIcon, NoDeclaredSetLeavesTheTable)
{
    AppIconEntry *rows = plr_GetAppIconTable();
    rows[1].imageName = HeapString(path("x.png"));
    ASSERT_EQ(icon_LoadApplicationIcon(&settings, nullptr), 0);
    EXPECT_NE(rows[1].imageName, nullptr);
}

TEST_F(AppIcon, RowFilesMustHaveTheRowsSizeAndGetOpaqueWithoutAlpha)
{
    AppIconEntry *rows = plr_GetAppIconTable();
    // The words have alpha 0 and are saved without an alpha channel (last argument 0), so the 0xFF
    // expected below can only come from the reader.
    const std::vector<uint32_t> rgb = Pattern(24, 24, 7, 0);
    const std::string f24 = path("rgb24.png"), f16 = path("small.png");
    ASSERT_EQ(fmt_SavePNG(f24.c_str(), nullptr, nullptr, rgb.data(), 24, 24, nullptr, nullptr, 0, -1, 0), 0);
    const std::vector<uint32_t> small = Pattern(16, 16, 8);
    ASSERT_EQ(fmt_SavePNG(f16.c_str(), nullptr, nullptr, small.data(), 16, 16, nullptr, nullptr, 0, -1, 1), 0);

    rows[1].imageName = HeapString(f24);
    IconImageNode *list = nullptr;
    ASSERT_EQ(icon_BuildApplicationIcon(nullptr, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(Words(list->image.pixels, 24, 24), Pattern(24, 24, 7, 0xFF));
    EXPECT_EQ(list->image.flags, 0u);
    // A list asked for belongs to the caller, who has to free it.
    icon_FreeImageList(list);
    // With a list asked for, the application icon stays unbuilt.
    EXPECT_EQ(icon_ApplicationImages(), nullptr);

    // The 32 row holding a 16 x 16 picture names the row's size; nothing is kept.
    rows[2].imageName = HeapString(f16);
    // Cleared first, so that the text compared below can only come from this build.
    std::memset(err_Words().stringArg, 0, sizeof err_Words().stringArg);
    EXPECT_EQ(icon_BuildApplicationIcon(nullptr, nullptr), ERR_ICONDIMS);
    EXPECT_STREQ(err_Words().stringArg, "32x32");
    EXPECT_EQ(icon_ApplicationImages(), nullptr);
}

}  // namespace
