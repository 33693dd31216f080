// Mixing into a palette target hands the remapper its arguments (the recording remapper of
// remap_recorder.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "gfx/gfx.h"
#include "gfx/pixel/gfx_mix.h"
#include "image/img_remap.h"
#include "remap_recorder.h"
#include "gfx_fixture.h"
#include "test_adapter.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// Reference to the remapper's recording, shared by both tests. Each gfx_MixBitmaps call on a pen
// target that reaches the remapper leaves one entry here, so the list is cleared before every mix
// and then checked for its size and contents.
auto &calls = remapCalls;

}  // namespace

namespace {

struct MixRemap : NoAdapter {
    void SetUp() override
    {
        // Overriding SetUp replaces the base version, so it has to be called by hand or the
        // NoAdapter preparation is skipped.
        NoAdapter::SetUp();
        calls.clear();
    }
};

// Returns the plane's address after the lock is already released, so the pointer serves for
// comparison with recorded arguments, not for access. This relies on a later lock yielding the
// same address.
uint8_t *planeOf(EngineBitmap *bm, int32_t *bpr)
{
    uint8_t *p;
    uintptr_t t = gfx_LockBitmap(bm, &p, bpr, 0);
    gfx_UnlockBitmap(t);
    return p;
}

}  // namespace

TEST_F(MixRemap, EachSourceKindHandsTheRemapperItsArguments)
{
    // Both palettes hold only zeros; the checks tell them apart by address.
    uint32_t targetPalette[256] = {}, sourcePalette[256] = {};
    EngineBitmap *pens = gfx_AllocPenPlane(8, 6, 1), *srcPens = gfx_AllocPenPlane(8, 6, 1);
    EngineBitmap *srcPixels = gfx_AllocPixelBitmap(8, 6, 0, 0), *srcAlpha = gfx_AllocAlpha(8, 6, 1, nullptr, 0);
    EngineBitmap *srcMask = gfx_AllocMask(nullptr, 8, 6, 1, nullptr, 0);
    ASSERT_TRUE(pens && srcPens && srcPixels && srcAlpha && srcMask);
    int32_t pensRow, srcPensRow, alphaRow;
    uint8_t *pensP = planeOf(pens, &pensRow), *srcPensP = planeOf(srcPens, &srcPensRow);
    uint8_t *alphaP = planeOf(srcAlpha, &alphaRow);
    const uint32_t base = REMAP_TOPALETTE | REMAP_BLEND | REMAP_ALPHAVALUE | REMAP_KEEPPALETTE;
    // A value other than the 128 restored below, so a recorded 77 shows that the global was really
    // handed on.
    pal_AlphaThreshold = 77;

    // Inputs first, then the arguments expected from them. The rows fix the precedence: pixels win
    // over pens, and pens over a lone alpha plane. useSourcePalette matters for pens only: 0
    // selects the target palette, 1 the source's. With alpha alone the plane itself becomes the
    // 8-bit source, no pen is transparent (-1), and the value packs level 200 (0xC8) in the top
    // byte above key colour 5, giving 0xC8000005.
    struct Row {
        const char *name;
        EngineBitmap *pixels, *pensSrc, *alpha;
        uint32_t useSourcePalette;
        int32_t dither;
        int32_t wantFormat, wantBpp, wantValue, wantKey;
        uint32_t wantFlags;
        const uint32_t *wantPalette;
    } rows[] = {
        {"pixels", srcPixels, srcPens, srcAlpha, 0, 0, PIXFMT_NATIVE, 4, 200, 5, base, sourcePalette},
        {"pixels, dither", srcPixels, nullptr, nullptr, 1, 1, PIXFMT_NATIVE, 4, 200, 5, base | REMAP_DITHER,
         sourcePalette},
        {"pens in the target palette", nullptr, srcPens, srcAlpha, 0, 0, PIXFMT_PLANE8, 1, 200, 5, base,
         targetPalette},
        {"pens in their own palette", nullptr, srcPens, nullptr, 1, 0, PIXFMT_PLANE8, 1, 200, 5, base,
         sourcePalette},
        {"alpha plane in the key colour", nullptr, nullptr, srcAlpha, 0, 1, PIXFMT_PLANE8, 1,
         int32_t(0xC8000005u), -1, base | REMAP_SOLIDCOLOR | REMAP_DITHER, sourcePalette},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        calls.clear();
        // The target corner (3, 2) and the source corner (1, 4) differ in both coordinates, so
        // exchanged arguments would show up.
        EXPECT_EQ(gfx_MixBitmaps(nullptr, nullptr, pens, targetPalette, 4, r.pixels, srcMask, r.alpha, r.pensSrc,
                                 sourcePalette, 5, 3, 2, 1, 4, 2, 1, 200, r.useSourcePalette, r.dither),
                  0);
        // Fatal on purpose, because calls[0] is read next.
        ASSERT_EQ(calls.size(), 1u);
        const RemapCall &c = calls[0];
        EXPECT_EQ(c.sourceFormat, r.wantFormat);
        EXPECT_EQ(c.sourceBytesPerPixel, r.wantBpp);
        EXPECT_EQ(c.value, r.wantValue);
        EXPECT_EQ(c.sourceTransparentPen, r.wantKey);
        EXPECT_EQ(c.flags, r.wantFlags);
        EXPECT_EQ(c.sourcePalette, r.wantPalette);
        EXPECT_EQ(c.sx, 1);
        EXPECT_EQ(c.sy, 4);
        EXPECT_EQ(c.destinationPens, pensP);
        EXPECT_EQ(c.dx, 3);
        EXPECT_EQ(c.dy, 2);
        EXPECT_EQ(c.destinationBytesPerRow, pensRow);
        EXPECT_EQ(c.width, 2);
        EXPECT_EQ(c.height, 1);
        EXPECT_EQ(c.palette, targetPalette);
        EXPECT_EQ(c.paletteTransparentPen, -1);
        EXPECT_EQ(c.mask, srcMask);
        EXPECT_EQ(c.alpha, r.alpha);
        // Depth 4 gives 1 << 4 = 16 colours.
        EXPECT_EQ(c.colorCount, 16);
        EXPECT_EQ(c.transparentPenOut, nullptr);
        EXPECT_EQ(c.alphaThreshold, 77);
        // One byte per pixel means a plane source, whose row length is in bytes; 32-bit pixels are
        // measured in pixels per row instead.
        if (r.wantBpp == 1) {
            EXPECT_EQ(c.sourcePixels, r.pensSrc ? srcPensP : alphaP);
            EXPECT_EQ(c.sourcePixelsPerRow, r.pensSrc ? srcPensRow : alphaRow);
        } else {
            EXPECT_NE(c.sourcePixels, nullptr);
            EXPECT_EQ(c.sourcePixelsPerRow, int32_t(gfx_GetBitmapAttr(srcPixels, BMATTR_PIXELSPERROW)));
        }
    }
    pal_AlphaThreshold = 128;

    // Without any source there is nothing to remap: a usage error, not a silent nothing.
    calls.clear();
    // The mask is still passed here: it limits a source but does not count as one.
    EXPECT_EQ(gfx_MixBitmaps(nullptr, nullptr, pens, targetPalette, 4, nullptr, srcMask, nullptr, nullptr, nullptr, 5,
                             0, 0, 0, 0, 2, 2, 255, 0, 0),
              ERR_WRONGUSAGE);
    EXPECT_TRUE(calls.empty());

    gfx_FreeMask(srcMask);
    gfx_FreeAlpha(srcAlpha);
    gfx_FreePixelBitmap(srcPixels);
    gfx_FreePenPlane(srcPens);
    gfx_FreePenPlane(pens);
}

TEST_F(MixRemap, FailedLocksOfAPaletteTargetReleaseEverything)
{
    FakeAdapter adapter;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    uint32_t palette[256] = {};
    // Allocated after the install, so that their locks go through the fake adapter and can be
    // refused.
    EngineBitmap *pens = gfx_AllocPenPlane(4, 4, 1), *src = gfx_AllocPixelBitmap(4, 4, 0, 0);
    ASSERT_TRUE(pens && src);
    // Target and source need one lock each. With n = 2 the first lock has already succeeded and
    // must be released on the error path.
    for (int32_t n = 1; n <= 2; n++) {
        calls.clear();
        adapter.refuseNthLock = n;
        EXPECT_EQ(gfx_MixBitmaps(nullptr, nullptr, pens, palette, 8, src, nullptr, nullptr, nullptr, nullptr, -1, 0, 0,
                                 0, 0, 4, 4, 255, 0, 0),
                  ERR_LOCKBMAP);
        EXPECT_EQ(adapter.openLocks, 0);
        // The remapper may run only once both locks are held.
        EXPECT_TRUE(calls.empty());
    }
    adapter.refuseNthLock = 0;
    gfx_FreePixelBitmap(src);
    gfx_FreePenPlane(pens);
}
