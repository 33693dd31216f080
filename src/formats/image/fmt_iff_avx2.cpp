// The bitplane kernels of fmt_iff_simd.h 32 plane bytes (256 pixels) at a time, for processors
// with AVX2. Only this file is compiled for AVX2, and only after the templates' header: the
// vector type lives in an unnamed namespace, so every function made here for AVX2 is private to
// the file and runs only where fmt_iff_simd::level() said yes.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "formats/image/fmt_iff_simd.h"

namespace {

// Unpacks work within each 128-bit lane: lane 0 converts the first half of a block, lane 1 the
// second, and the loads and stores put the halves where they belong.
struct Avx2 {
    using I = __m256i;
    static constexpr uint32_t N = 32;
    static I load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static void store(uint8_t *p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    static void storeOr(uint8_t *p, I v) { store(p, _mm256_or_si256(load(p), v)); }
    static I zero() { return _mm256_setzero_si256(); }
    static I set1x8(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
    static I andv(I a, I b) { return _mm256_and_si256(a, b); }
    static I xorv(I a, I b) { return _mm256_xor_si256(a, b); }
    template <int S>
    static I srl16(I a) { return _mm256_srli_epi16(a, S); }
    template <int S>
    static I sll16(I a) { return _mm256_slli_epi16(a, S); }
    static I unpackLo8(I a, I b) { return _mm256_unpacklo_epi8(a, b); }
    static I unpackHi8(I a, I b) { return _mm256_unpackhi_epi8(a, b); }
    static I unpackLo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
    static I unpackHi16(I a, I b) { return _mm256_unpackhi_epi16(a, b); }
    // q[k] holds groups 2k and 2k + 1 of each half of the 256 pixels.
    static void storeGroupsOr(uint8_t *p, const I q[8])
    {
        for (int m = 0; m < 4; ++m) {
            storeOr(p + 32 * m, _mm256_permute2x128_si256(q[2 * m], q[2 * m + 1], 0x20));
            storeOr(p + 128 + 32 * m, _mm256_permute2x128_si256(q[2 * m], q[2 * m + 1], 0x31));
        }
    }
    static void loadGroups(const uint8_t *p, I q[8])
    {
        for (int k = 0; k < 8; ++k)
            q[k] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 128 + 16 * k)), 1);
    }
    // words[j] holds pixels 4j to 4j + 3 of each half.
    static void storeRgb(uint32_t *p, const I words[32])
    {
        for (int m = 0; m < 16; ++m) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 8 * m),
                                _mm256_permute2x128_si256(words[2 * m], words[2 * m + 1], 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 128 + 8 * m),
                                _mm256_permute2x128_si256(words[2 * m], words[2 * m + 1], 0x31));
        }
    }
};

}  // namespace

uint32_t fmt_iff_simd::planesToPensAvx2(const uint8_t *const *planes, uint32_t depth, uint32_t width, uint8_t *pens)
{
    return planesToPensRow<Avx2>(planes, depth, width, pens);
}

uint32_t fmt_iff_simd::pensToPlanesAvx2(const uint8_t *pens, uint32_t width, uint8_t *const *planes, uint32_t depth)
{
    return pensToPlanesRow<Avx2>(pens, width, planes, depth);
}

uint32_t fmt_iff_simd::planesToRgbAvx2(const uint8_t *row, uint32_t bytesPerRow, uint32_t width, uint32_t *rgb)
{
    return planesToRgbRow<Avx2>(row, bytesPerRow, width, rgb);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
