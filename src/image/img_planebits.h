// Single bits of 1-bit planes (masks) addressed by row stride, most significant bit first.
#pragma once

#include <cstdint>

inline bool img_PlaneBit(const uint8_t *rows, int32_t stride, int32_t x, int32_t y)
{
    return (rows[static_cast<int64_t>(y) * stride + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

inline void img_SetPlaneBit(uint8_t *rows, int32_t stride, int32_t x, int32_t y, bool on)
{
    uint8_t &b = rows[static_cast<int64_t>(y) * stride + (x >> 3)];
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    b = on ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
}
