// YUV 4:2:0 to pixels. The colour matrix is evaluated exactly in integers (a division by a
// constant per channel, no floating point per pixel), so every host gives the same bytes.
#include "gfx/gfx_yuv.h"

#include <cstring>

#include "gfx/gfx_pixel.h"
#include "gfx/gfx_types.h"

namespace {

// Extreme luma and chroma pairs leave the byte range on either side, so every channel passes
// through here before it is packed.
inline int32_t clamp255(int32_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The chroma terms of one sample, shared by its 2 x 2 luma block.
struct Chroma {
    int32_t r, g, b;
};

// The constant in each term already holds the luma offset of 16, the chroma offset of 128 and half
// of the divisor in rgbOf for rounding. With byte samples all sums stay inside 32 bits.
inline Chroma chromaOf(int32_t u, int32_t v)
{
    return {2609823 * v - 363703744, -1287801 * u - 2672387 * v + 447306710, 1649289 * u - 225932192};
}

// For neutral chroma (u = v = 128) c.r is -29646400. Luma 16 then gives 817600 / 1635200, which is
// 0, and luma 235 gives 417793600 / 1635200, which is 255.
inline void rgbOf(int32_t y, Chroma c, int32_t *r, int32_t *g, int32_t *b)
{
    *r = clamp255((1904000 * y + c.r) / 1635200);
    *g = clamp255((3827562 * y + c.g) / 3287200);
    *b = clamp255((952000 * y + c.b) / 817600);
}

// The 32-bit word of a pixel with alpha 0, in the byte order of the format.
template <int Format>
inline uint32_t word32(int32_t r, int32_t g, int32_t b)
{
    if constexpr (Format == PIXFMT_ARGB32)
        return gfx_WordFromBytes(0, uint32_t(r), uint32_t(g), uint32_t(b));
    else if constexpr (Format == PIXFMT_BGRA32)
        return gfx_WordFromBytes(uint32_t(b), uint32_t(g), uint32_t(r), 0);
    else if constexpr (Format == PIXFMT_RGBA32)
        return gfx_WordFromBytes(uint32_t(r), uint32_t(g), uint32_t(b), 0);
    else
        return gfx_WordFromBytes(0, uint32_t(b), uint32_t(g), uint32_t(r));
}

template <int Format>
inline void store(uint8_t *p, int32_t r, int32_t g, int32_t b)
{
    // This relies on the four 32-bit formats having the highest codes passed in here, 10 to 13.
    // The word is copied with memcpy because p need not be aligned.
    if constexpr (Format >= PIXFMT_ARGB32) {
        const uint32_t w = word32<Format>(r, g, b);
        std::memcpy(p, &w, 4);
    } else {
        gfx_StorePixel(p, Format, gfx_PackColor((uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b), Format, 0));
    }
}

// Converts without scaling, two pixels per chroma sample. It steps 4 bytes per pixel, so it is
// valid for the 32-bit formats alone.
template <int Format>
void sameSize(const YuvJob *j)
{
    const uint8_t *yRow = j->planes[0], *uRow = j->planes[1], *vRow = j->planes[2];
    uint8_t *d = j->destination;
    const intptr_t w = j->sourceWidth;
    for (intptr_t y = 0; y < j->sourceHeight; y++) {
        int32_t r, g, b;
        intptr_t x = 0;
        for (; x + 2 <= w; x += 2) {
            const Chroma c = chromaOf(uRow[x >> 1], vRow[x >> 1]);
            rgbOf(yRow[x], c, &r, &g, &b);
            store<Format>(d + x * 4, r, g, b);
            rgbOf(yRow[x + 1], c, &r, &g, &b);
            store<Format>(d + x * 4 + 4, r, g, b);
        }
        // An odd width leaves one pixel with a chroma sample of its own: width 5 reads samples 0,
        // 1 and 2, so the chroma rows must hold (width + 1) / 2 samples.
        if (x < w) {
            rgbOf(yRow[x], chromaOf(uRow[x >> 1], vRow[x >> 1]), &r, &g, &b);
            store<Format>(d + x * 4, r, g, b);
        }
        d += j->destinationPerRow * 4;
        yRow += j->strides[0];
        // Rows 0 and 1 share the first chroma row, so the chroma pointers move on after odd rows.
        if (y & 1) {
            uRow += j->strides[1];
            vRow += j->strides[2];
        }
    }
}

// Picks the nearest source sample at or before each position, without blending.
template <int Format>
void scaled(const YuvJob *j)
{
    constexpr int32_t bpp = Format <= PIXFMT_BGR16_SWAP ? 2 : Format <= PIXFMT_BGR24 ? 3 : 4;
    // The horizontal step is 16.16 fixed point. From 320 to 640 pixels it is 32768, so p >> 16
    // runs 0, 0, 1, 1 and p >> 17 gives the chroma column at half that rate.
    const uint32_t step = uint32_t(float(j->sourceWidth) / float(j->destinationWidth) * 65536.0f);
    const float ratio = float(j->sourceHeight) / float(j->destinationHeight);
    const intptr_t dw = j->destinationWidth;
    float a = 0.0f;
    uint8_t *d = j->destination;
    for (intptr_t k = 0; k < j->destinationHeight; k++, d += j->destinationPerRow * bpp) {
        intptr_t y = intptr_t(a);
        // The single-precision accumulator may drift past the last row on very tall targets.
        if (y >= j->sourceHeight)
            y = j->sourceHeight - 1;
        a += ratio;
        const uint8_t *yRow = j->planes[0] + y * j->strides[0];
        const uint8_t *uRow = j->planes[1] + (y >> 1) * j->strides[1];
        const uint8_t *vRow = j->planes[2] + (y >> 1) * j->strides[2];
        uint32_t p = 0;
        uint8_t *o = d;
        // Writes one pixel and advances both the source position and the output pointer, so the
        // calls must run in sequence.
        auto one = [&] {
            int32_t r, g, b;
            rgbOf(yRow[p >> 16], chromaOf(uRow[p >> 17], vRow[p >> 17]), &r, &g, &b);
            store<Format>(o, r, g, b);
            o += bpp;
            p += step;
        };
        intptr_t i = 0;
        for (; i + 8 <= dw; i += 8) {
            one(), one(), one(), one();
            one(), one(), one(), one();
        }
        for (; i < dw; i++)
            one();
    }
}

// The table is indexed by the PixelFormat code itself, so the list must stay complete and in
// ascending order.
template <int... F>
constexpr void (*kScaled[])(const YuvJob *) = {scaled<F>...};
constexpr auto &kScaledByFormat = kScaled<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13>;

}  // namespace

// The inputs are masked to bytes; the top byte of the result is 0, which is opaque as an engine
// colour.
uint32_t gfx_YuvToColor(uint32_t y, uint32_t u, uint32_t v)
{
    int32_t r, g, b;
    rgbOf(int32_t(y & 0xFF), chromaOf(int32_t(u & 0xFF), int32_t(v & 0xFF)), &r, &g, &b);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

void gfx_YuvToRgb(const YuvJob *j)
{
    // The destination size is not consulted: the source size is what gets written.
    if (j->bytesPerPixel != 4 || j->sourceWidth < 1 || j->sourceHeight < 1)
        return;
    switch (j->format) {
    case PIXFMT_ARGB32: sameSize<PIXFMT_ARGB32>(j); break;
    case PIXFMT_BGRA32: sameSize<PIXFMT_BGRA32>(j); break;
    case PIXFMT_RGBA32: sameSize<PIXFMT_RGBA32>(j); break;
    case PIXFMT_ABGR32: sameSize<PIXFMT_ABGR32>(j); break;
    default: break;
    }
}

void gfx_YuvToRgbScaled(const YuvJob *j)
{
    // The format test keeps the table index in range and turns away the two plane formats; the
    // size tests keep the scale divisions from dividing by zero.
    if (j->format < 0 || j->format > PIXFMT_ABGR32 || j->sourceWidth < 1 || j->sourceHeight < 1 ||
        j->destinationWidth < 1 || j->destinationHeight < 1)
        return;
    kScaledByFormat[j->format](j);
}
