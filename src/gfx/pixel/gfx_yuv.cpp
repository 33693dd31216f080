// YUV 4:2:0 to pixels. The colour matrix is evaluated exactly in integers (a division by a
// constant per channel, no floating point per pixel), so every host gives the same bytes.
#include "gfx/pixel/gfx_yuv.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/os/os.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_types.h"

namespace {

inline int32_t clamp255(int32_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The chroma terms of one sample, shared by its 2 x 2 luma block.
struct Chroma {
    int32_t r, g, b;
};

inline Chroma chromaOf(int32_t u, int32_t v)
{
    return {2609823 * v - 363703744, -1287801 * u - 2672387 * v + 447306710, 1649289 * u - 225932192};
}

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
    if constexpr (Format >= PIXFMT_ARGB32) {
        const uint32_t w = word32<Format>(r, g, b);
        std::memcpy(p, &w, 4);
    } else {
        gfx_StorePixel(p, Format, gfx_PackColor((uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b), Format, 0));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight pixels per step for processors with AVX2. The numerators are held to 0..255 x divisor
// before dividing, which gives the clamped channel, and the division is a multiplication by
// ceil(2^k / d) shifted by k: below 256 x d the product's error stays under 1 / d, so the
// quotient is the exact one.
__attribute__((target("avx2"))) inline __m256i divide(__m256i n, int32_t d, uint32_t magic, int32_t shift)
{
    n = _mm256_min_epi32(_mm256_max_epi32(n, _mm256_setzero_si256()), _mm256_set1_epi32(255 * d));
    const __m256i m = _mm256_set1_epi32(int32_t(magic));
    const __m128i k = _mm_cvtsi32_si128(shift);
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(n, m), k);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), k);
    return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

constexpr uint32_t magicOf(int32_t d, int32_t k)
{
    return uint32_t(((uint64_t(1) << k) + uint64_t(d) - 1) / uint64_t(d));
}

// Byte shifts of R, G and B inside the native word of a 32-bit format.
struct Shifts {
    int32_t r, g, b;
};

constexpr Shifts shiftsOf(int32_t format)
{
    // Byte positions in memory of R, G, B per format 10-13.
    int32_t pr = 1, pg = 2, pb = 3;
    if (format == PIXFMT_BGRA32)
        pr = 2, pg = 1, pb = 0;
    else if (format == PIXFMT_RGBA32)
        pr = 0, pg = 1, pb = 2;
    else if (format == PIXFMT_ABGR32)
        pr = 3, pg = 2, pb = 1;
    if (GFX_HOST_BIG_ENDIAN)
        return {24 - 8 * pr, 24 - 8 * pg, 24 - 8 * pb};
    return {8 * pr, 8 * pg, 8 * pb};
}

// The byte shuffle that turns a lane of R0-3 G0-3 B0-3 and four zeros into four pixels of a
// 32-bit format (alpha 0), from the byte positions of the shifts.
void pixelOrder(Shifts s, uint8_t *t)
{
    for (int j = 0; j < 32; j++) {
        const int pixel = (j & 15) >> 2, byte = (j & 3) * 8;
        t[j] = uint8_t(byte == s.r ? pixel : byte == s.g ? 4 + pixel : byte == s.b ? 8 + pixel : 12);
    }
}

// Pixels 0 .. count - 1 (a multiple of 16) of the luma rows (1 or 2) that share one row of
// chroma, into d[0] and d[1]; the rest goes the scalar way. The chroma terms are made once for
// both rows.
__attribute__((target("avx2"))) void rowsAvx2(const uint8_t *const *yRows, int rows, const uint8_t *uRow,
                                               const uint8_t *vRow, uint8_t *const *d, intptr_t count,
                                               const uint8_t *pixelOrder)
{
    const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pixelOrder));
    const __m256i lo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), hi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    for (intptr_t x = 0; x < count; x += 16) {
        uint64_t u8, v8;
        std::memcpy(&u8, uRow + (x >> 1), 8);
        std::memcpy(&v8, vRow + (x >> 1), 8);
        const __m256i u = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(u8)));
        const __m256i v = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(v8)));
        const __m256i cr = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(2609823)), _mm256_set1_epi32(-363703744));
        const __m256i cg = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(-1287801)),
                                                             _mm256_mullo_epi32(v, _mm256_set1_epi32(-2672387))),
                                            _mm256_set1_epi32(447306710));
        const __m256i cb = _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(1649289)), _mm256_set1_epi32(-225932192));
        for (int half = 0; half < 2; half++) {
            const __m256i idx = half ? hi : lo;
            const __m256i hr = _mm256_permutevar8x32_epi32(cr, idx), hg = _mm256_permutevar8x32_epi32(cg, idx);
            const __m256i hb = _mm256_permutevar8x32_epi32(cb, idx);
            for (int row = 0; row < rows; row++) {
                uint64_t y8;
                std::memcpy(&y8, yRows[row] + x + half * 8, 8);
                const __m256i y = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(y8)));
                const __m256i r = divide(_mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(1904000)), hr),
                                         1635200, magicOf(1635200, 52), 52);
                const __m256i g = divide(_mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(3827562)), hg),
                                         3287200, magicOf(3287200, 53), 53);
                const __m256i b = divide(_mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(952000)), hb),
                                         817600, magicOf(817600, 51), 51);
                // Per lane R0-3 G0-3 | B0-3 0000 in 16 bits, then in bytes, shuffled into pixels.
                const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, g),
                                                          _mm256_packs_epi32(b, _mm256_setzero_si256()));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(d[row] + (x + half * 8) * 4),
                                    _mm256_shuffle_epi8(bytes, order));
            }
        }
    }
}

// Eight samples gathered by the caller, as 0x00RRGGBB words shifted for a 32-bit format (or in
// the engine's order with the shifts 16, 8, 0).
__attribute__((target("avx2"))) void eightAvx2(const uint8_t *ys, const uint8_t *us, const uint8_t *vs, uint32_t *out,
                                                Shifts s)
{
    uint64_t y8, u8, v8;
    std::memcpy(&y8, ys, 8);
    std::memcpy(&u8, us, 8);
    std::memcpy(&v8, vs, 8);
    const __m256i y = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(y8)));
    const __m256i u = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(u8)));
    const __m256i v = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(v8)));
    const __m256i r = divide(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(1904000)),
                                                               _mm256_mullo_epi32(v, _mm256_set1_epi32(2609823))),
                                              _mm256_set1_epi32(-363703744)),
                             1635200, magicOf(1635200, 52), 52);
    const __m256i g = divide(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(3827562)),
                                                               _mm256_mullo_epi32(u, _mm256_set1_epi32(-1287801))),
                                              _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(-2672387)),
                                                               _mm256_set1_epi32(447306710))),
                             3287200, magicOf(3287200, 53), 53);
    const __m256i b = divide(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(952000)),
                                                               _mm256_mullo_epi32(u, _mm256_set1_epi32(1649289))),
                                              _mm256_set1_epi32(-225932192)),
                             817600, magicOf(817600, 51), 51);
    const __m256i w = _mm256_or_si256(_mm256_or_si256(_mm256_sll_epi32(r, _mm_cvtsi32_si128(s.r)),
                                                      _mm256_sll_epi32(g, _mm_cvtsi32_si128(s.g))),
                                      _mm256_sll_epi32(b, _mm_cvtsi32_si128(s.b)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), w);
}

bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

template <int Format>
void sameSizeRow(const uint8_t *yRow, const uint8_t *uRow, const uint8_t *vRow, uint8_t *d, intptr_t x, intptr_t w)
{
    int32_t r, g, b;
    for (; x + 2 <= w; x += 2) {
        const Chroma c = chromaOf(uRow[x >> 1], vRow[x >> 1]);
        rgbOf(yRow[x], c, &r, &g, &b);
        store<Format>(d + x * 4, r, g, b);
        rgbOf(yRow[x + 1], c, &r, &g, &b);
        store<Format>(d + x * 4 + 4, r, g, b);
    }
    if (x < w) {
        rgbOf(yRow[x], chromaOf(uRow[x >> 1], vRow[x >> 1]), &r, &g, &b);
        store<Format>(d + x * 4, r, g, b);
    }
}

// Two luma rows at a time: rows 2n and 2n + 1 share chroma row n.
template <int Format>
void sameSize(const YuvJob *j)
{
    const uint8_t *uRow = j->planes[1], *vRow = j->planes[2];
    const intptr_t w = j->sourceWidth;
#if defined(__x86_64__) || defined(__i386__)
    const intptr_t vectorWidth = hasAvx2() ? w & ~intptr_t(15) : 0;
    uint8_t order[32];
    pixelOrder(shiftsOf(Format), order);
#else
    const intptr_t vectorWidth = 0;
#endif
    for (intptr_t y = 0; y < j->sourceHeight; y += 2) {
        const int rows = y + 1 < j->sourceHeight ? 2 : 1;
        const intptr_t next = y + rows - 1;  // the last row has no partner
        const uint8_t *yRows[2] = {j->planes[0] + y * j->strides[0], j->planes[0] + next * j->strides[0]};
        uint8_t *d[2] = {j->destination + y * j->destinationPerRow * 4, j->destination + next * j->destinationPerRow * 4};
#if defined(__x86_64__) || defined(__i386__)
        if (vectorWidth)
            rowsAvx2(yRows, rows, uRow, vRow, d, vectorWidth, order);
#endif
        for (int row = 0; row < rows; row++)
            sameSizeRow<Format>(yRows[row], uRow, vRow, d[row], vectorWidth, w);
        uRow += j->strides[1];
        vRow += j->strides[2];
    }
}

template <int Format>
void scaled(const YuvJob *j)
{
    constexpr int32_t bpp = Format <= PIXFMT_BGR16_SWAP ? 2 : Format <= PIXFMT_BGR24 ? 3 : 4;
    const uint32_t step = uint32_t(float(j->sourceWidth) / float(j->destinationWidth) * 65536.0f);
    const float ratio = float(j->sourceHeight) / float(j->destinationHeight);
    const intptr_t dw = j->destinationWidth;
    const intptr_t rowBytes = j->destinationPerRow * bpp;
#if defined(__x86_64__) || defined(__i386__)
    const bool vector = hasAvx2();
    constexpr Shifts shifts = Format >= PIXFMT_ARGB32 ? shiftsOf(Format) : Shifts{16, 8, 0};
    // Unless the target is much narrower, a row converts faster whole, at the frame's width, and
    // is then sampled: each destination pixel takes the source column the rule gives it. Words
    // of a 32-bit target are in its order, else in the engine's (the native format here).
    constexpr int32_t WordFormat = bpp == 4 ? Format : PIXFMT_BGRA32;
    const intptr_t sw = j->sourceWidth;
    uint32_t *rowWords = nullptr;
    uint8_t order[32];
    if (vector && dw * 2 >= sw && uint64_t(sw) * 4 <= UINT32_MAX) {
        rowWords = static_cast<uint32_t *>(os_Alloc(uint32_t(sw * 4), 0));
        pixelOrder(shiftsOf(WordFormat), order);
    }
#endif
    float a = 0.0f;
    intptr_t previous = -1;
    uint8_t *d = j->destination;
    for (intptr_t k = 0; k < j->destinationHeight; k++, d += rowBytes) {
        intptr_t y = intptr_t(a);
        // The single-precision accumulator may drift past the last row on very tall targets.
        if (y >= j->sourceHeight)
            y = j->sourceHeight - 1;
        a += ratio;
        if (y == previous) {
            // The same source row again (an upscale): the same pixels.
            std::memcpy(d, d - rowBytes, size_t(dw) * bpp);
            continue;
        }
        previous = y;
        const uint8_t *yRow = j->planes[0] + y * j->strides[0];
        const uint8_t *uRow = j->planes[1] + (y >> 1) * j->strides[1];
        const uint8_t *vRow = j->planes[2] + (y >> 1) * j->strides[2];
        uint32_t p = 0;
        uint8_t *o = d;
        intptr_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (rowWords) {
            uint8_t *words = reinterpret_cast<uint8_t *>(rowWords);
            const intptr_t vectorWidth = sw & ~intptr_t(15);
            rowsAvx2(&yRow, 1, uRow, vRow, &words, vectorWidth, order);
            sameSizeRow<WordFormat>(yRow, uRow, vRow, words, vectorWidth, sw);
            for (; i < dw; i++, p += step, o += bpp) {
                if constexpr (bpp == 4)
                    std::memcpy(o, &rowWords[p >> 16], 4);
                else
                    gfx_StorePixel(o, Format, gfx_PackColor(rowWords[p >> 16], Format, 0));
            }
            continue;
        }
        if (vector) {
            alignas(32) uint32_t words[8];
            uint8_t ys[8], us[8], vs[8];
            for (; i + 8 <= dw; i += 8) {
                for (int n = 0; n < 8; n++, p += step) {
                    ys[n] = yRow[p >> 16];
                    us[n] = uRow[p >> 17];
                    vs[n] = vRow[p >> 17];
                }
                eightAvx2(ys, us, vs, words, shifts);
                if constexpr (bpp == 4) {
                    std::memcpy(o, words, 32);
                    o += 32;
                } else {
                    for (int n = 0; n < 8; n++, o += bpp)
                        gfx_StorePixel(o, Format, gfx_PackColor(words[n], Format, 0));
                }
            }
        }
#endif
        for (; i < dw; i++, p += step, o += bpp) {
            int32_t r, g, b;
            rgbOf(yRow[p >> 16], chromaOf(uRow[p >> 17], vRow[p >> 17]), &r, &g, &b);
            store<Format>(o, r, g, b);
        }
    }
#if defined(__x86_64__) || defined(__i386__)
    os_Free(rowWords);
#endif
}

template <int... F>
constexpr void (*kScaled[])(const YuvJob *) = {scaled<F>...};
constexpr auto &kScaledByFormat = kScaled<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13>;

}  // namespace

uint32_t gfx_YuvToColor(uint32_t y, uint32_t u, uint32_t v)
{
    int32_t r, g, b;
    rgbOf(int32_t(y & 0xFF), chromaOf(int32_t(u & 0xFF), int32_t(v & 0xFF)), &r, &g, &b);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

void gfx_YuvToRgb(const YuvJob *j)
{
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
    if (j->format < 0 || j->format > PIXFMT_ABGR32 || j->sourceWidth < 1 || j->sourceHeight < 1 ||
        j->destinationWidth < 1 || j->destinationHeight < 1)
        return;
    kScaledByFormat[j->format](j);
}
