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
// clear target has q = 0; it is counted as 1 there, which gives W = 0 and a remainder of 0, so
// the target stays. Onto an opaque target the colour is (k s + (255 - k) d + 127) / 255, which
// needs no remainder.
//
// A row goes in chunks of 16 blocks. For each block a plan reads the weights and target alphas,
// writes the new alphas, sorts the block (nothing to draw, a straight copy, an opaque target, or
// the general case) and works out the per-pixel terms the colours need. Where blocks need the
// division (noise, soft edges), a chunk is planned whole before its colours are drawn: the
// division of a block then no longer stands in the way of its own colours, and the processor
// overlaps it with the colours of the blocks before.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "gfx/pixel/gfx_composite_simd.h"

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
// order in which two registers of pixels split into channels most cheaply. Plane bytes are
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

// Byte shuffles that turn each lane's four pixels into two slots of them as 16-bit lanes: the
// first slot in the low eight bytes, the second in the high eight. Slot order: the three colour
// bytes in memory order, then the alpha byte.
template <int AlphaShift>
struct SlotShuffle {
    static constexpr int kAlpha = AlphaShift / 8, kFirst = AlphaShift == 0 ? 1 : 0;
    static constexpr int byteOfSlot(int slot) { return slot == 3 ? kAlpha : kFirst + slot; }
    __m256i slots01, slots23;
    static __m256i pairOf(int first, int second)
    {
        alignas(32) uint8_t m[32];
        for (int j = 0; j < 32; j++) {
            const int i = j & 15;  // each lane shuffles within itself
            m[j] = (i & 1) ? 0x80 : uint8_t(((i & 7) >> 1) * 4 + byteOfSlot(i < 8 ? first : second));
        }
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(m));
    }
    SlotShuffle() : slots01(pairOf(0, 1)), slots23(pairOf(2, 3)) {}
};

// Pixels 0-7 (w0) and 8-15 (w1) into channels.
template <int AlphaShift>
inline Channels split(__m256i w0, __m256i w1, const SlotShuffle<AlphaShift> &sh)
{
    const __m256i a0 = _mm256_shuffle_epi8(w0, sh.slots01), a1 = _mm256_shuffle_epi8(w1, sh.slots01);
    const __m256i b0 = _mm256_shuffle_epi8(w0, sh.slots23), b1 = _mm256_shuffle_epi8(w1, sh.slots23);
    return {{_mm256_unpacklo_epi64(a0, a1), _mm256_unpackhi_epi64(a0, a1), _mm256_unpacklo_epi64(b0, b1)},
            _mm256_unpackhi_epi64(b0, b1)};
}

// Channels (every lane 0..255) back to 16 pixels at d.
template <int AlphaShift>
inline void merge(const __m256i c[3], __m256i alpha, uint32_t *d)
{
    __m256i lo, hi;  // bytes 0-1 and 2-3 of each pixel
    if constexpr (AlphaShift == 0) {
        lo = _mm256_or_si256(alpha, _mm256_slli_epi16(c[0], 8));
        hi = _mm256_or_si256(c[1], _mm256_slli_epi16(c[2], 8));
    } else {
        lo = _mm256_or_si256(c[0], _mm256_slli_epi16(c[1], 8));
        hi = _mm256_or_si256(c[2], _mm256_slli_epi16(alpha, 8));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), _mm256_unpacklo_epi16(lo, hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 8), _mm256_unpackhi_epi16(lo, hi));
}

inline bool allSet(__m256i mask)
{
    return _mm256_movemask_epi8(mask) == -1;
}

// x / 255 for 16-bit lanes x below 65280: floor((x + 1) 257 / 2^16) is x / 255 exactly there.
inline __m256i div255(__m256i x)
{
    return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_set1_epi16(257));
}

// round(32768 p / q) for the 16-bit lanes of p and q (q at least 1), in the same lane order.
// A lane becomes a float by its bits: 0x4B00 above it is 2^23 + q, 0x5280 above it is
// 2^38 + 32768 p, both exact, so one subtraction each leaves the integers.
inline __m256i weightOf(__m256i p, __m256i q)
{
    const __m256i q23 = _mm256_set1_epi16(0x4B00), p38 = _mm256_set1_epi16(0x5280);
    const __m256 two23 = _mm256_set1_ps(8388608.0f), two38 = _mm256_set1_ps(274877906944.0f);
    auto half = [&](__m256i pBits, __m256i qBits) {
        const __m256 pf = _mm256_sub_ps(_mm256_castsi256_ps(pBits), two38);
        const __m256 qf = _mm256_sub_ps(_mm256_castsi256_ps(qBits), two23);
        return _mm256_cvtps_epi32(_mm256_div_ps(pf, qf));
    };
    // The signed pack clamps a weight of 32768 (no target left: t = 0) to 32767, which still
    // gives g' = e for every e.
    return _mm256_packs_epi32(half(_mm256_unpacklo_epi16(p, p38), _mm256_unpacklo_epi16(q, q23)),
                              half(_mm256_unpackhi_epi16(p, p38), _mm256_unpackhi_epi16(q, q23)));
}

enum BlockKind : uint8_t { BLOCK_MIXED, BLOCK_NOTHING, BLOCK_COPY, BLOCK_OPAQUE };

// What the colour pass needs of a block: the weights and where they are 0 and 255 (masks of -1),
// and for a mixed block 255 k, q (at least 1), W, h and the upper limit of the remainder, the
// last two with the top bit flipped so that signed comparisons order remainders.
struct BlockPlan {
    __m256i k, none, full, p, q, w, h, limit;
};

// The first pass over one block: weights, the new target alphas, the kind and the plan.
template <bool TargetAlpha, bool FullStrength>
inline BlockKind planBlock(const uint8_t *p, uint8_t *ta, __m256i strength, BlockPlan &plan)
{
    const __m256i v255 = _mm256_set1_epi16(255);
    __m256i k = loadBytesInLaneOrder(p);
    if (!FullStrength)
        k = div255(_mm256_mullo_epi16(k, strength));
    const __m256i none = _mm256_cmpeq_epi16(k, _mm256_setzero_si256()), full = _mm256_cmpeq_epi16(k, v255);
    if (allSet(none))
        return BLOCK_NOTHING;
    if (allSet(full)) {
        if (TargetAlpha)
            std::memset(ta, 255, 16);
        return BLOCK_COPY;
    }
    plan.k = k;
    plan.none = none;
    plan.full = full;
    if (!TargetAlpha)
        return BLOCK_OPAQUE;
    const __m256i a = loadBytesInLaneOrder(ta);
    const __m256i pw = _mm256_sub_epi16(_mm256_slli_epi16(k, 8), k);                          // 255 k
    const __m256i q = _mm256_add_epi16(pw, _mm256_mullo_epi16(_mm256_sub_epi16(v255, k), a));  // at most 65025
    // (q + 127) / 255; a weight of 0 gives the old alpha back.
    storeBytesFromLaneOrder(ta, div255(_mm256_add_epi16(q, _mm256_set1_epi16(127))));
    if (allSet(_mm256_cmpeq_epi16(a, v255)))
        return BLOCK_OPAQUE;
    const __m256i q1 = _mm256_max_epu16(q, _mm256_set1_epi16(1));
    plan.p = pw;
    plan.q = q1;
    plan.h = _mm256_add_epi16(_mm256_srli_epi16(q1, 1), _mm256_set1_epi16(int16_t(255 + 0x8000)));
    // D >= q is D + 255 > q + 254; q + 254 stays below 2^16.
    plan.limit = _mm256_add_epi16(q1, _mm256_set1_epi16(int16_t(254 + 0x8000)));
    plan.w = weightOf(pw, q1);
    return BLOCK_MIXED;
}

template <int AlphaShift, bool Source, bool TargetAlpha, bool FullStrength>
int32_t compositeRow(const uint32_t *s, uint32_t colour, const uint8_t *p, uint32_t *d, uint8_t *ta, int32_t n,
                     int32_t strength)
{
    static const SlotShuffle<AlphaShift> sh;
    const __m256i v255 = _mm256_set1_epi16(255);
    const __m256i str = _mm256_set1_epi16(int16_t(strength));
    const __m256i negLimit = _mm256_set1_epi16(int16_t(255 ^ 0x8000));
    const __m256i cv = _mm256_set1_epi32(int32_t(colour));
    const Channels colourChannels = split(cv, cv, sh);
    // The colour pass of one block of any kind but BLOCK_NOTHING.
    auto draw = [&](BlockKind kind, const BlockPlan &plan, int32_t i) {
        if (kind == BLOCK_COPY) {
            for (int32_t h = 0; h < 16; h += 8)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i + h),
                                    Source ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + h)) : cv);
            return;
        }
        const __m256i k = plan.k;
        const Channels S = Source ? split(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + 8)), sh)
                                  : colourChannels;
        const Channels D = split(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i + 8)), sh);
        __m256i out[3];
        if (kind == BLOCK_OPAQUE) {
            const __m256i round = _mm256_set1_epi16(127), u = _mm256_sub_epi16(v255, k);
            for (int c = 0; c < 3; c++)
                out[c] = div255(_mm256_add_epi16(
                    _mm256_add_epi16(_mm256_mullo_epi16(S.c[c], k), _mm256_mullo_epi16(D.c[c], u)), round));
        } else {
            for (int c = 0; c < 3; c++) {
                const __m256i e = _mm256_sub_epi16(S.c[c], D.c[c]);
                const __m256i g = _mm256_mulhrs_epi16(e, plan.w);
                const __m256i rem = _mm256_sub_epi16(_mm256_add_epi16(_mm256_mullo_epi16(e, plan.p), plan.h),
                                                     _mm256_mullo_epi16(g, plan.q));
                const __m256i over = _mm256_cmpgt_epi16(rem, plan.limit);
                const __m256i neg = _mm256_cmpgt_epi16(negLimit, rem);
                // The masks are -1 where true.
                out[c] = _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(D.c[c], g), over), neg);
            }
        }
        // The alpha byte: the source's where the weight is full, the target's where it is 0, else 0.
        const __m256i alpha =
            _mm256_or_si256(_mm256_and_si256(S.alpha, plan.full), _mm256_and_si256(D.alpha, plan.none));
        merge<AlphaShift>(out, alpha, d + i);
    };
    // Where most blocks of a chunk were nothing to draw or straight copies, as in pictures, the
    // next chunk goes in one pass: there the second pass would only cost. A row starts in one
    // pass where its first block has only weights 0 or only 255. Either way the target is
    // written block after block.
    constexpr int32_t Chunk = 16;  // blocks: the plans stay in the first-level cache
    BlockPlan plans[Chunk];
    BlockKind kinds[Chunk];
    const int32_t whole = n & ~15;
    bool onePass = false;
    if (whole > 0) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        onePass = _mm_movemask_epi8(_mm_cmpeq_epi8(first, _mm_setzero_si128())) == 0xFFFF ||
                  _mm_movemask_epi8(_mm_cmpeq_epi8(first, _mm_set1_epi8(-1))) == 0xFFFF;
    }
    for (int32_t first = 0; first < whole; first += Chunk * 16) {
        const int32_t blocks = std::min(Chunk, (whole - first) / 16);
        int32_t plain = 0;
        if (onePass) {
            for (int32_t i = first; i < first + 16 * blocks; i += 16) {
                const BlockKind kind =
                    planBlock<TargetAlpha, FullStrength>(p + i, TargetAlpha ? ta + i : nullptr, str, plans[0]);
                plain += kind == BLOCK_NOTHING || kind == BLOCK_COPY;
                if (kind != BLOCK_NOTHING)
                    draw(kind, plans[0], i);
            }
        } else {
            for (int32_t b = 0; b < blocks; b++) {
                const int32_t i = first + 16 * b;
                kinds[b] = planBlock<TargetAlpha, FullStrength>(p + i, TargetAlpha ? ta + i : nullptr, str, plans[b]);
                plain += kinds[b] == BLOCK_NOTHING || kinds[b] == BLOCK_COPY;
            }
            for (int32_t b = 0; b < blocks; b++)
                if (kinds[b] != BLOCK_NOTHING)
                    draw(kinds[b], plans[b], first + 16 * b);
        }
        onePass = plain * 2 >= blocks;
    }
    return whole;
}

// One instance per source kind, alpha plane and strength, so that the loops test none of them.
template <int AlphaShift>
int32_t compositeRowFor(const uint32_t *s, uint32_t colour, const uint8_t *p, uint32_t *d, uint8_t *ta, int32_t n,
                        int32_t strength)
{
    using Row = int32_t (*)(const uint32_t *, uint32_t, const uint8_t *, uint32_t *, uint8_t *, int32_t, int32_t);
    static constexpr Row rows[8] = {
        compositeRow<AlphaShift, false, false, false>, compositeRow<AlphaShift, false, false, true>,
        compositeRow<AlphaShift, false, true, false>,  compositeRow<AlphaShift, false, true, true>,
        compositeRow<AlphaShift, true, false, false>,  compositeRow<AlphaShift, true, false, true>,
        compositeRow<AlphaShift, true, true, false>,   compositeRow<AlphaShift, true, true, true>};
    return rows[(s ? 4 : 0) + (ta ? 2 : 0) + (strength == 255 ? 1 : 0)](s, colour, p, d, ta, n, strength);
}

}  // namespace

int32_t gfx_simd::compositeRowAvx2(int32_t alphaShift, const uint32_t *s, uint32_t colour, const uint8_t *p,
                                   uint32_t *d, uint8_t *ta, int32_t n, int32_t strength, uint32_t)
{
    return alphaShift == 0 ? compositeRowFor<0>(s, colour, p, d, ta, n, strength)
                           : compositeRowFor<24>(s, colour, p, d, ta, n, strength);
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
