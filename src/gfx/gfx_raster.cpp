// Pen primitives: plotting, coverage masks, anti-aliased and thick lines, polygon scan fill.
#include "gfx/gfx_raster.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gfx/pixel/gfx_pixel.h"

namespace {

// Bits run from the most significant down, so the leftmost pixel of a byte is 0x80. For x = 10 the
// byte is 10 >> 3 = 1 and the bit is 0x80 >> 2 = 0x20.
inline bool bitSet(const uint8_t *plane, int32_t bytesPerRow, int32_t x, int32_t y)
{
    return plane[static_cast<intptr_t>(y) * bytesPerRow + (x >> 3)] & (0x80 >> (x & 7));
}

// The alpha byte of a format's 32-bit word; words of other formats are taken as engine words.
inline uint32_t alphaBits(int32_t format)
{
    if (format >= PIXFMT_ARGB32 && format <= PIXFMT_ABGR32)
        return gfx_PackColor(0xFF000000u, format, 1);
    return 0xFF000000u;
}

// d + ((s - d) * k >> 8) per byte pair of a 32-bit word, for 0 <= k <= 256: the same as the
// signed form with an arithmetic shift, since d * 256 + (s - d) * k = d * (256 - k) + s * k is
// never negative and no byte pair carries into the next.
inline uint32_t blendWord(uint32_t d, uint32_t s, uint32_t k)
{
    uint32_t ik = 256 - k;
    uint32_t even = (((d & 0x00FF00FFu) * ik + (s & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu;
    // The odd bytes are moved down before the multiplication, so each product already stands eight
    // bits higher, where the byte belongs. Masking is enough here, while the even bytes need the
    // shift.
    uint32_t odd = (((d >> 8) & 0x00FF00FFu) * ik + ((s >> 8) & 0x00FF00FFu) * k) & 0xFF00FF00u;
    return even | odd;
}

// One pixel's channels moved toward the pen colour by its coverage, in any 32-bit format.
void blendPixel(PenContext *pen, uint32_t *p)
{
    int32_t format = pen->format;
    uint32_t old = *p;
    if (format != PIXFMT_NATIVE)
        old = gfx_Pixel32ToArgb(format, old);
    // Signed 64-bit values let a channel move down as well as up. From 200 toward 100 at coverage
    // 128, -100 * 128 >> 8 is -50, which gives 150.
    int64_t k = pen->coverage;
    int64_t orr = (old >> 16) & 0xFF, og = (old >> 8) & 0xFF, ob = old & 0xFF;
    uint32_t r = static_cast<uint32_t>(orr + (((pen->red - orr) * k) >> 8)) & 0xFF;
    uint32_t g = static_cast<uint32_t>(og + (((pen->green - og) * k) >> 8)) & 0xFF;
    uint32_t b = static_cast<uint32_t>(ob + (((pen->blue - ob) * k) >> 8)) & 0xFF;
    uint32_t v = (r << 16) | (g << 8) | b;
    if (format != PIXFMT_NATIVE)
        v = gfx_ArgbToPixel32(format, v);
    *p = v;
}

// Changes one bit and leaves its seven neighbours alone, so pixels sharing a byte can be plotted
// in any order.
inline void applyMaskMode(uint8_t *byte, uint8_t bit, int32_t mode)
{
    switch (mode) {
    case MASKVISIBLE:
    case MASKVANILLACOPY:
    case MASKOR:
        *byte |= bit;
        break;
    case MASKINVISIBLE:
        *byte &= static_cast<uint8_t>(~bit);
        break;
    case MASKXOR:
        *byte ^= bit;
        break;
    default:  // MASKAND and unknown modes leave the bit
        break;
    }
}

// Rounds down: coverage 128 at opacity 128 is 16384 / 255 = 64. The ByteOpacity rows must give the
// same number, because a shape may be drawn by either path.
inline int32_t scaleByOpacity(int32_t coverage, int32_t opacity)
{
    return static_cast<int32_t>(static_cast<int64_t>(coverage) * opacity / 255);
}

}  // namespace

// The packed colour is derived from pen->format, so the format must be set first, and this called
// again if the format changes.
void gfx_SetPenColor(PenContext *pen, uint32_t color)
{
    pen->color = color;
    pen->packedColor = gfx_PackColor(color, pen->format, 0);
    pen->red = (color >> 16) & 0xFF;
    pen->green = (color >> 8) & 0xFF;
    pen->blue = color & 0xFF;
}

// Every primitive here that draws through a pen ends in this function or in the row loops that
// reproduce it. Coverage must already be scaled by opacity, because pen->opacity is not looked at
// here.
void gfx_PenPlot(PenContext *pen, int32_t x, int32_t y)
{
    if (pen->clip) {
        // The far edges are summed in 64 bits so that a clip rectangle near the end of the 32-bit
        // range does not wrap. This test comes before the mask lookup, whose index is relative to
        // the clip origin and would be negative for a pixel left of or above it.
        if (int64_t(x) >= int64_t(pen->clipX) + pen->clipWidth || int64_t(y) >= int64_t(pen->clipY) + pen->clipHeight ||
            x < pen->clipX || y < pen->clipY)
            return;
        if (pen->clipMask && !bitSet(pen->clipMask, pen->clipMaskBytesPerRow, x - pen->clipX, y - pen->clipY))
            return;
    } else {
        // Unclipped drawing trusts the caller to stay inside the planes.
        assert(x >= 0 && y >= 0);
        assert(!pen->target || pen->targetBytesPerPixel != 4 || x < pen->targetRowLength);
    }

    // A target of another depth gets no pixel, but the mask and alpha plane below are still
    // written.
    if (pen->targetBytesPerPixel == 4) {
        uint32_t *p = pen->target + (static_cast<intptr_t>(y) * pen->targetRowLength + x);
        // Coverage 255 is stored directly because the blend divides by 256 and would stop short:
        // from 0 to 255 it gives 255 * 255 >> 8 = 254. With an alpha plane the colour is stored
        // whole too, since the coverage goes into that plane instead.
        bool direct = pen->coverage == 255 || pen->alphaPlane;
        if (pen->texture) {
            uint32_t t = pen->texture[static_cast<intptr_t>(y) * pen->textureRowLength + x];
            if (direct) {
                *p = t;
            } else {
                uint32_t argb = pen->format == PIXFMT_NATIVE ? t : gfx_Pixel32ToArgb(pen->format, t);
                // The texel replaces the pen's own channels for blendPixel. They stay replaced
                // afterwards, so gfx_SetPenColor has to run again before the same pen blends in
                // its plain colour.
                pen->red = (argb >> 16) & 0xFF;
                pen->green = (argb >> 8) & 0xFF;
                pen->blue = argb & 0xFF;
                blendPixel(pen, p);
            }
        } else if (direct) {
            *p = pen->packedColor;
        } else {
            blendPixel(pen, p);
        }
    }

    if (pen->mask)
        applyMaskMode(pen->mask + static_cast<intptr_t>(y) * pen->maskBytesPerRow + (x >> 3),
                      static_cast<uint8_t>(0x80 >> (x & 7)), pen->maskMode);

    if (pen->alphaPlane) {
        // The value replaces what the plane held. Combining with earlier alpha happens beforehand,
        // in gfx_PenCompositeCoverage, which passes the combined result in as the coverage.
        uint8_t value = pen->alphaSource
                            ? pen->alphaSource[static_cast<intptr_t>(y) * pen->alphaSourceBytesPerRow + x]
                            : static_cast<uint8_t>(pen->coverage);
        pen->alphaPlane[static_cast<intptr_t>(y) * pen->alphaPlaneBytesPerRow + x] = value;
    }
}

namespace {

// The common case of drawn shapes: pixels only (no texture, mask or alpha plane), a plain clip
// rectangle or none. Each row is one branch-free loop that the compiler vectorises; the result
// equals plotting every non-zero byte through gfx_PenPlot.
enum class CoverageKind { Fixed, Byte, ByteOpacity };

// K is fixed at compile time, so the choice of coverage source costs nothing per pixel. Each pixel
// of the row is written back, even an unchanged one, because a conditional store would put a
// branch in the loop.
template <CoverageKind K>
void coverageRow(const uint8_t *src, uint32_t *dst, int32_t n, uint32_t penWord, uint32_t packed, uint32_t keep,
                 uint32_t fixed, uint32_t opacity)
{
    for (int32_t i = 0; i < n; i++) {
        uint32_t m = src[i];
        uint32_t k;
        if constexpr (K == CoverageKind::Fixed)
            k = fixed;
        else if constexpr (K == CoverageKind::Byte)
            k = m;
        else {
            uint32_t t = m * opacity;  // t / 255, exact for t <= 65025
            k = (t + 1 + (t >> 8)) >> 8;
        }
        uint32_t old = dst[i];
        // Clearing the alpha bits keeps a blended pixel from carrying over the alpha that the
        // target held before.
        uint32_t blended = blendWord(old, penWord, k) & keep;
        // Full coverage takes the packed colour, as in gfx_PenPlot, since a blend at 255 would
        // fall just short of it.
        uint32_t v = k == 255 ? packed : blended;
        dst[i] = m ? v : old;
    }
}

#if defined(__SSE2__)
// The same row, four pixels at a time, each byte of a pixel in a 16-bit lane.
inline bool hasZeroByte(uint32_t v)
{
    // Subtracting 1 from a zero byte sets its top bit, and & ~v discards bytes whose top bit was
    // set beforehand. The result tells only whether a zero byte exists, not reliably which one it
    // is.
    return ((v - 0x01010101u) & ~v & 0x80808080u) != 0;
}

// One 32-bit lane of all ones for each pixel whose byte of m is set.
inline __m128i pixelLanes(__m128i bytes)
{
    // Doubling each byte and then each pair repeats byte i across the four bytes of pixel i, so a
    // compare result of 0xFF becomes a full 32-bit select mask.
    __m128i b = _mm_unpacklo_epi8(bytes, bytes);
    return _mm_unpacklo_epi16(b, b);
}

// Must match coverageRow bit for bit, because the last pixels of a row go through that loop and a
// difference would show as a seam. Groups are sorted by cost: empty ones are skipped, solid ones
// stored whole, and the rest blended and then patched per pixel.
template <CoverageKind K>
void coverageRowWide(const uint8_t *src, uint32_t *dst, int32_t n, uint32_t penWord, uint32_t packed, uint32_t keep,
                     uint32_t fixed, uint32_t opacity)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pen16 = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(penWord)), zero);
    const __m128i packedV = _mm_set1_epi32(int32_t(packed));
    const __m128i keepV = _mm_set1_epi32(int32_t(keep));
    const __m128i one = _mm_set1_epi16(1), ones = _mm_set1_epi8(-1);
    const __m128i fixedK = _mm_set1_epi16(int16_t(fixed)), opacityV = _mm_set1_epi16(int16_t(opacity));
    // Which coverages store the packed colour unblended: 255 of the byte, or a fixed 255.
    const bool fixedFull = K == CoverageKind::Fixed && fixed == 255;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t m4;
        // Copying the four bytes avoids an unaligned read, as src may start at any column of the
        // mask.
        std::memcpy(&m4, src + i, 4);
        if (m4 == 0)
            continue;
        __m128i *p = reinterpret_cast<__m128i *>(dst + i);
        bool anySkip = hasZeroByte(m4);
        // ByteOpacity has no solid case: it is used for opacities below 255, where even a byte of
        // 255 scales to less than full coverage.
        if ((K == CoverageKind::Byte && m4 == 0xFFFFFFFFu) || (fixedFull && !anySkip)) {
            _mm_storeu_si128(p, packedV);
            continue;
        }
        __m128i mb = _mm_cvtsi32_si128(int32_t(m4));
        __m128i d = _mm_loadu_si128(p);
        __m128i r;
        if (fixedFull) {
            r = packedV;
        } else {
            __m128i k;
            if constexpr (K == CoverageKind::Fixed) {
                k = fixedK;
            } else {
                k = _mm_unpacklo_epi8(mb, zero);  // 4 x u16
                if constexpr (K == CoverageKind::ByteOpacity) {
                    __m128i t = _mm_mullo_epi16(k, opacityV);
                    // The scalar division by 255 in 16-bit lanes. The largest sum is 65025 + 1 +
                    // 254 = 65280, so nothing overflows. For 128 * 128 = 16384 it gives (16384 + 1
                    // + 64) >> 8 = 64.
                    k = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, one), _mm_srli_epi16(t, 8)), 8);
                }
            }
            // d + ((s - d) * k >> 8) exactly: the high half of (s - d) * 128 times 2k, a signed
            // product whose floor is the arithmetic shift.
            __m128i k2 = _mm_slli_epi16(k, 1);
            // Repeats each pixel's coverage until it fills the four lanes of its channels: pixels
            // 0 and 1 in klo, 2 and 3 in khi.
            __m128i kd = _mm_unpacklo_epi16(k2, k2);
            __m128i klo = _mm_unpacklo_epi32(kd, kd), khi = _mm_unpackhi_epi32(kd, kd);
            __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
            // The difference times 128 stays within 32640 either way and so fits a signed lane.
            // From 200 toward 100 at k = 128, -12800 * 256 has the high half -50, giving 150. The
            // sums stay within 0 to 255, so the packing below never saturates.
            __m128i rlo = _mm_add_epi16(dlo, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(pen16, dlo), 7), klo));
            __m128i rhi = _mm_add_epi16(dhi, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(pen16, dhi), 7), khi));
            r = _mm_and_si128(_mm_packus_epi16(rlo, rhi), keepV);
            // Inverting turns a byte of 255 into 0, so this finds groups that mix full and partial
            // coverage. Their full pixels take the packed colour in place of the blend.
            if (K == CoverageKind::Byte && hasZeroByte(~m4)) {
                __m128i full = pixelLanes(_mm_cmpeq_epi8(mb, ones));
                r = _mm_or_si128(_mm_and_si128(full, packedV), _mm_andnot_si128(full, r));
            }
        }
        // Pixels with coverage 0 get back the value loaded from the target, alpha bits included,
        // since r has been computed for all four.
        if (anySkip) {
            __m128i skip = pixelLanes(_mm_cmpeq_epi8(mb, zero));
            r = _mm_or_si128(_mm_and_si128(skip, d), _mm_andnot_si128(skip, r));
        }
        _mm_storeu_si128(p, r);
    }
    // The zero to three pixels left over, so nothing past the end of the row is read or written.
    coverageRow<K>(src + i, dst + i, n - i, penWord, packed, keep, fixed, opacity);
}
#else
// Without SSE2 the scalar loop does the whole row, under the same name so that the caller needs no
// condition.
template <CoverageKind K>
void coverageRowWide(const uint8_t *src, uint32_t *dst, int32_t n, uint32_t penWord, uint32_t packed, uint32_t keep,
                     uint32_t fixed, uint32_t opacity)
{
    coverageRow<K>(src, dst, n, penWord, packed, keep, fixed, opacity);
}
#endif

// Returns false before anything is drawn, so the caller can start over pixel by pixel. True means
// the job is finished, even if clipping left nothing to draw.
bool coverageFastPath(const uint8_t *coverage, int32_t x, int32_t y, PenContext *pen, int32_t width, int32_t height,
                      int32_t bytesPerRow, uint32_t twoLevel)
{
    if (pen->targetBytesPerPixel != 4 || pen->texture || pen->mask || pen->alphaPlane || !pen->target)
        return false;
    if (pen->clip && pen->clipMask)
        return false;
    // The row loops need a coverage of 0 to 255: outside it blendWord could carry between
    // channels. The opacity test below likewise keeps the product within 65025.
    if (twoLevel && (pen->coverage < 0 || pen->coverage > 255))
        return false;
    if (pen->opacity < 0 || pen->opacity > 255)
        return false;

    // Clip the mask rectangle to the clip rectangle; without a clip the caller keeps inside.
    int64_t c0 = 0, c1 = width, r0 = 0, r1 = height;
    if (pen->clip) {
        // c0, c1, r0 and r1 are columns and rows of the mask, not of the target. With x = 5, width
        // 10 and a clip from 8 that is 4 wide, c0 = 3 and c1 = 7, which lands on target columns 8
        // to 11.
        c0 = std::max<int64_t>(c0, int64_t(pen->clipX) - x);
        r0 = std::max<int64_t>(r0, int64_t(pen->clipY) - y);
        c1 = std::min<int64_t>(c1, int64_t(pen->clipX) + pen->clipWidth - x);
        r1 = std::min<int64_t>(r1, int64_t(pen->clipY) + pen->clipHeight - y);
        // Makes both ranges empty, so n is 0 and the row loop does not run with a negative count.
        if (c0 >= c1 || r0 >= r1)
            c1 = c0, r1 = r0;
    } else {
        assert(x >= 0 && y >= 0 && int64_t(x) + width <= pen->targetRowLength);
    }

    int32_t format = pen->format;
    uint32_t rgb = (uint32_t(pen->red & 0xFF) << 16) | (uint32_t(pen->green & 0xFF) << 8) | uint32_t(pen->blue & 0xFF);
    // The pen is converted to the target's byte layout once, so rows can be blended in place
    // without unpacking each pixel.
    uint32_t penWord = format == PIXFMT_NATIVE ? rgb : gfx_ArgbToPixel32(format, rgb);
    uint32_t keep = ~alphaBits(format);
    uint32_t packed = pen->packedColor;
    int32_t n = static_cast<int32_t>(c1 - c0);
    for (int64_t row = r0; row < r1; row++) {
        const uint8_t *src = coverage + row * bytesPerRow + c0;
        uint32_t *dst = pen->target + ((int64_t(y) + row) * pen->targetRowLength + int64_t(x) + c0);
        if (twoLevel)
            coverageRowWide<CoverageKind::Fixed>(src, dst, n, penWord, packed, keep, uint32_t(pen->coverage), 255);
        else if (pen->opacity == 255)
            coverageRowWide<CoverageKind::Byte>(src, dst, n, penWord, packed, keep, 0, 255);
        else
            coverageRowWide<CoverageKind::ByteOpacity>(src, dst, n, penWord, packed, keep, 0, uint32_t(pen->opacity));
    }
    // The pen ends holding the coverage of the last plotted pixel, as plotting one by one leaves it.
    if (!twoLevel) {
        // Searches backwards for the last non-zero byte of the whole mask, clipped parts included,
        // because the pixel loop sets the coverage before gfx_PenPlot tests the clip. A mask of
        // zeros leaves the pen's coverage alone.
        for (int64_t row = height - 1; row >= 0; row--)
            for (int64_t col = width - 1; col >= 0; col--)
                if (uint32_t m = coverage[row * bytesPerRow + col]) {
                    pen->coverage = pen->opacity != 255 ? scaleByOpacity(int32_t(m), pen->opacity) : int32_t(m);
                    return true;
                }
    }
    return true;
}

}  // namespace

void gfx_PenCompositeCoverage(const uint8_t *coverage, int32_t x, int32_t y, PenContext *pen, int32_t width,
                              int32_t height, int32_t bytesPerRow, uint32_t twoLevel)
{
    if (width <= 0 || height <= 0)
        return;
    // Accumulating against a missing alpha plane is the plain byte coverage.
    if (coverageFastPath(coverage, x, y, pen, width, height, bytesPerRow, twoLevel))
        return;
    // The general path, for textures, masks, alpha planes and clip masks: it sets the pen's
    // coverage for each non-zero byte and lets gfx_PenPlot do the rest.
    for (int32_t row = 0; row < height; row++) {
        const uint8_t *src = coverage + static_cast<intptr_t>(row) * bytesPerRow;
        int32_t py = y + row;
        for (int32_t col = 0; col < width; col++) {
            int32_t m = src[col];
            if (m == 0)
                continue;
            int32_t px = x + col;
            // In two-level mode the pen's coverage is used as it stands, so the caller must have
            // scaled it by the opacity already.
            if (!twoLevel) {
                if (!pen->accumulateAlpha || !pen->alphaPlane) {
                    pen->coverage = m;
                } else if (m == 255) {
                    pen->coverage = 255;
                } else {
                    int32_t a = pen->alphaPlane[static_cast<intptr_t>(py) * pen->alphaPlaneBytesPerRow + px];
                    // Lays the new coverage over the old alpha, m + (1 - m) * a with 255 as one,
                    // rounded. Two layers of 128 give (32640 + 127 + 16256) / 255 = 192, where a
                    // plain sum would reach 256.
                    pen->coverage = std::min(255, (m * 255 + 127 + (255 - m) * a) / 255);
                }
                if (pen->opacity != 255)
                    pen->coverage = scaleByOpacity(pen->coverage, pen->opacity);
            }
            gfx_PenPlot(pen, px, py);
        }
    }
}

// Walks the longer axis one pixel at a time and splits each step between the two pixels beside the
// exact position on the shorter axis, weighted by its fraction.
void gfx_PenDrawAALine(PenContext *pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    auto plot = [pen](int64_t px, int64_t py, int32_t coverage) {
        pen->coverage = pen->opacity != 255 ? scaleByOpacity(coverage, pen->opacity) : coverage;
        gfx_PenPlot(pen, static_cast<int32_t>(px), static_cast<int32_t>(py));
    };
    // A single point is plotted at the full opacity. It has to leave here, as the slope below
    // would divide by zero.
    if (dx == 0 && dy == 0) {
        pen->coverage = pen->opacity != 255 ? pen->opacity : 255;
        gfx_PenPlot(pen, x1, y1);
        return;
    }
    bool xMajor = (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy);
    // Swapping the ends makes the major axis ascend, which the loop from a to to requires. It also
    // makes den positive.
    if (xMajor ? dx < 0 : dy < 0) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        dx = -dx;
        dy = -dy;
    }
    // 16.16 fixed point as on the original 32-bit machine: a truncating signed slope, the start of
    // the minor axis as a signed 16-bit value, the position wrapping in 32 bits.
    int64_t num = (xMajor ? dy : dx) * 65536;
    int64_t den = xMajor ? dx : dy;
    // The minor distance is never the longer one, so the slope lies within one pixel per step,
    // 65536. From (0, 0) to (4, 2) it is 131072 / 4 = 32768, half a pixel.
    int32_t slope = static_cast<int32_t>(std::clamp<int64_t>(num / den, INT32_MIN, INT32_MAX));
    int32_t start = xMajor ? y1 : x1;
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(start)) * 65536);
    int64_t from = xMajor ? x1 : y1, to = xMajor ? x2 : y2;
    for (int64_t a = from; a <= to; a++) {
        int32_t sv = static_cast<int32_t>(v);
        // The top eight bits of the fraction. At position 32768 f is 128, so the near pixel gets
        // 127 and the next one 128. The next one is plotted even when f is 0, so without a clip
        // there must be room for it.
        int32_t f = (sv >> 8) & 255;
        int64_t b = sv >> 16;
        if (xMajor) {
            plot(a, b, 255 - f);
            plot(a, b + 1, f);
        } else {
            plot(b, a, 255 - f);
            plot(b + 1, a, f);
        }
        // Unsigned addition wraps by definition, where signed overflow would be undefined.
        v += static_cast<uint32_t>(slope);
    }
}

// Steps along the longer axis and draws a run of pixels across it at each step. Neighbouring runs
// overlap but no pixel is plotted twice, because each run has its own column or row.
void gfx_DrawThickLine(PenContext *pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    int64_t dx = std::llabs(int64_t(x2) - x1), dy = std::llabs(int64_t(y2) - y1);
    double thick = pen->thickness;
    // The run is measured along an axis, not at right angles to the line, so it grows with the
    // slant. Thickness 4 at 45 degrees gives 4 / 0.707 = 5.66, cut to 5. A result of 0 becomes 1
    // so that a thin line stays visible.
    auto width = [thick](double c) {
        if (c == 0)
            return int64_t(1);
        int64_t w = gfx_DoubleToInt32(thick / c);
        return w == 0 ? int64_t(1) : w;
    };
    if (dx >= dy) {
        // A line of no length is one pixel, whatever the thickness.
        int64_t wid = dx == 0 && dy == 0 ? 1 : width(std::cos(std::atan2(double(dy), double(dx))));
        // The sign of d tells whether the next column keeps its y or moves on. From (0, 0) to (4,
        // 2), d starts at 0 with increments 4 and -4, so y runs 0, 1, 1, 2, 2.
        int64_t d = 2 * dy - dx, incr1 = 2 * dy, incr2 = 2 * (dy - dx);
        int64_t x, y, xend, flag;
        // The walk goes left to right. flag remembers a swap of the ends, because ystep is worked
        // out from the original order.
        if (x1 > x2) {
            x = x2, y = y2, xend = x1, flag = -1;
        } else {
            x = x1, y = y1, xend = x2, flag = 1;
        }
        // An odd run is centred on the line: 5 covers -2 to 2. An even one has its extra pixel on
        // the low side: 4 covers -2 to 1.
        int64_t off = -(wid / 2);
        auto column = [&]() {
            for (int64_t i = 0; i < wid; i++)
                gfx_PenPlot(pen, static_cast<int32_t>(x), static_cast<int32_t>(y + off + i));
        };
        column();
        int64_t ystep = (int64_t(y2) - y1) * flag > 0 ? 1 : -1;
        while (x < xend) {
            x++;
            if (d < 0) {
                d += incr1;
            } else {
                y += ystep;
                d += incr2;
            }
            column();
        }
    } else {
        // Here the run is horizontal, so the sine replaces the cosine. dy is greater than dx and
        // therefore not 0, so no test for a single point is needed.
        int64_t wid = width(std::sin(std::atan2(double(dy), double(dx))));
        int64_t d = 2 * dx - dy, incr1 = 2 * dx, incr2 = 2 * (dx - dy);
        int64_t x, y, yend, flag;
        if (y1 > y2) {
            x = x2, y = y2, yend = y1, flag = -1;
        } else {
            x = x1, y = y1, yend = y2, flag = 1;
        }
        int64_t off = -(wid / 2);
        auto row = [&]() {
            for (int64_t i = 0; i < wid; i++)
                gfx_PenPlot(pen, static_cast<int32_t>(x + off + i), static_cast<int32_t>(y));
        };
        row();
        // A vertical line gets -1, but its d stays at -dy with an increment of 0, so x never
        // moves.
        int64_t xstep = (int64_t(x2) - x1) * flag > 0 ? 1 : -1;
        while (y < yend) {
            y++;
            if (d < 0) {
                d += incr1;
            } else {
                x += xstep;
                d += incr2;
            }
            row();
        }
    }
}

// For each row, collects where the edges cross it, sorts the crossings and fills between pairs
// (even-odd rule). Bits are only ever set, so several polygons can be gathered in one mask, and a
// fresh shape needs a cleared one.
void gfx_ScanFillPolygon(uint8_t *mask, int32_t bytesPerRow, int32_t *scratch, const int32_t *points,
                         int32_t count)
{
    if (count <= 0)
        return;
    int32_t minY = points[1], maxY = points[1];
    for (int32_t i = 1; i < count; i++) {
        minY = std::min(minY, points[2 * i + 1]);
        maxY = std::max(maxY, points[2 * i + 1]);
    }
    assert(minY >= 0);
    for (int64_t y = minY; y <= maxY; y++) {
        int32_t n = 0;
        for (int32_t i = 0; i < count; i++) {
            // The first vertex pairs with the last, which closes the polygon without repeating a
            // point.
            int32_t prev = i == 0 ? count - 1 : i - 1;
            int64_t xa = points[2 * prev], ya = points[2 * prev + 1];
            int64_t xb = points[2 * i], yb = points[2 * i + 1];
            // Horizontal edges add no crossing: the edges that meet them bound the row, and the
            // quotient below would divide by zero.
            if (ya == yb)
                continue;
            if (ya > yb) {
                std::swap(xa, xb);
                std::swap(ya, yb);
            }
            // An edge owns its top row but not its bottom one, so a vertex joining two edges on
            // the way down counts once and the crossings stay paired. On the last row that would
            // leave nothing, so there the edges ending on it count instead.
            bool crosses = (ya <= y && y < yb) || (y == maxY && ya < y && y <= yb);
            if (!crosses)
                continue;
            // Single-precision quotient, double-precision additions, truncation toward zero.
            float q = static_cast<float>((xb - xa) * (y - ya)) / static_cast<float>(yb - ya);
            scratch[n++] = gfx_DoubleToInt32(static_cast<double>(q) + 0.5 + static_cast<double>(xa));
        }
        // Insertion sort in place, suited to the few crossings of a row. An edge adds at most one,
        // which is why scratch needs no more than count entries.
        for (int32_t i = 1; i < n; i++) {
            int32_t v = scratch[i], j = i - 1;
            while (j >= 0 && scratch[j] > v) {
                scratch[j + 1] = scratch[j];
                j--;
            }
            scratch[j + 1] = v;
        }
        uint8_t *row = mask + y * bytesPerRow;
        // Both ends are filled. For the triangle (0, 0), (8, 0), (0, 4), row 2 crosses at 0 and 4,
        // so bits 0 to 4 are set and the byte becomes 0xF8.
        for (int32_t i = 0; i + 1 < n; i += 2) {
            int32_t a = scratch[i], b = scratch[i + 1];
            assert(a >= 0);
            for (int32_t x = a; x <= b; x++)
                row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
}
