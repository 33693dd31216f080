// The step blit into a layer image's planes, flag by flag, on real engine bitmaps, against what a
// model written with PIL makes of the same planes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fx/fx.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_types.h"
#include "support/test_support.h"

namespace {

// The destination is larger than the source in both directions, so a rectangle can run past the
// edges of one while still fitting the other. The same four numbers go to the model in params.txt.
constexpr int32_t SW = 19, SH = 13;  // source
constexpr int32_t DW = 23, DH = 17;  // destination (layer image and effect planes)

// Bits that Make combines: P_PIXELS | P_MASK gives a picture with a one-bit mask, P_PENS alone a
// pen picture. A plane whose bit is missing stays null.
enum Planes : uint32_t {
    P_PIXELS = 1,  // a source without pixels is a pen picture
    P_MASK = 2,
    P_ALPHA = 4,
    P_PENS = 8,
};

// Holds the planes by plain pointer and has no destructor, so a set from Make is given back with
// Free. Null stands for a plane that is not there, and Save and the comparison skip it.
struct PlaneSet {
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
};

// A hash of position and seed, so the same arguments give the same byte on each run and no plane
// has to be stored as expected data. The result is the top byte, which the multiplication mixes
// more thoroughly than the low ones.
uint8_t Noise(int32_t x, int32_t y, uint32_t seed)
{
    // The casts come before the products so that the overflow is unsigned and wraps; in int32_t it
    // would be undefined.
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return uint8_t(v >> 24);
}

// Planes of the size with content that tells every pixel apart; mask bits and alpha bytes of
// both kinds, and zero alpha bytes among them.
PlaneSet Make(uint32_t which, int32_t w, int32_t h, uint32_t seed)
{
    PlaneSet s;
    if (which & P_PIXELS) {
        s.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                gfx_WritePixel(s.pixels, x, y,
                               uint32_t(Noise(x, y, seed)) << 16 | uint32_t(Noise(x, y, seed + 1)) << 8 |
                                   Noise(x, y, seed + 2),
                               0);
    }
    // One hash bit decides per pixel, so visible and invisible pixels lie mixed and a shift by a
    // single pixel shows up.
    if (which & P_MASK) {
        s.mask = gfx_AllocMask(nullptr, w, h, 1, nullptr, 0);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                gfx_WritePixel(s.mask, x, y, Noise(x, y, seed + 3) & 1 ? MASKVISIBLE : MASKINVISIBLE, 1);
    }
    // Fills an 8-bit plane under a write lock. It is a lambda returning void because ASSERT_NE
    // leaves the function with a bare return, which Make, having a result, could not contain.
    auto bytes = [&](EngineBitmap *plane, uint32_t salt, uint8_t modulo) {
        uint8_t *p = nullptr;
        int32_t row = 0;
        const uintptr_t token = gfx_LockBitmap(plane, &p, &row, 1);
        ASSERT_NE(token, 0u);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const uint8_t n = Noise(x, y, seed + salt);
                // Rows are row bytes apart, which need not equal w. With a modulo of 6, n = 14
                // becomes pen 2. With 0, a value whose low two bits are clear becomes 0 and others
                // stay: 12 gives 0, 13 gives 13.
                p[size_t(y) * size_t(row) + size_t(x)] = modulo ? uint8_t(n % modulo) : (n & 3) == 0 ? 0 : n;
            }
        gfx_UnlockBitmap(token);
    };
    if (which & P_ALPHA) {
        s.alpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
        bytes(s.alpha, 4, 0);
    }
    if (which & P_PENS) {
        s.pens = gfx_AllocPenPlane(w, h, 1);
        bytes(s.pens, 5, 6);  // pens 0 .. 5
    }
    return s;
}

void Free(PlaneSet &s)
{
    gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, nullptr);
}

// Packs a plane row by row without padding, so the byte of pixel x, y lies at y * w + x. Kind 0
// gives three bytes per pixel, kinds 1 and 2 one: a 23 x 17 destination is 1173 or 391 bytes long.
std::string Bytes(EngineBitmap *bm, int32_t w, int32_t h, int kind)
{
    std::string out;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            if (kind == 0) {
                const uint32_t c = gfx_ReadPixel(bm, x, y, 0);
                out += char(c >> 16);
                out += char(c >> 8);
                out += char(c);
            } else if (kind == 1) {
                // A mask bit is widened to 0 or 255, so the file reads as an 8-bit grey picture
                // and the string can be compared directly with alpha bytes.
                out += char(gfx_ReadPixel(bm, x, y, 1) ? 255 : 0);
            } else {
                uint8_t *p = nullptr;
                int32_t row = 0;
                const uintptr_t token = gfx_LockBitmap(bm, &p, &row, 0);
                // A failed lock still adds a byte, so the length stays w * h.
                out += char(token ? p[size_t(y) * size_t(row) + size_t(x)] : 0);
                gfx_UnlockBitmap(token);
            }
        }
    return out;
}

// The kind has to suit the file's suffix: 0 for .rgb, 1 or 2 for .l. An absent plane leaves no
// file behind.
void Save(const mvtest::TempDir &dir, const std::string &name, EngineBitmap *bm, int32_t w, int32_t h, int kind)
{
    if (bm)
        mvtest::writeFile(dir / name, Bytes(bm, w, h, kind));
}

// One call of the blit. The table fills the fields by position, so a new field or another order
// means going through all of its rows.
struct Case {
    const char *what;
    uint32_t src, dst;  // Planes
    // The rectangle as asked for, before clipping. It may be negative or too large: 12 columns
    // from dstX 15 leave at most 8 in a destination 23 wide.
    int32_t srcX, srcY, dstX, dstY, width, height;
    uint32_t flags;
    // False passes a null context. The effect planes are still made, saved and compared, which
    // shows whether the blit left them alone.
    bool context;
    // -1 matches no pen, so no pixel of a pen picture counts as transparent.
    int32_t transparentPen;
    bool effectPlanes;
};

// Worked clipping: 10 x 9 placed at -3, -2 leaves 7 x 7 pixels; 15 x 15 read from 12, 8 of the 19
// x 13 source leaves 7 x 5.
const Case kCases[] = {
    // Opaque pictures: the pixels as a block, a destination mask made visible.
    {"plain copy", P_PIXELS, P_PIXELS, 2, 3, 4, 5, 9, 6, 0, false, -1, false},
    {"plain copy into a mask", P_PIXELS, P_PIXELS | P_MASK, 0, 0, 1, 1, 8, 8, 0, true, -1, true},
    {"clipped at the destination's far edges", P_PIXELS, P_PIXELS | P_MASK, 5, 2, 15, 10, 12, 12, 0, false, -1, false},
    {"clipped by a negative destination", P_PIXELS | P_MASK, P_PIXELS | P_MASK, 1, 1, -3, -2, 10, 9, 0, true, -1, true},
    {"clipped at the source's edges", P_PIXELS | P_ALPHA, P_PIXELS | P_ALPHA, 12, 8, 0, 0, 15, 15, 0, true, -1, true},
    {"a negative source x draws nothing", P_PIXELS, P_PIXELS | P_MASK, -2, 0, 3, 3, 10, 10, 0, true, -1, true},
    {"a negative source y draws nothing", P_PIXELS | P_MASK, P_PIXELS | P_MASK, 0, -1, 3, 3, 10, 10, BLITSTEP_ERASE,
     true, -1, true},
    {"wholly outside the destination", P_PIXELS | P_MASK, P_PIXELS | P_MASK, 0, 0, 30, 2, 5, 5, 0, true, -1, true},
    // Transparency from the source.
    {"mask copied", P_PIXELS | P_MASK, P_PIXELS | P_MASK, 3, 2, 2, 4, 11, 8, 0, true, -1, true},
    {"mask added (visible)", P_PIXELS | P_MASK, P_PIXELS | P_MASK, 3, 2, 2, 4, 11, 8, BLITSTEP_ADD, true, -1, true},
    {"alpha copied", P_PIXELS | P_ALPHA, P_PIXELS | P_ALPHA, 1, 2, 3, 4, 12, 9, 0, true, -1, true},
    {"alpha added (non-zero bytes)", P_PIXELS | P_ALPHA, P_PIXELS | P_ALPHA, 1, 2, 3, 4, 12, 9, BLITSTEP_ADD, true,
     -1, true},
    {"mask without a destination mask", P_PIXELS | P_MASK, P_PIXELS | P_ALPHA, 0, 0, 0, 0, 10, 10, 0, true, -1, true},
    // Pen pictures.
    {"pens copied, mask from a transparent pen", P_PENS, P_PENS | P_MASK, 2, 1, 3, 3, 12, 9, 0, true, 2, false},
    {"pens copied, no transparent pen", P_PENS, P_PENS | P_MASK, 2, 1, 3, 3, 12, 9, 0, true, -1, false},
    {"pens through the mask", P_PENS | P_MASK, P_PENS | P_MASK, 1, 1, 2, 2, 10, 10, BLITSTEP_THROUGH, true, -1,
     true},
    // Through the transparency.
    {"pixels through the mask", P_PIXELS | P_MASK, P_PIXELS | P_MASK, 2, 2, 1, 3, 13, 9, BLITSTEP_THROUGH, true, -1,
     true},
    {"pixels through the alpha", P_PIXELS | P_ALPHA, P_PIXELS | P_ALPHA, 2, 2, 1, 3, 13, 9, BLITSTEP_THROUGH, true,
     -1, true},
    {"through without transparency is a copy", P_PIXELS, P_PIXELS | P_MASK, 2, 2, 1, 3, 13, 9, BLITSTEP_THROUGH,
     true, -1, true},
    // Erasing.
    {"erase clears the alpha, not the mask", P_PIXELS, P_PIXELS | P_MASK | P_ALPHA, 0, 0, 4, 2, 9, 7,
     BLITSTEP_ERASE, true, -1, true},
    {"erase clears the mask", P_PIXELS | P_MASK, P_PIXELS | P_MASK, 0, 0, 4, 2, 9, 7, BLITSTEP_ERASE, true, -1, true},
    {"fill sets the alpha", P_PIXELS, P_PIXELS | P_ALPHA, 0, 0, 4, 2, 9, 7, BLITSTEP_ERASE | BLITSTEP_FILL, true, -1,
     true},
    {"fill sets the mask", P_PIXELS, P_PIXELS | P_MASK, 0, 0, 4, 2, 9, 7, BLITSTEP_ERASE | BLITSTEP_FILL, true, -1,
     true},
    {"erase without a context", P_PIXELS, P_PIXELS | P_MASK, 0, 0, 4, 2, 9, 7, BLITSTEP_ERASE, false, -1, true},
    // The effect planes.
    {"no effect planes: mask", P_PIXELS | P_MASK, P_PIXELS | P_MASK, 3, 2, 2, 4, 11, 8, BLITSTEP_NOEFFECTPLANES, true,
     -1, true},
    {"no effect planes: erase", P_PIXELS, P_PIXELS | P_ALPHA, 0, 0, 4, 2, 9, 7,
     BLITSTEP_ERASE | BLITSTEP_NOEFFECTPLANES, true, -1, true},
    {"no context: no effect planes", P_PIXELS | P_ALPHA, P_PIXELS | P_ALPHA, 1, 2, 3, 4, 12, 9, 0, false, -1, true},
};

// Both sides start from the same planes: they are written to files, the engine blits in memory,
// the script computes its result from the files, and the two are compared byte by byte.
TEST(BlitStepRect, PlanesMatchTheModel)
{
    const std::string model = std::string(MV_SOURCE_DIR) + "/tests/fx/data/blitstep_model.py";
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case. Since Save skips absent planes, a shared directory would still
        // offer the model the planes of an earlier case.
        mvtest::TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        // Make uses the seeds from the given one up to five above it. 1, 50 and 90 keep the ranges
        // apart, so source, destination and effect planes do not repeat each other's content.
        PlaneSet src = Make(c.src, SW, SH, 1);
        PlaneSet dst = Make(c.dst, DW, DH, 50);
        PlaneSet eff = Make(c.effectPlanes ? P_MASK | P_ALPHA : 0, DW, DH, 90);
        uint32_t palette[256] = {};
        TransitionContext ctx{};
        ctx.effectMask = eff.mask;
        ctx.effectAlpha = eff.alpha;

        // The flags travel as a plain number, so the script has to use the same bit values as the
        // BLITSTEP_ constants.
        mvtest::writeFile(dir / "params.txt",
                          "srcW=" + std::to_string(SW) + "\nsrcH=" + std::to_string(SH) + "\ndstW=" +
                              std::to_string(DW) + "\ndstH=" + std::to_string(DH) + "\nsrcX=" + std::to_string(c.srcX) +
                              "\nsrcY=" + std::to_string(c.srcY) + "\ndstX=" + std::to_string(c.dstX) +
                              "\ndstY=" + std::to_string(c.dstY) + "\nwidth=" + std::to_string(c.width) +
                              "\nheight=" + std::to_string(c.height) + "\nflags=" + std::to_string(c.flags) +
                              "\nctx=" + std::to_string(c.context ? 1 : 0) +
                              "\ntransparentPen=" + std::to_string(c.transparentPen) + "\n");
        // The planes have to be saved before the blit, which changes the destination and effect
        // planes in place; afterwards the model would start from the engine's result.
        Save(dir, "src_pixels.rgb", src.pixels, SW, SH, 0);
        Save(dir, "src_mask.l", src.mask, SW, SH, 1);
        Save(dir, "src_alpha.l", src.alpha, SW, SH, 2);
        Save(dir, "src_pens.l", src.pens, SW, SH, 2);
        Save(dir, "dst_pixels.rgb", dst.pixels, DW, DH, 0);
        Save(dir, "dst_mask.l", dst.mask, DW, DH, 1);
        Save(dir, "dst_alpha.l", dst.alpha, DW, DH, 2);
        Save(dir, "dst_pens.l", dst.pens, DW, DH, 2);
        Save(dir, "eff_mask.l", eff.mask, DW, DH, 1);
        Save(dir, "eff_alpha.l", eff.alpha, DW, DH, 2);

        fx_BlitStepRect(src.pixels, c.srcX, c.srcY, dst.pixels, dst.mask, dst.alpha, dst.pens, c.dstX, c.dstY, c.width,
                        c.height, SW, SH, DW, DH, src.mask, src.alpha, src.pens, src.pens ? palette : nullptr,
                        c.transparentPen, c.context ? &ctx : nullptr, c.flags);

        // Starts at a failing value, so a run that reports no status does not pass. The script's
        // error output is joined to out and appears in the message.
        int status = -1;
        const std::string out = mvtest::run("/usr/bin/python3 " + model + " " + dir.path + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        struct Plane {
            const char *file;
            EngineBitmap *bm;
            int kind;
        } planes[] = {
            {"dst_pixels.rgb", dst.pixels, 0}, {"dst_mask.l", dst.mask, 1}, {"dst_alpha.l", dst.alpha, 2},
            {"dst_pens.l", dst.pens, 2},       {"eff_mask.l", eff.mask, 1}, {"eff_alpha.l", eff.alpha, 2},
        };
        // Pixels mixed by alpha bytes involve rounding. With a mask the choice per pixel is yes or
        // no, so those cases stay exact. The tolerance applies to all planes of a blended case.
        const bool blended = (c.flags & BLITSTEP_THROUGH) && (c.src & P_ALPHA) && !(c.src & P_MASK);
        for (const Plane &p : planes) {
            if (!p.bm)
                continue;
            SCOPED_TRACE(p.file);
            const std::string expected = mvtest::readFile(dir / (std::string("out_") + p.file));
            const std::string got = Bytes(p.bm, DW, DH, p.kind);
            // Has to hold before the loop, which uses got's length to index expected.
            ASSERT_EQ(got.size(), expected.size());
            // Counting gives one failure with a total per plane instead of one for each wrong
            // byte.
            int32_t differing = 0;
            for (size_t i = 0; i < got.size(); i++) {
                // The step through uint8_t matters where char is signed: there a byte of 200 would
                // count as -56.
                const int d = int(uint8_t(got[i])) - int(uint8_t(expected[i]));
                // A blend may round the other way than PIL does; everything else is exact.
                if (blended ? (d > 1 || d < -1) : d != 0)
                    differing++;
            }
            EXPECT_EQ(differing, 0);
        }
        Free(src);
        Free(dst);
        Free(eff);
    }
}

// The model and the engine could agree by both doing nothing: the cases that should change planes do.
TEST(BlitStepRect, TheCasesChangeWhatTheySay)
{
    PlaneSet src = Make(P_PENS, SW, SH, 1);
    PlaneSet dst = Make(P_PENS | P_MASK, DW, DH, 50);
    // Replaces the noise in the mask, so a visible bit found later must come from the blit.
    gfx_FillMaskRect(dst.mask, 0, 0, DW, DH, MASKINVISIBLE);
    TransitionContext ctx{};
    fx_BlitStepRect(nullptr, 0, 0, nullptr, dst.mask, nullptr, dst.pens, 0, 0, SW, SH, SW, SH, DW, DH, nullptr, nullptr,
                    src.pens, nullptr, 2, &ctx, 0);
    int32_t shown = 0, pensTwo = 0;
    for (int32_t y = 0; y < SH; y++)
        for (int32_t x = 0; x < SW; x++) {
            const uint32_t bit = gfx_ReadPixel(dst.mask, x, y, 1);
            // The string has no row padding, so SW is the row length here whatever the bitmap's
            // own is.
            const bool two = Bytes(src.pens, SW, SH, 2)[size_t(y * SW + x)] == 2;
            EXPECT_EQ(bit, two ? 0u : 1u) << x << "," << y;
            shown += int32_t(bit);
            pensTwo += two;
        }
    // If either count were zero, the loop would have tested just one of its two outcomes.
    EXPECT_GT(shown, 0);
    EXPECT_GT(pensTwo, 0) << "the picture has pixels of the transparent pen";
    // Compares the first row over the source's 19 columns; the destination's remaining 4 columns
    // lie outside the blit.
    EXPECT_EQ(Bytes(dst.pens, DW, DH, 2).substr(0, SW), Bytes(src.pens, SW, SH, 2).substr(0, SW));
    Free(src);
    Free(dst);
}

// The order of preference is mask, then alpha, then opaque. The first case passes both planes, so
// it also shows that the mask wins.
TEST(AlphaFromTransparency, MaskAlphaOrOpaque)
{
    constexpr int32_t W = 21, H = 9;
    PlaneSet in = Make(P_MASK | P_ALPHA, W, H, 7);
    struct Case {
        const char *what;
        EngineBitmap *mask, *alpha;
    } cases[] = {{"mask", in.mask, in.alpha}, {"alpha", nullptr, in.alpha}, {"neither", nullptr, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EngineBitmap *out = gfx_AllocAlpha(W, H, 0, nullptr, 0);
        // The plane starts at 77, a value that neither the mask case (0 or 255) nor the opaque
        // case (255) expects, so a byte left unwritten is noticed there.
        gfx_FillPlaneRect(out, 0, 0, W, H, 77);
        fx_AlphaFromTransparency(out, c.mask, c.alpha, W, H);
        const std::string got = Bytes(out, W, H, 2);
        const std::string mask = Bytes(in.mask, W, H, 1), alpha = Bytes(in.alpha, W, H, 2);
        for (size_t i = 0; i < got.size(); i++) {
            const uint8_t expected = c.mask ? uint8_t(mask[i]) : c.alpha ? uint8_t(alpha[i]) : 255;
            ASSERT_EQ(uint8_t(got[i]), expected) << i;
        }
        gfx_FreeBitmapSet(nullptr, nullptr, &out, nullptr, nullptr);
    }
    Free(in);
}

}  // namespace
