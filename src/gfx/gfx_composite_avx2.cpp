// The over-composite of gfx_composite_simd.h eight pixels at a time, for processors with AVX2.
// Only this file is compiled for AVX2, and only after the templates' header: the vector type
// lives in an unnamed namespace, so every function made here for AVX2 is private to the file
// and runs only where compositeHasAvx2 said yes.
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {
std::atomic<bool> g_allowAvx2{true};
}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
// The kernel templates are defined here, after the switch, so that their instances are AVX2 code.
#include "gfx/gfx_composite_simd.h"

namespace {

struct Avx2 {
    using I = __m256i;
    using F = __m256;
    static constexpr int32_t N = 8;
    static I load(const uint32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static void store(uint32_t *p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    static I widenBytes(const uint8_t *p)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
    }
    static void storeLowBytes(uint8_t *p, I v)
    {
        __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(w, w));
    }
    static I zero() { return _mm256_setzero_si256(); }
    static I set1(int32_t v) { return _mm256_set1_epi32(v); }
    static I set1x16(int16_t v) { return _mm256_set1_epi16(v); }
    static F fset1(float v) { return _mm256_set1_ps(v); }
    static I andv(I a, I b) { return _mm256_and_si256(a, b); }
    static I orv(I a, I b) { return _mm256_or_si256(a, b); }
    // Not blendv: its byte test goes wrong in GCC's unoptimised code under -funsigned-char.
    static I select(I mask, I a, I b) { return _mm256_or_si256(_mm256_and_si256(mask, a), _mm256_andnot_si256(mask, b)); }
    static I add32(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I add16(I a, I b) { return _mm256_add_epi16(a, b); }
    static I sub16(I a, I b) { return _mm256_sub_epi16(a, b); }
    static I mul16(I a, I b) { return _mm256_mullo_epi16(a, b); }
    template <int S>
    static I srl32(I a) { return _mm256_srli_epi32(a, S); }
    template <int S>
    static I sll32(I a) { return _mm256_slli_epi32(a, S); }
    static I srl16x8(I a) { return _mm256_srli_epi16(a, 8); }
    static I eq32(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static bool allSet(I mask) { return _mm256_movemask_epi8(mask) == -1; }
    static I packs32(I a, I b) { return _mm256_packs_epi32(a, b); }
    static I packus16(I a, I b) { return _mm256_packus_epi16(a, b); }
    static I unpackLo8(I a, I b) { return _mm256_unpacklo_epi8(a, b); }
    static I unpackHi8(I a, I b) { return _mm256_unpackhi_epi8(a, b); }
    static I unpackLo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
    static I unpackLo32(I a, I b) { return _mm256_unpacklo_epi32(a, b); }
    static I unpackHi32(I a, I b) { return _mm256_unpackhi_epi32(a, b); }
    static F toFloat(I a) { return _mm256_cvtepi32_ps(a); }
    static I truncate(F a) { return _mm256_cvttps_epi32(a); }
    static F fadd(F a, F b) { return _mm256_add_ps(a, b); }
    static F fmul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F fdiv(F a, F b) { return _mm256_div_ps(a, b); }
    static F fmax(F a, F b) { return _mm256_max_ps(a, b); }
};

}  // namespace

int32_t gfx_simd::compositeRowAvx2(int32_t alphaShift, const uint32_t *s, uint32_t colour, const uint8_t *p,
                                   uint32_t *d, uint8_t *ta, int32_t n, int32_t strength, uint32_t colourMask)
{
    return alphaShift == 0 ? compositeRowWith<Avx2, 0>(s, colour, p, d, ta, n, strength, colourMask)
                           : compositeRowWith<Avx2, 24>(s, colour, p, d, ta, n, strength, colourMask);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool gfx_simd::compositeHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has && g_allowAvx2.load(std::memory_order_relaxed);
}

void gfx_simd::compositeAllowAvx2(bool allow)
{
    g_allowAvx2.store(allow, std::memory_order_relaxed);
}

#else

#include "gfx/gfx_composite_simd.h"

bool gfx_simd::compositeHasAvx2()
{
    return false;
}

int32_t gfx_simd::compositeRowAvx2(int32_t, const uint32_t *, uint32_t, const uint8_t *, uint32_t *, uint8_t *,
                                   int32_t, int32_t, uint32_t)
{
    return 0;
}

void gfx_simd::compositeAllowAvx2(bool) {}

#endif
