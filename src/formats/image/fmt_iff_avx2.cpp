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
        for (int m = 0; m < 4; ++m) {
            const I a = load(p + 32 * m), b = load(p + 128 + 32 * m);
            q[2 * m] = _mm256_permute2x128_si256(a, b, 0x20);
            q[2 * m + 1] = _mm256_permute2x128_si256(a, b, 0x31);
        }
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

// Every byte of both lanes set to byte 15 of lane `Lane` of v.
template <int Lane>
inline __m256i lastOfLane(__m256i v)
{
    return _mm256_shuffle_epi8(_mm256_permute2x128_si256(v, v, Lane ? 0x11 : 0x00), _mm256_set1_epi8(15));
}

// A byte from b where the top bit of mask's byte is set, else from a. In assembly because GCC 12,
// under -funsigned-char, folds the intrinsic as though no mask byte could be negative and always
// picks a.
inline __m256i blendBytes(__m256i a, __m256i b, __m256i mask)
{
    __m256i r;
    __asm__("vpblendvb %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(mask));
    return r;
}

// Hold-and-modify with control bits above Bits data bits: two rows at once, 16 pixels of each a
// step, one row per 128-bit lane. Each channel is a fill-forward scan: a pen that sets the channel
// (its palette entry, or its modify code) writes its value, every other pen keeps the value of
// the last pen before it that wrote. The last writer's position comes from a running maximum of
// positions within the lane; where a lane has no writer yet the position is 0, and the lane's
// first byte then holds its own row's colour so far, so no value ever crosses between the lanes.
// The byte shuffles are what the loop's speed is bound by: the scan is kept to four.
template <uint32_t Bits>
uint32_t hamRows(const uint8_t *pens0, const uint8_t *pens1, uint32_t width, const uint8_t (*channels)[64],
                 uint32_t colour[2], uint32_t *rgb0, uint32_t *rgb1)
{
    constexpr int kTables = Bits == 6 ? 4 : 1;
    const __m256i zero = _mm256_setzero_si256();
    // A pen's control code stays in the bits above the data; pens no form defines (HAM6 pens of 64
    // and more) match neither 0 nor a modify code.
    const __m256i controlBits = _mm256_set1_epi8(static_cast<char>((0xFF << Bits) & 0xFF));
    const __m256i dataMask = _mm256_set1_epi8(static_cast<char>((0xFF << (8 - Bits)) & 0xFF));
    const __m256i positions = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4,
                                               5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i firstBytes = _mm256_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m256i tables[3][kTables];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < kTables; ++k)
            tables[c][k] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(channels[c] + 16 * k)));
    // Red is modified by control code 2, green by 3, blue by 1.
    const __m256i codes[3] = {_mm256_set1_epi8(static_cast<char>(2 << Bits)),
                              _mm256_set1_epi8(static_cast<char>(3 << Bits)),
                              _mm256_set1_epi8(static_cast<char>(1 << Bits))};
    // Byte 0 of each lane: the lane's row colour so far.
    __m256i carry[3];
    for (int c = 0; c < 3; ++c)
        carry[c] = _mm256_set_m128i(_mm_cvtsi32_si128(static_cast<uint8_t>(colour[1] >> (16 - 8 * c))),
                                    _mm_cvtsi32_si128(static_cast<uint8_t>(colour[0] >> (16 - 8 * c))));
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(pens1 + x),
                                              reinterpret_cast<const __m128i *>(pens0 + x));
        const __m256i control = _mm256_and_si256(v, controlBits);
        const __m256i isPalette = _mm256_cmpeq_epi8(control, zero);
        const __m256i data = _mm256_and_si256(_mm256_slli_epi16(v, 8 - Bits), dataMask);
        // HAM8's 64 entries lie in four tables of 16: pen bits 4 and 5, moved to the top of the
        // byte, choose between the lookups.
        __m256i bit4 = zero, bit5 = zero;
        if (kTables == 4) {
            bit4 = _mm256_slli_epi16(v, 3);
            bit5 = _mm256_slli_epi16(v, 2);
        }
        __m256i out[3];
        for (int c = 0; c < 3; ++c) {
            // Only palette pens keep their lookup; the rest take their modify value.
            __m256i lookup;
            if (kTables == 4) {
                const __m256i low = blendBytes(_mm256_shuffle_epi8(tables[c][0], v),
                                               _mm256_shuffle_epi8(tables[c][1], v), bit4);
                const __m256i high = blendBytes(_mm256_shuffle_epi8(tables[c][2], v),
                                                _mm256_shuffle_epi8(tables[c][3], v), bit4);
                lookup = blendBytes(low, high, bit5);
            } else {
                lookup = _mm256_shuffle_epi8(tables[c][0], v);
            }
            __m256i value = blendBytes(data, lookup, isPalette);
            const __m256i writes = _mm256_or_si256(isPalette, _mm256_cmpeq_epi8(control, codes[c]));
            __m256i last = _mm256_and_si256(writes, positions);
            last = _mm256_max_epu8(last, _mm256_slli_si256(last, 1));
            last = _mm256_max_epu8(last, _mm256_slli_si256(last, 2));
            last = _mm256_max_epu8(last, _mm256_slli_si256(last, 4));
            last = _mm256_max_epu8(last, _mm256_slli_si256(last, 8));
            value = blendBytes(value, carry[c], _mm256_andnot_si256(writes, firstBytes));
            out[c] = _mm256_shuffle_epi8(value, last);
            carry[c] = _mm256_srli_si256(out[c], 15);
        }
        // Bytes B, G, R, 0 make the word 0x00RRGGBB on this little-endian host; w0-w3 hold
        // pixels 0-3, 4-7, 8-11 and 12-15 of both rows.
        const __m256i bgLo = _mm256_unpacklo_epi8(out[2], out[1]), bgHi = _mm256_unpackhi_epi8(out[2], out[1]);
        const __m256i r0Lo = _mm256_unpacklo_epi8(out[0], zero), r0Hi = _mm256_unpackhi_epi8(out[0], zero);
        const __m256i w0 = _mm256_unpacklo_epi16(bgLo, r0Lo), w1 = _mm256_unpackhi_epi16(bgLo, r0Lo);
        const __m256i w2 = _mm256_unpacklo_epi16(bgHi, r0Hi), w3 = _mm256_unpackhi_epi16(bgHi, r0Hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rgb0 + x), _mm256_permute2x128_si256(w0, w1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rgb0 + x + 8), _mm256_permute2x128_si256(w2, w3, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rgb1 + x), _mm256_permute2x128_si256(w0, w1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rgb1 + x + 8), _mm256_permute2x128_si256(w2, w3, 0x31));
    }
    for (int r = 0; r < 2; ++r) {
        uint32_t c = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const __m128i half = r ? _mm256_extracti128_si256(carry[ch], 1) : _mm256_castsi256_si128(carry[ch]);
            c |= static_cast<uint32_t>(static_cast<uint8_t>(_mm_cvtsi128_si32(half))) << (16 - 8 * ch);
        }
        colour[r] = c;
    }
    return x;
}

}  // namespace

uint32_t fmt_iff_simd::ham6RowsAvx2(const uint8_t *pens0, const uint8_t *pens1, uint32_t width,
                                    const uint8_t (*channels)[64], uint32_t colour[2], uint32_t *rgb0, uint32_t *rgb1)
{
    return hamRows<4>(pens0, pens1, width, channels, colour, rgb0, rgb1);
}

uint32_t fmt_iff_simd::ham8RowsAvx2(const uint8_t *pens0, const uint8_t *pens1, uint32_t width,
                                    const uint8_t (*channels)[64], uint32_t colour[2], uint32_t *rgb0, uint32_t *rgb1)
{
    return hamRows<6>(pens0, pens1, width, channels, colour, rgb0, rgb1);
}

uint32_t fmt_iff_simd::planesToPensAvx2(const uint8_t *const *planes, uint32_t depth, uint32_t width, uint8_t *pens,
                                        uint32_t x)
{
    return planesToPensRow<Avx2>(planes, depth, width, pens, x);
}

uint32_t fmt_iff_simd::pensToPlanesAvx2(const uint8_t *pens, uint32_t width, uint8_t *const *planes, uint32_t depth,
                                        uint32_t x)
{
    return pensToPlanesRow<Avx2>(pens, width, planes, depth, x);
}

uint32_t fmt_iff_simd::planesToRgbAvx2(const uint8_t *row, uint32_t bytesPerRow, uint32_t width, uint32_t *rgb,
                                       uint32_t x)
{
    return planesToRgbRow<Avx2>(row, bytesPerRow, width, rgb, x);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
