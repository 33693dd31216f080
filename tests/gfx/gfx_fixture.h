// Helpers of the graphics tests: byte vectors of packed pixels and an adapter slot that every
// test leaves empty.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/gfx.h"

namespace gfxtest {

using Bytes = std::vector<uint8_t>;

// The bytes gfx_StorePixel writes for a packed value of the format.
inline Bytes stored(int32_t format, uint32_t value)
{
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    gfx_StorePixel(buf, format, value);
    return Bytes(buf, buf + gfx_PixelFormatBytes(format));
}

inline std::string hex(const Bytes &b)
{
    std::string s;
    char t[4];
    for (uint8_t v : b) {
        snprintf(t, sizeof t, "%02X ", v);
        s += t;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

// The native word whose bytes in memory are the given four.
inline uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    uint8_t b[4] = {b0, b1, b2, b3};
    uint32_t w;
    memcpy(&w, b, 4);
    return w;
}

inline Bytes bytesOfWord(uint32_t w)
{
    uint8_t b[4];
    memcpy(b, &w, 4);
    return Bytes(b, b + 4);
}

// Removes any adapter a test installed.
struct NoAdapter : ::testing::Test {
    void SetUp() override { gfx_SetDisplayAdapter(nullptr); }
    void TearDown() override { gfx_SetDisplayAdapter(nullptr); }
};

}  // namespace gfxtest
