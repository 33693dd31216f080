// Private to the IFF pixel routines: bitplanes to pens, pens to bitplanes and 24 bitplanes to RGB
// words a block of V::N plane bytes (8 x V::N pixels) at a time, written once over a vector type V
// and instantiated for SSE2 in fmt_iff.cpp and for AVX2 in fmt_iff_avx2.cpp. The header holds
// templates only, so that nothing here is compiled for AVX2 outside the instances that run after
// the processor was asked.
//
// Eight plane bytes of one 8-pixel group form an 8 x 8 bit matrix (row p: plane p, the leftmost
// pixel in the top bit); its transpose holds the group's eight pens. The kernels transpose 16
// such matrices at once, one plane per register and one group per byte lane, with three rounds of
// bit swaps between register pairs (a transpose is its own inverse, so it serves both ways). Pen
// bytes and plane bytes then change places with three or four rounds of byte unpacks: each round
// rotates the 7 bits of a byte's address (register number, lane) left by one.
#pragma once

#include <cstdint>

namespace fmt_iff_simd {

// Which kernels run: the best the processor has, or less where a test asks.
enum Level : int32_t { kGeneric = 0, kSse2 = 1, kAvx2 = 2 };
Level level();
void setLevelLimit(Level limit);

// One row from plane byte x on, whole blocks only: return the plane byte after the last block,
// the rest being left to the caller (a narrower kernel, then the plain loop). planes[p] is the
// row of plane p.
using PlanesToPensRow = uint32_t (*)(const uint8_t *const *planes, uint32_t depth, uint32_t width, uint8_t *pens,
                                     uint32_t x);
using PensToPlanesRow = uint32_t (*)(const uint8_t *pens, uint32_t width, uint8_t *const *planes, uint32_t depth,
                                     uint32_t x);
// row is one interleaved row of 24 planes, bytesPerRow apart.
using PlanesToRgbRow = uint32_t (*)(const uint8_t *row, uint32_t bytesPerRow, uint32_t width, uint32_t *rgb,
                                    uint32_t x);

uint32_t planesToPensAvx2(const uint8_t *const *planes, uint32_t depth, uint32_t width, uint8_t *pens, uint32_t x);
uint32_t pensToPlanesAvx2(const uint8_t *pens, uint32_t width, uint8_t *const *planes, uint32_t depth, uint32_t x);
uint32_t planesToRgbAvx2(const uint8_t *row, uint32_t bytesPerRow, uint32_t width, uint32_t *rgb, uint32_t x);

// Hold-and-modify pens of two rows (the same row twice is allowed, the output then too), whole
// blocks of 16 only, into RGB words. channels[c] holds red (0), green (1) and blue (2) of the
// palette entries the form can name; colour[r] is row r's current colour before the row (in) and
// after the blocks (out). Returns the pixels done in each row.
using HamRows = uint32_t (*)(const uint8_t *pens0, const uint8_t *pens1, uint32_t width,
                             const uint8_t (*channels)[64], uint32_t colour[2], uint32_t *rgb0, uint32_t *rgb1);
uint32_t ham6RowsAvx2(const uint8_t *pens0, const uint8_t *pens1, uint32_t width, const uint8_t (*channels)[64],
                      uint32_t colour[2], uint32_t *rgb0, uint32_t *rgb1);
uint32_t ham8RowsAvx2(const uint8_t *pens0, const uint8_t *pens1, uint32_t width, const uint8_t (*channels)[64],
                      uint32_t colour[2], uint32_t *rgb0, uint32_t *rgb1);

// Swaps the bits of a in the columns where bit S is set with those of b in the columns S lower.
template <class V, int S>
inline void swapBits(typename V::I &a, typename V::I &b, typename V::I m)
{
    const typename V::I t = V::andv(V::xorv(V::template srl16<S>(a), b), m);
    b = V::xorv(b, t);
    a = V::xorv(a, V::template sll16<S>(t));
}

// The bit transpose of eight registers: r[c] and r[c + s] swap the bits where their columns
// differ in bit s.
template <class V>
inline void transposeBits(typename V::I r[8])
{
    const typename V::I m4 = V::set1x8(0x0F), m2 = V::set1x8(0x33), m1 = V::set1x8(0x55);
    for (int i = 0; i < 4; ++i)
        swapBits<V, 4>(r[i], r[i + 4], m4);
    for (int i = 0; i < 8; i += 4) {
        swapBits<V, 2>(r[i], r[i + 2], m2);
        swapBits<V, 2>(r[i + 1], r[i + 3], m2);
    }
    for (int i = 0; i < 8; i += 2)
        swapBits<V, 1>(r[i], r[i + 1], m1);
}

// One round of byte unpacks over eight registers (per 128-bit lane): out[2m] and out[2m + 1]
// interleave the low and high halves of r[m] and r[m + 4].
template <class V>
inline void unpackRound(typename V::I r[8])
{
    typename V::I out[8];
    for (int m = 0; m < 4; ++m) {
        out[2 * m] = V::unpackLo8(r[m], r[m + 4]);
        out[2 * m + 1] = V::unpackHi8(r[m], r[m + 4]);
    }
    for (int i = 0; i < 8; ++i)
        r[i] = out[i];
}

template <class V>
uint32_t planesToPensRow(const uint8_t *const *planes, uint32_t depth, uint32_t width, uint8_t *pens, uint32_t x)
{
    constexpr uint32_t n = V::N;
    for (; (x + n) * 8 <= width; x += n) {
        typename V::I r[8];
        for (uint32_t p = 0; p < 8; ++p)
            r[p] = p < depth ? V::load(planes[p] + x) : V::zero();
        transposeBits<V>(r);
        // r[c] now holds the pens of pixel 7 - c of each group; in pixel order they unpack into
        // pens in memory order.
        typename V::I q[8];
        for (int i = 0; i < 8; ++i)
            q[i] = r[7 - i];
        for (int round = 0; round < 3; ++round)
            unpackRound<V>(q);
        V::storeGroupsOr(pens + x * 8, q);
    }
    return x;
}

template <class V>
uint32_t pensToPlanesRow(const uint8_t *pens, uint32_t width, uint8_t *const *planes, uint32_t depth, uint32_t x)
{
    constexpr uint32_t n = V::N;
    for (; (x + n) * 8 <= width; x += n) {
        typename V::I q[8];
        V::loadGroups(pens + x * 8, q);
        // Four rounds take the bytes from memory order to one register per pixel of the group.
        for (int round = 0; round < 4; ++round)
            unpackRound<V>(q);
        typename V::I r[8];
        for (int c = 0; c < 8; ++c)
            r[c] = q[7 - c];
        transposeBits<V>(r);
        for (uint32_t p = 0; p < depth; ++p)
            V::storeOr(planes[p] + x, r[p]);
    }
    return x;
}

// Eight planes into one byte per pixel in pixel order, for V::N groups: 8 registers of 16 pixels
// per 128-bit lane (see V::storeRgb for the order across lanes).
template <class V>
inline void channelBytes(const uint8_t *row, uint32_t bytesPerRow, uint32_t x, typename V::I q[8])
{
    typename V::I r[8];
    for (uint32_t p = 0; p < 8; ++p)
        r[p] = V::load(row + p * bytesPerRow + x);
    transposeBits<V>(r);
    for (int i = 0; i < 8; ++i)
        q[i] = r[7 - i];
    for (int round = 0; round < 3; ++round)
        unpackRound<V>(q);
}

template <class V>
uint32_t planesToRgbRow(const uint8_t *row, uint32_t bytesPerRow, uint32_t width, uint32_t *rgb, uint32_t x)
{
    constexpr uint32_t n = V::N;
    for (; (x + n) * 8 <= width; x += n) {
        typename V::I red[8], green[8], blue[8];
        channelBytes<V>(row, bytesPerRow, x, red);
        channelBytes<V>(row + 8 * bytesPerRow, bytesPerRow, x, green);
        channelBytes<V>(row + 16 * bytesPerRow, bytesPerRow, x, blue);
        const typename V::I z = V::zero();
        typename V::I words[32];
        for (int k = 0; k < 8; ++k) {
            // Bytes B, G, R, 0 make the word 0x00RRGGBB on this little-endian host.
            const typename V::I bgLo = V::unpackLo8(blue[k], green[k]), bgHi = V::unpackHi8(blue[k], green[k]);
            const typename V::I r0Lo = V::unpackLo8(red[k], z), r0Hi = V::unpackHi8(red[k], z);
            words[4 * k] = V::unpackLo16(bgLo, r0Lo);
            words[4 * k + 1] = V::unpackHi16(bgLo, r0Lo);
            words[4 * k + 2] = V::unpackLo16(bgHi, r0Hi);
            words[4 * k + 3] = V::unpackHi16(bgHi, r0Hi);
        }
        V::storeRgb(rgb + x * 8, words);
    }
    return x;
}

}  // namespace fmt_iff_simd
