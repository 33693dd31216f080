// The pixel services of the plug-in graphics table, each called through its slot: locking inner
// bitmaps in software and through the test adapter, ARGB read-out, blits equal to the engine's own
// loops on the same buffers, fills and plots by their tags, pens by the quantiser, saving handed
// to the image writer, and bad records from a plug-in refused without drawing. (A program of its
// own: the graphics suite stands in a recording remapper for the image library's.)
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "gfx/gfx.h"
#include "gfx/pixel/gfx_convert.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_plugin.h"
#include "gfx/gfx_fixture.h"
#include "image/img_save.h"
#include "gfx/test_adapter.h"
#include "vm/err/err_codes.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace gfxtest;

namespace {

// A graphics table as the plug-in host fills it, and its slots by their types.
struct Table {
    // Value-initialised, so a slot that the fill call leaves out stays null.
    // EachServiceSitsInItsSlot depends on this when it looks for slots that belong to other parts.
    PluginGfxTable t{};
    Table() { gfx_FillPluginGfxSlots(&t); }
    // Slots hold one generic function pointer type, so the cast back must name the exact type of
    // the service in that slot. The compiler cannot notice a wrong pairing, which is why the
    // accessors below fix slot and type together.
    template <typename Fn>
    Fn at(uint32_t slot) const
    {
        return reinterpret_cast<Fn>(t.slots[slot]);
    }
    PluginLockBitmapFn lock() const { return at<PluginLockBitmapFn>(PLUGGFX_LOCKBITMAP); }
    PluginUnlockBitmapFn unlock() const { return at<PluginUnlockBitmapFn>(PLUGGFX_UNLOCKBITMAP); }
    PluginBlitPixelsFn blit() const { return at<PluginBlitPixelsFn>(PLUGGFX_BLITPIXELS); }
    PluginFillRectFn fill() const { return at<PluginFillRectFn>(PLUGGFX_FILLRECT); }
    PluginWritePixelFn plot() const { return at<PluginWritePixelFn>(PLUGGFX_WRITEPIXEL); }
    PluginReadARGBFn read() const { return at<PluginReadARGBFn>(PLUGGFX_READARGB); }
    PluginGetRawBitmapAttrFn attr() const { return at<PluginGetRawBitmapAttrFn>(PLUGGFX_GETRAWBITMAPATTR); }
    PluginSaveImageFn save() const { return at<PluginSaveImageFn>(PLUGGFX_SAVEIMAGE); }
    PluginRemapToPensFn remap() const { return at<PluginRemapToPensFn>(PLUGGFX_REMAPTOPENS); }
};

// Tag values are plain uintptr_t words, so clips, palettes and names travel as addresses. What p
// points to must outlive the call that reads the tag.
uintptr_t ptr(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// The standard fixes the output of mt19937 for a given seed, so a failing comparison fails again
// with the same buffers. Callers pass different seeds to get buffers that differ from each other.
std::vector<uint32_t> randomWords(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (uint32_t &w : v)
        w = rng();
    return v;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    // One 32-bit draw is spent per byte and only its low 8 bits are kept.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v)
        b = uint8_t(rng());
    return v;
}

// GoogleTest makes a new fixture object for each test, so each test calls through a freshly filled
// table.
struct Plugin : NoAdapter {
    Table table;
};

}  // namespace

// The rows give slot numbers as literals while the Table accessors use the PLUGGFX constants. A
// constant that moved in the header would leave the accessors in step with the table, but this
// test would fail.
TEST_F(Plugin, EachServiceSitsInItsSlot)
{
    const struct {
        uint32_t slot;
        PluginSlot service;
    } rows[] = {
        {16, reinterpret_cast<PluginSlot>(&gfx_PluginLockBitmap)},
        {17, reinterpret_cast<PluginSlot>(&gfx_PluginUnlockBitmap)},
        {21, reinterpret_cast<PluginSlot>(&gfx_PluginBlitPixels)},
        {22, reinterpret_cast<PluginSlot>(&gfx_PluginFillRect)},
        {23, reinterpret_cast<PluginSlot>(&gfx_PluginWritePixel)},
        {25, reinterpret_cast<PluginSlot>(&gfx_PluginReadARGB)},
        {26, reinterpret_cast<PluginSlot>(&gfx_GetRawBitmapAttr)},
        {36, reinterpret_cast<PluginSlot>(&gfx_PluginSaveImage)},
        {37, reinterpret_cast<PluginSlot>(&gfx_PluginRemapToPens)},
    };
    EXPECT_EQ(PLUGINGFX_SLOTS, 39u);
    // Marks the nine slots of the rows, so that the second loop can demand null in the other 30 of
    // 39. A new service in this table therefore needs a row here too.
    std::vector<bool> ours(PLUGINGFX_SLOTS, false);
    for (const auto &r : rows) {
        EXPECT_EQ(table.t.slots[r.slot], r.service) << "slot " << r.slot;
        ours[r.slot] = true;
    }
    for (uint32_t i = 0; i < PLUGINGFX_SLOTS; i++) {
        if (!ours[i]) {
            EXPECT_EQ(table.t.slots[i], nullptr) << "slot " << i << " belongs to another part";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Locking

TEST_F(Plugin, LocksSoftwareBitmapsByTheirInnerBitmap)
{
    // The pen plane is 6 x 2 where the other two bitmaps are 5 x 3, so a size taken from the wrong
    // bitmap or with its sides swapped shows up.
    EngineBitmap *px = gfx_AllocPixelBitmap(5, 3, 0, nullptr);
    EngineBitmap *alpha = gfx_AllocAlpha(5, 3, 1, nullptr, 0);
    EngineBitmap *pens = gfx_AllocPenPlane(6, 2, 1);
    struct Row {
        EngineBitmap *bm;
        int32_t format, bytesPerPixel, width, height;
    } rows[] = {{px, PIXFMT_NATIVE, 4, 5, 3}, {alpha, PIXFMT_PLANE8, 1, 5, 3}, {pens, PIXFMT_PLANE8, 1, 6, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.width);
        // The plug-in services take the inner handle, not the EngineBitmap itself.
        void *inner = gfx_GetBitmapInner(r.bm);
        BitmapLockInfo info{};
        const PluginTag readOnly[] = {{PLUGTAG_LOCK_READONLY, 1}, {PLUGTAG_END, 0}};
        uintptr_t token = table.lock()(inner, 0x5555, &info, readOnly);
        ASSERT_NE(token, 0u);
        // The same inner bitmap is opened a second time through the engine's own access call while
        // the plug-in lock is still held. Both must give the same address and row length, whatever
        // row padding the allocator chose. The two are closed in reverse order.
        PixelAccess a{};
        ASSERT_NE(gfx_BeginPixelAccess(inner, PIXACCESS_INNER, &a), 0u);
        EXPECT_EQ(info.pixels, a.pixels);
        EXPECT_EQ(info.pixelsPerRow, a.pixelsPerRow);
        EXPECT_EQ(info.format, r.format);
        EXPECT_EQ(info.bytesPerPixel, r.bytesPerPixel);
        EXPECT_EQ(info.width, r.width);
        EXPECT_EQ(info.height, r.height);
        gfx_EndPixelAccess(&a);
        table.unlock()(token);
        // Attribute 0 is the width and 1 the height. Without an adapter, attributes 2 and 7 read
        // as 0, whereas the test adapter below gives a value for attribute 2.
        EXPECT_EQ(table.attr()(inner, 0, 0, 0), r.width);
        EXPECT_EQ(table.attr()(inner, 1, 0, 0), r.height);
        EXPECT_EQ(table.attr()(inner, 2, 0, 0), 0);
        EXPECT_EQ(table.attr()(inner, 7, 0, 0), 0);
    }
    BitmapLockInfo info{};
    // A null bitmap or a null info record gives token 0, the sign of a failed lock.
    EXPECT_EQ(table.lock()(nullptr, 0, &info, nullptr), 0u);
    EXPECT_EQ(table.lock()(gfx_GetBitmapInner(px), 0, nullptr, nullptr), 0u);
    EXPECT_EQ(table.attr()(nullptr, 0, 0, 0), 0);
    // Token 0 must be accepted by unlock, because it is what a failed lock hands back.
    table.unlock()(0);
    gfx_FreeBitmapSet(&px, nullptr, &alpha, &pens, nullptr);
}

// This test stands on the adapter fixture instead of Plugin, so it builds its own table once the
// adapter is in place.
TEST_F(AdapterTest, PluginLocksGoToTheAdapterInPairs)
{
    // The format is set before the install and the bitmap is allocated after it, so the bitmap is
    // one that adapter.of() can find. RGB16 has 2 bytes per pixel, so a lock answered with the
    // native 4-byte layout would fail the checks below.
    adapter.format = PIXFMT_RGB16;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    Table table;
    EngineBitmap *px = gfx_AllocPixelBitmap(7, 2, 0, nullptr);
    ASSERT_NE(px, nullptr);
    void *inner = gfx_GetBitmapInner(px);
    // The value 9 checks that any nonzero tag reaches the adapter as exactly 1, not as the raw
    // word.
    for (uintptr_t readOnly : {uintptr_t(0), uintptr_t(1), uintptr_t(9)}) {
        SCOPED_TRACE(readOnly);
        const PluginTag tags[] = {{PLUGTAG_LOCK_READONLY, readOnly}, {PLUGTAG_END, 0}};
        BitmapLockInfo info{};
        uintptr_t token = table.lock()(inner, 0, &info, tags);
        ASSERT_NE(token, 0u);
        // The adapter's lock must stay open for as long as the token is held. The count falls back
        // to 0 only after the unlock below.
        EXPECT_EQ(adapter.openLocks, 1);
        EXPECT_EQ(adapter.lockReadOnly.back(), readOnly ? 1u : 0u);
        EXPECT_EQ(info.pixels, adapter.of(px)->pixels.data());
        EXPECT_EQ(info.format, PIXFMT_RGB16);
        EXPECT_EQ(info.bytesPerPixel, 2);
        EXPECT_EQ(info.pixelsPerRow, 7);
        EXPECT_EQ(info.width, 7);
        EXPECT_EQ(info.height, 2);
        table.unlock()(token);
        EXPECT_EQ(adapter.openLocks, 0);
    }
    // A lock the adapter refuses must come back as token 0 and leave nothing to undo, so the
    // totals of locks and unlocks still match afterwards.
    adapter.refuseLock = 1;
    BitmapLockInfo info{};
    EXPECT_EQ(table.lock()(inner, 0, &info, nullptr), 0u);
    adapter.refuseLock = 0;
    EXPECT_EQ(adapter.locks, adapter.unlocks);
    // The adapter answers every attribute itself.
    EXPECT_EQ(table.attr()(inner, 0, 0, 0), 7);
    EXPECT_EQ(table.attr()(inner, 1, 0, 0), 2);
    // 14 is 7 pixels of 2 bytes, the length of one row in bytes.
    EXPECT_EQ(table.attr()(inner, 2, 0, 0), 14);
    gfx_FreePixelBitmap(px);
}

// ---------------------------------------------------------------------------------------------
// ARGB read-out

TEST_F(Plugin, ReadArgbByItsTags)
{
    EngineBitmap *px = gfx_AllocPixelBitmap(4, 3, 0, nullptr);
    std::vector<uint32_t> words;
    // The top byte stays 0 up to the last word: i = 11 gives 0xB0B0B0 + 0x0A0B0C = 0xBABBBC. The
    // checks can therefore OR the expected alpha into the word.
    for (uint32_t i = 0; i < 12; i++)
        words.push_back(0x00101010u * i + 0x000A0B0Cu);
    // The 16 is the source row length in bytes: 4 pixels of 4 bytes.
    gfx_WriteARGBPixels(words.data(), 0, 0, 16, px, 0, 0, 4, 3);
    EngineBitmap *alpha = gfx_AllocAlpha(4, 3, 1, nullptr, 0);
    std::vector<uint8_t> a(12);
    // Each pixel gets its own nonzero alpha, from 1 up to 20 * 11 + 1 = 221, which still fits a
    // byte.
    for (int32_t i = 0; i < 12; i++)
        a[size_t(i)] = uint8_t(20 * i + 1);
    setPlaneBytes(alpha, a, 4, 3);
    EngineBitmap *mask = gfx_AllocMask(px, 4, 3, 1, nullptr, 0);
    // Only pixel (1, 1) is made visible, so in the 2 x 2 read below out[0] is set and out[1] is
    // clear.
    gfx_WritePixel(mask, 1, 1, MASKVISIBLE, 1);
    void *inner = gfx_GetBitmapInner(px);

    // Width and height 0: the whole bitmap, opaque.
    uint32_t *out = table.read()(inner, nullptr, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    for (int32_t i = 0; i < 12; i++)
        EXPECT_EQ(out[i], words[size_t(i)] | 0xFF000000u) << i;
    // The service allocates the result and the caller owns it. It goes back through os_Free, and
    // each successful read in this test is released before out is used again.
    os_Free(out);
    // A rectangle with its alpha channel.
    const PluginTag rect[] = {{PLUGTAG_READ_X, 1}, {PLUGTAG_READ_Y, 1}, {PLUGTAG_READ_WIDTH, 2},
                              {PLUGTAG_READ_HEIGHT, 2}, {PLUGTAG_END, 0}};
    out = table.read()(inner, nullptr, gfx_GetBitmapInner(alpha), rect);
    ASSERT_NE(out, nullptr);
    // The rectangle starts at (1, 1) in rows of 4, so out[0] is pixel 1 * 4 + 1 = 5. The output
    // rows are packed to the rectangle's width of 2, so out[3] is pixel (2, 2), index 10. The
    // alpha plane is read at the same coordinates as the colours.
    EXPECT_EQ(out[0], words[5] | (uint32_t(a[5]) << 24));
    EXPECT_EQ(out[3], words[10] | (uint32_t(a[10]) << 24));
    os_Free(out);
    // With the mask: clear bits give alpha 0 (the fill colour is -1).
    out = table.read()(inner, gfx_GetBitmapInner(mask), nullptr, rect);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], words[5] | 0xFF000000u);
    // A masked-out pixel keeps its colour; only its alpha is 0.
    EXPECT_EQ(out[1], words[6]);
    os_Free(out);
    // Rectangles the bitmap or its planes do not hold.
    const PluginTag outside[] = {{PLUGTAG_READ_X, 3}, {PLUGTAG_READ_WIDTH, 2}, {PLUGTAG_END, 0}};
    // Column 3 plus width 2 ends at 5, one past the bitmap's 4 columns. The read is refused as a
    // whole, not cut to fit.
    EXPECT_EQ(table.read()(inner, nullptr, nullptr, outside), nullptr);
    // A negative origin arrives as a huge unsigned word, and it must be refused too.
    const PluginTag negative[] = {{PLUGTAG_READ_Y, uintptr_t(-1)}, {PLUGTAG_READ_HEIGHT, 1}, {PLUGTAG_END, 0}};
    EXPECT_EQ(table.read()(inner, nullptr, nullptr, negative), nullptr);
    // The alpha plane is 2 x 2 but the read covers the whole 4 x 3 bitmap, so the plane cannot
    // supply every pixel.
    EngineBitmap *small = gfx_AllocAlpha(2, 2, 1, nullptr, 0);
    EXPECT_EQ(table.read()(inner, nullptr, gfx_GetBitmapInner(small), nullptr), nullptr);
    EXPECT_EQ(table.read()(nullptr, nullptr, nullptr, nullptr), nullptr);
    gfx_FreeAlpha(small);
    gfx_FreeBitmapSet(&px, &mask, &alpha, nullptr, nullptr);
}

TEST_F(Plugin, ReadArgbOfAPenPlaneThroughItsPalette)
{
    uint32_t palette[256];
    // The entries used here have a top byte of 0: palette[5] is 0x050A0F and palette[7] is
    // 0x070E15. An opaque pixel is thus the entry with 0xFF000000 added, and pen 0 is opaque
    // black.
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = 0x00010203u * i;
    EngineBitmap *pens = gfx_AllocPenPlane(3, 2, 1);
    // Pen 5 is the transparent one and stands once in each row, next to opaque pens, so alpha has
    // to be decided pixel by pixel.
    setPlaneBytes(pens, {0, 5, 7, 7, 5, 0}, 3, 2);
    const PluginTag tags[] = {{PLUGTAG_READ_PENS, 1}, {PLUGTAG_READ_PALETTE, ptr(palette)},
                              {PLUGTAG_READ_TRANSPEN, 5}, {PLUGTAG_END, 0}};
    uint32_t *out = table.read()(gfx_GetBitmapInner(pens), nullptr, nullptr, tags);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 6),
              (std::vector<uint32_t>{0xFF000000u, palette[5], 0xFF000000u | palette[7], 0xFF000000u | palette[7],
                                     palette[5], 0xFF000000u}))
        << "the transparent pen keeps its colour with alpha 0";
    os_Free(out);
    // Pens have no colours of their own, so a pen read without a palette is refused.
    const PluginTag noPalette[] = {{PLUGTAG_READ_PENS, 1}, {PLUGTAG_END, 0}};
    EXPECT_EQ(table.read()(gfx_GetBitmapInner(pens), nullptr, nullptr, noPalette), nullptr);
    gfx_FreePenPlane(pens);
}

// ---------------------------------------------------------------------------------------------
// Blits

TEST_F(Plugin, BlitsEqualTheEnginesLoopsOnTheSameBuffers)
{
    // Source and destination have different row lengths, so swapping them would shift the picture.
    // The 30 x 6 rectangle fits both: source columns 3 to 32 of 37 and rows 2 to 7 of 9,
    // destination columns 5 to 34 of 41 and rows 1 to 6 of 11.
    constexpr int32_t SW = 37, SH = 9, DW = 41, DH = 11;
    const std::vector<uint32_t> src = randomWords(size_t(SW) * SH, 1), dst0 = randomWords(size_t(DW) * DH, 2);
    // Mask rows are 6 bytes, which is 48 bits and enough for the 37 source columns. Alpha rows are
    // 40 bytes, one per pixel. Both planes have as many rows as the source, because they are
    // addressed by source coordinates.
    const std::vector<uint8_t> mask = randomBytes(size_t(6) * SH, 3), alpha = randomBytes(size_t(40) * SH, 4);
    enum Kind { PLAIN, MASKED, ALPHA };
    for (Kind kind : {PLAIN, MASKED, ALPHA})
        for (int32_t format : {int32_t(PIXFMT_NATIVE), int32_t(PIXFMT_RGBA32)}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " format " << format);
            PluginBlitRequest req{3, 2, 5, 1, 30, 6, format, kind == MASKED ? mask.data() : nullptr,
                                  kind == ALPHA ? alpha.data() : nullptr, SW, DW, 6, 40};
            // Both buffers start from the same contents, since the masked and alpha loops leave
            // some of the old pixels in the result.
            std::vector<uint32_t> got = dst0, want = dst0;
            EXPECT_EQ(table.blit()(src.data(), got.data(), &req, 0, nullptr), 1);
            switch (kind) {
            case PLAIN: gfx_CopyPixels32(src.data(), want.data(), 3, 2, 5, 1, 30, 6, SW, DW, 0, format, format); break;
            case MASKED:
                // This loop wants the mask already moved down to the first source row, hence 2
                // rows of 6 bytes. The column offset is not applied to the pointer, and the alpha
                // loop below takes its plane from the start.
                gfx_CopyMaskedPixels(src.data(), want.data(), mask.data() + 2 * 6, 3, 2, 5, 1, 30, 6, SW, 6, DW, 0);
                break;
            case ALPHA:
                gfx_CompositeRawPixels(reinterpret_cast<const uint8_t *>(src.data()), 3, 2,
                                       reinterpret_cast<uint8_t *>(want.data()), 5, 1, 30, 6, SW, DW, alpha.data(),
                                       40, nullptr, 0, format, 4, 0, 0, 255);
                break;
            }
            // The whole buffers are compared, so a write outside the rectangle counts as a
            // difference too.
            EXPECT_EQ(got, want);
            // Without this check the test would also pass if neither side drew.
            EXPECT_NE(got, dst0) << "something was drawn";
        }
}

TEST_F(Plugin, ClipCutsTheDestinationAndMovesTheSourceAlong)
{
    // Source pixel (x, y) holds 1000 y + x; the clip cuts the destination's left, top and right.
    constexpr int32_t W = 10, H = 6;
    std::vector<uint32_t> src;
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++)
            src.push_back(uint32_t(1000 * y + x));
    // The filler 7 also occurs in the source at (7, 0), but the cut blit reads only source rows 3
    // to 5, so it cannot be mistaken for a copied pixel.
    std::vector<uint32_t> dst(size_t(W) * H, 7);
    // The request covers destination columns 1 to 8 and rows 0 to 4. The clip holds columns 3 to 6
    // and rows 2 to 11, which leaves columns 3 to 6 and rows 2 to 4. The source origin has to move
    // by the same 2 and 2, from (1, 1) to (3, 3), so destination (3, 2) receives 3003.
    const Rect clip{3, 2, 4, 10};
    const PluginTag tags[] = {{PLUGTAG_BLIT_CLIP, ptr(&clip)}, {PLUGTAG_END, 0}};
    PluginBlitRequest req{1, 1, 1, 0, 8, 5, PIXFMT_NATIVE, nullptr, nullptr, W, W, 0, 0};
    ASSERT_EQ(table.blit()(src.data(), dst.data(), &req, 0, tags), 1);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            // The lower bound of 5 comes from the request's height, since the clip reaches further
            // down.
            const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
            // Destination (x, y) faces source (x, y + 1): the offset of the request.
            EXPECT_EQ(dst[size_t(y * W + x)], inside ? uint32_t(1000 * (y + 1) + x) : 7u) << x << "," << y;
        }
    // An empty cut draws nothing and is no error.
    const Rect away{20, 20, 5, 5};
    const PluginTag none[] = {{PLUGTAG_BLIT_CLIP, ptr(&away)}, {PLUGTAG_END, 0}};
    std::vector<uint32_t> before = dst;
    EXPECT_EQ(table.blit()(src.data(), dst.data(), &req, 0, none), 1);
    EXPECT_EQ(dst, before);
}

// ---------------------------------------------------------------------------------------------
// Fills and plots

TEST_F(Plugin, FillsAndPlotsByTheirTags)
{
    constexpr int32_t W = 6, H = 4;
    std::vector<uint32_t> buf(size_t(W) * H, 0);
    // The services see only a bare pixel pointer, so the row length has to come as a tag. It
    // counts pixels, not bytes.
    const PluginTag rowTag[] = {{PLUGTAG_FILL_PERROW, W}, {PLUGTAG_END, 0}};
    // Without the row length nothing is drawn.
    EXPECT_EQ(table.fill()(buf.data(), 0, 0, 2, 2, 0xFFFFFF, 0, nullptr), 0);
    EXPECT_EQ(table.plot()(buf.data(), 1, 1, 0xFFFFFF, 0, nullptr), 0);
    EXPECT_EQ(buf, std::vector<uint32_t>(buf.size(), 0));

    // The engine's own layout by default; the top byte is no alpha without flag bit 0.
    ASSERT_EQ(table.fill()(buf.data(), 1, 1, 3, 2, 0x40336699, 0, rowTag), 1);
    // The fill covers columns 1 to 3 and rows 1 to 2. These two checks are its first and last
    // pixel, and the next one is the pixel just right of the last.
    EXPECT_EQ(buf[size_t(1 * W + 1)], gfx_PackColor(0x336699, PIXFMT_NATIVE, 0));
    EXPECT_EQ(buf[size_t(2 * W + 3)], gfx_PackColor(0x336699, PIXFMT_NATIVE, 0));
    EXPECT_EQ(buf[size_t(2 * W + 4)], 0u);
    EXPECT_EQ(buf[0], 0u);

    // Flag bit 0 with a red of alpha 128 moves black halfway to red.
    std::fill(buf.begin(), buf.end(), 0);
    ASSERT_EQ(table.fill()(buf.data(), 0, 0, W, H, 0x80FF0000, 1, rowTag), 1);
    // The expected 0x7F is 255 * 128 / 256 = 127 rounded down. Dividing by 255 would give 128, so
    // this also pins the engine's rounding.
    EXPECT_EQ(gfx_UnpackColor(buf[5], PIXFMT_NATIVE, 0), 0x7F0000u);
    // A plot the clip excludes draws nothing; one inside it draws.
    const Rect clip{2, 2, 2, 2};
    // The clip holds columns 2 to 3 and rows 2 to 3, so (1, 1) lies outside and (3, 2) inside.
    const PluginTag clipped[] = {{PLUGTAG_FILL_PERROW, W}, {PLUGTAG_FILL_CLIP, ptr(&clip)}, {PLUGTAG_END, 0}};
    std::vector<uint32_t> before = buf;
    // A plot that is clipped away still returns 1: drawing nothing because of a clip is a success,
    // unlike the missing row length above.
    EXPECT_EQ(table.plot()(buf.data(), 1, 1, 0x00FF00, 0, clipped), 1);
    EXPECT_EQ(buf, before);
    EXPECT_EQ(table.plot()(buf.data(), 3, 2, 0x00FF00, 0, clipped), 1);
    EXPECT_EQ(buf[size_t(2 * W + 3)], gfx_PackColor(0x00FF00, PIXFMT_NATIVE, 0));
    // A clipped fill covers only the clip.
    std::fill(buf.begin(), buf.end(), 0);
    EXPECT_EQ(table.fill()(buf.data(), 0, 0, W, H, 0x0000FF, 0, clipped), 1);
    int32_t drawn = 0;
    for (uint32_t w : buf)
        drawn += w != 0;
    // The fill asks for all 24 pixels, and only the 2 x 2 of the clip may change.
    EXPECT_EQ(drawn, 4);

    // Formats by tag 1: bytes in the format's order; a 16-bit format is left alone.
    struct Row {
        int32_t format;
        std::vector<uint8_t> bytes;
    } rows[] = {{PIXFMT_ARGB32, {0, 0x12, 0x34, 0x56}}, {PIXFMT_BGRA32, {0x56, 0x34, 0x12, 0}},
                {PIXFMT_RGBA32, {0x12, 0x34, 0x56, 0}}, {PIXFMT_ABGR32, {0, 0x56, 0x34, 0x12}},
                {PIXFMT_RGB16, {0xEE, 0xEE, 0xEE, 0xEE}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.format);
        // The buffer is checked as bytes but plotted as 32-bit pixels, so it needs the alignment
        // of a word.
        alignas(4) uint8_t px[8];
        std::memset(px, 0xEE, sizeof px);
        const PluginTag tags[] = {{PLUGTAG_FILL_FORMAT, uintptr_t(r.format)}, {PLUGTAG_FILL_PERROW, 2},
                                  {PLUGTAG_END, 0}};
        // The plot goes to x = 1, so bytes 4 to 7 take the colour and bytes 0 to 3 must keep their
        // 0xEE. Flag bit 0 is clear, so the 0xFF on top of the colour is dropped and the expected
        // alpha byte is 0.
        table.plot()(px, 1, 0, 0xFF123456, 0, tags);
        EXPECT_EQ(std::vector<uint8_t>(px + 4, px + 8), r.bytes);
        EXPECT_EQ(std::vector<uint8_t>(px, px + 4), std::vector<uint8_t>(4, 0xEE));
    }
}

// ---------------------------------------------------------------------------------------------
// Bad records

TEST_F(Plugin, BadRecordsDrawNothingAndFail)
{
    constexpr int32_t W = 8, H = 4;
    // The rows are allocated at twice the width for the case that asks for source rows of 2 * W.
    const std::vector<uint32_t> src = randomWords(size_t(2 * W) * H, 9);  // rows of up to 2 W
    // One mask byte holds exactly the 8 pixels of a row, and the alpha plane has one byte per
    // pixel.
    const std::vector<uint8_t> bits(size_t(H), 0xFF), alpha(size_t(W) * H, 200);
    // The last two rows of the table reuse this record, so there the null pointer alone is at
    // fault.
    const PluginBlitRequest good{0, 0, 0, 0, W, H, PIXFMT_NATIVE, nullptr, nullptr, W, W, 0, 0};
    // Each row breaks one rule and keeps the rest in order. The short mask, for example, starts at
    // source column 1 and needs 9 bits where its rows hold 8, while the source rows are widened to
    // 16 so that they still fit. The short alpha has 7 bytes for 8 pixels, and the short source
    // row would need 2 + 8 = 10 pixels out of 8.
    struct Row {
        const char *name;
        PluginBlitRequest req;
        bool nullSource, nullDestination;
    } rows[] = {
        {"zero width", {0, 0, 0, 0, 0, H, PIXFMT_NATIVE, nullptr, nullptr, W, W, 0, 0}, false, false},
        {"negative height", {0, 0, 0, 0, W, -2, PIXFMT_NATIVE, nullptr, nullptr, W, W, 0, 0}, false, false},
        {"source rows of 0", {0, 0, 0, 0, W, H, PIXFMT_NATIVE, nullptr, nullptr, 0, W, 0, 0}, false, false},
        {"destination rows of 0", {0, 0, 0, 0, W, H, PIXFMT_NATIVE, nullptr, nullptr, W, 0, 0, 0}, false, false},
        {"rows shorter than the rectangle", {2, 0, 0, 0, W, H, PIXFMT_NATIVE, nullptr, nullptr, W, W, 0, 0}, false,
         false},
        {"negative source origin", {-1, 0, 0, 0, 4, H, PIXFMT_NATIVE, nullptr, nullptr, W, W, 0, 0}, false, false},
        {"negative destination origin", {0, 0, 0, -1, 4, H, PIXFMT_NATIVE, nullptr, nullptr, W, W, 0, 0}, false,
         false},
        {"mask rows of 0", {0, 0, 0, 0, W, H, PIXFMT_NATIVE, bits.data(), nullptr, W, W, 0, 0}, false, false},
        {"mask rows too short", {1, 0, 0, 0, W, H, PIXFMT_NATIVE, bits.data(), nullptr, 2 * W, W, 1, 0}, false,
         false},
        {"alpha rows too short", {0, 0, 0, 0, W, H, PIXFMT_NATIVE, nullptr, alpha.data(), W, W, 0, W - 1}, false,
         false},
        {"a 16-bit format", {0, 0, 0, 0, W, H, PIXFMT_RGB16, nullptr, nullptr, W, W, 0, 0}, false, false},
        {"a 24-bit format", {0, 0, 0, 0, W, H, PIXFMT_RGB24, nullptr, nullptr, W, W, 0, 0}, false, false},
        {"words beyond 32 bits", {0, 0, 0, 0, intptr_t(1) << 40, H, PIXFMT_NATIVE, nullptr, nullptr, W, W, 0, 0},
         false, false},
        {"no source", good, true, false},
        {"no destination", good, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A new buffer for each row keeps a stray write in one case from showing up in, or hiding,
        // another.
        std::vector<uint32_t> dst(size_t(W) * H, 0x11111111);
        EXPECT_EQ(table.blit()(r.nullSource ? nullptr : src.data(), r.nullDestination ? nullptr : dst.data(), &r.req, 0,
                               nullptr),
                  0);
        EXPECT_EQ(dst, std::vector<uint32_t>(dst.size(), 0x11111111));
    }
    std::vector<uint32_t> dst(size_t(W) * H, 0x11111111);
    EXPECT_EQ(table.blit()(src.data(), dst.data(), nullptr, 0, nullptr), 0);

    // The arguments carry no buffer height, so no case runs off the bottom edge; keeping the rows
    // in bounds is up to the caller. The right edge is known from the row length: column 6 plus
    // width 3 is 9, past the 8 of a row.
    struct FillRow {
        const char *name;
        int32_t x, y, w, h;
        uintptr_t perRow;
        bool nullPixels;
    } fills[] = {
        {"zero width", 0, 0, 0, 1, W, false},     {"negative height", 0, 0, 1, -1, W, false},
        {"rows of 0", 0, 0, 1, 1, 0, false},       {"negative rows", 0, 0, 1, 1, uintptr_t(-W), false},
        {"past the row", 6, 0, 3, 1, W, false},    {"left of the buffer", -1, 0, 2, 1, W, false},
        {"above the buffer", 0, -1, 1, 1, W, false}, {"no pixels", 0, 0, 1, 1, W, true},
    };
    for (const FillRow &f : fills) {
        SCOPED_TRACE(f.name);
        std::vector<uint32_t> buf(size_t(W) * H, 0x22222222);
        const PluginTag tags[] = {{PLUGTAG_FILL_PERROW, f.perRow}, {PLUGTAG_END, 0}};
        EXPECT_EQ(table.fill()(f.nullPixels ? nullptr : buf.data(), f.x, f.y, f.w, f.h, 0xFFFFFF, 0, tags), 0);
        EXPECT_EQ(buf, std::vector<uint32_t>(buf.size(), 0x22222222));
    }
    // Pens and saving with nothing to work on.
    uint8_t pens[4];
    // The fields set here include width 2, height 2, depth 8 and colorBits 2, with no palette at
    // the end. The calls below change one thing at a time.
    PluginPenRequest pr{2, 2, 8, 2, 0, -1, -1, nullptr};
    const uint32_t argb[4] = {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF};
    EXPECT_EQ(table.remap()(nullptr, pens, &pr, 0, nullptr), 0);
    EXPECT_EQ(table.remap()(argb, nullptr, &pr, 0, nullptr), 0);
    EXPECT_EQ(table.remap()(argb, pens, nullptr, 0, nullptr), 0);
    EXPECT_EQ(table.remap()(argb, pens, &pr, 2, nullptr), 0) << "the palette asked back into no buffer";
    pr.colorBits = 9;
    EXPECT_EQ(table.remap()(argb, pens, &pr, 0, nullptr), 0);
    // colorBits goes back to 2 before the width is zeroed, so the next failure cannot be put down
    // to colorBits.
    pr.colorBits = 2;
    pr.width = 0;
    EXPECT_EQ(table.remap()(argb, pens, &pr, 0, nullptr), 0);
    // Each of the three calls spoils one argument: the file name, the pixels, then the width.
    EXPECT_EQ(table.save()(nullptr, argb, 2, 2, IMGFMT_PNG, 0, nullptr), 0);
    EXPECT_EQ(table.save()("x.png", nullptr, 2, 2, IMGFMT_PNG, 0, nullptr), 0);
    EXPECT_EQ(table.save()("x.png", argb, 0, 2, IMGFMT_PNG, 0, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// Pens

TEST_F(Plugin, RemapToPensRequestHandling)
{
    // 3 x 2 pixels of three colours, opaque.
    const uint32_t argb[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF, 0xFFFF0000, 0xFF00FF00};
    // The palette lists blue, red, green, in another order than the pixels' first appearances.
    // Pens numbered as colours turn up would therefore differ from pens looked up in the palette:
    // red must become 1, green 2 and blue 0.
    uint32_t palette[256] = {};
    palette[0] = 0x0000FF;
    palette[1] = 0xFF0000;
    palette[2] = 0x00FF00;
    palette[3] = 0xFFFFFF;
    {
        // Depth 4: mapped onto the given palette, the depth raised to 8 and written back.
        PluginPenRequest req{3, 2, 4, 2, 0, -1, -1, palette};
        // Six pens are written; the two spare bytes are there to catch a write past the last row.
        uint8_t pens[8];
        std::memset(pens, 0xEE, sizeof pens);
        ASSERT_EQ(table.remap()(argb, pens, &req, 0, nullptr), 1);
        // The request is read and written: the service stores the depth it really used, so a
        // caller has to look at it again after the call.
        EXPECT_EQ(req.depth, 8);
        EXPECT_EQ(std::vector<uint8_t>(pens, pens + 8), (std::vector<uint8_t>{1, 2, 0, 0, 1, 2, 0xEE, 0xEE}))
            << "width bytes per row, nothing past the last row";
        EXPECT_EQ(palette[0], 0x0000FFu) << "the fixed palette is left alone";
    }
    {
        // Depth 32: colours chosen; flag bit 1 hands the palette back.
        uint32_t chosen[256];
        // The filler lets the checks tell entries that were written from entries that were not.
        std::memset(chosen, 0xAB, sizeof chosen);
        PluginPenRequest req{3, 2, 32, 2, 0, -1, -1, chosen};
        uint8_t pens[6];
        ASSERT_EQ(table.remap()(argb, pens, &req, 2, nullptr), 1);
        EXPECT_EQ(req.depth, 32);
        // Which pen stands for which colour is the quantiser's choice, so the pixels are compared
        // through the returned palette and not by pen number. The top byte is masked off as it is
        // no part of the colour.
        for (int32_t i = 0; i < 6; i++)
            EXPECT_EQ(chosen[pens[i]] & 0xFFFFFF, argb[i] & 0xFFFFFF) << i;
        EXPECT_NE(chosen[255], 0xABABABABu) << "all 1024 bytes copied";
        // Without flag bit 1 the request's palette stays as it was.
        std::memset(chosen, 0xAB, sizeof chosen);
        // The same request can be used again because its depth is still 32. Only the flag differs
        // from the call above.
        ASSERT_EQ(table.remap()(argb, pens, &req, 0, nullptr), 1);
        EXPECT_EQ(chosen[0], 0xABABABABu);
    }
#if defined(__SANITIZE_ADDRESS__)
    // This check reports leaks without ending the program and returns nonzero if it finds any, so
    // they fail this test instead of surfacing at exit.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the temporary pen plane and palette are freed";
#endif
}

// ---------------------------------------------------------------------------------------------
// Saving

namespace {

// One recorded call of the image writer. Most pointers are kept as they came, to compare
// addresses, while the file name and the pen rows are copied because they are looked at after the
// call has returned. The defaults are values the tests do not expect, such as 9 for hasAlpha.
struct WriteCall {
    int32_t format = -1;
    const uint32_t *argb = nullptr;
    int32_t width = 0, height = 0;
    std::string filename;
    const char *adapter = nullptr;
    const UserTag *userTags = nullptr;
    int32_t transparentPen = 0;
    std::vector<uint8_t> pens;  // the pen plane's rows
    const uint32_t *palette = nullptr;
    int32_t depth = 0;
    uint32_t hasAlpha = 9;
    int32_t quality = 0;
};
// The writer's signature has no user data argument, so the recorder has to leave its calls in
// globals.
std::vector<WriteCall> g_writes;
// 0 stands for success here: the save service turns it into 1, and turns an error code into 0.
int32_t g_writeResult = 0;

int32_t recordWrite(int32_t format, const uint32_t *argb, int32_t width, int32_t height, const char *filename,
                    const char *adapter, const UserTag *userTags, int32_t transparentPen, EngineBitmap *penPlane,
                    const uint32_t *palette, int32_t depth, uint32_t hasAlpha, int32_t quality)
{
    WriteCall c;
    c.format = format;
    c.argb = argb;
    c.width = width;
    c.height = height;
    // Building a std::string from a null pointer is undefined, so the recorder relies on the
    // service refusing a null file name beforehand.
    c.filename = filename;
    c.adapter = adapter;
    c.userTags = userTags;
    c.transparentPen = transparentPen;
    // True-colour saves come without a pen plane. When there is one, its rows must be copied now,
    // since the service frees the plane after the writer returns.
    if (penPlane)
        c.pens = planeBytes(penPlane, width, height);
    c.palette = palette;
    c.depth = depth;
    c.hasAlpha = hasAlpha;
    c.quality = quality;
    // The call is recorded even when the result is a failure, so the tests can count attempts.
    g_writes.push_back(c);
    return g_writeResult;
}

struct Saving : Plugin {
    void SetUp() override
    {
        Plugin::SetUp();
        // The globals outlive each fixture object, so they are reset before the recorder goes in.
        g_writes.clear();
        g_writeResult = 0;
        gfx_SetPluginImageWriter(recordWrite);
    }
    void TearDown() override
    {
        // The writer is set for the whole program, so it is taken out again before the base
        // fixture is torn down.
        gfx_SetPluginImageWriter(nullptr);
        Plugin::TearDown();
    }
};

}  // namespace

TEST_F(Saving, TrueColourWithTheDefaults)
{
    const uint32_t argb[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(table.save()("out.png", argb, 3, 2, IMGFMT_PNG, 0, nullptr), 1);
    // An ASSERT, because the next line takes the first element.
    ASSERT_EQ(g_writes.size(), 1u);
    // This reference points into the vector, and the next save appends to it, which may move the
    // elements. It must not be used after that call, so the second half takes a new reference.
    const WriteCall &c = g_writes[0];
    EXPECT_EQ(c.format, IMGFMT_PNG);
    // The writer gets the caller's own buffer, not a copy.
    EXPECT_EQ(c.argb, argb);
    EXPECT_EQ(c.width, 3);
    EXPECT_EQ(c.height, 2);
    EXPECT_EQ(c.filename, "out.png");
    EXPECT_EQ(c.quality, 90);
    EXPECT_EQ(c.depth, 32);
    EXPECT_EQ(c.hasAlpha, 1u) << "true colour exactly at depth 32";
    EXPECT_EQ(c.transparentPen, -1);
    EXPECT_TRUE(c.pens.empty());
    EXPECT_EQ(c.palette, nullptr);
    EXPECT_EQ(c.adapter, nullptr);

    // Quality, depth, transparent colour and the two writer values by their tags.
    const char *adapter = "zipadapter";
    // Just a second address, different from the adapter's, for checking that the two tags are not
    // swapped. The recorder stores it and never reads through it.
    const UserTag *userTags = reinterpret_cast<const UserTag *>(adapter + 1);
    const PluginTag tags[] = {{PLUGTAG_SAVE_QUALITY, 40},      {PLUGTAG_SAVE_DEPTH, 24},
                              {PLUGTAG_SAVE_TRANSCOLOR, 0x123}, {PLUGTAG_SAVE_ADAPTER, ptr(adapter)},
                              {PLUGTAG_SAVE_USERTAGS, ptr(userTags)}, {PLUGTAG_END, 0}};
    ASSERT_EQ(table.save()("out.jpg", argb, 3, 2, IMGFMT_JPEG, 0, tags), 1);
    const WriteCall &d = g_writes.back();
    EXPECT_EQ(d.quality, 40);
    EXPECT_EQ(d.depth, 24);
    // Depth 24 turns the alpha flag off, where the default depth of 32 above turned it on.
    EXPECT_EQ(d.hasAlpha, 0u);
    // The transparent colour reaches the writer through its transparentPen argument, which is -1
    // when the tag is absent.
    EXPECT_EQ(d.transparentPen, 0x123);
    EXPECT_EQ(d.adapter, adapter);
    EXPECT_EQ(d.userTags, userTags);

    // The writer's failure is the service's.
    g_writeResult = ERR_SAVEIMAGE;
    EXPECT_EQ(table.save()("out.png", argb, 3, 2, IMGFMT_PNG, 0, nullptr), 0);
}

TEST_F(Saving, PensGoOverAsAPenPlaneAndFormatsRefuseWhatTheyCannotHold)
{
    const uint8_t pens[6] = {1, 2, 3, 4, 5, 6};
    uint32_t palette[256] = {0x112233};
    // With a palette tag the pixels are taken as one pen byte each; the saves without it hand over
    // 32-bit colours.
    const PluginTag tags[] = {{PLUGTAG_SAVE_PALETTE, ptr(palette)}, {PLUGTAG_SAVE_DEPTH, 3}, {PLUGTAG_END, 0}};
    ASSERT_EQ(table.save()("out.gif", pens, 3, 2, IMGFMT_GIF, 0, tags), 1);
    ASSERT_EQ(g_writes.size(), 1u);
    // A writer call carries either true colour or a pen plane, so the ARGB pointer must be null
    // here.
    EXPECT_EQ(g_writes[0].argb, nullptr);
    EXPECT_EQ(g_writes[0].pens, std::vector<uint8_t>(pens, pens + 6)) << "width bytes per row";
    EXPECT_EQ(g_writes[0].palette, palette);
    EXPECT_EQ(g_writes[0].depth, 3);
    EXPECT_EQ(g_writes[0].hasAlpha, 0u);

    // True colour into GIF and pens into JPEG or an unregistered format: 0, nothing written.
    const uint32_t argb[6] = {};
    EXPECT_EQ(table.save()("out.gif", argb, 3, 2, IMGFMT_GIF, 0, nullptr), 0);
    EXPECT_EQ(table.save()("out.jpg", pens, 3, 2, IMGFMT_JPEG, 0, tags), 0);
    EXPECT_EQ(table.save()("out.xyz", argb, 3, 2, 77, 0, nullptr), 0);
    // Still only the GIF from above: the three refusals happen before the writer is called, so no
    // file would be started.
    EXPECT_EQ(g_writes.size(), 1u);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the temporary pen plane is freed";
#endif
}
