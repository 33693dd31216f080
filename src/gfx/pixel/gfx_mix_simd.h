// Private to the pixel loops: the linear blend four pixels at a time. The blend treats the three
// colour bytes of a pixel alike wherever they lie, so one kernel serves all four 32-bit formats:
// every byte is blended and the format's alpha byte is cleared afterwards (colourMask is the
// format's word with 0xFF in the colour bytes and 0 in the alpha byte). The signed product and
// arithmetic shift d + ((s - d) * k >> 8) is exact in 16-bit lanes as the high half of
// ((s - d) << 7) * (k << 1). Without SSE2 the scalar loops of the callers run.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define GFX_MIX_SIMD 1
#else
#define GFX_MIX_SIMD 0
#endif

namespace gfx_simd {

#if GFX_MIX_SIMD

inline __m128i load4(const uint32_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store4(uint32_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// d + ((s - d) * k >> 8) on eight 16-bit lanes; k2 holds 2k per lane.
inline __m128i blend16(__m128i s, __m128i d, __m128i k2)
{
    __m128i diff = _mm_slli_epi16(_mm_sub_epi16(s, d), 7);
    return _mm_add_epi16(d, _mm_mulhi_epi16(diff, k2));
}

// Four pixels blended with one weight.
inline __m128i blend4(__m128i s, __m128i d, __m128i k2, __m128i colourMask)
{
    const __m128i z = _mm_setzero_si128();
    __m128i lo = blend16(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), k2);
    __m128i hi = blend16(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), k2);
    return _mm_and_si128(_mm_packus_epi16(lo, hi), colourMask);
}

// Four pixels blended with the weights of four plane bytes (k32: one weight per 32-bit lane).
inline __m128i blend4Weights(__m128i s, __m128i d, __m128i k32, __m128i colourMask)
{
    const __m128i z = _mm_setzero_si128();
    __m128i k16 = _mm_packs_epi32(k32, z);      // k0 k1 k2 k3 in 16-bit lanes
    k16 = _mm_unpacklo_epi16(k16, k16);         // k0 k0 k1 k1 k2 k2 k3 k3
    __m128i klo = _mm_unpacklo_epi32(k16, k16); // k0 x4, k1 x4
    __m128i khi = _mm_unpackhi_epi32(k16, k16); // k2 x4, k3 x4
    klo = _mm_add_epi16(klo, klo);
    khi = _mm_add_epi16(khi, khi);
    __m128i lo = blend16(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), klo);
    __m128i hi = blend16(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), khi);
    return _mm_and_si128(_mm_packus_epi16(lo, hi), colourMask);
}

// Four plane bytes widened to 32-bit lanes.
inline __m128i weights4(const uint8_t *p)
{
    int32_t w;
    std::memcpy(&w, p, 4);
    const __m128i z = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), z);
}

inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

#endif

// Blends n source pixels into n target pixels with weight k (1..255); returns the number done
// (a multiple of 4), the caller finishes the rest.
inline int32_t blendRow(const uint32_t *s, uint32_t *d, int32_t n, int32_t k, uint32_t colourMask)
{
#if GFX_MIX_SIMD
    const __m128i k2 = _mm_set1_epi16(int16_t(2 * k)), m = _mm_set1_epi32(int32_t(colourMask));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        store4(d + i, blend4(load4(s + i), load4(d + i), k2, m));
    return i;
#else
    (void)s, (void)d, (void)n, (void)k, (void)colourMask;
    return 0;
#endif
}

// Moves n pixels towards one pixel value with weight k.
inline int32_t tintRow(uint32_t *d, int32_t n, uint32_t colour, int32_t k, uint32_t colourMask)
{
#if GFX_MIX_SIMD
    const __m128i k2 = _mm_set1_epi16(int16_t(2 * k)), m = _mm_set1_epi32(int32_t(colourMask));
    const __m128i c = _mm_set1_epi32(int32_t(colour));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        store4(d + i, blend4(c, load4(d + i), k2, m));
    return i;
#else
    (void)d, (void)n, (void)colour, (void)k, (void)colourMask;
    return 0;
#endif
}

// Source through a plane: 0 keeps the target, 255 takes the source word, else the blend.
inline int32_t planeRow(const uint32_t *s, const uint8_t *p, uint32_t *d, int32_t n, uint32_t colourMask)
{
#if GFX_MIX_SIMD
    const __m128i m = _mm_set1_epi32(int32_t(colourMask)), z = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Planes are mostly empty or full in runs (shadows, borders, masks): such groups need
        // neither the blend nor, when empty, the target at all.
        uint32_t run;
        std::memcpy(&run, p + i, 4);
        if (run == 0)
            continue;
        if (run == 0xFFFFFFFFu) {
            store4(d + i, load4(s + i));
            continue;
        }
        __m128i k = weights4(p + i), sv = load4(s + i), dv = load4(d + i);
        __m128i b = blend4Weights(sv, dv, k, m);
        b = select(_mm_cmpeq_epi32(k, z), dv, b);
        store4(d + i, select(_mm_cmpeq_epi32(k, full), sv, b));
    }
    return i;
#else
    (void)s, (void)p, (void)d, (void)n, (void)colourMask;
    return 0;
#endif
}

// One colour through a coverage row: 0 keeps the target, 255 writes the colour word, else the
// blend with the coverage as weight.
inline int32_t coverageRow(const uint8_t *c, uint32_t *d, int32_t n, uint32_t colour, uint32_t colourMask)
{
#if GFX_MIX_SIMD
    const __m128i m = _mm_set1_epi32(int32_t(colourMask)), z = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255), cv = _mm_set1_epi32(int32_t(colour));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t run;
        std::memcpy(&run, c + i, 4);
        if (run == 0)
            continue;
        if (run == 0xFFFFFFFFu) {
            store4(d + i, cv);
            continue;
        }
        __m128i k = weights4(c + i), dv = load4(d + i);
        __m128i b = blend4Weights(cv, dv, k, m);
        b = select(_mm_cmpeq_epi32(k, z), dv, b);
        store4(d + i, select(_mm_cmpeq_epi32(k, full), cv, b));
    }
    return i;
#else
    (void)c, (void)d, (void)n, (void)colour, (void)colourMask;
    return 0;
#endif
}

}  // namespace gfx_simd
