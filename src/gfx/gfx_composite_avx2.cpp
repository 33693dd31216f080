// The over-composite sixteen pixels at a time for processors with AVX2, in 16-bit integer lanes.
// Only this file is compiled for AVX2, and everything made here for it is private to the file
// and runs only where compositeHasAvx2 said yes.
//
// The rule is that of gfx_CompositeArgb, bit for bit. With p = 255 k, t = (255 - k) a,
// q = p + t and h = floor(q / 2), a colour byte is floor((p s + t d + h) / q), which is
// d + floor((p e + h) / q) for e = s - d in -255..255. Per pixel W = round(32768 p / q), at most
// 32767 (one single-precision division, correctly rounded, then rounded to an integer: within
// 0.503 of 32768 p / q); per channel g' = (e W + 16384) >> 15 (one rounding multiply) is the
// quotient g or one off either way, and the remainder D = p e + h - g' q lies in -255..q + 255
// for every k, a and e (it is -233..65152 over all of them). That range is narrower than
// 2^16, so D + 255 modulo 2^16, made by wrapping 16-bit products, tells the three cases apart:
// below 255 is a negative remainder (g = g' - 1), from q + 255 on g = g' + 1. A weight of 0 on a
// clear target has q = 0: W is 0, D is 0 and the limit saturates, so the target stays. Onto an opaque target the colour is (k s + (255 - k) d + 127) / 255, which
// needs no remainder.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "gfx/gfx_composite_simd.h"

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

namespace {

// Inside a block of 16 pixels the 16-bit lanes run in the order 0-3, 8-11 | 4-7, 12-15: the
// order the byte unpacking of two registers of pixels leaves the channels in. Plane bytes are
// loaded straight into it.
inline __m256i loadBytesInLaneOrder(const uint8_t *p)
{
    const __m256i all = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    const char z = char(0x80);
    const __m256i order = _mm256_setr_epi8(0, z, 1, z, 2, z, 3, z, 8, z, 9, z, 10, z, 11, z,  //
                                           4, z, 5, z, 6, z, 7, z, 12, z, 13, z, 14, z, 15, z);
    return _mm256_shuffle_epi8(all, order);
}

// 16 lanes in that order back to 16 bytes in memory order.
inline void storeBytesFromLaneOrder(uint8_t *p, __m256i v)
{
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_shuffle_epi32(bytes, 0xD8));
}

// The four bytes of 16 pixels, each as 16 16-bit lanes: colour slots 0-2 and the alpha byte.
struct Channels {
    __m256i c[3], alpha;
};

// Byte shuffles that group a lane's four pixels by slot (slot order: the three colour bytes in
// memory order, then the alpha byte), and back.
template <int AlphaShift>
struct SlotShuffle {
    static constexpr int kAlpha = AlphaShift / 8, kFirst = AlphaShift == 0 ? 1 : 0;
    static constexpr int byteOfSlot(int slot) { return slot == 3 ? kAlpha : kFirst + slot; }
    static constexpr int slotOfByte(int byte) { return byte == kAlpha ? 3 : byte - kFirst; }
    __m256i pick, unpick;
    SlotShuffle()
    {
        alignas(32) uint8_t a[32], b[32];
        for (int j = 0; j < 32; j++) {
            const int i = j & 15;  // each lane shuffles within itself
            a[j] = uint8_t((i & 3) * 4 + byteOfSlot(i >> 2));
            b[j] = uint8_t(slotOfByte(i & 3) * 4 + (i >> 2));
        }
        pick = _mm256_load_si256(reinterpret_cast<const __m256i *>(a));
        unpick = _mm256_load_si256(reinterpret_cast<const __m256i *>(b));
    }
};

template <int AlphaShift>
inline Channels split(__m256i w0, __m256i w1, const SlotShuffle<AlphaShift> &sh)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i u0 = _mm256_shuffle_epi8(w0, sh.pick), u1 = _mm256_shuffle_epi8(w1, sh.pick);
    const __m256i lo = _mm256_unpacklo_epi32(u0, u1), hi = _mm256_unpackhi_epi32(u0, u1);
    return {{_mm256_unpacklo_epi8(lo, z), _mm256_unpackhi_epi8(lo, z), _mm256_unpacklo_epi8(hi, z)},
            _mm256_unpackhi_epi8(hi, z)};
}

template <int AlphaShift>
inline void merge(const __m256i c[3], __m256i alpha, const SlotShuffle<AlphaShift> &sh, uint32_t *d)
{
    const __m256i lo = _mm256_packus_epi16(c[0], c[1]), hi = _mm256_packus_epi16(c[2], alpha);
    const __m256i a = _mm256_shuffle_epi32(lo, 0xD8), b = _mm256_shuffle_epi32(hi, 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), _mm256_shuffle_epi8(_mm256_unpacklo_epi64(a, b), sh.unpick));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 8),
                        _mm256_shuffle_epi8(_mm256_unpackhi_epi64(a, b), sh.unpick));
}

inline bool allSet(__m256i mask)
{
    return _mm256_movemask_epi8(mask) == -1;
}

// x / 255 for 16-bit lanes x below 65280.
inline __m256i div255(__m256i x)
{
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)),
                             8);
}

// round(32768 p / q) as 32-bit lanes, q of 0 counting as 1; Hi picks the upper four 16-bit
// lanes of each half.
template <bool Hi>
inline __m256i weightOf(__m256i p, __m256i q)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i p32 = Hi ? _mm256_unpackhi_epi16(p, z) : _mm256_unpacklo_epi16(p, z);
    const __m256i q32 = Hi ? _mm256_unpackhi_epi16(q, z) : _mm256_unpacklo_epi16(q, z);
    const __m256 pf = _mm256_cvtepi32_ps(p32), qf = _mm256_cvtepi32_ps(q32);
    return _mm256_cvtps_epi32(
        _mm256_div_ps(_mm256_mul_ps(pf, _mm256_set1_ps(32768.0f)), _mm256_max_ps(qf, _mm256_set1_ps(1.0f))));
}

template <int AlphaShift>
int32_t compositeRow(const uint32_t *s, uint32_t colour, const uint8_t *p, uint32_t *d, uint8_t *ta, int32_t n,
                     int32_t strength)
{
    static const SlotShuffle<AlphaShift> sh;
    const __m256i zero = _mm256_setzero_si256(), v255 = _mm256_set1_epi16(255);
    const __m256i str = _mm256_set1_epi16(int16_t(strength));
    // Remainders are kept as D + 255 with the top bit flipped, so that signed comparisons order
    // them: below 255 is a negative remainder.
    const __m256i bias = _mm256_set1_epi16(int16_t(255 + 0x8000)), sign = _mm256_set1_epi16(int16_t(0x8000));
    const __m256i negLimit = _mm256_set1_epi16(int16_t(255 ^ 0x8000));
    const __m256i cv = _mm256_set1_epi32(int32_t(colour));
    const Channels colourChannels = split(cv, cv, sh);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i k = loadBytesInLaneOrder(p + i);
        if (strength != 255)
            k = div255(_mm256_mullo_epi16(k, str));
        const __m256i noK = _mm256_cmpeq_epi16(k, zero);
        if (allSet(noK))
            continue;
        const __m256i fullK = _mm256_cmpeq_epi16(k, v255);
        if (allSet(fullK)) {
            for (int32_t h = 0; h < 16; h += 8)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i + h),
                                    s ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + h)) : cv);
            if (ta)
                std::memset(ta + i, 255, 16);
            continue;
        }
        const __m256i a = ta ? loadBytesInLaneOrder(ta + i) : v255;
        const bool opaque = allSet(_mm256_cmpeq_epi16(a, v255));
        const __m256i u = _mm256_sub_epi16(v255, k);
        const __m256i t = _mm256_mullo_epi16(u, a);  // at most 65025
        if (ta) {
            // (255 k + t + 127) / 255 = k + (t + 127) / 255; a weight of 0 gives the old alpha back.
            const __m256i q = _mm256_srli_epi16(
                _mm256_mulhi_epu16(_mm256_add_epi16(t, _mm256_set1_epi16(127)), _mm256_set1_epi16(int16_t(0x8081))),
                7);
            storeBytesFromLaneOrder(ta + i, _mm256_add_epi16(k, q));
        }
        const Channels S = s ? split(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + 8)), sh)
                             : colourChannels;
        const Channels D = split(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i + 8)), sh);
        __m256i out[3];
        if (opaque) {
            const __m256i round = _mm256_set1_epi16(127);
            for (int c = 0; c < 3; c++)
                out[c] = div255(_mm256_add_epi16(
                    _mm256_add_epi16(_mm256_mullo_epi16(S.c[c], k), _mm256_mullo_epi16(D.c[c], u)), round));
        } else {
            const __m256i pw = _mm256_sub_epi16(_mm256_slli_epi16(k, 8), k);  // 255 k
            const __m256i q = _mm256_add_epi16(pw, t);                       // at most 65025
            const __m256i h = _mm256_add_epi16(_mm256_srli_epi16(q, 1), bias);
            // D >= q is D + 255 > q + 254; for q = 0 the saturated limit is never passed.
            const __m256i overLimit = _mm256_xor_si256(
                _mm256_adds_epu16(_mm256_sub_epi16(q, _mm256_set1_epi16(1)), _mm256_set1_epi16(255)), sign);
            // The signed pack clamps a weight of 32768 (no target left: t = 0) to 32767, which still
            // gives g' = e for every e.
            const __m256i w = _mm256_packs_epi32(weightOf<false>(pw, q), weightOf<true>(pw, q));
            for (int c = 0; c < 3; c++) {
                const __m256i e = _mm256_sub_epi16(S.c[c], D.c[c]);
                const __m256i g = _mm256_mulhrs_epi16(e, w);
                const __m256i rem = _mm256_sub_epi16(_mm256_add_epi16(_mm256_mullo_epi16(e, pw), h),
                                                     _mm256_mullo_epi16(g, q));
                const __m256i over = _mm256_cmpgt_epi16(rem, overLimit);
                const __m256i neg = _mm256_cmpgt_epi16(negLimit, rem);
                // The masks are -1 where true.
                out[c] = _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(D.c[c], g), over), neg);
            }
        }
        // The alpha byte: the source's where the weight is full, the target's where it is 0, else 0.
        const __m256i alpha = _mm256_or_si256(_mm256_and_si256(S.alpha, fullK), _mm256_and_si256(D.alpha, noK));
        merge(out, alpha, sh, d + i);
    }
    return i;
}

}  // namespace

int32_t gfx_simd::compositeRowAvx2(int32_t alphaShift, const uint32_t *s, uint32_t colour, const uint8_t *p,
                                   uint32_t *d, uint8_t *ta, int32_t n, int32_t strength, uint32_t)
{
    return alphaShift == 0 ? compositeRow<0>(s, colour, p, d, ta, n, strength)
                           : compositeRow<24>(s, colour, p, d, ta, n, strength);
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
