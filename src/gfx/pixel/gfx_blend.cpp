// The combine loops. Each mode has a row loop of its own, chosen once per call; the per-pixel
// choices of the plain loops are written as selects so that the compiler can vectorise them.
#include "gfx/pixel/gfx_blend.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "gfx/pixel/gfx_composite_simd.h"
#include "gfx/pixel/gfx_mix.h"
#include "gfx/pixel/gfx_mix_format.h"
#include "gfx/pixel/gfx_mix_simd.h"

using namespace gfx_fmt;

namespace {

// Combines 8-bit planes, 1-bit masks and 32-bit pixels over a rectangle: plane into plane, pixels
// or a colour through a plane, coverage onto pixels, pens into pixels, and region bits into a clip
// mask. The entry points check their arguments, settle the mode and pixel format, and then run row
// loops. Where a vector routine is available it does the left part of a row and returns the column
// it reached; the scalar loop goes on from there, so both must compute the same result. Rectangles
// are not clipped here and have to lie inside their planes. Strides are bytes for planes and
// masks, words for pixels.
template <typename Op>
void combineRows(const uint8_t *source, int32_t sx, int32_t sy, int32_t sbpr, uint8_t *target, int32_t dx,
                 int32_t dy, int32_t dbpr, int32_t width, int32_t height, Op op)
{
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *s = source + intptr_t(sy + y) * sbpr + sx;
        uint8_t *d = target + intptr_t(dy + y) * dbpr + dx;
        // The operations take uint32_t, so both bytes are widened before any arithmetic and the
        // result is cut back to a byte by the operation itself.
        for (int32_t x = 0; x < width; x++)
            d[x] = op(s[x], d[x]);
    }
}

inline void putBit(uint8_t *row, int32_t x, bool on)
{
    // Column 0 is the top bit of its byte: column 10 gives byte 1 and the bit 0x20. The other
    // seven bits are kept, so neighbouring pixels outside a rectangle survive.
    uint8_t bit = uint8_t(0x80 >> (x & 7));
    if (on)
        row[x >> 3] |= bit;
    else
        row[x >> 3] &= uint8_t(~bit);
}

#if GFX_MIX_SIMD
// The SSE2 vector type of the composite kernel (gfx_composite_simd.h).
struct Sse2 {
    using I = __m128i;
    using F = __m128;
    // The number of 32-bit pixels in one vector.
    static constexpr int32_t N = 4;
    static I load(const uint32_t *p) { return gfx_simd::load4(p); }
    static void store(uint32_t *p, I v) { gfx_simd::store4(p, v); }
    // 8 bytes as 16-bit lanes, and back.
    static I loadBytes16(const uint8_t *p)
    {
        // Reads exactly eight bytes, so it does not run past the last group of eight in a row.
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
    }
    // Packing saturates and takes the lanes as signed: 256 to 32767 become 255, and lanes with the
    // top bit set become 0.
    static void storeBytes16(uint8_t *p, I v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v)); }
    // g picks the lower (0) or upper four 16-bit lanes, which are extended with zeros to 32 bits.
    static I widen16(I v, int32_t g) { return g ? _mm_unpackhi_epi16(v, _mm_setzero_si128()) : _mm_unpacklo_epi16(v, _mm_setzero_si128()); }
    // Doubles the lane instead of adding zeros, so that a mask of 0xFFFF becomes 0xFFFFFFFF; zero
    // extension would leave half a mask for select.
    static I widenMask16(I v, int32_t g) { return g ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v); }
    static I zero() { return _mm_setzero_si128(); }
    static I set1(int32_t v) { return _mm_set1_epi32(v); }
    static I set1x16(int16_t v) { return _mm_set1_epi16(v); }
    static F fset1(float v) { return _mm_set1_ps(v); }
    static I andv(I a, I b) { return _mm_and_si128(a, b); }
    static I orv(I a, I b) { return _mm_or_si128(a, b); }
    static I select(I mask, I a, I b) { return gfx_simd::select(mask, a, b); }
    static I add32(I a, I b) { return _mm_add_epi32(a, b); }
    static I sub32(I a, I b) { return _mm_sub_epi32(a, b); }
    static I add16(I a, I b) { return _mm_add_epi16(a, b); }
    static I sub16(I a, I b) { return _mm_sub_epi16(a, b); }
    // Keeps the low 16 bits of the product, so operands have to be small enough for it, as two
    // bytes are: 255 * 255 is 65025.
    static I mul16(I a, I b) { return _mm_mullo_epi16(a, b); }
    // The upper half of the unsigned product, in effect a * b >> 16: 0x8000 times 4 gives 2.
    static I mulhiu16(I a, I b) { return _mm_mulhi_epu16(a, b); }
    static I eq16(I a, I b) { return _mm_cmpeq_epi16(a, b); }
    // The shift counts are template arguments so that the intrinsics get compile-time constants.
    template <int S>
    static I srl16(I a) { return _mm_srli_epi16(a, S); }
    template <int S>
    static I sll16(I a) { return _mm_slli_epi16(a, S); }
    template <int S>
    static I srl32(I a) { return _mm_srli_epi32(a, S); }
    template <int S>
    static I sll32(I a) { return _mm_slli_epi32(a, S); }
    static I srl16x8(I a) { return _mm_srli_epi16(a, 8); }
    static I eq32(I a, I b) { return _mm_cmpeq_epi32(a, b); }
    // Gathers the top bit of each of the 16 bytes, which suits masks made by comparisons, where a
    // lane is all ones or all zeros.
    static bool allSet(I mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
    // Signed saturation: 40000 would come out as 32767. The lanes of a go into the lower half,
    // those of b into the upper.
    static I packs32(I a, I b) { return _mm_packs_epi32(a, b); }
    static I packus16(I a, I b) { return _mm_packus_epi16(a, b); }
    static I unpackLo8(I a, I b) { return _mm_unpacklo_epi8(a, b); }
    static I unpackHi8(I a, I b) { return _mm_unpackhi_epi8(a, b); }
    static I unpackLo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
    static I unpackLo32(I a, I b) { return _mm_unpacklo_epi32(a, b); }
    static I unpackHi32(I a, I b) { return _mm_unpackhi_epi32(a, b); }
    static F toFloat(I a) { return _mm_cvtepi32_ps(a); }
    // Drops the fraction whatever rounding mode is set, as an integer division does.
    static I truncate(F a) { return _mm_cvttps_epi32(a); }
    static F fadd(F a, F b) { return _mm_add_ps(a, b); }
    static F fsub(F a, F b) { return _mm_sub_ps(a, b); }
    static F fmul(F a, F b) { return _mm_mul_ps(a, b); }
    static F fdiv(F a, F b) { return _mm_div_ps(a, b); }
    static F fmax(F a, F b) { return _mm_max_ps(a, b); }
    // Unfused: the kernel's products and sums are exact integers, so fusing changes nothing.
    static F fmadd(F a, F b, F c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    // Computes c - a * b, not a * b - c.
    static F fnmadd(F a, F b, F c) { return _mm_sub_ps(c, _mm_mul_ps(a, b)); }
    static F fcmpge(F a, F b) { return _mm_cmpge_ps(a, b); }
    // Reinterprets the bits without converting them, so a comparison's all-ones lanes stay all
    // ones.
    static I fmaskToInt(F m) { return _mm_castps_si128(m); }
    template <int S>
    static I byteAt(I a)
    {
        // A logical shift by 24 already leaves nothing but the top byte, so the mask is saved.
        if constexpr (S == 24)
            return _mm_srli_epi32(a, 24);
        else
            return _mm_and_si128(_mm_srli_epi32(a, S), _mm_set1_epi32(0xFF));
    }
};
#endif

// The vector part of a composite row: AVX2 where the processor has it, else SSE2; none without.
template <int AlphaShift>
int32_t compositeRowVector(const uint32_t *s, uint32_t colour, const uint8_t *p, uint32_t *d, uint8_t *ta, int32_t n,
                           int32_t strength, uint32_t colourMask)
{
#if GFX_MIX_SIMD
    // Both kernels return how many pixels they did from the left. AlphaShift is an ordinary
    // argument for the AVX2 routine and a template argument for the SSE2 one.
    if (gfx_simd::compositeHasAvx2())
        return gfx_simd::compositeRowAvx2(AlphaShift, s, colour, p, d, ta, n, strength, colourMask);
    return gfx_simd::compositeRowWith<Sse2, AlphaShift>(s, colour, p, d, ta, n, strength, colourMask);
#else
    (void)s, (void)colour, (void)p, (void)d, (void)ta, (void)n, (void)strength, (void)colourMask;
    // No pixels done: the scalar loop of gfx_CompositeOver then starts at column 0 and does the
    // whole row.
    return 0;
#endif
}

}  // namespace

void gfx_CombinePlanes(const uint8_t *source, int32_t sx, int32_t sy, int32_t sourceBytesPerRow, uint8_t *target,
                       int32_t dx, int32_t dy, int32_t targetBytesPerRow, int32_t width, int32_t height,
                       int32_t mode, int32_t param, const uint8_t *pattern, int32_t patternBytesPerRow)
{
    if (width < 1 || height < 1)
        return;
    // One parameter carries two bytes: 0x1234 gives the key 0x34 and the value 0x12. The value is
    // used by PLANECOMBINE_NOTKEYVALUE alone.
    const uint32_t key = uint32_t(param) & 0xFF;
    const uint8_t value = uint8_t(uint32_t(param) >> 8);
    // Binds the rectangle once, so that a mode below is just its byte operation.
    auto rows = [&](auto op) {
        combineRows(source, sx, sy, sourceBytesPerRow, target, dx, dy, targetBytesPerRow, width, height, op);
    };
    switch (mode) {
    case PLANECOMBINE_NONZERO:
        rows([](uint32_t s, uint32_t d) { return uint8_t(s ? s : d); });
        break;
    case PLANECOMBINE_INVERT:
        // A source of 100 writes 155. A source of 255 writes 0, which clears the target rather
        // than leaving it.
        rows([](uint32_t s, uint32_t d) { return uint8_t(s ? 255 - s : d); });
        break;
    case PLANECOMBINE_FULL:
        rows([](uint32_t s, uint32_t d) { return uint8_t(s ? 255 : d); });
        break;
    case PLANECOMBINE_SCALE:
        // The product of two bytes fits easily, and the division rounds down: 200 at 128 gives
        // 100. A source of 1 at 128 gives 0 and still replaces the target.
        if (param >= 0 && param <= 255) {
            const uint32_t f = uint32_t(param);
            rows([f](uint32_t s, uint32_t d) { return uint8_t(s ? s * f / 255u : d); });
        } else {
            // A parameter beyond a byte keeps the signed formula, cut to the byte.
            rows([param](uint32_t s, uint32_t d) { return uint8_t(s ? int64_t(s) * param / 255 : d); });
        }
        break;
    case PLANECOMBINE_INVERTBOTH:
        // Where the target is 0 it stays 0, so the shape already in the target is not extended.
        rows([](uint32_t s, uint32_t d) { return uint8_t(s && d ? 255 - s : d); });
        break;
    case PLANECOMBINE_KEY:
        rows([key](uint32_t s, uint32_t d) { return uint8_t(s ? key : d); });
        break;
    case PLANECOMBINE_INTERSECT:
        // The one mode here that clears the target where the source is 0.
        rows([](uint32_t s, uint32_t d) { return uint8_t(s && d ? s : 0); });
        break;
    case PLANECOMBINE_MATCHKEY:
        rows([key](uint32_t s, uint32_t d) { return uint8_t(s == key ? key : d); });
        break;
    case PLANECOMBINE_COVER:
        rows([](uint32_t s, uint32_t d) {
            // Lays the source over the target as s + (255 - s) * d / 255, with 127 added for
            // rounding. For 128 over 128 that is (32640 + 127 + 16256) / 255, which gives 192.
            uint32_t c = (s * 255 + 127 + (255 - s) * d) / 255;
            return uint8_t(s == 0 ? d : s == 255 || c > 255 ? 255 : c);
        });
        break;
    case PLANECOMBINE_NOTKEY:
        rows([key](uint32_t s, uint32_t d) { return uint8_t(s != key ? s : d); });
        break;
    case PLANECOMBINE_NOTKEYVALUE:
        // The source serves as a test only: wherever it differs from the key, the second parameter
        // byte is written.
        rows([key, value](uint32_t s, uint32_t d) { return uint8_t(s != key ? value : d); });
        break;
    case PLANECOMBINE_PATTERN:
        if (!pattern)
            return;  // nothing to draw the shape with
        // The pattern is read from its own first row and column; neither the source nor the target
        // offset shifts it.
        for (int32_t y = 0; y < height; y++) {
            const uint8_t *s = source + intptr_t(sy + y) * sourceBytesPerRow + sx;
            const uint8_t *p = pattern + intptr_t(y) * patternBytesPerRow;
            uint8_t *d = target + intptr_t(dy + y) * targetBytesPerRow + dx;
            for (int32_t x = 0; x < width; x++)
                d[x] = s[x] ? p[x] : d[x];
        }
        break;
    default:
        // An unlisted mode copies the rectangle. memmove allows the source and target bytes of one
        // row to overlap.
        for (int32_t y = 0; y < height; y++)
            std::memmove(target + intptr_t(dy + y) * targetBytesPerRow + dx,
                         source + intptr_t(sy + y) * sourceBytesPerRow + sx, size_t(width));
        break;
    }
}

void gfx_PlaneToMaskBits(const uint8_t *source, int32_t sourceBytesPerRow, uint8_t *mask, int32_t maskBytesPerRow,
                         int32_t mode, const PlaneMaskRect *rect)
{
    // The range test counts on the mask modes being numbered in one run from MASKVISIBLE to
    // MASKOR.
    if (!rect || rect->width < 1 || rect->height < 1 || mode < MASKVISIBLE || mode > MASKOR)
        return;
    const int32_t key = rect->key;
    const bool equal = rect->equal != 0;
    for (int32_t y = 0; y < rect->height; y++) {
        const uint8_t *s = source + intptr_t(rect->sy + y) * sourceBytesPerRow + rect->sx;
        uint8_t *m = mask + intptr_t(rect->maskY + y) * maskBytesPerRow;
        for (int32_t x = 0; x < rect->width; x++) {
            // With equal set, a byte matching the key counts as set; without it, a byte that
            // differs does. For key 5 and equal 0, byte 5 is clear and byte 7 is set. The
            // comparison is made on integers, so a key outside 0 to 255 matches no byte.
            bool set = (int32_t(s[x]) == key) == equal;
            int32_t bx = rect->maskX + x;
            switch (mode) {
            case MASKVISIBLE:
            // These and the inverted mode write both ones and zeros, replacing the mask bits under
            // the rectangle. The modes after them change a bit only for one of the two outcomes
            // and build on what the mask already holds.
            case MASKVANILLACOPY: putBit(m, bx, set); break;
            case MASKINVISIBLE: putBit(m, bx, !set); break;
            case MASKXOR:
                if (set)
                    m[bx >> 3] ^= uint8_t(0x80 >> (bx & 7));
                break;
            case MASKAND:
                // As for every other source: the bits stay where the source is set.
                if (!set)
                    putBit(m, bx, false);
                break;
            default:  // MASKOR
                if (set)
                    putBit(m, bx, true);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Pixels through a plane

void gfx_BlendThroughPlane(const uint32_t *source, int32_t sx, int32_t sy, int32_t sourcePerRow,
                           const uint8_t *plane, int32_t planeBytesPerRow, uint32_t *target, int32_t dx, int32_t dy,
                           int32_t targetPerRow, uint8_t *, int32_t, int32_t width, int32_t height, int32_t format,
                           uint32_t, int32_t)
{
    // The unnamed parameters are accepted so that the call looks like that of the other plane
    // functions. No target alpha is updated here, and strength has no effect.
    if (width < 1 || height < 1 || !source || !plane)
        return;
    // dispatch hands over the format as a type, so F is a compile-time constant and the
    // conversions in the loop carry no format test.
    dispatch(format, [&](auto f) {
        constexpr int32_t F = decltype(f)::value;
        for (int32_t y = 0; y < height; y++) {
            const uint32_t *__restrict s = source + intptr_t(sy + y) * sourcePerRow + sx;
            // The plane lies over the source and shares its offset, not the target's. __restrict
            // promises that the three rows do not overlap; a call that blends a bitmap onto itself
            // would break that.
            const uint8_t *__restrict p = plane + intptr_t(sy + y) * planeBytesPerRow + sx;
            uint32_t *__restrict d = target + intptr_t(dy + y) * targetPerRow + dx;
            // The loop starts where the vector routine stopped, so a change to the blend has to be
            // made in both.
            for (int32_t x = gfx_simd::planeRow(s, p, d, width, colourMask<F>()); x < width; x++) {
                int32_t a = p[x];
                uint32_t sw = s[x], dw = d[x];
                uint32_t b = fromArgb<F>(gfx_BlendArgb(toArgb<F>(sw), toArgb<F>(dw), a));
                // The ends take a whole word as it stands. This keeps 0 and 255 exact and carries
                // over the bits of the word beside the colours unblended.
                d[x] = a == 0 ? dw : a == 255 ? sw : b;
            }
        }
    });
}

void gfx_DrawThroughPlane(const uint32_t *source, int32_t sx, int32_t sy, int32_t sourcePerRow,
                          const uint8_t *plane, int32_t planeBytesPerRow, uint32_t *target, int32_t dx, int32_t dy,
                          int32_t targetPerRow, uint8_t *, int32_t, int32_t width, int32_t height, int32_t,
                          uint32_t color, int32_t)
{
    // Nonzero plane bytes count as fully set, so no colour is mixed and the format need not be
    // known. A null source is allowed and selects the plain colour.
    if (width < 1 || height < 1 || !plane)
        return;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *p = plane + intptr_t(sy + y) * planeBytesPerRow + sx;
        uint32_t *d = target + intptr_t(dy + y) * targetPerRow + dx;
        if (source) {
            const uint32_t *s = source + intptr_t(sy + y) * sourcePerRow + sx;
            for (int32_t x = 0; x < width; x++)
                d[x] = p[x] ? s[x] : d[x];
        } else {
            for (int32_t x = 0; x < width; x++)
                d[x] = p[x] ? color : d[x];
        }
    }
}

void gfx_CompositeOver(const uint32_t *source, int32_t sx, int32_t sy, int32_t sourcePerRow, const uint8_t *plane,
                       int32_t planeBytesPerRow, uint32_t *target, int32_t dx, int32_t dy, int32_t targetPerRow,
                       uint8_t *targetAlpha, int32_t targetAlphaBytesPerRow, int32_t width, int32_t height,
                       int32_t format, uint32_t color, int32_t strength)
{
    if (width < 1 || height < 1)
        return;
    // The table replaces a division per pixel. It is indexed by the source alpha in the upper byte
    // and the target alpha in the lower.
    const uint32_t *recips = gfx_mixdetail::compositeReciprocals();
    dispatch(format, [&](auto f) {
        constexpr int32_t F = decltype(f)::value;
        for (int32_t y = 0; y < height; y++) {
            // Three inputs may be null: without a source the colour is drawn, without a plane the
            // coverage is 255, and without a target alpha the target counts as opaque. The null
            // pointers are passed on to the row kernel and tested again per pixel below.
            const uint32_t *s = source ? source + intptr_t(sy + y) * sourcePerRow + sx : nullptr;
            const uint8_t *p = plane ? plane + intptr_t(sy + y) * planeBytesPerRow + sx : nullptr;
            uint32_t *d = target + intptr_t(dy + y) * targetPerRow + dx;
            uint8_t *ta = targetAlpha ? targetAlpha + intptr_t(dy + y) * targetAlphaBytesPerRow + dx : nullptr;
            int32_t x = 0;
            // The vector kernel is given rows with a plane and a strength within a byte. In the
            // other cases x stays 0 and the scalar loop does the whole row.
            if (p && strength >= 0 && strength <= 255)
                x = compositeRowVector<alphaShift<F>()>(s, color, p, d, ta, width, strength, colourMask<F>());
            for (; x < width; x++) {
                int32_t a = p ? p[x] : 255;
                if (strength != 255)
                    a = int32_t(uint32_t(int64_t(a) * strength / 255) & 0xFF);
                // Neither the pixel nor its alpha changes where nothing is drawn.
                if (a == 0)
                    continue;
                uint32_t sw = s ? s[x] : color;
                // Full coverage hides the target entirely, so the word is copied and the alpha
                // becomes 255 without a lookup.
                if (a == 255) {
                    d[x] = sw;
                    if (ta)
                        ta[x] = 255;
                    continue;
                }
                // A target without an alpha plane counts as opaque.
                uint8_t opaque = 255;
                uint8_t *alpha = ta ? &ta[x] : &opaque;
                // The alpha goes in by value for the table index and by pointer for the mix. For a
                // source alpha of 128 over 64 the index is 32768 + 64 = 32832. Without an alpha
                // plane the pointer leads to the local byte, which is then dropped.
                d[x] = fromArgb<F>(gfx_mixdetail::compositeWith(toArgb<F>(sw), toArgb<F>(d[x]), a, alpha,
                                                                recips[(uint32_t(a) << 8) | *alpha]));
            }
        }
    });
}

void gfx_PlaneBlit(int32_t mode, int32_t bytesPerPixel, const uint32_t *source, int32_t sx, int32_t sy,
                   int32_t sourcePerRow, const uint8_t *plane, int32_t planeBytesPerRow, uint32_t *target, int32_t dx,
                   int32_t dy, int32_t targetPerRow, uint8_t *targetAlpha, int32_t targetAlphaBytesPerRow,
                   int32_t width, int32_t height, int32_t format, uint32_t color, int32_t strength)
{
    // The pixel loops work on 32-bit words, so bitmaps of another depth are left untouched.
    if (bytesPerPixel != 4 || !target)
        return;
    switch (mode) {
    case PLANEBLIT_BLEND:
        gfx_BlendThroughPlane(source, sx, sy, sourcePerRow, plane, planeBytesPerRow, target, dx, dy, targetPerRow,
                              targetAlpha, targetAlphaBytesPerRow, width, height, format, color, strength);
        break;
    case PLANEBLIT_DRAW:
        gfx_DrawThroughPlane(source, sx, sy, sourcePerRow, plane, planeBytesPerRow, target, dx, dy, targetPerRow,
                             targetAlpha, targetAlphaBytesPerRow, width, height, format, color, strength);
        break;
    case PLANEBLIT_COMPOSITE:
        // Stricter than gfx_CompositeOver itself, which also takes a target without alpha: through
        // this entry nothing is drawn then.
        if (targetAlpha)
            gfx_CompositeOver(source, sx, sy, sourcePerRow, plane, planeBytesPerRow, target, dx, dy, targetPerRow,
                              targetAlpha, targetAlphaBytesPerRow, width, height, format, color, strength);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Coverage

namespace {

// Carries the arguments of gfx_DrawCoverage to the templated loops. cx and cy address the
// coverage, the wide coverage and the texture alike, while dx and dy address the target and its
// alpha plane.
struct CoverageJob {
    const uint8_t *coverage;
    int32_t cx, cy, coverageBytesPerRow;
    uint32_t *target;
    int32_t dx, dy, targetPerRow;
    uint32_t color;
    const uint32_t *texture;
    int32_t texturePerRow;
    uint8_t *targetAlpha;
    int32_t targetAlphaBytesPerRow;
    int32_t strength;
    // One 32-bit entry per pixel, whatever the mode's name says, and its stride counts entries.
    const uint32_t *coverage16;
    int32_t coverage16PerRow;
    int32_t width, height;
};

// Modes 0, 1 and 4, which touch only the pixels.
template <int32_t F, int32_t Mode, bool Texture>
void coverageColor(const CoverageJob &j)
{
    // A plain colour is converted once per call; with a texture each word is converted in the loop
    // instead.
    const uint32_t colorArgb = toArgb<F>(j.color);
    for (int32_t y = 0; y < j.height; y++) {
        const uint8_t *__restrict c = j.coverage + intptr_t(j.cy + y) * j.coverageBytesPerRow + j.cx;
        uint32_t *__restrict d = j.target + intptr_t(j.dy + y) * j.targetPerRow + j.dx;
        // The texture has no offset of its own. It has to be laid out in the coverage plane's
        // coordinates.
        const uint32_t *__restrict t = Texture ? j.texture + intptr_t(j.cy + y) * j.texturePerRow + j.cx : nullptr;
        int32_t x = 0;
        // The vector routine covers plain blending of a single colour. The other combinations
        // start at column 0.
        if constexpr (Mode == COVERAGE_BLEND && !Texture)
            x = gfx_simd::coverageRow(c, d, j.width, j.color, colourMask<F>());
        for (; x < j.width; x++) {
            int32_t k = c[x];
            uint32_t word = Texture ? t[x] : j.color;
            uint32_t dw = d[x];
            if constexpr (Mode == COVERAGE_SOLID) {
                // Solid drawing ignores how large the coverage is; a value of 1 counts as much as
                // 255.
                d[x] = k ? word : dw;
            } else {
                bool full = k == 255;
                // Levels run from 0 to 64 and are stretched by 4: 32 becomes 128 and 63 becomes
                // 252. The full level has to be noted before that, because 64 * 4 & 252 is 0.
                if constexpr (Mode == COVERAGE_64) {
                    full = k == 64;
                    k = (k * 4) & 252;
                }
                uint32_t src = Texture ? toArgb<F>(word) : colorArgb;
                uint32_t b = fromArgb<F>(gfx_BlendArgb(src, toArgb<F>(dw), k));
                // full is tested ahead of k == 0, since a level of 64 arrives here with k already
                // 0 and would otherwise leave the pixel undrawn.
                d[x] = full ? word : k == 0 ? dw : b;
            }
        }
    }
}

// Modes 2 and 3, which also update the target alpha plane.
template <int32_t F, int32_t Mode, bool Texture>
void coverageAlpha(const CoverageJob &j)
{
    const uint32_t colorArgb = toArgb<F>(j.color);
    const int32_t strength = j.strength;
    for (int32_t y = 0; y < j.height; y++) {
        // Just the plane that the mode reads gets a row pointer. gfx_DrawCoverage has checked that
        // one, and the other may be null.
        const uint8_t *c8 = Mode == COVERAGE_ALPHA ? j.coverage + intptr_t(j.cy + y) * j.coverageBytesPerRow + j.cx
                                                   : nullptr;
        const uint32_t *c16 =
            Mode == COVERAGE_16BIT ? j.coverage16 + intptr_t(j.cy + y) * j.coverage16PerRow + j.cx : nullptr;
        uint32_t *d = j.target + intptr_t(j.dy + y) * j.targetPerRow + j.dx;
        const uint32_t *t = Texture ? j.texture + intptr_t(j.cy + y) * j.texturePerRow + j.cx : nullptr;
        uint8_t *ta = j.targetAlpha + intptr_t(j.dy + y) * j.targetAlphaBytesPerRow + j.dx;
        for (int32_t x = 0; x < j.width; x++) {
            // A wide entry is a sum of up to (2 x 64 + 1)^2 coverages; 64 bits hold it times the strength.
            using Wide = std::conditional_t<Mode == COVERAGE_16BIT, int64_t, int32_t>;
            const Wide v = Mode == COVERAGE_ALPHA ? Wide(c8[x]) : Wide(c16[x]);
            // Leaves both the pixel and its alpha as they were, so areas without coverage are not
            // scaled by the strength.
            if (v == 0)
                continue;
            int32_t c = int32_t(v & 0xFF);
            uint32_t word = Texture ? t[x] : j.color;
            int32_t a = ta[x];
            Wide na;
            // Over a pixel that already shows, the colour is blended and the alpha moves towards
            // the coverage. From 100 with a coverage of 200 it goes up by 100 * 200 >> 8 = 78 to
            // 178, before the strength is applied.
            if (a != 0) {
                uint32_t src = Texture ? toArgb<F>(word) : colorArgb;
                d[x] = fromArgb<F>(gfx_BlendArgb(src, toArgb<F>(d[x]), c));
                na = (a + (((c - a) * c) >> 8)) * strength / 255;
            } else {
                // A pixel with alpha 0 has no visible colour to mix with, so it takes the word as
                // it is and the coverage becomes its alpha: 200 at strength 128 gives 100.
                d[x] = word;
                na = v * strength / 255;
            }
            // A wide coverage can reach past what an alpha byte holds.
            ta[x] = uint8_t(na > 255 ? 255 : na < 0 ? 0 : na);
        }
    }
}

template <int32_t F, bool Texture>
void coverageMode(const CoverageJob &j, int32_t mode)
{
    switch (mode) {
    case COVERAGE_BLEND: coverageColor<F, COVERAGE_BLEND, Texture>(j); break;
    case COVERAGE_64: coverageColor<F, COVERAGE_64, Texture>(j); break;
    case COVERAGE_ALPHA: coverageAlpha<F, COVERAGE_ALPHA, Texture>(j); break;
    // The wide mode is built without a texture, so it draws the plain colour even when one was
    // passed.
    case COVERAGE_16BIT: coverageAlpha<F, COVERAGE_16BIT, false>(j); break;
    // Mode numbers not listed above draw solid as well.
    default: coverageColor<F, COVERAGE_SOLID, Texture>(j); break;
    }
}

}  // namespace

void gfx_DrawCoverage(const uint8_t *coverage, int32_t cx, int32_t cy, int32_t coverageBytesPerRow, uint32_t *target,
                      int32_t dx, int32_t dy, int32_t targetPerRow, int32_t width, int32_t height, int32_t format,
                      uint32_t color, const uint32_t *texture, int32_t texturePerRow, uint8_t *targetAlpha,
                      int32_t targetAlphaBytesPerRow, int32_t strength, int32_t mode, const uint32_t *coverage16,
                      int32_t coverage16PerRow)
{
    if (width < 1 || height < 1 || !target)
        return;
    // Without the plane a mode reads (or the alpha plane it updates) the drawing falls back to the
    // nearest mode that can run: a missing alpha plane makes mode 2 a plain coverage blend.
    if (mode == COVERAGE_16BIT && (!coverage16 || !targetAlpha))
        return;
    if (mode == COVERAGE_ALPHA && !targetAlpha)
        mode = COVERAGE_BLEND;
    if (mode != COVERAGE_16BIT && !coverage)
        return;
    CoverageJob j{coverage, cx, cy, coverageBytesPerRow, target, dx, dy, targetPerRow, color, texture,
                  texturePerRow, targetAlpha, targetAlphaBytesPerRow, clampLevel(strength), coverage16,
                  coverage16PerRow, width, height};
    dispatch(format, [&](auto f) {
        constexpr int32_t F = decltype(f)::value;
        // The choice is made once, so the loops without a texture contain no access through the
        // null pointer.
        if (texture)
            coverageMode<F, true>(j, mode);
        else
            coverageMode<F, false>(j, mode);
    });
}

// ---------------------------------------------------------------------------------------------
// Pens and clip masks

void gfx_ExpandPensToPixels(const uint8_t *pens, int32_t pensBytesPerRow, uint32_t *target, int32_t targetPerRow,
                            int32_t width, int32_t height, int32_t transparentPen, int32_t format,
                            const uint32_t *palette, const uint8_t *sourceMask, int32_t sourceMaskX,
                            uint8_t *targetMask, int32_t targetMaskX, uint8_t *targetAlpha, int32_t maskBytesPerRow,
                            int32_t alphaBytesPerRow, uint32_t opaque, int32_t alphaValue)
{
    if (width < 1 || height < 1 || !pens || !target || !palette)
        return;
    uint32_t converted[256];
    const uint32_t *table = palette;
    // Palette words go out unchanged for the native format. For the others the 256 entries are
    // converted up front, which spares a conversion per pixel.
    if (format != PIXFMT_NATIVE) {
        for (int32_t i = 0; i < 256; i++)
            converted[i] = gfx_ArgbToPixel32(format, palette[i]);
        table = converted;
    }
    // A pen that can never be the transparent one leaves no test in the loops below.
    const int32_t tp = transparentPen;
    // Pens are bytes, so -1 or a value above 255 matches none of them.
    const bool anyTransparent = tp >= 0 && tp <= 255;
    const uint8_t av = uint8_t(alphaValue);
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *__restrict p = pens + intptr_t(y) * pensBytesPerRow;
        uint32_t *__restrict d = target + intptr_t(y) * targetPerRow;
        // The planes are tried in this order and the first one given decides the loop. A source
        // mask limits what is drawn, while a target mask or target alpha records it. Both masks
        // use maskBytesPerRow.
        if (sourceMask) {
            const uint8_t *m = sourceMask + intptr_t(y) * maskBytesPerRow;
            for (int32_t x = 0; x < width; x++)
                if (bitAt(m, sourceMaskX + x) && p[x] != tp)
                    d[x] = table[p[x]];
        } else if (targetMask) {
            uint8_t *m = targetMask + intptr_t(y) * maskBytesPerRow;
            for (int32_t x = 0; x < width; x++) {
                bool visible = p[x] != tp;
                // With opaque set, the transparent pen's colour is written too, though its mask
                // bit is not set.
                if (visible || opaque)
                    d[x] = table[p[x]];
                // Bits are set here and not cleared, so the mask has to arrive with clear bits
                // wherever transparent pens lie.
                if (visible)
                    putBit(m, targetMaskX + x, true);
            }
        } else if (targetAlpha) {
            // targetMaskX doubles as the column offset in the alpha plane, counted in bytes there.
            uint8_t *a = targetAlpha + intptr_t(y) * alphaBytesPerRow + targetMaskX;
            for (int32_t x = 0; x < width; x++) {
                bool visible = p[x] != tp;
                if (visible || opaque)
                    d[x] = table[p[x]];
                // As with the mask, the alpha of a transparent pen keeps the value it came in
                // with.
                if (visible)
                    a[x] = av;
            }
        } else if (!anyTransparent) {
            // Eight pens per load: the lookups are what is left of the work.
            int32_t x = 0;
            for (; x + 8 <= width; x += 8) {
                uint64_t v;
                // memcpy makes the load independent of the alignment of the pen row.
                std::memcpy(&v, p + x, 8);
                for (int32_t i = 0; i < 8; i++)
                    d[x + i] = table[(v >> (GFX_HOST_BIG_ENDIAN ? 56 - 8 * i : 8 * i)) & 0xFF];
            }
            // The pens left over from the groups of eight: a width of 19 leaves three.
            for (; x < width; x++)
                d[x] = table[p[x]];
        } else {
            for (int32_t x = 0; x < width; x++)
                d[x] = p[x] != tp ? table[p[x]] : d[x];
        }
    }
}

void gfx_CombineClipMask(const uint8_t *regionBits, int32_t regionBytesPerRow, int32_t originX, int32_t originY,
                         int32_t rx, int32_t ry, uint8_t *output, int32_t ox, int32_t oy, int32_t outputBytesPerRow,
                         int32_t width, int32_t height, const uint8_t *sourceMask, const uint8_t *sourceAlpha,
                         int32_t sourceAlphaBytesPerRow, int32_t fill)
{
    if (width < 1 || height < 1 || !regionBits || !output)
        return;
    // Region bits are addressed from the region's own origin: with rx 20 and an origin of 16,
    // column 0 of the rectangle is region bit 4.
    const int32_t bx = rx - originX;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *r = regionBits + intptr_t(ry + y - originY) * regionBytesPerRow;
        // The source alpha decides what the output is: with it a plane of one byte per pixel,
        // without it a mask of one bit per pixel. Outside the region the byte plane gets the fill
        // value, the mask a 0.
        if (sourceAlpha) {
            const uint8_t *a = sourceAlpha + intptr_t(oy + y) * sourceAlphaBytesPerRow + ox;
            uint8_t *o = output + intptr_t(oy + y) * outputBytesPerRow + ox;
            for (int32_t x = 0; x < width; x++)
                o[x] = bitAt(r, bx + x) ? a[x] : uint8_t(fill);
        } else {
            uint8_t *o = output + intptr_t(oy + y) * outputBytesPerRow;
            // The source mask shares the output's offset and row size, which is what lets whole
            // bytes of the two be combined below.
            const uint8_t *m = sourceMask ? sourceMask + intptr_t(oy + y) * outputBytesPerRow : nullptr;
            int32_t x = 0;
            // Goes bit by bit up to the next byte boundary of the output: from column 13 that is
            // columns 13 to 15. putBit keeps the bits to the left of the rectangle.
            for (; x < width && ((ox + x) & 7); x++)
                putBit(o, ox + x, bitAt(r, bx + x) && (!m || bitAt(m, ox + x)));
            // Whole output bytes: eight region bits at a time, read across a byte boundary. The
            // second byte holds at least one of the eight bits, so it lies inside the row.
            for (; x + 8 <= width; x += 8) {
                const int32_t p = bx + x, shift = p & 7;
                const uint8_t *q = r + (p >> 3);
                // For region bit 13 the shift is 5: the low three bits of q[0] move to the top and
                // the upper five of q[1] fill the rest. With a shift of 0, q[1] is not read, as it
                // may lie beyond the row.
                uint8_t v = shift ? uint8_t((q[0] << shift) | (q[1] >> (8 - shift))) : q[0];
                const int32_t at = (ox + x) >> 3;
                if (m)
                    v &= m[at];
                // The byte can be replaced outright, since all eight of its columns belong to the
                // rectangle.
                o[at] = v;
            }
            // The last columns, fewer than eight, go through putBit again so that the bits to the
            // right of the rectangle survive.
            for (; x < width; x++)
                putBit(o, ox + x, bitAt(r, bx + x) && (!m || bitAt(m, ox + x)));
        }
    }
}
