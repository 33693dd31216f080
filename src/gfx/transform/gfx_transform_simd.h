// Vector loops of the transforms. Their results equal the scalar rules bit for bit: the bilinear
// kernel evaluates the same double-precision expression in the same order, one channel per lane.
#pragma once

#include <cstdint>

namespace gfx_simd {

// One bilinear span of 4-byte pixels in the formats 10-13 (their channels are whole bytes, so
// the layout does not matter): source point (ta[i] + rowX, tc[i] + rowY) for i below n, written
// to dst[i]; with a plane source the plane byte is interpolated alike into planeDst[i]. False
// when the processor lacks AVX2 (nothing written).
bool transformBilinearSpan(const uint8_t *src, intptr_t srcStride, intptr_t width, intptr_t height, const double *ta,
                           const double *tc, double rowX, double rowY, intptr_t n, uint8_t *dst,
                           const uint8_t *plane, intptr_t planeStride, uint8_t *planeDst);
// Tests switch the vector kernels off to compare them with the scalar rule.
void transformAllowAvx2(bool allow);

}  // namespace gfx_simd
