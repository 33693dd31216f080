// Private to the pixel loops: over-compositing through a plane several pixels at a time, written
// once over a vector type V (V::N pixels per step) and instantiated for SSE2 in gfx_blend.cpp
// and for AVX2 in gfx_composite_avx2.cpp. The header holds templates only, so that nothing here
// is compiled for AVX2 outside the instances that run after the processor was asked.
//
// The rule is that of gfx_CompositeArgb, bit for bit. For weight k (0..255 after the strength)
// and target alpha a: t = (255 - k) a, den = 255 k + t; each colour byte becomes
// (255 k s + t d + den / 2) / den and the alpha (den + 127) / 255. Every product and sum of a
// numerator is an integer below 2^24, exact in single precision, and the correctly rounded
// quotient of two of them never reaches the next integer (it lies at least 1 / 65025 below it,
// more than a unit in the last place under 256), so truncating it gives the integer quotient.
// Onto an opaque target the colour reduces to (k s + (255 - k) d + 127) / 255, done in 16-bit
// lanes; weights 0 and 255 keep the target or take the source word as it is.
#pragma once

#include <cstdint>
#include <cstring>

namespace gfx_simd {

// One colour channel (the byte at Shift) of V::N pixels.
template <class V, int Shift>
inline typename V::I overChannel(typename V::I s, typename V::I d, typename V::F ks, typename V::F t,
                                 typename V::F half, typename V::F den)
{
    const typename V::I low = V::set1(0xFF);
    typename V::F sc = V::toFloat(V::andv(V::template srl32<Shift>(s), low));
    typename V::F dc = V::toFloat(V::andv(V::template srl32<Shift>(d), low));
    typename V::F num = V::fadd(V::fadd(V::fmul(ks, sc), V::fmul(t, dc)), half);
    return V::template sll32<Shift>(V::truncate(V::fdiv(num, den)));
}

// Onto opaque targets: every byte blended with its pixel's weight (k32, one per 32-bit lane),
// the alpha byte cleared by the colour mask.
template <class V>
inline typename V::I overOpaque(typename V::I s, typename V::I d, typename V::I k32, typename V::I colourMask)
{
    const typename V::I z = V::zero(), full = V::set1x16(255), round = V::set1x16(127), one = V::set1x16(1);
    typename V::I k16 = V::unpackLo16(V::packs32(k32, z), V::packs32(k32, z));
    const typename V::I klo = V::unpackLo32(k16, k16), khi = V::unpackHi32(k16, k16);
    auto blend = [&](typename V::I s16, typename V::I d16, typename V::I k) {
        typename V::I x = V::add16(V::add16(V::mul16(s16, k), V::mul16(d16, V::sub16(full, k))), round);
        return V::srl16x8(V::add16(V::add16(x, one), V::srl16x8(x)));  // x / 255, x below 65535
    };
    typename V::I lo = blend(V::unpackLo8(s, z), V::unpackLo8(d, z), klo);
    typename V::I hi = blend(V::unpackHi8(s, z), V::unpackHi8(d, z), khi);
    return V::andv(V::packus16(lo, hi), colourMask);
}

// x / 255 for 0 <= x < 65535 in 32-bit lanes.
template <class V>
inline typename V::I div255(typename V::I x)
{
    return V::template srl32<8>(V::add32(V::add32(x, V::set1(1)), V::template srl32<8>(x)));
}

// The composite of n pixels: s (NULL for the colour), plane p, target d and its alpha plane ta
// (NULL: opaque, not written). AlphaShift is where the format's alpha byte lies in the word (0
// or 24); strength is 0..255. Returns the number done, a multiple of V::N.
template <class V, int AlphaShift>
inline int32_t compositeRowWith(const uint32_t *s, uint32_t colour, const uint8_t *p, uint32_t *d, uint8_t *ta,
                                int32_t n, int32_t strength, uint32_t colourMask)
{
    using I = typename V::I;
    using F = typename V::F;
    constexpr int32_t N = V::N;
    const I z = V::zero(), v255 = V::set1(255), round = V::set1(127);
    const I cv = V::set1(int32_t(colour)), str = V::set1(strength), m = V::set1(int32_t(colourMask));
    const F one = V::fset1(1.0f);
    int32_t i = 0;
    for (; i + N <= n; i += N) {
        I k = V::widenBytes(p + i);
        if (strength != 255)
            k = div255<V>(V::mul16(k, str));
        const I noK = V::eq32(k, z);
        if (V::allSet(noK))
            continue;
        const I sw = s ? V::load(s + i) : cv;
        const I fullK = V::eq32(k, v255);
        if (V::allSet(fullK)) {
            V::store(d + i, sw);
            if (ta)
                std::memset(ta + i, 255, N);
            continue;
        }
        const I dw = V::load(d + i);
        const I a = ta ? V::widenBytes(ta + i) : v255;
        const I ks = V::sub32(V::template sll32<8>(k), k);
        const I t = V::mul16(V::sub32(v255, k), a);  // below 2^16: exact in 16-bit lanes
        const I den = V::add32(ks, t);
        I out;
        if (V::allSet(V::eq32(a, v255))) {
            out = overOpaque<V>(sw, dw, k, m);
        } else {
            // A weight of 0 on a clear target has no denominator; those lanes keep the target.
            const F ksf = V::toFloat(ks), tf = V::toFloat(t);
            const F halff = V::toFloat(V::template srl32<1>(den));
            const F denf = V::fmax(V::toFloat(den), one);
            constexpr int First = AlphaShift == 0 ? 8 : 0, Last = AlphaShift == 0 ? 24 : 16;
            out = V::orv(V::orv(overChannel<V, First>(sw, dw, ksf, tf, halff, denf),
                                overChannel<V, First + 8>(sw, dw, ksf, tf, halff, denf)),
                         overChannel<V, Last>(sw, dw, ksf, tf, halff, denf));
        }
        V::store(d + i, V::select(noK, dw, V::select(fullK, sw, out)));
        if (ta)
            V::storeLowBytes(ta + i, div255<V>(V::add32(den, round)));  // the old alpha where k is 0
    }
    return i;
}

// The AVX2 instances (gfx_composite_avx2.cpp), for processors that have it.
bool compositeHasAvx2();
int32_t compositeRowAvx2(int32_t alphaShift, const uint32_t *s, uint32_t colour, const uint8_t *p, uint32_t *d,
                         uint8_t *ta, int32_t n, int32_t strength, uint32_t colourMask);
// Test tooling: off keeps the composite on its SSE2 instance even where AVX2 is there.
void compositeAllowAvx2(bool allow);

}  // namespace gfx_simd
