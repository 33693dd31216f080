// Copies, composites and ARGB read-out between engine bitmaps, in software (checked against PIL's
// Image.paste with a mode "1" mask) and through the test display adapter (the BltBitMap flags of
// each case as a table row), and the plane fills and coverage blits on engine bitmaps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx_fixture.h"
#include "support/test_support.h"
#include "test_adapter.h"

using namespace gfxtest;

namespace {

// Each test allocates small bitmaps, seeds them with known words or bytes, makes a gfx call and
// compares the read-back with worked values or with PIL's output. Pixel bitmaps go in through
// pixelsFrom and mostly come back through colours, while planes go through setPlaneBytes and
// planeBytes. Tests about adapter behaviour install a local FakeAdapter and inspect its recorded
// calls, locks or storage. The installed adapter and the current display are global state, so the
// tests that loop over adapters free their bitmaps, then uninstall the adapter before it leaves
// scope.
struct Copies : NoAdapter {};

// A software pixel bitmap holding the ARGB words given (w x h).
EngineBitmap *pixelsFrom(const std::vector<uint32_t> &argb, int32_t w, int32_t h)
{
    // A failed allocation skips the write and comes back as null, so callers can assert on the
    // result.
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, 0);
    if (bm)
        gfx_WriteARGBPixels(argb.data(), 0, 0, w * 4, bm, 0, 0, w, h);
    return bm;
}

// Reads the rectangle at the origin and clears the top byte, so expectations can be written as
// plain 0xRRGGBB. Tests that care about the alpha byte call gfx_ReadPixelsARGB themselves.
std::vector<uint32_t> colours(EngineBitmap *bm, int32_t w, int32_t h)
{
    uint32_t *p = gfx_ReadPixelsARGB(bm, 0, 0, w, h, 0);
    // The read-out buffer belongs to the caller, so its words are copied into the vector before it
    // is freed.
    std::vector<uint32_t> v(p, p + size_t(w) * h);
    os_Free(p);
    for (uint32_t &c : v)
        c &= 0xFFFFFF;
    return v;
}

}  // namespace

TEST_F(Copies, MaskedCopyAgreesWithPilPaste)
{
    int status = 0;
    // A failed import makes the interpreter exit with a non-zero status, which turns into a skip
    // before any file is written.
    mvtest::run("/usr/bin/python3 -c 'import PIL' 2>/dev/null", &status);
    if (status != 0)
        GTEST_SKIP() << "python3-pil is not installed for /usr/bin/python3";
    // A width of 29 is not a multiple of 8, so the rows of the one-bit mask end in the middle of a
    // byte.
    constexpr int32_t w = 29, h = 13;
    // The fixed seed gives the same pixels and mask on each run, so a mismatch can be reproduced.
    std::mt19937 rng(5589);
    std::vector<uint32_t> src(w * h), dst(w * h);
    std::vector<uint8_t> maskBits(w * h);
    std::string srcRaw, dstRaw, maskRaw;
    for (int32_t i = 0; i < w * h; i++) {
        src[i] = rng() & 0xFFFFFF;
        dst[i] = rng() & 0xFFFFFF;
        // Roughly two pixels in three are visible, which mixes set and clear bits within the mask
        // bytes.
        maskBits[i] = rng() % 3 != 0;
        // Writes red, green, blue in the byte order PIL's 'RGB' mode reads; each cast to char
        // keeps just the low 8 bits.
        auto append = [](std::string &raw, uint32_t c) {
            raw += char(c >> 16);
            raw += char(c >> 8);
            raw += char(c);
        };
        append(srcRaw, src[i]);
        append(dstRaw, dst[i]);
        // Only 0 and 255 are written because convert('1') dithers by default, and these two values
        // leave no error to spread to neighbouring pixels.
        maskRaw += char(maskBits[i] ? 255 : 0);
    }
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "s.raw", srcRaw);
    mvtest::writeFile(dir / "d.raw", dstRaw);
    mvtest::writeFile(dir / "m.raw", maskRaw);
    // Source rectangle (3, 2) 20 x 9 onto destination (5, 4), clipped by PIL at the edges alike.
    std::string script =
        "import sys\nfrom PIL import Image\nd = sys.argv[1]\n"
        "s = Image.frombytes('RGB', (29, 13), open(d + '/s.raw', 'rb').read())\n"
        "t = Image.frombytes('RGB', (29, 13), open(d + '/d.raw', 'rb').read())\n"
        "m = Image.frombytes('L', (29, 13), open(d + '/m.raw', 'rb').read()).convert('1')\n"
        "box = (3, 2, 23, 11)\n"
        "t.paste(s.crop(box), (5, 4), m.crop(box))\n"
        "open(d + '/o.raw', 'wb').write(t.tobytes())\n";
    mvtest::writeFile(dir / "p.py", script);
    mvtest::run("/usr/bin/python3 " + (dir / "p.py") + " " + dir.path, &status);
    ASSERT_EQ(status, 0);
    std::string out = mvtest::readFile(dir / "o.raw");
    // Three bytes per pixel, 29 * 13 * 3 = 1131; the comparison loop below indexes out without
    // further checks.
    ASSERT_EQ(out.size(), size_t(w * h * 3));

    EngineBitmap *s = pixelsFrom(src, w, h), *t = pixelsFrom(dst, w, h);
    EngineBitmap *m = gfx_AllocMask(s, w, h, 1, nullptr, 0);
    ASSERT_TRUE(s && t && m);
    // Only visible pixels are written, so the test relies on the new mask starting out clear.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (maskBits[size_t(y * w + x)])
                gfx_WritePixel(m, x, y, MASKVISIBLE, 1);
    // The 20 x 9 rectangle ends at column 25 and row 13 of the destination, so it touches the
    // bottom edge exactly. The whole of t is compared afterwards, so a write outside the rectangle
    // fails as well.
    gfx_CopyPixelsMasked(s, 3, 2, t, 5, 4, 20, 9, m);
    std::vector<uint32_t> got = colours(t, w, h);
    for (int32_t i = 0; i < w * h; i++) {
        // The casts to uint8_t come first because char may be signed: a byte of 0xFF would
        // otherwise widen to 0xFFFFFFFF and spoil the other channels.
        uint32_t want = (uint32_t(uint8_t(out[i * 3])) << 16) | (uint32_t(uint8_t(out[i * 3 + 1])) << 8) |
                        uint8_t(out[i * 3 + 2]);
        // The index is reported as x,y: for i = 40 that is 40 % 29 = 11 and 40 / 29 = 1.
        ASSERT_EQ(got[size_t(i)], want) << i % w << "," << i / w;
    }
    gfx_FreeMask(m);
    gfx_FreePixelBitmap(t);
    gfx_FreePixelBitmap(s);
}

TEST_F(Copies, PlainAndAlphaCopiesAndCompositeModes)
{
    EngineBitmap *white = pixelsFrom(std::vector<uint32_t>(4, 0xFFFFFF), 2, 2);
    EngineBitmap *black = pixelsFrom(std::vector<uint32_t>(4, 0x000000), 2, 2);
    EngineBitmap *half = gfx_AllocAlpha(2, 2, 1, nullptr, 0);
    ASSERT_TRUE(white && black && half);
    // The four bytes cover the cases of interest: two partial values, one that leaves the pixel
    // and one that replaces it.
    setPlaneBytes(half, {128, 128, 0, 255}, 2, 2);

    // Alpha copies at a = 128 give 127 both ways; 0 leaves, 255 copies.
    EngineBitmap *t = pixelsFrom(std::vector<uint32_t>(4, 0x000000), 2, 2);
    // Half of 255 is 127.5, and the expected 0x7F shows it cut down in both directions, white over
    // black and black over white.
    gfx_CopyPixelsAlpha(white, 0, 0, t, 0, 0, 2, 2, half);
    EXPECT_EQ(colours(t, 2, 2), (std::vector<uint32_t>{0x7F7F7F, 0x7F7F7F, 0x000000, 0xFFFFFF}));
    // Makes t white again, so the reverse blend does not start from the result of the first one.
    gfx_CopyPixels(white, 0, 0, t, 0, 0, 2, 2);
    gfx_CopyPixelsAlpha(black, 0, 0, t, 0, 0, 2, 2, half);
    EXPECT_EQ(colours(t, 2, 2), (std::vector<uint32_t>{0x7F7F7F, 0x7F7F7F, 0xFFFFFF, 0x000000}));

    // A plain copy of one pixel at an offset.
    gfx_CopyPixels(black, 1, 1, t, 0, 0, 1, 1);
    // Pixel 0 held 0x7F7F7F until now, so reading 0 shows that the copy reached it.
    EXPECT_EQ(colours(t, 2, 2)[0], 0u);

    // Mode 1: the alpha as a mask, the colour without a source.
    gfx_CopyPixels(black, 0, 0, t, 0, 0, 2, 2);
    // PLANEBLIT_DRAW does not blend: the pixels with alpha 128 get the full 0x123456 just like the
    // one with 255, and only the pixel with alpha 0 stays black.
    gfx_CompositeRect(nullptr, 0, 0, t, 0, 0, 2, 2, half, nullptr, PLANEBLIT_DRAW, 0x123456, 255);
    EXPECT_EQ(colours(t, 2, 2), (std::vector<uint32_t>{0x123456, 0x123456, 0, 0x123456}));

    // Mode 2 updates the destination alpha: onto alpha 0 at weight 128 the source's channels.
    EngineBitmap *ta = gfx_AllocAlpha(2, 2, 1, nullptr, 0);
    gfx_CopyPixels(black, 0, 0, t, 0, 0, 2, 2);
    // With destination alpha 0 nothing underneath contributes, so the pixels at 128 become pure
    // white and the partial weight is kept in ta instead. This needs ta to start at 0.
    gfx_CompositeRect(white, 0, 0, t, 0, 0, 2, 2, half, ta, PLANEBLIT_COMPOSITE, 0, 255);
    EXPECT_EQ(colours(t, 2, 2), (std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF, 0, 0xFFFFFF}));
    EXPECT_EQ(planeBytes(ta, 2, 2), (std::vector<uint8_t>{128, 128, 0, 255}));

    // Clipped: a rectangle hanging over the destination's edge is cut.
    gfx_CompositeRectClipped(nullptr, 0, 0, t, 1, 1, 5, 5, nullptr, ta, PLANEBLIT_COMPOSITE, 0x0000FF, 255, 2, 2, 2,
                             2);
    // A 5 x 5 rectangle at (1, 1) on a 2 x 2 bitmap leaves the single pixel (1, 1), which is index
    // 3 in row order.
    EXPECT_EQ(colours(t, 2, 2)[3], 0x0000FFu);

    // gfx_CopyBitmapRect between planes when there are no pixels.
    EngineBitmap *p2 = gfx_AllocAlpha(2, 2, 1, nullptr, 0);
    gfx_CopyBitmapRect(nullptr, half, 0, 0, nullptr, p2, 0, 0, 2, 2);
    EXPECT_EQ(planeBytes(p2, 2, 2), (std::vector<uint8_t>{128, 128, 0, 255}));

    gfx_FreeAlpha(p2);
    gfx_FreeAlpha(ta);
    gfx_FreePixelBitmap(t);
    gfx_FreeAlpha(half);
    gfx_FreePixelBitmap(black);
    gfx_FreePixelBitmap(white);
}

// Refuses the first, second, third and fourth lock in turn, one for each bitmap passed in. With n
// = 3, for instance, two locks are already held when the refusal comes, and both have to be
// released without a destination byte having changed.
TEST_F(Copies, FailedLocksOfACompositeDrawNothingAndReleaseEverything)
{
    FakeAdapter adapter;
    adapter.format = PIXFMT_NATIVE;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *s = gfx_AllocPixelBitmap(2, 1, 0, 0), *d = gfx_AllocPixelBitmap(2, 1, 0, 0);
    EngineBitmap *sa = gfx_AllocAlpha(2, 1, 1, nullptr, 0), *da = gfx_AllocAlpha(2, 1, 1, nullptr, 0);
    ASSERT_TRUE(s && d && sa && da);
    // Full source alpha makes a successful composite equal to a plain copy, which the last
    // comparison relies on.
    std::fill(adapter.of(sa)->pixels.begin(), adapter.of(sa)->pixels.end(), 255);
    const std::vector<uint8_t> before = adapter.of(d)->pixels;
    for (int32_t n = 1; n <= 4; n++) {
        adapter.refuseNthLock = n;
        gfx_CompositeRect(s, 0, 0, d, 0, 0, 2, 1, sa, da, PLANEBLIT_COMPOSITE, 0, 255);
        EXPECT_EQ(adapter.openLocks, 0) << n;
        EXPECT_EQ(adapter.of(d)->pixels, before) << n;
    }
    // With refusals off, the same call has to draw, which shows that the refused locks were what
    // stopped it before.
    adapter.refuseNthLock = 0;
    gfx_CompositeRect(s, 0, 0, d, 0, 0, 2, 1, sa, da, PLANEBLIT_COMPOSITE, 0, 255);
    EXPECT_EQ(adapter.of(d)->pixels, adapter.of(s)->pixels) << "the unrefused composite copies at alpha 255";
    gfx_FreeAlpha(da);
    gfx_FreeAlpha(sa);
    gfx_FreePixelBitmap(d);
    gfx_FreePixelBitmap(s);
}

TEST_F(Copies, AdapterBlitFlagsPerCase)
{
    enum Op { PLAIN, MASKED, ALPHA };
    // One blit case: the inputs and the exact flag word expected. In the rows, 2 goes with an
    // adapter capability and 4 with a video destination; 1 is added for a video source, 8 for a
    // video source without alpha or a combo selection, and 16 for a selected mask or alpha target.
    // A capability serves its own operation only: ADAPTERBLIT_COPY leaves a masked copy in
    // software.
    struct Row {
        const char *name;
        Op op;
        uint32_t blitFlags;
        bool videoDestination, videoSource, sourceAlpha, combo, maskTarget;
        uint32_t want;  // 0: software, no BltBitMap call
    } rows[] = {
        {"plain, software", PLAIN, 0, false, false, false, false, false, 0},
        {"plain, adapter takes copies", PLAIN, ADAPTERBLIT_COPY, false, false, false, false, false, 2},
        {"plain, video destination", PLAIN, 0, true, false, false, false, false, 4},
        {"plain, video source without alpha", PLAIN, 0, true, true, false, false, false, 4 | 1 | 8},
        {"plain, video source with alpha", PLAIN, 0, true, true, true, false, false, 4 | 1},
        {"plain, into a combo selection", PLAIN, ADAPTERBLIT_COPY, false, false, false, true, false, 2 | 8},
        {"plain, into a selected video mask", PLAIN, 0, true, false, false, false, true, 4 | 16},
        {"masked, software", MASKED, ADAPTERBLIT_COPY, false, false, false, false, false, 0},
        {"masked, adapter takes masks", MASKED, ADAPTERBLIT_MASKED, false, false, false, false, false, 2},
        {"masked, video destination", MASKED, 0, true, false, false, false, false, 4},
        {"alpha, adapter takes alpha", ALPHA, ADAPTERBLIT_ALPHA, false, false, false, false, false, 2},
        {"alpha, video destination, selected alpha", ALPHA, 0, true, false, false, false, true, 4 | 16},
    };
    // Each row gets a fresh adapter, so blits starts empty and a count of one means exactly this
    // row's call.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FakeAdapter adapter;
        adapter.format = PIXFMT_NATIVE;
        // Video bitmaps are supported in each row, so whether one is used depends on the
        // PIXBM_VIDEO flag passed at allocation.
        adapter.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_VIDEOBITMAPS, r.blitFlags);
        const uint32_t video = PIXBM_VIDEO, alphaFlag = PIXBM_ALPHA;
        EngineBitmap *s = gfx_AllocPixelBitmap(4, 4, r.videoSource ? video | (r.sourceAlpha ? alphaFlag : 0u) : 0u, 0);
        EngineBitmap *d = gfx_AllocPixelBitmap(4, 4, r.videoDestination ? video : 0u, 0);
        EngineBitmap *m = gfx_AllocMask(nullptr, 4, 4, 1, nullptr, 0), *a = gfx_AllocAlpha(4, 4, 1, nullptr, 0);
        ASSERT_TRUE(s && d && m && a);
        // Sets the field from the row whatever the allocation left there; sourceAlpha has no
        // effect on rows without a video source.
        if (r.videoSource)
            s->hasAlpha = r.sourceAlpha;  // as the adapter reported it
        DisplayRecord display{};
        // The destination has to be the selection's own pixel bitmap for the combo and mask target
        // rows to concern it.
        display.selection.pixels = d;
        display.selection.mode = r.combo ? SELMODE_COMBO : SELMODE_NORMAL;
        display.selection.targetType = r.maskTarget ? MASK : SELTARGET_PIXELS;
        disp_SetCurrentDisplay(r.combo || r.maskTarget ? &display : nullptr);
        switch (r.op) {
        // All three operations use the same rectangle, from (1, 2) to (3, 0) and 1 x 2 in size.
        // The four coordinates differ from each other, so a swapped pair shows up in the recorded
        // request.
        case PLAIN: gfx_CopyPixels(s, 1, 2, d, 3, 0, 1, 2); break;
        case MASKED: gfx_CopyPixelsMasked(s, 1, 2, d, 3, 0, 1, 2, m); break;
        case ALPHA: gfx_CopyPixelsAlpha(s, 1, 2, d, 3, 0, 1, 2, a); break;
        }
        // Cleared straight after the copy because display lives on the stack, and an ASSERT below
        // can leave the function early.
        disp_SetCurrentDisplay(nullptr);
        if (r.want == 0) {
            EXPECT_TRUE(adapter.blits.empty());
        } else {
            ASSERT_EQ(adapter.blits.size(), 1u);
            const FakeAdapter::BlitCall &c = adapter.blits[0];
            EXPECT_EQ(c.flags, r.want);
            EXPECT_EQ(c.source, s->inner);
            EXPECT_EQ(c.destination, d->inner);
            EXPECT_EQ(c.request.sx, 1);
            EXPECT_EQ(c.request.sy, 2);
            EXPECT_EQ(c.request.dx, 3);
            EXPECT_EQ(c.request.dy, 0);
            EXPECT_EQ(c.request.width, 1);
            EXPECT_EQ(c.request.height, 2);
            // Handles travel in the request as integers; the one that the operation does not use
            // must be 0.
            EXPECT_EQ(c.request.mask, r.op == MASKED ? uintptr_t(m->inner) : 0u);
            EXPECT_EQ(c.request.alpha, r.op == ALPHA ? uintptr_t(a->inner) : 0u);
        }
        gfx_FreeAlpha(a);
        gfx_FreeMask(m);
        gfx_FreePixelBitmap(d);
        gfx_FreePixelBitmap(s);
        // Comes after the frees, since the adapter owns the bitmaps, and before the adapter object
        // goes out of scope.
        gfx_SetDisplayAdapter(nullptr);
    }
}

TEST_F(Copies, ReadPixelsArgbInEveryFormat)
{
    for (int32_t format = 0; format <= PIXFMT_ABGR32; format++) {
        SCOPED_TRACE(format);
        FakeAdapter adapter;
        adapter.format = format;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
        EngineBitmap *bm = gfx_AllocPixelBitmap(3, 2, 0, 0);
        ASSERT_TRUE(bm);
        FakeBitmap *fb = adapter.of(bm);
        const int32_t bpp = gfx_PixelFormatBytes(format);
        const uint32_t colour = 0x40F08010;
        // Stores one pixel at column 2 of row 1 straight into the fake's memory, so the engine's
        // writing path plays no part in the result.
        gfx_StorePixel(fb->pixels.data() + fb->bytesPerRow + 2 * bpp, format, gfx_PackColor(colour, format, 1));
        // The read starts at (1, 1), so the stored pixel arrives as out[1]; this also exercises
        // the row and column offsets.
        uint32_t *out = gfx_ReadPixelsARGB(bm, 1, 1, 2, 1, 0);
        ASSERT_NE(out, nullptr);
        uint32_t want;
        // These formats hold the colour channels whole. Those that keep alpha return 0x40F08010,
        // the others 0x00F08010.
        if (format >= PIXFMT_ARGB32) {
            uint32_t alphaKept = format == PIXFMT_NATIVE || format == PIXFMT_ARGB32 || format == PIXFMT_BGRA32;
            want = alphaKept ? colour : colour & 0xFFFFFF;
        } else {
            // Packing and unpacking yields what the narrower format can hold, so the test checks
            // the read path and not the precision of the format.
            want = gfx_UnpackColor(gfx_PackColor(colour, format, 0), format, 0);  // channels cut to the format
        }
        EXPECT_EQ(out[1], want);
        EXPECT_NE(out[1], 0u) << "every format is read, RGB16 included";
        os_Free(out);
        gfx_FreePixelBitmap(bm);
        gfx_SetDisplayAdapter(nullptr);
    }
}

TEST_F(Copies, WriteArgbKeepsNativeAlphaAndAlphaFromArgb)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(2, 1, 0, 0);
    const uint32_t argb[4] = {0, 0x80123456, 0, 0x01ABCDEF};  // 2 x 2, rows of 8 bytes
    // Starts at source column 1 with a row stride of 8 bytes and copies one pixel, so 0x80123456
    // lands at (0, 0). It is read back without colours() because the top byte is the point here.
    gfx_WriteARGBPixels(argb, 1, 0, 8, bm, 0, 0, 1, 2 - 1);
    uint32_t *out = gfx_ReadPixelsARGB(bm, 0, 0, 1, 1, 0);
    EXPECT_EQ(out[0], 0x80123456u);
    os_Free(out);
    // Takes the top byte of each word: 0x80123456 gives 0x80 and 0x01ABCDEF gives 0x01.
    EngineBitmap *a = gfx_AlphaFromARGB(argb, 2, 2, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(planeBytes(a, 2, 2), (std::vector<uint8_t>{0, 0x80, 0, 0x01}));
    gfx_FreeAlpha(a);
    gfx_FreePixelBitmap(bm);
}

// ---------------------------------------------------------------------------------------------
// Plane fills and coverage on engine bitmaps

TEST_F(Copies, PlaneFillsBitsBlitsAndMasks)
{
    EngineBitmap *plane = gfx_AllocAlpha(4, 2, 1, nullptr, 0);
    // In a plane 4 wide, (1, 1) is index 5, so the two filled bytes are 5 and 6. They stay in row
    // 1 for the scaling and mask steps further down.
    gfx_FillPlaneRect(plane, 1, 1, 2, 1, 9);
    EXPECT_EQ(planeBytes(plane, 4, 2), (std::vector<uint8_t>{0, 0, 0, 0, 0, 9, 9, 0}));

    // Raw bits from column 5: bits 5-8 = 1, 0, 1, 1.
    const uint8_t bits[2] = {0b00000101, 0b10000000};
    // Bits count from the most significant end, and the run crosses from the first byte into the
    // second. The value 0x1C8 does not fit a plane byte, so its low byte 0xC8 is stored.
    gfx_DrawBitsInPlane(nullptr, 5, 0, plane, 0, 0, 4, 1, 0x1C8, bits, 2);
    EXPECT_EQ(planeBytes(plane, 4, 1), (std::vector<uint8_t>{0xC8, 0, 0xC8, 0xC8}));
    EngineBitmap *px = pixelsFrom(std::vector<uint32_t>(4, 0), 4, 1);
    gfx_DrawBitsInColor(nullptr, 5, 0, px, 0, 0, 4, 1, 0x00ABCDEF, bits, 2);
    EXPECT_EQ(colours(px, 4, 1), (std::vector<uint32_t>{0xABCDEF, 0, 0xABCDEF, 0xABCDEF}));
    EngineBitmap *pens = gfx_AllocPenPlane(4, 1, 1);
    // On a pen plane the colour argument is written as the pen number itself.
    gfx_DrawBitsInColor(nullptr, 5, 0, pens, 0, 0, 4, 1, 7, bits, 2);
    EXPECT_EQ(planeBytes(pens, 4, 1), (std::vector<uint8_t>{7, 0, 7, 7}));

    // Plane blits by mode, clipped to both sizes.
    EngineBitmap *other = gfx_AllocAlpha(4, 2, 1, nullptr, 0);
    // Scaling by 128 halves and rounds down: 200 * 128 >> 8 = 100 and 9 * 128 >> 8 = 4.
    gfx_BlitPlane(plane, 0, 0, other, 0, 0, 4, 2, PLANECOMBINE_SCALE, 128);
    EXPECT_EQ(planeBytes(other, 4, 2), (std::vector<uint8_t>{100, 0, 100, 100, 0, 4, 4, 0}));
    // Of the 9 x 9 asked for, two columns and one row fit at (2, 1). They receive the plane's
    // first two bytes, 0xC8 and 0, at indices 6 and 7.
    gfx_BlitPlaneClipped(plane, 0, 0, other, 2, 1, 9, 9, 4, 2, 4, 2, PLANECOMBINE_COPY, 0);
    EXPECT_EQ(planeBytes(other, 4, 2), (std::vector<uint8_t>{100, 0, 100, 100, 0, 4, 0xC8, 0}));

    // The alpha channel into mask bits: set where the byte differs from 0.
    EngineBitmap *mask = gfx_AllocMask(nullptr, 4, 2, 1, nullptr, 0);
    gfx_AlphaToMask(plane, 0, 0, mask, 0, 0, 4, 2, MASKVISIBLE, 0, 0);
    // A mask row 4 pixels wide fills only the upper half of its byte, hence the & 0xF0 in the
    // checks. Row 1 holds 0, 9, 9, 0 and gives 0110, so even a small alpha sets its bit.
    std::vector<uint8_t> m = planeBytes(mask, 1, 2);
    EXPECT_EQ(m[0] & 0xF0, 0b10110000);
    EXPECT_EQ(m[1] & 0xF0, 0b01100000);

    // A polygon into a mask.
    EngineBitmap *poly = gfx_AllocMask(nullptr, 8, 8, 1, nullptr, 0);
    const int32_t pts[8] = {1, 1, 6, 1, 6, 6, 1, 6};
    int32_t scratch[4];
    // The points are x, y pairs of a square from (1, 1) to (6, 6), and scratch has one entry per
    // point. One pixel inside and one outside are probed.
    gfx_FillPolygonPlane(poly, pts, 4, scratch);
    EXPECT_EQ(gfx_ReadPixel(poly, 3, 3, 1), 1u);
    EXPECT_EQ(gfx_ReadPixel(poly, 0, 0, 1), 0u);

    gfx_FreeMask(poly);
    gfx_FreeMask(mask);
    gfx_FreeAlpha(other);
    gfx_FreePenPlane(pens);
    gfx_FreePixelBitmap(px);
    gfx_FreeAlpha(plane);
}

// Paints black over white through coverage 0, 128 and 255. Coverage 0 leaves the pixel alone in
// each mode; SOLID paints any other coverage in full, and BLEND mixes 128 to 0x7F. Both leave the
// alpha plane as it was, while ALPHA also raises it.
TEST_F(Copies, BlitMaskColorModesWithAlphaAndBackground)
{
    EngineBitmap *cov = gfx_AllocAlpha(3, 1, 1, nullptr, 0);
    setPlaneBytes(cov, {0, 128, 255}, 3, 1);
    struct Row {
        int32_t mode;
        std::vector<uint32_t> want;
        std::vector<uint8_t> wantAlpha;
    } rows[] = {
        {COVERAGE_SOLID, {0xFFFFFF, 0x000000, 0x000000}, {50, 0, 200}},
        {COVERAGE_BLEND, {0xFFFFFF, 0x7F7F7F, 0x000000}, {50, 0, 200}},
        {COVERAGE_ALPHA, {0xFFFFFF, 0x000000, 0x000000}, {50, 128, 255}},  // (200 + (55 * 255 >> 8)) = 254
    };
    // Replaces the table's last value by the computed one: 55 * 255 = 14025, shifted right by 8
    // gives 54, so 200 becomes 254 and stops just short of full.
    rows[2].wantAlpha[2] = uint8_t(200 + ((55 * 255) >> 8));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        EngineBitmap *d = pixelsFrom(std::vector<uint32_t>(3, 0xFFFFFF), 3, 1);
        EngineBitmap *a = gfx_AllocAlpha(3, 1, 1, nullptr, 0);
        // Colour and alpha are both changed by the blit, so they are built anew for each mode.
        setPlaneBytes(a, {50, 0, 200}, 3, 1);
        gfx_BlitMaskColor(cov, 0, 0, d, 0, 0, 3, 1, 0x000000, r.mode, a, 255, nullptr, 0, nullptr, nullptr, 0);
        EXPECT_EQ(colours(d, 3, 1), r.want);
        EXPECT_EQ(planeBytes(a, 3, 1), r.wantAlpha);
        gfx_FreeAlpha(a);
        gfx_FreePixelBitmap(d);
    }
    // A background bitmap serves as the texture; a pen plane gets the colour as pen.
    EngineBitmap *bg = pixelsFrom({0x112233, 0x445566, 0x778899}, 3, 1);
    EngineBitmap *d = pixelsFrom(std::vector<uint32_t>(3, 0), 3, 1);
    // The colour passed is white but never shows: covered pixels take bg's value at the same
    // position, and pixel 0 stays black because its coverage is 0.
    gfx_BlitMaskColor(cov, 0, 0, d, 0, 0, 3, 1, 0xFFFFFF, COVERAGE_SOLID, nullptr, 255, nullptr, 0, bg, nullptr, 0);
    EXPECT_EQ(colours(d, 3, 1), (std::vector<uint32_t>{0, 0x445566, 0x778899}));
    EngineBitmap *pens = gfx_AllocPenPlane(3, 1, 1);
    // Shifted right by one in a plane 3 wide, only coverage 0 and 128 still fit, at columns 1 and
    // 2. Solid mode turns the 128 into the full pen 9, and the 255 falls off the edge.
    gfx_BlitMaskColorClipped(cov, 0, 0, pens, 1, 0, 3, 1, 3, 1, 3, 1, 9, COVERAGE_SOLID, nullptr, 255, nullptr, 0,
                             nullptr, nullptr, 0);
    EXPECT_EQ(planeBytes(pens, 3, 1), (std::vector<uint8_t>{0, 0, 9}));
    gfx_FreePenPlane(pens);
    gfx_FreePixelBitmap(d);
    gfx_FreePixelBitmap(bg);
    gfx_FreeAlpha(cov);
}

TEST_F(Copies, FillBitmapRectThroughTheAdapterOrInSoftware)
{
    EngineBitmap *px = pixelsFrom(std::vector<uint32_t>(4, 0), 2, 2);
    // No adapter is installed at this point, so the fill runs in software; column 1 over two rows
    // is indices 1 and 3.
    gfx_FillBitmapRect(px, 1, 0, 1, 2, 0x00FF8000);
    EXPECT_EQ(colours(px, 2, 2), (std::vector<uint32_t>{0, 0xFF8000, 0, 0xFF8000}));
    gfx_FreePixelBitmap(px);

    // Flag 1 is expected where the adapter takes fills and 2 for a video bitmap without that
    // capability. With real alpha the top byte is inverted on the way, 0xFF - 0x11 = 0xEE, and the
    // colour channels stay the same.
    struct Row {
        const char *name;
        uint32_t adapterFlags, blitFlags, video;
        uint32_t wantFlags, wantColor;
    } rows[] = {
        {"adapter takes fills", 0, ADAPTERBLIT_RECTFILL, 0, 1, 0x11223344},
        {"real video bitmap", DISPADAPTER_VIDEOBITMAPS, 0, PIXBM_VIDEO, 2, 0x11223344},
        {"real alpha wanted", DISPADAPTER_REALALPHA, ADAPTERBLIT_RECTFILL, 0, 1, 0xEE223344},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FakeAdapter adapter;
        adapter.format = PIXFMT_NATIVE;
        adapter.install(DISPADAPTER_OWNSBITMAPS | r.adapterFlags, r.blitFlags);
        EngineBitmap *bm = gfx_AllocPixelBitmap(4, 4, r.video, 0);
        gfx_FillBitmapRect(bm, 1, 2, 3, 1, 0x11223344);
        ASSERT_EQ(adapter.fills.size(), 1u);
        EXPECT_EQ(adapter.fills[0].bitmap, bm->inner);
        EXPECT_EQ(adapter.fills[0].flags, r.wantFlags);
        EXPECT_EQ(adapter.fills[0].color, r.wantColor);
        EXPECT_EQ(adapter.fills[0].x, 1);
        EXPECT_EQ(adapter.fills[0].width, 3);
        gfx_FreePixelBitmap(bm);
        gfx_SetDisplayAdapter(nullptr);
    }
}

TEST_F(Copies, StyledShapeMasksByTransparencies)
{
    constexpr uint32_t W = 0xFFFFFF, R = 0xFF0000, K = 0x000000, BL = 0x0000FF;
    // The T fields are transparencies: 0 is opaque and 255 draws nothing, so a fill at 128 leaves
    // 255 - 128 = 127 in the plane. fillX matters in the rows with only the shadow flag; the
    // fill-only rows pass 3 and still expect pixels 0 and 1 painted.
    struct Row {
        const char *name;
        uint32_t borderFlag, shadowFlag;
        int32_t borderT, shadowT, fillT, shadowX, fillX;
        std::vector<uint32_t> pixels;
        std::vector<uint8_t> plane;
    } rows[] = {
        {"fill only, opaque", 0, 0, 0, 0, 0, 0, 3, {K, K, W, W}, {255, 255, 0, 0}},
        {"fill only, 128", 0, 0, 0, 0, 128, 0, 3, {K, K, W, W}, {127, 127, 0, 0}},
        {"fill 255 alone draws nothing", 0, 0, 0, 0, 255, 0, 0, {W, W, W, W}, {0, 0, 0, 0}},
        {"border at 255 is no border", 1, 0, 255, 0, 0, 0, 0, {K, K, W, W}, {255, 255, 0, 0}},
        {"border through A, fill composited", 1, 0, 0, 0, 0, 0, 3, {K, K, W, W}, {255, 255, 0, 0}},
        {"border through A, fill at 128", 1, 0, 0, 0, 128, 0, 3, {0x800000, 0x800000, W, W}, {255, 255, 0, 0}},
        {"shadow through B, fill at the fill x", 0, 1, 0, 0, 0, 0, 2, {BL, BL, K, K}, {255, 255, 255, 255}},
        {"shadow at 255, fill at the fill x", 0, 1, 0, 255, 0, 0, 2, {W, W, K, K}, {0, 0, 255, 255}},
        {"border through B, shadow composited at 128", 1, 1, 0, 128, 255, 1, 0,
         {R, 0x80007F, 0x80007F, BL}, {255, 255, 255, 127}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EngineBitmap *a = gfx_AllocAlpha(4, 1, 1, nullptr, 0), *b = gfx_AllocAlpha(4, 1, 1, nullptr, 0);
        // A covers two pixels and B three, so pixel 2 tells which of the masks a colour came
        // through.
        setPlaneBytes(a, {255, 255, 0, 0}, 4, 1);
        setPlaneBytes(b, {255, 255, 255, 0}, 4, 1);
        EngineBitmap *px = pixelsFrom(std::vector<uint32_t>(4, W), 4, 1);
        EngineBitmap *plane = gfx_AllocAlpha(4, 1, 1, nullptr, 0);
        // K is the fill, R the border and BL the shadow. In the last row the shadow moves right by
        // one, so pixel 3 gets shadow alone: pure BL with 127 in the plane, while pixels 1 and 2
        // mix it with the red border.
        gfx_DrawStyledShapeMasks(a, b, px, plane, r.borderFlag, r.shadowFlag, r.shadowX, 0, r.fillX, 0, 0, 0, 4, 1, 4,
                                 1, 4, 1, K, R, BL, r.borderT, r.shadowT, r.fillT, nullptr);
        EXPECT_EQ(colours(px, 4, 1), r.pixels);
        EXPECT_EQ(planeBytes(plane, 4, 1), r.plane);
        gfx_FreeAlpha(plane);
        gfx_FreePixelBitmap(px);
        gfx_FreeAlpha(b);
        gfx_FreeAlpha(a);
    }
}
