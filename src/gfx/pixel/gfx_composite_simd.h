// Private to the pixel loops: over-compositing through a plane several pixels at a time. The
// single-precision kernel here is written over a vector type V (V::N pixels per group) and
// instantiated for SSE2 in gfx_blend.cpp; processors with AVX2 run the 16-bit integer kernel of
// gfx_composite_avx2.cpp instead.
//
// The rule is that of gfx_CompositeArgb, bit for bit. For weight k (0..255 after the strength)
// and target alpha a: t = (255 - k) a, den = 255 k + t; each colour byte becomes
// floor(num / den) with num = 255 k s + t d + floor(den / 2), and the alpha (den + 127) / 255.
// Every product and sum of a numerator is an integer below 2^24, exact in single precision
// however it is grouped (fused or not). One division per pixel gives r = fl(B / den) with
// B = 1 - 2^-22, and q = fl(num r) then lies strictly below num / den (two roundings of at most
// 2^-24 each cannot undo the factor B) and less than 256 x 2^-21 below it. So trunc(q) is the
// quotient or one less; the remainder num - trunc(q) den is an exact integer below 2^24, and
// one comparison with den settles which. Onto an opaque target the colour reduces to
// (k s + (255 - k) d + 127) / 255, done in 16-bit lanes; weights 0 and 255 keep the target or
// take the source word as it is.
#pragma once

#include <cstdint>
#include <cstring>

namespace gfx_simd {

// One colour channel (the byte at Shift) of V::N pixels; r is the lowered reciprocal of den.
template <class V, int Shift>
inline typename V::I overChannel(typename V::I s, typename V::I d, typename V::F ks, typename V::F t,
                                 typename V::F half, typename V::F den, typename V::F r)
{
    typename V::F sc = V::toFloat(V::template byteAt<Shift>(s));
    typename V::F dc = V::toFloat(V::template byteAt<Shift>(d));
    typename V::F num = V::fmadd(ks, sc, V::fmadd(t, dc, half));
    typename V::I c = V::truncate(V::fmul(num, r));
    typename V::F rem = V::fnmadd(V::toFloat(c), den, num);
    c = V::sub32(c, V::fmaskToInt(V::fcmpge(rem, den)));  // a true mask is -1
    return V::template sll32<Shift>(c);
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

// The composite of n pixels: s (NULL for the colour), plane p, target d and its alpha plane ta
// (NULL: opaque, not written). AlphaShift is where the format's alpha byte lies in the word (0
// or 24); strength is 0..255. Returns the number done, a multiple of 2 V::N: each step takes
// the weights and target alphas of 2 V::N pixels in one register of 16-bit lanes and the colours
// in two groups of V::N pixels.
template <class V, int AlphaShift>
inline int32_t compositeRowWith(const uint32_t *s, uint32_t colour, const uint8_t *p, uint32_t *d, uint8_t *ta,
                                int32_t n, int32_t strength, uint32_t colourMask)
{
    using I = typename V::I;
    using F = typename V::F;
    constexpr int32_t N = V::N, Step = 2 * N;
    const I zero16 = V::zero(), v255x16 = V::set1x16(255), one16 = V::set1x16(1);
    const I cv = V::set1(int32_t(colour)), str = V::set1x16(int16_t(strength)), m = V::set1(int32_t(colourMask));
    const F one = V::fset1(1.0f), lowered = V::fset1(1.0f - 0x1p-22f);
    int32_t i = 0;
    for (; i + Step <= n; i += Step) {
        I k = V::loadBytes16(p + i);
        if (strength != 255) {
            const I x = V::mul16(k, str);  // below 65025: x / 255 fits the lanes
            k = V::template srl16<8>(V::add16(V::add16(x, one16), V::template srl16<8>(x)));
        }
        const I noK = V::eq16(k, zero16);
        if (V::allSet(noK))
            continue;
        const I fullK = V::eq16(k, v255x16);
        if (V::allSet(fullK)) {
            if (s) {
                V::store(d + i, V::load(s + i));
                V::store(d + i + N, V::load(s + i + N));
            } else {
                V::store(d + i, cv);
                V::store(d + i + N, cv);
            }
            if (ta)
                std::memset(ta + i, 255, Step);
            continue;
        }
        const I a = ta ? V::loadBytes16(ta + i) : v255x16;
        const bool opaque = V::allSet(V::eq16(a, v255x16));
        const I t = V::mul16(V::sub16(v255x16, k), a);                       // at most 65025
        const I den = V::add16(V::sub16(V::template sll16<8>(k), k), t);     // 255 k + t, at most 65025
        if (ta) {
            // (255 k + t + 127) / 255 = k + (t + 127) / 255; a weight of 0 gives the old alpha back.
            const I q = V::template srl16<7>(V::mulhiu16(V::add16(t, V::set1x16(127)), V::set1x16(int16_t(0x8081))));
            V::storeBytes16(ta + i, V::add16(k, q));
        }
        for (int32_t g = 0; g < 2; g++) {
            const I sw = s ? V::load(s + i + g * N) : cv;
            const I dw = V::load(d + i + g * N);
            I out;
            if (opaque) {
                out = overOpaque<V>(sw, dw, V::widen16(k, g), m);
            } else {
                const I den32 = V::widen16(den, g);
                const F tf = V::toFloat(V::widen16(t, g)), denf = V::toFloat(den32);
                const F ksf = V::fsub(denf, tf), halff = V::toFloat(V::template srl32<1>(den32));
                // A weight of 0 on a clear target has no denominator; those lanes keep the target.
                const F r = V::fdiv(lowered, V::fmax(denf, one));
                constexpr int First = AlphaShift == 0 ? 8 : 0, Last = AlphaShift == 0 ? 24 : 16;
                out = V::orv(V::orv(overChannel<V, First>(sw, dw, ksf, tf, halff, denf, r),
                                    overChannel<V, First + 8>(sw, dw, ksf, tf, halff, denf, r)),
                             overChannel<V, Last>(sw, dw, ksf, tf, halff, denf, r));
            }
            out = V::select(V::widenMask16(fullK, g), sw, out);
            V::store(d + i + g * N, V::select(V::widenMask16(noK, g), dw, out));
        }
    }
    return i;
}

// The AVX2 kernel (gfx_composite_avx2.cpp), for processors that have it.
bool compositeHasAvx2();
int32_t compositeRowAvx2(int32_t alphaShift, const uint32_t *s, uint32_t colour, const uint8_t *p, uint32_t *d,
                         uint8_t *ta, int32_t n, int32_t strength, uint32_t colourMask);
// Test tooling: off keeps the composite on its SSE2 instance even where AVX2 is there.
void compositeAllowAvx2(bool allow);

}  // namespace gfx_simd
