// The bilinear span of the transforms with one pixel's four channels in the lanes of an AVX
// register of doubles. Only this file is compiled for AVX2, and its kernel runs only where the
// processor has it.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "gfx/transform/gfx_transform_simd.h"

namespace {
// Mixes one row of bilinear samples four channels at a time, and an optional byte plane at the
// same source positions. The entry point asks the processor once whether it has AVX2 and reads
// this switch on each call. If either says no it returns false with nothing written, so the caller
// must have a loop of its own to fall back on. Otherwise the kernel fills n pixels and the entry
// returns true.
std::atomic<bool> g_allowAvx2{true};
}  // namespace

// Relaxed order is enough because the flag guards no other data. A span already running finishes
// on the path it took.
void gfx_simd::transformAllowAvx2(bool allow)
{
    g_allowAvx2.store(allow, std::memory_order_relaxed);
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// Needs last to be at least 0, so the image must have at least one column and one row.
inline intptr_t clampIndex(intptr_t v, intptr_t last)
{
    return v < 0 ? 0 : v > last ? last : v;
}

inline __m256d channels(const uint8_t *p)
{
    int32_t v;
    // Copying through memcpy reads exactly four bytes at any alignment. The channels keep their
    // memory order, so no pixel format is needed here.
    memcpy(&v, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

void bilinearSpan(const uint8_t *src, intptr_t srcStride, intptr_t width, intptr_t height, const double *ta,
                  const double *tc, double rowX, double rowY, intptr_t n, uint8_t *dst, const uint8_t *plane,
                  intptr_t planeStride, uint8_t *planeDst)
{
    // The upper limit is the size, not the size less one. With width 4, sx 7.2 is held at 4 and
    // both neighbours clamp to column 3; sx -5 is held at -1 and both clamp to column 0. Limiting
    // before the conversion also keeps the value within 32 bits.
    const double maxX = double(width), maxY = double(height);
    const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    for (intptr_t i = 0; i < n; i++) {
        const double sx = ta[i] + rowX, sy = tc[i] + rowY;
        // Truncated toward zero inside -1..size, where the neighbours clamp alike.
        const intptr_t tx = _mm_cvttsd_si32(_mm_set_sd(sx < -1.0 ? -1.0 : sx > maxX ? maxX : sx));
        const intptr_t ty = _mm_cvttsd_si32(_mm_set_sd(sy < -1.0 ? -1.0 : sy > maxY ? maxY : sy));
        const intptr_t x0 = clampIndex(tx, width - 1), x1 = clampIndex(tx + 1, width - 1);
        const intptr_t y0 = clampIndex(ty, height - 1), y1 = clampIndex(ty + 1, height - 1);
        const __m128d s = _mm_set_pd(sy, sx);
        // The fractions come from the coordinates before limiting. Where the limit took effect
        // both neighbours are the same pixel, so the weights cannot change the result.
        const __m128d f = _mm_sub_pd(s, _mm_floor_pd(s));
        const double fx = _mm_cvtsd_f64(f), fy = _mm_cvtsd_f64(_mm_unpackhi_pd(f, f));
        const __m256d vfx = _mm256_set1_pd(fx), vfy = _mm256_set1_pd(fy);
        const __m256d gx = _mm256_sub_pd(one, vfx), gy = _mm256_sub_pd(one, vfy);
        const uint8_t *r0 = src + y0 * srcStride, *r1 = src + y1 * srcStride;
        const __m256d p00 = channels(r0 + x0 * 4), p10 = channels(r0 + x1 * 4);
        const __m256d p01 = channels(r1 + x0 * 4), p11 = channels(r1 + x1 * 4);
        const __m256d top = _mm256_add_pd(_mm256_mul_pd(gx, p00), _mm256_mul_pd(vfx, p10));
        const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(gx, p01), _mm256_mul_pd(vfx, p11));
        // The half turns the truncation below into rounding: 100.6 becomes 101.1 and then 101.
        const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gy, top), _mm256_mul_pd(vfy, bottom)), half);
        const __m128i w = _mm256_cvttpd_epi32(v);
        // Two saturating packs narrow 32 bits to 16 and then to 8. The low four bytes are the
        // finished pixel; the second operand fills upper bytes that are not stored.
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(w, w), w);
        const int32_t out = _mm_cvtsi128_si32(b);
        memcpy(dst + i * 4, &out, 4);
        if (plane) {
            const uint8_t *q0 = plane + y0 * planeStride, *q1 = plane + y1 * planeStride;
            const double gxs = 1 - fx, gys = 1 - fy;
            // The same weights, order of sums and rounding as the channels above, in scalar form.
            planeDst[i] = uint8_t(int32_t(gys * (gxs * q0[x0] + fx * q0[x1]) + fy * (gxs * q1[x0] + fx * q1[x1]) + 0.5));
        }
    }
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool gfx_simd::transformBilinearSpan(const uint8_t *src, intptr_t srcStride, intptr_t width, intptr_t height,
                                     const double *ta, const double *tc, double rowX, double rowY, intptr_t n,
                                     uint8_t *dst, const uint8_t *plane, intptr_t planeStride, uint8_t *planeDst)
{
    static const bool has = __builtin_cpu_supports("avx2");
    if (!has || !g_allowAvx2.load(std::memory_order_relaxed))
        return false;
    bilinearSpan(src, srcStride, width, height, ta, tc, rowX, rowY, n, dst, plane, planeStride, planeDst);
    return true;
}

#else

// Without an x86 target there is no kernel, so callers are always sent to their own loop.
bool gfx_simd::transformBilinearSpan(const uint8_t *, intptr_t, intptr_t, intptr_t, const double *, const double *,
                                     double, double, intptr_t, uint8_t *, const uint8_t *, intptr_t, uint8_t *)
{
    return false;
}

#endif
