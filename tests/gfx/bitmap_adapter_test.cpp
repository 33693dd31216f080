// Engine bitmaps through a display adapter that owns them, and its video bitmaps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx/os_pixmap.h"
#include "gfx_fixture.h"
#include "test_adapter.h"

using namespace gfxtest;

namespace {

// Gives the value of the first entry with this tag. All bits set stands for an absent tag, since 0
// could be a value that was really passed.
uintptr_t tagValue(const std::vector<AdapterTag> &tags, uintptr_t tag)
{
    for (const AdapterTag &t : tags)
        if (t.tag == tag)
            return t.value;
    return ~uintptr_t(0);
}

}  // namespace

TEST_F(AdapterTest, AllocationKindsAndTags)
{
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *px = gfx_AllocPixelBitmap(10, 4, 0, nullptr);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(adapter.allocKinds.back(), BITMAP_PIXELS);
    EXPECT_TRUE(adapter.allocTags.back().empty());
    // Pen planes go to the adapter as alpha channels, the handle keeps its kind.
    EngineBitmap *pens = gfx_AllocPenPlane(10, 4, 1);
    EXPECT_EQ(adapter.allocKinds.back(), BITMAP_ALPHA);
    EXPECT_EQ(pens->kind, BITMAP_PENS);
    // A mask with a friend names the friend's inner bitmap.
    EngineBitmap *mask = gfx_AllocMask(px, 10, 4, 1, nullptr, 0);
    EXPECT_EQ(adapter.allocKinds.back(), BITMAP_MASK);
    EXPECT_EQ(tagValue(adapter.allocTags.back(), ALLOCBM_FRIEND), reinterpret_cast<uintptr_t>(px->inner));
    // Buffers come as tags 2 and 3.
    std::vector<uint8_t> rows(4 * 12, 0);
    EngineBitmap *alpha = gfx_AllocAlpha(10, 4, 0, rows.data(), 12);
    EXPECT_EQ(adapter.allocKinds.back(), BITMAP_ALPHA);
    EXPECT_EQ(tagValue(adapter.allocTags.back(), ALLOCBM_BUFFER), reinterpret_cast<uintptr_t>(rows.data()));
    EXPECT_EQ(tagValue(adapter.allocTags.back(), ALLOCBM_BYTESPERROW), 12u);
    EngineBitmap *m2 = gfx_AllocMask(nullptr, 10, 4, 0, rows.data(), 12);
    // Without a friend the tag is left out altogether and not passed as 0.
    EXPECT_EQ(tagValue(adapter.allocTags.back(), ALLOCBM_FRIEND), ~uintptr_t(0));
    EXPECT_EQ(tagValue(adapter.allocTags.back(), ALLOCBM_BUFFER), reinterpret_cast<uintptr_t>(rows.data()));
    // The adapter's rows: pixels per row from its bytes per row and its format.
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_PIXELSPERROW), 10u);
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_FORMAT), uint32_t(PIXFMT_RGB16));
    // The adapter owns the rows, so there is no address or byte count to give out; the row length
    // is still known in pixels.
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_PIXELPTR), 0u);
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_BYTESPERROW), 0u);
    // A plane has one byte per pixel, so the 12 bytes per row handed in come back as 12 pixels
    // although the bitmap is 10 wide.
    EXPECT_EQ(gfx_GetBitmapAttr(alpha, BMATTR_PIXELSPERROW), 12u);
    // The set has one place per kind, so the second mask is freed by itself; 4 frees and 1 make
    // the 5 expected below.
    gfx_FreeBitmapSet(&px, &mask, &alpha, &pens, nullptr);
    gfx_FreeMask(m2);
    EXPECT_EQ(adapter.frees, 5);

    FakeAdapter kind3;
    kind3.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_PENSASKIND3);
    EngineBitmap *p3 = gfx_AllocPenPlane(3, 3, 0);
    EXPECT_EQ(kind3.allocKinds.back(), BITMAP_PENS);
    gfx_FreePenPlane(p3);
    EXPECT_TRUE(kind3.live.empty());
    // kind3 is destroyed at the end of this scope, so the fixture's adapter is made the current
    // one again first.
    adapter.install(DISPADAPTER_OWNSBITMAPS);
}

TEST_F(AdapterTest, RefusedAllocationsLeaveNothing)
{
    adapter.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_VIDEOBITMAPS);
    adapter.refuseAlloc = 1;
    EXPECT_EQ(gfx_AllocPixelBitmap(4, 4, 0, nullptr), nullptr);
    EXPECT_EQ(gfx_AllocPixelBitmap(4, 4, PIXBM_VIDEO, nullptr), nullptr);
    EXPECT_EQ(gfx_AllocAlpha(4, 4, 0, nullptr, 0), nullptr);
    EXPECT_EQ(gfx_AllocMask(nullptr, 4, 4, 0, nullptr, 0), nullptr);
    EXPECT_EQ(gfx_AllocPenPlane(4, 4, 0), nullptr);
    EngineBitmap *px, *pn;
    // The status tells which kind could not be had: 1522 for pixels, asked for with 0, and 1648
    // for pens, asked for with 1.
    EXPECT_EQ(gfx_AllocPixelsOrPens(4, 4, 0, &px, &pn), 1522);
    EXPECT_EQ(gfx_AllocPixelsOrPens(4, 4, 1, &px, &pn), 1648);
}

TEST_F(AdapterTest, LocksComeInPairs)
{
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *px = gfx_AllocPixelBitmap(3, 2, 0, nullptr);
    EngineBitmap *mask = gfx_AllocMask(nullptr, 3, 2, 1, nullptr, 0);
    EngineBitmap *alpha = gfx_AllocAlpha(3, 2, 1, nullptr, 0);
    // A pixel bitmap locks as a plane through the adapter.
    uint8_t *p;
    int32_t row;
    // The last argument 1 asks for write access, which the adapter sees as read-only 0. The row
    // comes back as 3, the adapter's own length without rounding.
    uintptr_t t = gfx_LockBitmap(px, &p, &row, 1);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(adapter.lockReadOnly.back(), 0u);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(adapter.openLocks, 1);
    gfx_UnlockBitmap(t);
    PixelAccess a{};
    ASSERT_NE(gfx_BeginPixelAccess(px, PIXACCESS_READONLY, &a), 0u);
    EXPECT_EQ(adapter.lockReadOnly.back(), 1u);
    EXPECT_EQ(a.format, PIXFMT_RGB16);
    EXPECT_EQ(a.bytesPerPixel, 2);
    EXPECT_EQ(a.pixelsPerRow, 3);
    gfx_EndPixelAccess(&a);
    gfx_EndPixelAccess(&a);  // a second end has nothing left to unlock
    // Through the inner bitmap.
    ASSERT_NE(gfx_BeginPixelAccess(px->inner, PIXACCESS_INNER, &a), 0u);
    gfx_EndPixelAccess(&a);
    EXPECT_EQ(adapter.openLocks, 0);

    // Every operation unlocks what it locked.
    gfx_WritePixel(px, 1, 1, 0xFFFFFF, 0);
    gfx_ReadPixel(px, 1, 1, 0);
    gfx_WritePixel(mask, 1, 1, MASKXOR, 1);
    gfx_ReadPixel(mask, 1, 1, 1);
    // The clone stays alive past the lock counts and is freed at the end on its own, because the
    // alpha place in the set is taken by its source.
    EngineBitmap *copy = gfx_CloneAlpha(alpha, 3, 2);
    gfx_FillMaskRect(mask, 0, 0, 3, 2, MASKVISIBLE);
    gfx_BlitMask(mask, 0, 0, mask, 1, 0, 2, 2, MASKXOR, nullptr, 0);
    gfx_MaskToPlane(mask, 0, 0, alpha, 0, 0, 3, 2, 9);
    int32_t bx, by, bw, bh;
    gfx_GetVisibleBounds(mask, nullptr, 3, 2, 0, &bx, &by, &bw, &bh);
    gfx_ImagesCollide(0, 0, 3, 2, mask, nullptr, nullptr, -1, 0, 0, 1, 1, 3, 2, nullptr, alpha, nullptr, -1, 0, 0,
                      nullptr, nullptr);
    uintptr_t mt;
    gfx_LockMaskOrAlpha(mask, alpha, &p, &row, nullptr, nullptr, 0, &mt);
    gfx_UnlockBitmap(mt);
    EXPECT_EQ(adapter.openLocks, 0);
    EXPECT_EQ(adapter.locks, adapter.unlocks);
    // Equal counts would also hold if nothing had been locked; the lower bound shows that the
    // operations did go through the adapter.
    EXPECT_GT(adapter.locks, 10);

    // A refused lock: the operation does nothing and holds nothing.
    adapter.refuseLock = 1;
    // With locks refused the calls return their empty answers: token 0, pixel 0, no clone, no
    // bounds, and no collision.
    EXPECT_EQ(gfx_LockBitmap(mask, &p, &row, 0), 0u);
    EXPECT_EQ(gfx_BeginPixelAccess(px, 0, &a), 0u);
    EXPECT_EQ(gfx_ReadPixel(px, 0, 0, 0), 0u);
    EXPECT_EQ(gfx_CloneAlpha(alpha, 3, 2), nullptr);
    EXPECT_EQ(gfx_GetVisibleBounds(mask, nullptr, 3, 2, 0, &bx, &by, &bw, &bh), 0);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 3, 2, mask, nullptr, nullptr, -1, 0, 0, 1, 1, 3, 2, mask, nullptr, nullptr, -1,
                                0, 0, nullptr, nullptr),
              0);
    adapter.refuseLock = 0;
    gfx_FreeBitmapSet(&px, &mask, &alpha, nullptr, nullptr);
    gfx_FreeAlpha(copy);
}

TEST_F(AdapterTest, SoftwareWritesInEveryFormatOfTheAdaptersStorage)
{
    for (int32_t f = 0; f <= PIXFMT_ABGR32; f++) {
        SCOPED_TRACE(f);
        FakeAdapter a;
        a.format = f;
        a.install(DISPADAPTER_OWNSBITMAPS);
        EngineBitmap *px = gfx_AllocPixelBitmap(4, 2, 0, nullptr);
        gfx_WritePixel(px, 3, 1, 0x80123456, 0);
        FakeBitmap *fb = a.of(px);
        int32_t bpp = gfx_PixelFormatBytes(f);
        // Row 1 starts after 4 pixels and x is 3, so the pixel has index 7: bytes 14 and 15 with
        // two bytes per pixel, 21 to 23 with three.
        Bytes got(fb->pixels.begin() + (4 + 3) * bpp, fb->pixels.begin() + (4 + 4) * bpp);
        // The top byte of the colour written, 0x80, must not reach the storage: the expected value
        // is packed from 0x123456 alone.
        EXPECT_EQ(hex(got), hex(stored(f, gfx_PackColor(0x123456, f, 0))));
        if (f == PIXFMT_RGB24) {
            EXPECT_EQ(hex(got), "12 34 56");
        }
        if (f == PIXFMT_RGB16) {
            // 0x12, 0x34 and 0x56 cut to 5, 6 and 5 bits are 2, 13 and 10; shifted together they
            // give 0x11AA, stored high byte first.
            EXPECT_EQ(hex(got), "11 AA");
        }
        // Reading gives what survived the packing, so in 16 bits the answer is not 0x123456 and
        // the expectation takes the same round trip.
        EXPECT_EQ(gfx_ReadPixel(px, 3, 1, 0), gfx_UnpackColor(gfx_PackColor(0x123456, f, 0), f, 0));
        EXPECT_EQ(a.openLocks, 0);
        gfx_FreePixelBitmap(px);
        EXPECT_TRUE(a.live.empty());
    }
    adapter.install(DISPADAPTER_OWNSBITMAPS);
}

TEST_F(AdapterTest, WritePixelFlagsOfTheAdapterPath)
{
    // Static, because the display library is given its address; the test takes it back with a null
    // display further down.
    static DisplayRecord display;
    std::memset(static_cast<void *>(&display), 0, sizeof display);
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_REALALPHA);
    EngineBitmap *video = gfx_AllocPixelBitmap(8, 8, PIXBM_VIDEO, nullptr);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->video, 1u);
    EXPECT_EQ(gfx_GetBitmapAttr(video, BMATTR_EMULATEDVIDEO), 0u);
    // A real video bitmap: flags 2, the colour with real alpha.
    gfx_WritePixel(video, 1, 2, 0x80102030, 0);
    ASSERT_EQ(adapter.writes.size(), 1u);
    EXPECT_EQ(adapter.writes[0].flags, 2u);
    // The top byte is inverted for the adapter: 255 - 0x80 = 0x7F, with the three colour bytes
    // unchanged.
    EXPECT_EQ(adapter.writes[0].color, 0x7F102030u);
    // Selected as the display's mask: + 4, the colour as given.
    display.selection.targetType = MASK;
    display.selection.pixels = video;
    disp_SetCurrentDisplay(&display);
    gfx_WritePixel(video, 1, 2, 0x80102030, 0);
    EXPECT_EQ(adapter.writes[1].flags, 6u);
    EXPECT_EQ(adapter.writes[1].color, 0x80102030u);
    display.selection.targetType = ALPHACHANNEL;
    gfx_WritePixel(video, 1, 2, 0x80102030, 0);
    EXPECT_EQ(adapter.writes[2].flags, 6u);
    // Not while the display library has an inner selection, nor for a pixels selection.
    display.innerSelection = 1;
    // With the selection otherwise unchanged, innerSelection alone takes the 4 away again, from 6
    // to 2.
    gfx_WritePixel(video, 1, 2, 0, 0);
    EXPECT_EQ(adapter.writes[3].flags, 2u);
    display.innerSelection = 0;
    display.selection.targetType = SELTARGET_PIXELS;
    gfx_WritePixel(video, 1, 2, 0, 0);
    EXPECT_EQ(adapter.writes[4].flags, 2u);
    disp_SetCurrentDisplay(nullptr);
    // Its pixels are the adapter's: no software access, no reading it as a pixmap.
    PixelAccess access{};
    EXPECT_EQ(gfx_BeginPixelAccess(video, 0, &access), 0u);
    EXPECT_EQ(gfx_ReadPixel(video, 1, 2, 0), 0u);
    EXPECT_EQ(gfx_GetBitmapAttr(video, BMATTR_PIXELPTR), 0u);
    EXPECT_EQ(os_GetPlatformPixmapAttr(video, BMATTR_PIXELPTR), 0u);
    EXPECT_EQ(gfx_GetBitmapAttr(video, BMATTR_FORMAT), uint32_t(adapter.format));
    gfx_FreePixelBitmap(video);
    EXPECT_EQ(adapter.videoFrees, 1);

    // An adapter that takes single pixels of every bitmap: flags 1.
    FakeAdapter pixels;
    pixels.install(DISPADAPTER_OWNSBITMAPS, ADAPTERBLIT_PIXEL);
    EngineBitmap *px = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    gfx_WritePixel(px, 0, 1, 0x00ABCDEF, 0);
    ASSERT_EQ(pixels.writes.size(), 1u);
    EXPECT_EQ(pixels.writes[0].flags, 1u);
    EXPECT_EQ(pixels.writes[0].color, 0x00ABCDEFu);
    // No lock was taken: the adapter set the pixel itself and the software path was not used.
    EXPECT_EQ(pixels.locks, 0);
    gfx_FreePixelBitmap(px);
    EXPECT_TRUE(pixels.live.empty());
    adapter.install(0);
}

TEST_F(AdapterTest, VideoBitmapsTheirFreesAndAlpha)
{
    adapter.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_VIDEOBITMAPS);
    EngineBitmap *v = gfx_AllocPixelBitmap(4, 4, PIXBM_VIDEO | PIXBM_ALPHA, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(adapter.videoFlags.back() & 1, 1u);
    EXPECT_EQ(v->hasAlpha, 1u);
    // The bitmap already has alpha, so the answer is 1 and the adapter is not asked, as the empty
    // method list shows.
    EXPECT_EQ(gfx_EnableBitmapAlpha(v), 1u);
    EXPECT_TRUE(adapter.methods.empty());
    gfx_FreePixelBitmap(v);
    EXPECT_EQ(adapter.videoFrees, 1);
    EXPECT_EQ(adapter.frees, 0);

    v = gfx_AllocPixelBitmap(4, 4, PIXBM_VIDEO, nullptr);
    EXPECT_EQ(v->hasAlpha, 0u);
    adapter.methodAnswer = 0;
    EXPECT_EQ(gfx_EnableBitmapAlpha(v), 0u);
    EXPECT_EQ(v->hasAlpha, 0u);  // a refusal gives no alpha
    adapter.methodAnswer = 1;
    EXPECT_EQ(gfx_EnableBitmapAlpha(v), 1u);
    // Two calls: the refused request and the granted one. A refusal is not remembered, so a later
    // request asks the adapter again.
    ASSERT_EQ(adapter.methods.size(), 2u);
    EXPECT_EQ(adapter.methods[1], (std::pair<int32_t, intptr_t>{1, 1}));
    EXPECT_EQ(v->hasAlpha, 1u);

    // Made from an engine bitmap: a temporary ARGB copy with the mask's alpha (flag 1).
    EngineBitmap *src = gfx_AllocPixelBitmap(2, 1, 0, nullptr);
    EngineBitmap *mask = gfx_AllocMask(nullptr, 2, 1, 1, nullptr, 0);
    gfx_WritePixel(mask, 1, 0, MASKVISIBLE, 1);
    VideoBitmapDesc desc{};
    desc.source = src;
    desc.mask = mask;
    desc.scale = 1;
    desc.width = 6;
    desc.height = 5;
    desc.smoothing = 1;
    uint32_t hasAlpha = 0;
    void *vb = gfx_AllocVideoBitmap(2, 1, 0, &hasAlpha, &desc);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(hasAlpha, 1u);
    EXPECT_EQ(adapter.videoFlags.back(), 1u);
    const std::vector<AdapterTag> &tags = adapter.videoTags.back();
    // The temporary copy's address is not known here, so only the presence of tag 1 is checked;
    // tags 2, 3 and 4 carry width, height and smoothing.
    EXPECT_NE(tagValue(tags, 1), ~uintptr_t(0));
    EXPECT_EQ(tagValue(tags, 2), 6u);
    EXPECT_EQ(tagValue(tags, 3), 5u);
    EXPECT_EQ(tagValue(tags, 4), 1u);
    adapter.freeVideoBitMap(vb);
    // From a video source: its inner bitmap, flag 2.
    desc = VideoBitmapDesc{};
    // The description was cleared before reuse, so the mask, size and smoothing of the first
    // request do not come along. The source must live until the call is over.
    desc.source = v;
    vb = gfx_AllocVideoBitmap(4, 4, 0, &hasAlpha, &desc);
    EXPECT_EQ(adapter.videoFlags.back(), 2u);
    EXPECT_EQ(tagValue(adapter.videoTags.back(), 1), reinterpret_cast<uintptr_t>(v->inner));
    adapter.freeVideoBitMap(vb);
    gfx_FreeBitmapSet(&src, &mask, nullptr, nullptr, nullptr);
    gfx_FreePixelBitmap(v);
    EXPECT_EQ(adapter.openLocks, 0);
}

TEST_F(AdapterTest, CapabilitiesTheAdapterGrants)
{
    EXPECT_EQ(gfx_QueryAdapterCaps(0xFFFFFFFF), 0u);
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_CAPS32, 0, 0x3F);
    // 0x3F sets six feature bits while the query returns eight capabilities, so the two numberings
    // differ and one has to be translated into the other.
    EXPECT_EQ(gfx_QueryAdapterCaps(0xFFFFFFFF), 4u | 8u | 16u | 32u | 64u | 128u | 0x200u | 0x400u);
    EXPECT_EQ(gfx_QueryAdapterCaps(1), 0u);
    EXPECT_EQ(gfx_QueryAdapterCaps(2 | 256), 0u);
    // A query gives back those of the asked capabilities that are granted: 1 is not, so 64 | 1
    // returns 64.
    EXPECT_EQ(gfx_QueryAdapterCaps(64 | 1), 64u);
    EXPECT_EQ(os_QueryAdapterCaps(64), 64u);
    adapter.install(0, 0, 0x4);  // feature bit 2 only, no video bitmaps
    EXPECT_EQ(gfx_QueryAdapterCaps(0xFFFFFFFF), 64u);
    // The two queries differ here: without video bitmaps the os query gives 0 for 64, although the
    // gfx query still grants it.
    EXPECT_EQ(os_QueryAdapterCaps(64), 0u);
    adapter.install(DISPADAPTER_OWNSBITMAPS, 0, 0x2 | 0x20);
    EXPECT_EQ(gfx_QueryAdapterCaps(0xFFFFFFFF), 16u | 0x400u);
}

TEST_F(AdapterTest, EmulatedVideoBitmapsAreReadAndWrittenInSoftware)
{
    // Made while an adapter had video bitmaps, asked after it left: emulated.
    EngineBitmap bm{};
    // Built by hand on the stack and so not freed. The emulation answer rests on the video flag
    // together with the adapter present at the time of asking.
    bm.kind = BITMAP_PIXELS;
    bm.video = 1;
    EXPECT_EQ(gfx_GetBitmapAttr(&bm, BMATTR_EMULATEDVIDEO), 1u);
    adapter.install(DISPADAPTER_VIDEOBITMAPS);
    EXPECT_EQ(gfx_GetBitmapAttr(&bm, BMATTR_EMULATEDVIDEO), 0u);
}
