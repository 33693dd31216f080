// Engine bitmaps in software: row sizes, locks, attributes, single pixels, freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/os_pixmap.h"
#include "gfx_fixture.h"

using namespace gfxtest;

namespace {

// Runs without a display adapter. The screen format is global, so it is put back after each test,
// even when an assertion ended the test early.
struct Software : NoAdapter {
    void TearDown() override
    {
        os_SetDisplayFormat(-1);
        NoAdapter::TearDown();
    }
};

// Locks just to learn the row length; the pixel address is not asked for. -1 means the lock was
// refused.
int32_t rowOf(EngineBitmap *bm)
{
    int32_t row = -1;
    uintptr_t t = gfx_LockBitmap(bm, nullptr, &row, 0);
    gfx_UnlockBitmap(t);
    return t ? row : -1;
}

}  // namespace

TEST_F(Software, RowSizesOfEveryKind)
{
    struct Row {
        int32_t kind, width, bytesPerRow;
    };
    // A mask row is whole 16-bit words of one bit per pixel: 16 pixels take 2 bytes, 17 take 4.
    // Alpha and pen rows are one byte per pixel rounded up to a multiple of 4: 5 pixels take 8.
    const Row rows[] = {
        {BITMAP_MASK, 1, 2},  {BITMAP_MASK, 16, 2},  {BITMAP_MASK, 17, 4},  {BITMAP_MASK, 33, 6},
        {BITMAP_ALPHA, 1, 4}, {BITMAP_ALPHA, 4, 4},  {BITMAP_ALPHA, 5, 8},  {BITMAP_PENS, 1, 4},
        {BITMAP_PENS, 7, 8},  {BITMAP_PENS, 8, 8},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << " width " << r.width);
        EngineBitmap *bm = r.kind == BITMAP_MASK ? gfx_AllocMask(nullptr, r.width, 3, 1, nullptr, 0)
                           : r.kind == BITMAP_ALPHA ? gfx_AllocAlpha(r.width, 3, 1, nullptr, 0)
                                                    : gfx_AllocPenPlane(r.width, 3, 1);
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->kind, r.kind);
        EXPECT_EQ(rowOf(bm), r.bytesPerRow);
        EXPECT_EQ(gfx_IsPenPlane(bm), r.kind == BITMAP_PENS);
        // Only the place that fits the kind gets the handle. The set frees it and clears the
        // caller's pointer, as the next check confirms.
        gfx_FreeBitmapSet(nullptr, r.kind == BITMAP_MASK ? &bm : nullptr, r.kind == BITMAP_ALPHA ? &bm : nullptr,
                          r.kind == BITMAP_PENS ? &bm : nullptr, nullptr);
        EXPECT_EQ(bm, nullptr);
    }
    // A 10 x 3 pixmap: 12 pixels of 4 bytes per row, 144 bytes.
    EngineBitmap *px = gfx_AllocPixelBitmap(10, 3, 0, nullptr);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_BYTESPERROW), 48u);
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_PIXELSPERROW), 12u);
    EXPECT_EQ(static_cast<PlatformPixmap *>(px->inner)->bytesPerRow * px->height, 144);
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_FORMAT), uint32_t(PIXFMT_NATIVE));
    // A mask with a friend takes its row from the friend's pixels per row.
    EngineBitmap *wide = gfx_AllocPixelBitmap(17, 2, 0, nullptr);  // 20 pixels per row
    EngineBitmap *m = gfx_AllocMask(wide, 5, 2, 1, nullptr, 0);
    // By its own width of 5 the row would be 2 bytes; the friend's 20 pixels need 32 bits, so 4.
    EXPECT_EQ(rowOf(m), 4);
    gfx_FreeMask(m);
    gfx_FreePixelBitmap(wide);
    gfx_FreePixelBitmap(px);
}

TEST_F(Software, FreshPixelsAreNotCleared)
{
    EngineBitmap *px = gfx_AllocPixelBitmap(4, 4, 0, nullptr);
    PixelAccess a{};
    ASSERT_NE(gfx_BeginPixelAccess(px, 0, &a), 0u);
#ifndef NDEBUG
    // Looks at the first and the last byte of the 4 x 4 pixmap, offsets 0 and 63. The check is
    // compiled only where NDEBUG is not set, so other builds promise nothing about fresh pixels.
    EXPECT_NE(a.pixels[0] | a.pixels[15 * 4 + 3], 0) << "the test build poisons fresh pixels";
#endif
    gfx_EndPixelAccess(&a);
    gfx_FreePixelBitmap(px);
    EngineBitmap *cleared = gfx_AllocAlpha(5, 2, 1, nullptr, 0);
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(cleared, &p, &row, 0);
    for (int32_t i = 0; i < row * 2; i++)
        EXPECT_EQ(p[i], 0);
    gfx_UnlockBitmap(t);
    gfx_FreeAlpha(cleared);
}

TEST_F(Software, PixmapsStayThirtyTwoBitWhateverTheScreen)
{
    os_SetDisplayFormat(PIXFMT_RGB16_SWAP);
    EXPECT_EQ(os_GetScreenDepth(), 16);
    EngineBitmap *px = gfx_AllocPixelBitmap(3, 1, 0, nullptr);
    // The 16-bit screen does not change the pixmap format, but a 32-bit one such as PIXFMT_RGBA32
    // below is taken over by pixmaps made afterwards.
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_FORMAT), uint32_t(PIXFMT_NATIVE));
    gfx_FreePixelBitmap(px);
    os_SetDisplayFormat(PIXFMT_RGBA32);
    px = gfx_AllocPixelBitmap(3, 1, 0, nullptr);
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_FORMAT), uint32_t(PIXFMT_RGBA32));
    gfx_FreePixelBitmap(px);
    os_SetDisplayFormat(PIXFMT_RGB24);
    EXPECT_EQ(os_GetScreenDepth(), 24);
    os_SetDisplayFormat(-1);
    EXPECT_EQ(os_GetScreenDepth(), 32);
    EXPECT_EQ(os_QueryAdapterCaps(0xFFFFFFFF), 0u);
}

TEST_F(Software, LockRules)
{
    // A pixel bitmap cannot be locked as a plane without an adapter, but it can be accessed.
    EngineBitmap *px = gfx_AllocPixelBitmap(6, 2, 0, nullptr);
    uint8_t *p = nullptr;
    EXPECT_EQ(gfx_LockBitmap(px, &p, nullptr, 1), 0u);
    PixelAccess a{};
    ASSERT_NE(gfx_BeginPixelAccess(px, 0, &a), 0u);
    EXPECT_EQ(a.format, PIXFMT_NATIVE);
    EXPECT_EQ(a.bytesPerPixel, 4);
    // 6 pixels are rounded up to 8, so rows must be stepped by pixelsPerRow and not by width.
    EXPECT_EQ(a.pixelsPerRow, 8);
    EXPECT_EQ(a.width, 6);
    EXPECT_EQ(a.height, 2);
    EXPECT_EQ(a.plane, 0u);
    EXPECT_EQ(a.pixels, reinterpret_cast<uint8_t *>(gfx_GetBitmapAttr(px, BMATTR_PIXELPTR)));
    gfx_EndPixelAccess(&a);

    // Neither plane: true, token 0, NULL pixels.
    uint8_t *mp = reinterpret_cast<uint8_t *>(1), *ap = reinterpret_cast<uint8_t *>(1);
    int32_t mr = -1, ar = -1;
    // The odd starting values show that the call writes its outputs even when there is nothing to
    // lock: it succeeds, yet leaves token 0 and null pointers.
    uintptr_t token = 77;
    EXPECT_TRUE(gfx_LockMaskOrAlpha(nullptr, nullptr, &mp, &mr, &ap, &ar, 0, &token));
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(mp, nullptr);
    EXPECT_EQ(ap, nullptr);
    // Both planes: only the mask is locked.
    EngineBitmap *mask = gfx_AllocMask(nullptr, 6, 2, 1, nullptr, 0);
    EngineBitmap *alpha = gfx_AllocAlpha(6, 2, 1, nullptr, 0);
    EXPECT_TRUE(gfx_LockMaskOrAlpha(mask, alpha, &mp, &mr, &ap, &ar, 1, &token));
    EXPECT_NE(mp, nullptr);
    EXPECT_EQ(mr, 2);
    // The alpha pointer is cleared although an alpha channel was passed, so a caller must test the
    // pointers and not what it handed in.
    EXPECT_EQ(ap, nullptr);
    gfx_UnlockBitmap(token);
    EXPECT_TRUE(gfx_LockMaskOrAlpha(nullptr, alpha, &mp, &mr, &ap, &ar, 1, &token));
    EXPECT_EQ(ar, 8);
    gfx_UnlockBitmap(token);

    // A plane handle fills only pixels, token, row length and the plane flag.
    PixelAccess pa;
    std::memset(&pa, 0x5A, sizeof pa);
    // The 0x5A filling and this copy make untouched fields visible: format, bytesPerPixel, width,
    // height and wrapped keep the filling, so callers must not rely on them after opening a plane
    // by its handle.
    PixelAccess before = pa;
    ASSERT_EQ(gfx_BeginPixelAccess(alpha, 0, &pa), 1u);
    EXPECT_EQ(pa.pixelsPerRow, 8);
    EXPECT_EQ(pa.plane, 1u);
    EXPECT_EQ(pa.format, before.format);
    EXPECT_EQ(pa.bytesPerPixel, before.bytesPerPixel);
    EXPECT_EQ(pa.width, before.width);
    EXPECT_EQ(pa.height, before.height);
    EXPECT_EQ(pa.wrapped, before.wrapped);
    // Through its inner record the whole view is filled.
    PixelAccess ia{};
    ASSERT_EQ(gfx_BeginPixelAccess(gfx_GetBitmapInner(mask), PIXACCESS_INNER, &ia), 1u);
    EXPECT_EQ(ia.format, PIXFMT_PLANE1);
    EXPECT_EQ(ia.bytesPerPixel, 1);
    EXPECT_EQ(ia.pixelsPerRow, 2);
    EXPECT_EQ(ia.width, 6);
    EXPECT_EQ(ia.plane, 1u);
    gfx_EndPixelAccess(&ia);
    ASSERT_NE(gfx_BeginPixelAccess(gfx_GetBitmapInner(px), PIXACCESS_INNER, &ia), 0u);
    EXPECT_EQ(ia.format, PIXFMT_NATIVE);
    gfx_EndPixelAccess(&ia);
    EXPECT_EQ(gfx_BeginPixelAccess(nullptr, 0, &ia), 0u);
    EXPECT_EQ(ia.token, 0u);

    gfx_FreeMask(mask);
    gfx_FreeAlpha(alpha);
    gfx_FreePixelBitmap(px);
}

TEST_F(Software, WrappedBuffersAreTheCallersAndNeverFreed)
{
    std::vector<uint32_t> buf(5 * 2, 0x00112233), other(5 * 2, 0x00445566);
    EngineBitmap *w = gfx_AllocPixelBitmap(5, 2, PIXBM_WRAP, buf.data());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->wrapped, 1u);
    PixelAccess a{};
    ASSERT_EQ(gfx_BeginPixelAccess(w, 0, &a), 1u);
    EXPECT_EQ(a.pixels, reinterpret_cast<uint8_t *>(buf.data()));
    EXPECT_EQ(a.wrapped, 1u);
    // A wrapped buffer has no padding: its rows are as long as the width, 5.
    EXPECT_EQ(a.pixelsPerRow, 5);
    gfx_EndPixelAccess(&a);
    EXPECT_EQ(gfx_ReadPixel(w, 4, 1, 0), 0x112233u);
    gfx_WritePixel(w, 4, 1, 0xFFABCDEF, 0);
    // Pixel 4 of row 1 is index 1 * 5 + 4 = 9, and the top byte 0xFF is stored as 0.
    EXPECT_EQ(buf[9], 0x00ABCDEFu);
    gfx_SetWrappedPixels(w, other.data());
    EXPECT_EQ(gfx_ReadPixel(w, 0, 0, 0), 0x445566u);
    EXPECT_EQ(gfx_LockBitmap(w, nullptr, nullptr, 0), 0u);
    gfx_FreePixelBitmap(w);  // the vectors free their own memory: a free here would be a double free
    buf[0] = 1;
}

TEST_F(Software, AttributeTable)
{
    std::vector<uint32_t> buf(7 * 3);
    EngineBitmap *w = gfx_AllocPixelBitmap(7, 3, PIXBM_WRAP, buf.data());
    EngineBitmap *px = gfx_AllocPixelBitmap(10, 3, PIXBM_ALPHA, nullptr);
    EngineBitmap *mk = gfx_AllocMask(nullptr, 9, 4, 1, nullptr, 0);
    EngineBitmap *pn = gfx_AllocPenPlane(9, 4, 1);
    const PlatformPixmap *pm = static_cast<const PlatformPixmap *>(px->inner);
    struct Row {
        const EngineBitmap *bm;
        uint32_t attr;
        uintptr_t value;
    };
    // For planes BMATTR_PIXELSPERROW counts bytes, so the mask 9 wide gives 2 and the pen plane
    // 12. A wrapped bitmap answers BMATTR_INNER with the buffer itself but BMATTR_PIXELPTR with 0.
    // The numbers 16 and 1000 give 0, and so do width, height, format and row lengths asked of a
    // null bitmap.
    const Row rows[] = {
        {px, BMATTR_WIDTH, 10},
        {px, BMATTR_HEIGHT, 3},
        {px, BMATTR_PIXELSPERROW, 12},
        {px, BMATTR_VIDEO, 0},
        {px, BMATTR_HASALPHA, 1},
        {px, BMATTR_INNER, reinterpret_cast<uintptr_t>(px->inner)},
        {px, BMATTR_FORMAT, uint32_t(PIXFMT_NATIVE)},
        {px, BMATTR_EMULATEDVIDEO, 0},
        {px, BMATTR_PIXELPTR, reinterpret_cast<uintptr_t>(pm->pixels)},
        {px, BMATTR_BYTESPERROW, 48},
        {px, 16, 0},
        {px, 1000, 0},
        {w, BMATTR_PIXELSPERROW, 7},
        {w, BMATTR_FORMAT, uint32_t(PIXFMT_NATIVE)},
        {w, BMATTR_INNER, reinterpret_cast<uintptr_t>(buf.data())},
        {w, BMATTR_PIXELPTR, 0},
        {w, BMATTR_BYTESPERROW, 0},
        {mk, BMATTR_PIXELSPERROW, 2},
        {mk, BMATTR_FORMAT, uint32_t(PIXFMT_PLANE1)},
        {pn, BMATTR_PIXELSPERROW, 12},
        {pn, BMATTR_FORMAT, uint32_t(PIXFMT_PLANE8)},
        {pn, BMATTR_PIXELPTR, 0},
        {nullptr, BMATTR_WIDTH, 0},
        {nullptr, BMATTR_PIXELSPERROW, 0},
        {nullptr, BMATTR_HEIGHT, 0},
        {nullptr, BMATTR_FORMAT, 0},
        {nullptr, BMATTR_BYTESPERROW, 0},
        // Window answers of the display layer, with or without a bitmap.
        {nullptr, BMATTR_DEPTH, 32},
        {px, BMATTR_DEPTH, 32},
        {nullptr, BMATTR_4, 16},
        {nullptr, BMATTR_5, 16},
        {nullptr, BMATTR_8, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(gfx_GetBitmapAttr(r.bm, r.attr), r.value) << "attribute " << r.attr;
    gfx_FreeBitmapSet(&px, &mk, nullptr, &pn, nullptr);
    gfx_FreePixelBitmap(w);
}

TEST_F(Software, PixelsAndMaskBits)
{
    EngineBitmap *px = gfx_AllocPixelBitmap(5, 5, 0, nullptr);
    gfx_WritePixel(px, 2, 3, 0x80F0E0D0, 0);
    EXPECT_EQ(gfx_ReadPixel(px, 2, 3, 0), 0xF0E0D0u);
    PixelAccess a{};
    gfx_BeginPixelAccess(px, PIXACCESS_READONLY, &a);
    uint32_t word;
    // Rows are 8 pixels long for a width of 5, so the pixel is number 3 * 8 + 2 = 26, at byte 104.
    // memcpy reads the word without casting the byte pointer.
    memcpy(&word, a.pixels + (3 * a.pixelsPerRow + 2) * 4, 4);
    EXPECT_EQ(word, 0x00F0E0D0u);  // packed without alpha
    gfx_EndPixelAccess(&a);
    // Outside the bitmap nothing is read or written.
    gfx_WritePixel(px, 5, 0, 0xFFFFFF, 0);
    gfx_WritePixel(px, -1, 0, 0xFFFFFF, 0);
    EXPECT_EQ(gfx_ReadPixel(px, 0, 5, 0), 0u);
    gfx_FreePixelBitmap(px);

    // mode, bit before, bit after
    const int32_t rows[][3] = {{MASKVISIBLE, 0, 1}, {MASKINVISIBLE, 1, 0}, {MASKVANILLACOPY, 0, 1}, {MASKXOR, 0, 1},
                               {MASKXOR, 1, 0},     {MASKAND, 0, 0},       {MASKAND, 1, 1},         {MASKOR, 0, 1},
                               {6, 0, 0},           {6, 1, 1},             {-1, 1, 1}};
    EngineBitmap *m = gfx_AllocMask(nullptr, 20, 2, 1, nullptr, 0);
    for (const auto &r : rows) {
        // The whole mask gets the starting bit first, so the neighbours can show that the write
        // changed just one pixel. Pixels 10 to 12 share a byte, where a wrong bit mask would touch
        // them.
        gfx_FillMaskRect(m, 0, 0, 20, 2, r[1] ? MASKVISIBLE : MASKINVISIBLE);
        // The drawing mode is passed in place of a colour. MASKXOR turns the bit over, MASKAND
        // leaves it as it was, and the modes 6 and -1 change nothing.
        gfx_WritePixel(m, 11, 1, uint32_t(r[0]), 1);
        EXPECT_EQ(gfx_ReadPixel(m, 11, 1, 1), uint32_t(r[2])) << "mode " << r[0];
        EXPECT_EQ(gfx_ReadPixel(m, 10, 1, 1), uint32_t(r[1]));
        EXPECT_EQ(gfx_ReadPixel(m, 12, 1, 1), uint32_t(r[1]));
    }
    gfx_FreeMask(m);
}

TEST_F(Software, CloneAlphaAndPixelsOrPens)
{
    EngineBitmap *a = gfx_AllocAlpha(6, 3, 1, nullptr, 0);
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(a, &p, &row, 1);
    // The pattern fills the padding too: 3 rows of 8 bytes hold 0 to 161 in steps of 7, all
    // different, so a clone that shifted or dropped a row would not match.
    for (int32_t i = 0; i < row * 3; i++)
        p[i] = uint8_t(i * 7);
    gfx_UnlockBitmap(t);
    EngineBitmap *c = gfx_CloneAlpha(a, 6, 3);
    ASSERT_NE(c, nullptr);
    uint8_t *q;
    int32_t qrow;
    t = gfx_LockBitmap(c, &q, &qrow, 0);
    EXPECT_EQ(qrow, row);
    EXPECT_EQ(memcmp(p, q, size_t(row) * 3), 0);
    gfx_UnlockBitmap(t);
    gfx_FreeAlpha(c);
    gfx_FreeAlpha(a);

    // Starting from an invalid address shows that the call clears the pointer of the kind that was
    // not asked for.
    EngineBitmap *px = reinterpret_cast<EngineBitmap *>(1), *pn = reinterpret_cast<EngineBitmap *>(1);
    EXPECT_EQ(gfx_AllocPixelsOrPens(4, 4, 1, &px, &pn), 0);
    EXPECT_EQ(px, nullptr);
    ASSERT_NE(pn, nullptr);
    EXPECT_EQ(pn->kind, BITMAP_PENS);
    gfx_FreePenPlane(pn);
    EXPECT_EQ(gfx_AllocPixelsOrPens(4, 4, 0, &px, &pn), 0);
    EXPECT_EQ(pn, nullptr);
    ASSERT_NE(px, nullptr);
    gfx_FreePixelBitmap(px);
    os_FailNthAlloc(2);  // the handle is had, the storage is not
    EXPECT_EQ(gfx_AllocPixelsOrPens(4, 4, 1, &px, &pn), 1648);
    os_FailNthAlloc(2);
    EXPECT_EQ(gfx_AllocPixelsOrPens(4, 4, 0, &px, &pn), 1522);
    // Disarmed so that later allocations are not hit. The checks after it show that a failure
    // leaves both pointers null.
    os_FailNthAlloc(0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(pn, nullptr);
}

TEST_F(Software, BorrowedPlanes)
{
    std::vector<uint8_t> rows(3 * 16, 0);
    EngineBitmap *a = gfx_AllocAlpha(10, 3, 1, rows.data(), 16);
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(a, &p, &row, 1);
    EXPECT_EQ(p, rows.data());
    // The caller's row length of 16 is kept, where the function's own rows for a width of 10 would
    // have 12.
    EXPECT_EQ(row, 16);
    gfx_UnlockBitmap(t);
    gfx_FreeAlpha(a);  // the rows stay the caller's
    EngineBitmap *m = gfx_AllocMask(nullptr, 10, 3, 0, rows.data(), 16);
    gfx_WritePixel(m, 9, 2, MASKVISIBLE, 1);
    // Row 2 starts at byte 32 and pixel 9 is in its second byte. Bits run from the highest down,
    // so pixel 8 is 0x80 and pixel 9 is 0x40.
    EXPECT_EQ(rows[2 * 16 + 1], 0x40);
    gfx_FreeMask(m);
}

TEST_F(Software, VideoBitmapsNeedAnAdapter)
{
    // Without an adapter that makes video bitmaps flag 8 makes a plain pixmap.
    EngineBitmap *v = gfx_AllocPixelBitmap(4, 4, PIXBM_VIDEO, nullptr);
    ASSERT_NE(v, nullptr);
    // The request falls back without an error, so the caller has to look at video to learn what it
    // got; asking for alpha then gives 0.
    EXPECT_EQ(v->video, 0u);
    EXPECT_EQ(gfx_EnableBitmapAlpha(v), 0u);
    gfx_FreePixelBitmap(v);
    EXPECT_EQ(gfx_QueryAdapterCaps(0xFFFFFFFF), 0u);
}
