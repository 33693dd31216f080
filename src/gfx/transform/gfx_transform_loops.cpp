// The inner loops of transforms: quarter turns by copying in tiles, and the span rasteriser. Each
// output row's span is found once, with divisions only at its ends; the source coordinates of a
// row are its constant plus a per-column product made once per job, so per pixel there are two
// additions, and a clamp that keeps every read inside the source whatever the matrix.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gfx/transform/gfx_scale.h"
#include "gfx/transform/gfx_transform.h"
#include "gfx/transform/gfx_transform_simd.h"
#include "gfx/gfx_types.h"

namespace {

// Produces the output of a transform job for 32-bit pixels, a byte plane and a one-bit mask.
// Quarter turns move whole pixels to computed places. Other matrices are inverted, each output row
// gets the range of columns that map into the source, and that range is filled by nearest or
// bilinear sampling. The row functions share the per-column products ta and tc and trust the range
// they are given, while clamping each source coordinate themselves. Buffers come from the job, and
// a part whose pointers are null is skipped.
inline bool maskBit(const uint8_t *row, intptr_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// The leftmost pixel is the highest bit: x 10 is bit 0x20 of byte 1.
inline void setMaskBit(uint8_t *row, intptr_t x)
{
    row[x >> 3] = uint8_t(row[x >> 3] | (0x80u >> (x & 7)));
}

inline void clearMaskBit(uint8_t *row, intptr_t x)
{
    row[x >> 3] = uint8_t(row[x >> 3] & ~(0x80u >> (x & 7)));
}

// memcpy keeps the access valid at any alignment.
inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void store32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

// Tiles of quarter turns: reads and writes both stay within a few cache lines.
constexpr intptr_t kTile = 32;

// Output (x', y') of the turned rectangle reads source (col(x', y'), row(x', y')): code 1 reads
// (W - 1 - y', x'), code 2 reads (y', H - 1 - x').
template <typename Body>
void forEachTurned(const TransformJob *job, Body body)
{
    const intptr_t W = job->sourceWidth, H = job->sourceHeight;
    // A quarter turn swaps the sides, so the output is H wide and W high.
    const intptr_t OW = H, OH = W;
    for (intptr_t ty = 0; ty < OH; ty += kTile)
        for (intptr_t tx = 0; tx < OW; tx += kTile) {
            const intptr_t ye = std::min(ty + kTile, OH), xe = std::min(tx + kTile, OW);
            for (intptr_t y = ty; y < ye; y++)
                for (intptr_t x = tx; x < xe; x++) {
                    // With a 3 by 2 source, code 1 fills output (0, 0) from (2, 0), so the right
                    // column becomes the top row; code 2 fills it from (0, 1), so the left column
                    // becomes the top row, read upwards. Whatever is not 1 is handled as 2 here,
                    // so the caller has to reject other codes first.
                    if (job->rightAngle == 1)
                        body(x, y, W - 1 - y, x);
                    else
                        body(x, y, y, H - 1 - x);
                }
        }
}

// Source coordinates of a span, truncated toward zero and held inside the source.
void nearestCoords(const double *ta, const double *tc, double rowX, double rowY, double maxX, double maxY,
                   intptr_t n, int32_t *ix, int32_t *iy)
{
    for (intptr_t i = 0; i < n; i++) {
        // Clamping comes before the cast, so the value fits an int32_t. With maxX 3, 4.2 gives
        // column 3 and -0.3 gives column 0.
        ix[i] = int32_t(std::min(std::max(ta[i] + rowX, 0.0), maxX));
        iy[i] = int32_t(std::min(std::max(tc[i] + rowY, 0.0), maxY));
    }
}

void gatherPixels(const uint8_t *src, intptr_t perRow, const int32_t *ix, const int32_t *iy, intptr_t n,
                  uint32_t *dst)
{
    // The source is indexed in whole 32-bit pixels, so perRow counts pixels, unlike the byte
    // strides used elsewhere.
    const uint32_t *s = reinterpret_cast<const uint32_t *>(src);
    for (intptr_t i = 0; i < n; i++)
        dst[i] = s[intptr_t(iy[i]) * perRow + ix[i]];
}

#if defined(__SSE2__)
// 4 x 4 blocks transposed in registers: a block's source rows become output rows, in reverse
// order for code 1 and with their lanes reversed for code 2.
void rotateQuarter32(const uint8_t *src, intptr_t sp, uint8_t *dst, intptr_t dp, intptr_t W, intptr_t H,
                     intptr_t code)
{
    // Sizes rounded down to a multiple of four: a width of 10 gives 8 columns in blocks and leaves
    // 2 for the loops at the end.
    const intptr_t W4 = W & ~intptr_t(3), H4 = H & ~intptr_t(3);
    // Has to be a multiple of 4, or blocks would run across the edge of a tile.
    constexpr intptr_t T = 64;
    for (intptr_t tr = 0; tr < H4; tr += T)
        for (intptr_t tc = 0; tc < W4; tc += T) {
            const intptr_t re = std::min(tr + T, H4), ce = std::min(tc + T, W4);
            // Along the output rows: each block's four stores continue the previous block's, and
            // code 1 takes the source columns from the right so that its output rows ascend too.
            for (intptr_t b = tc; b < ce; b += 4)
                for (intptr_t r = tr; r < re; r += 4) {
                    // With W4 8, code 1 visits the blocks at columns 4 and then 0. The leftover
                    // columns lie to the right of W4 and are not touched here.
                    const intptr_t c = code == 1 ? W4 - 4 - b : b;
                    const uint8_t *s = src + r * sp + c * 4;
                    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
                    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + sp));
                    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * sp));
                    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 3 * sp));
                    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
                    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
                    // After the transpose col[k] holds source column c + k, with the topmost of
                    // the four rows in the lowest lane.
                    __m128i col[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                      _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
                    for (intptr_t k = 0; k < 4; k++) {
                        // Code 1 writes source row r at output column r. Code 2 mirrors the rows:
                        // with H 8, rows 0 to 3 fill columns 4 to 7, and row 0 must land in column
                        // 7, which is why the lanes are reversed.
                        if (code == 1)
                            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + (W - 1 - c - k) * dp + r * 4), col[k]);
                        else
                            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + (c + k) * dp + (H - 4 - r) * 4),
                                             _mm_shuffle_epi32(col[k], 0x1B));
                    }
                }
        }
    // The columns and rows past the last whole block.
    auto one = [&](intptr_t r, intptr_t c) {
        // The inverse of the mapping in forEachTurned: it starts from a source pixel and finds its
        // output place.
        const intptr_t x = code == 1 ? r : H - 1 - r, y = code == 1 ? W - 1 - c : c;
        memcpy(dst + y * dp + x * 4, src + r * sp + c * 4, 4);
    };
    // The first loop takes the right-hand columns over the full height, corner included; the
    // second stops at W4, so no pixel is copied twice.
    for (intptr_t r = 0; r < H; r++)
        for (intptr_t c = W4; c < W; c++)
            one(r, c);
    for (intptr_t r = H4; r < H; r++)
        for (intptr_t c = 0; c < W4; c++)
            one(r, c);
}
#endif

// Saturated, NaN-safe conversions of the rasteriser's row and column bounds.
inline intptr_t boundOf(double v)
{
    return gfx_DoubleToInt32(v);
}

}  // namespace

// Turns pixels, plane and mask independently, each when both its source and destination are
// present. The destinations must have room for sourceHeight columns and sourceWidth rows.
void gfx_RotateRightAngle(TransformJob *job)
{
    if (job->rightAngle != 1 && job->rightAngle != 2)
        return;
    if (job->sourceWidth < 1 || job->sourceHeight < 1)
        return;
    if (job->pixelSource && job->pixelDestination && job->bytesPerPixel == 4) {
        const uint8_t *src = job->pixelSource;
        uint8_t *dst = job->pixelDestination;
        // The pixel strides are stored in pixels and become bytes here; plane and mask strides are
        // in bytes already.
        const intptr_t sp = job->sourcePerRow * 4, dp = job->destinationPerRow * 4;
#if defined(__SSE2__)
        rotateQuarter32(src, sp, dst, dp, job->sourceWidth, job->sourceHeight, job->rightAngle);
#else
        forEachTurned(job, [&](intptr_t x, intptr_t y, intptr_t cx, intptr_t cy) {
            store32(dst + y * dp + x * 4, load32(src + cy * sp + cx * 4));
        });
#endif
    }
    if (job->planeSource && job->planeDestination) {
        const uint8_t *src = job->planeSource;
        uint8_t *dst = job->planeDestination;
        const intptr_t sp = job->planeSourceBytesPerRow, dp = job->planeDestinationBytesPerRow;
        forEachTurned(job, [&](intptr_t x, intptr_t y, intptr_t cx, intptr_t cy) { dst[y * dp + x] = src[cy * sp + cx]; });
    }
    if (job->maskSource && job->maskDestination) {
        const uint8_t *src = job->maskSource;
        uint8_t *dst = job->maskDestination;
        // sourceX is added to mask columns alone, since a byte pointer cannot point at a bit
        // inside a byte.
        const intptr_t sp = job->maskSourceBytesPerRow, dp = job->maskDestinationBytesPerRow, sx = job->sourceX;
        forEachTurned(job, [&](intptr_t x, intptr_t y, intptr_t cx, intptr_t cy) {
            // Clear source bits write nothing, so the destination mask must be zeroed beforehand.
            if (maskBit(src + cy * sp, sx + cx))
                setMaskBit(dst + y * dp, x);
        });
    }
}

namespace {

// The columns of one axis for which the source coordinate k X + o lies inside 0..n.
struct Range {
    // Both ends are whole columns held as doubles, still uncut: they can be negative or lie past
    // the output until the caller limits them.
    double lo, hi;
    bool empty;
};

// Solves 0 <= k X + o <= n for X. With k 0.5, o 0 and n 4 the result is 0 to 8, which the caller
// cuts to its last column. The 1e-10 decides ties towards the narrower range: a limit at exactly
// 2.5 gives 3 as lo but 2 as hi.
Range axisRange(double k, double o, double n, double minX, double maxX)
{
    if (k > 1e-10)
        return {std::ceil(-o / k + 1e-10 - 0.5), std::ceil((n - o) / k - 1e-10 - 0.5), false};
    // Dividing by a negative k swaps the ends, so the limit at n now gives lo.
    if (k < -1e-10)
        return {std::ceil((n - o) / k + 1e-10 - 0.5), std::ceil(-o / k - 1e-10 - 0.5), false};
    // The coordinate hardly changes along the row, so the row is either wholly inside or wholly
    // outside on this axis, and no division by a near-zero k takes place.
    if (o >= 0 && o < n)
        return {minX, maxX, false};
    return {0, 0, true};
}

// Channels of the neighbours in the order (0,0), (1,0), (0,1), (1,1).
inline uint8_t lerp(double fx, double fy, double p00, double p10, double p01, double p11)
{
    // The weights add up to 1, so with fractions in 0..1 the result stays within a byte. Adding
    // 0.5 rounds: 100 and 201 mixed half and half give 150.5, then 151.
    return uint8_t(int32_t((1 - fy) * ((1 - fx) * p00 + fx * p10) + fy * ((1 - fx) * p01 + fx * p11) + 0.5));
}

// Maps output to source: source x is a X + b Y + ex and source y is c X + d Y + ey.
struct Inverse {
    double a, b, c, d, ex, ey;
};

// One row of nearest sampling: source columns and rows of the span, then each destination.
void nearestRow(const TransformJob *job, const Inverse &inv, const double *ta, const double *tc, intptr_t y,
                intptr_t first, intptr_t last, int32_t *ix, int32_t *iy)
{
    // The part of both coordinates that is constant along the row; ta and tc supply the part that
    // changes with the column.
    const double rowX = inv.b * double(y) + inv.ex, rowY = inv.d * double(y) + inv.ey;
    const double maxX = double(job->sourceWidth - 1), maxY = double(job->sourceHeight - 1);
    const intptr_t n = last - first + 1;
    // The tables are entered at first, so index 0 of ix and iy belongs to column first.
    nearestCoords(ta + first, tc + first, rowX, rowY, maxX, maxY, n, ix, iy);
    if (job->pixelSource && job->pixelDestination && job->bytesPerPixel == 4) {
        const uint8_t *src = job->pixelSource;
        uint32_t *dst = reinterpret_cast<uint32_t *>(job->pixelDestination + y * job->destinationPerRow * 4) + first;
        gatherPixels(src, job->sourcePerRow, ix, iy, n, dst);
    }
    // A mask copy takes precedence over the plane, and the plane over filling a mask that has no
    // source.
    const bool maskCopy = job->maskSource && job->maskDestination;
    if (maskCopy) {
        uint8_t *row = job->maskDestination + y * job->maskDestinationBytesPerRow;
        const intptr_t sx = job->sourceX, sp = job->maskSourceBytesPerRow;
        // Bits are both set and cleared, so inside the span the old mask content does not matter.
        for (intptr_t i = 0; i < n; i++) {
            if (maskBit(job->maskSource + iy[i] * sp, sx + ix[i]))
                setMaskBit(row, first + i);
            else
                clearMaskBit(row, first + i);
        }
    } else if (job->planeSource && job->planeDestination) {
        uint8_t *row = job->planeDestination + y * job->planeDestinationBytesPerRow + first;
        const uint8_t *src = job->planeSource;
        const intptr_t sp = job->planeSourceBytesPerRow;
        for (intptr_t i = 0; i < n; i++)
            row[i] = src[iy[i] * sp + ix[i]];
    } else if (job->maskDestination) {
        uint8_t *row = job->maskDestination + y * job->maskDestinationBytesPerRow;
        // With no source mask the whole span is visible. Columns 5 to 18 are set as bits 5 to 7,
        // then byte 1 at once, then bits 16 to 18.
        for (intptr_t X = first; X <= last;) {
            if ((X & 7) == 0 && X + 7 <= last) {
                row[X >> 3] = 0xFF;
                X += 8;
            } else {
                setMaskBit(row, X++);
            }
        }
    }
}

// One row of bilinear sampling.
void bilinearRow(const TransformJob *job, const Inverse &inv, const double *ta, const double *tc, intptr_t y,
                 intptr_t first, intptr_t last)
{
    const double rowX = inv.b * double(y) + inv.ex, rowY = inv.d * double(y) + inv.ey;
    const intptr_t W = job->sourceWidth, H = job->sourceHeight;
    const bool pixels = job->pixelSource && job->pixelDestination && job->bytesPerPixel == 4;
    const bool plane = job->planeSource && job->planeDestination;
    // A plane, when there is one, replaces the mask: hidden neighbours are then not looked for.
    const bool useMask = !plane && job->maskSource;
    const intptr_t pp = job->sourcePerRow * 4, planeStride = job->planeSourceBytesPerRow;
    const intptr_t maskStride = job->maskSourceBytesPerRow, msx = job->sourceX;
    uint8_t *dst = job->pixelDestination ? job->pixelDestination + y * job->destinationPerRow * 4 : nullptr;
    uint8_t *planeRow = plane ? job->planeDestination + y * job->planeDestinationBytesPerRow : nullptr;
    uint8_t *maskRow = job->maskDestination ? job->maskDestination + y * job->maskDestinationBytesPerRow : nullptr;
    const int32_t format = int32_t(job->format);
    const double maxX = double(W), maxY = double(H);
    // The fast span mixes the four bytes as they lie and knows nothing of masks, so it is tried
    // for this range of formats without a mask in use. When it returns false the loop below does
    // the whole row.
    if (pixels && !useMask && format >= PIXFMT_ARGB32 && format <= PIXFMT_ABGR32 &&
        gfx_simd::transformBilinearSpan(job->pixelSource, pp, W, H, ta + first, tc + first, rowX, rowY,
                                        last - first + 1, dst + first * 4, plane ? job->planeSource : nullptr,
                                        planeStride, plane ? planeRow + first : nullptr)) {
        if (maskRow)
            for (intptr_t X = first; X <= last; X++)
                setMaskBit(maskRow, X);
        return;
    }
    for (intptr_t X = first; X <= last; X++) {
        const double sx = ta[X] + rowX, sy = tc[X] + rowY;
        // trunc toward zero, held where the neighbours clamp alike
        const intptr_t tx = intptr_t(std::trunc(std::min(std::max(sx, -1.0), maxX)));
        const intptr_t ty = intptr_t(std::trunc(std::min(std::max(sy, -1.0), maxY)));
        // With W 4, a coordinate held at 4 gives columns 3 and 3, and one held at -1 gives 0 and
        // 0, so outside the source the edge pixel is repeated.
        const intptr_t x0 = std::clamp<intptr_t>(tx, 0, W - 1), x1 = std::clamp<intptr_t>(tx + 1, 0, W - 1);
        const intptr_t y0 = std::clamp<intptr_t>(ty, 0, H - 1), y1 = std::clamp<intptr_t>(ty + 1, 0, H - 1);
        const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
        // Neighbour order must match the arguments of lerp: the column changes first, then the
        // row.
        const intptr_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        bool masked[4] = {false, false, false, false};
        int32_t firstVisible = 0;
        if (useMask) {
            // Becomes the index of the first visible neighbour; -1 remains when all four are
            // hidden.
            firstVisible = -1;
            for (int32_t k = 0; k < 4; k++) {
                masked[k] = !maskBit(job->maskSource + ys[k] * maskStride, msx + xs[k]);
                if (!masked[k] && firstVisible < 0)
                    firstVisible = k;
            }
            // With no visible neighbour there is no colour to mix: the output bit is cleared and
            // the pixel is left as it was.
            if (firstVisible < 0) {
                if (maskRow)
                    clearMaskBit(maskRow, X);
                continue;
            }
        }
        if (pixels) {
            uint8_t ch[4][4];
            for (int32_t k = 0; k < 4; k++)
                gfx_UnpackChannels(job->pixelSource + ys[k] * pp + xs[k] * 4, format, ch[k]);
            // A hidden neighbour's colour is undefined: it takes the first visible one's.
            for (int32_t k = 0; k < 4; k++)
                if (masked[k])
                    memcpy(ch[k], ch[firstVisible], 4);
            uint8_t out[4];
            for (int32_t c = 0; c < 4; c++)
                out[c] = lerp(fx, fy, ch[0][c], ch[1][c], ch[2][c], ch[3][c]);
            gfx_PackChannels(dst + X * 4, format, out);
        }
        if (plane) {
            const uint8_t *ps = job->planeSource;
            planeRow[X] = lerp(fx, fy, ps[y0 * planeStride + x0], ps[y0 * planeStride + x1], ps[y1 * planeStride + x0],
                               ps[y1 * planeStride + x1]);
        } else if (maskRow) {
            // Visibility follows the neighbour (x0, y0) alone and is not interpolated. A pixel can
            // therefore be mixed from other visible neighbours and still be marked hidden.
            if (!job->maskSource || maskBit(job->maskSource + y0 * maskStride, msx + x0))
                setMaskBit(maskRow, X);
            else
                clearMaskBit(maskRow, X);
        }
    }
}

}  // namespace

// Inverts the job's forward matrix and walks the output rows its image touches. Returns without
// drawing when a size is below 1, the matrix is absent or the inverse is not finite. Output
// outside the spans is not written, so whatever should appear there has to be in the buffers
// beforehand.
void gfx_TransformSpans(TransformJob *job)
{
    const intptr_t W = job->sourceWidth, H = job->sourceHeight, OW = job->outputWidth, OH = job->outputHeight;
    if (W < 1 || H < 1 || OW < 1 || OH < 1 || !job->forward)
        return;
    const double *f = job->forward;
    const double m0 = f[0], m1 = f[1], m2 = f[2], m3 = f[3], tx = f[4], ty = f[5];
    const double cw = double(W), ch = double(H);
    const double cx[4] = {0, cw, cw, 0}, cy[4] = {0, 0, ch, ch};
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    // The transformed corners bound the image in the output; the first corner seeds all four
    // limits.
    for (int32_t i = 0; i < 4; i++) {
        const double x = m0 * cx[i] + m2 * cy[i] + tx, y = m1 * cx[i] + m3 * cy[i] + ty;
        minX = i ? std::min(minX, x) : x;
        maxX = i ? std::max(maxX, x) : x;
        minY = i ? std::min(minY, y) : y;
        maxY = i ? std::max(maxY, y) : y;
    }
    const double det = m3 * m0 - m2 * m1;
    // A determinant of 0 gives infinite or non-numeric terms here, which the finiteness test below
    // catches before they reach a loop bound.
    const double inverse = 1.0 / det;
    Inverse inv{};
    inv.a = inverse * m3;
    inv.b = -inverse * m2;
    inv.c = -inverse * m1;
    inv.d = inverse * m0;
    // Carries the translation through the inverse. With a scale of 2 and tx 10, a is 0.5 and ex is
    // -5, so output column 10 reads source column 0.
    inv.ex = -(inv.a * tx + inv.b * ty);
    inv.ey = -(inv.c * tx + inv.d * ty);
    // A singular or non-numeric matrix maps the image onto a line or nowhere: nothing is drawn.
    for (double v : {inv.a, inv.b, inv.c, inv.d, inv.ex, inv.ey, minX, maxX, minY, maxY})
        if (!std::isfinite(v))
            return;

    // The first row whose centre is not above the top edge: minY 2.5 gives row 2, and 2.6 gives
    // row 3.
    const intptr_t firstRow = minY < 0 ? 0 : boundOf(std::ceil(minY - 0.5));
    // Limited to the last output row before conversion. An image wholly above the output gives a
    // negative row here and ends at the test below.
    const intptr_t lastRow = std::min<intptr_t>(boundOf(std::floor(std::min(maxY, double(OH - 1)) + 0.5)), OH - 1);
    if (firstRow > lastRow)
        return;
    // a X and c X for every column, made once: a row adds its constant to them.
    std::vector<double> columns(size_t(OW) * 2);
    // One allocation holds both tables: ta in the first half, tc in the second.
    double *ta = columns.data(), *tc = ta + OW;
    for (intptr_t X = 0; X < OW; X++) {
        ta[X] = inv.a * double(X);
        tc[X] = inv.c * double(X);
    }
    // Used by nearest sampling alone, so it stays empty for smooth jobs. The first half takes
    // source columns, the second source rows.
    std::vector<int32_t> coords(job->smooth ? 0 : size_t(OW) * 2);
    for (intptr_t y = firstRow; y <= lastRow; y++) {
        // The span is sought at the row's centre, whereas the row functions build their
        // coordinates from y itself.
        const double Y = double(y) + 0.5;
        const Range rx = axisRange(inv.a, inv.b * Y + inv.ex, cw, minX, maxX);
        const Range ry = axisRange(inv.c, inv.d * Y + inv.ey, ch, minX, maxX);
        if (rx.empty || ry.empty)
            continue;
        // A column must satisfy both source axes and lie within the image's own bounds. Under a
        // quarter turn a is 0, so rx accepts or rejects the whole row and ry sets the ends.
        const double start = std::max({rx.lo, ry.lo, minX}), end = std::min({rx.hi, ry.hi, maxX});
        if (start > end)
            continue;
        const intptr_t first = start < 0 ? 0 : boundOf(std::ceil(start - 0.5));
        // For a source 4 wide doubled into 8 columns, end is 8, the limit makes it 7, and last is
        // 7. Past this point first and last index the row buffers unchecked, so both must lie in
        // 0..OW - 1.
        const intptr_t last = std::min<intptr_t>(boundOf(std::floor(std::min(end, double(OW - 1)) + 0.5)), OW - 1);
        if (first > last)
            continue;
        if (job->smooth)
            bilinearRow(job, inv, ta, tc, y, first, last);
        else
            nearestRow(job, inv, ta, tc, y, first, last, coords.data(), coords.data() + OW);
    }
}
