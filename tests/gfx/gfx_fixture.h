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

// The bytes of a w x h plane, row after row, written into it and read back out.
inline void setPlaneBytes(EngineBitmap *bm, const Bytes &bytes, int32_t w, int32_t h)
{
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(bm, &p, &row, 1);
    ASSERT_NE(t, 0u);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            p[y * row + x] = bytes[size_t(y * w + x)];
    gfx_UnlockBitmap(t);
}

inline Bytes planeBytes(EngineBitmap *bm, int32_t w, int32_t h)
{
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(bm, &p, &row, 0);
    EXPECT_NE(t, 0u);
    Bytes v;
    if (!t)
        return v;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            v.push_back(p[y * row + x]);
    gfx_UnlockBitmap(t);
    return v;
}

// A new pen plane or alpha channel holding the bytes.
inline EngineBitmap *planeWith(int32_t kind, int32_t w, int32_t h, const Bytes &bytes)
{
    EngineBitmap *bm = kind == BITMAP_PENS ? gfx_AllocPenPlane(w, h, 1) : gfx_AllocAlpha(w, h, 1, nullptr, 0);
    EXPECT_NE(bm, nullptr);
    if (bm)
        setPlaneBytes(bm, bytes, w, h);
    return bm;
}

// A mask from rows of '1' (set) and '.' (clear), its rows laid out for the friend when given.
inline EngineBitmap *maskOf(const std::vector<std::string> &rows, EngineBitmap *friendBitmap = nullptr)
{
    const int32_t w = int32_t(rows[0].size()), h = int32_t(rows.size());
    EngineBitmap *m = gfx_AllocMask(friendBitmap, w, h, 1, nullptr, 0);
    EXPECT_NE(m, nullptr);
    if (!m)
        return m;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (rows[size_t(y)][size_t(x)] == '1')
                gfx_WritePixel(m, x, y, MASKVISIBLE, 1);
    return m;
}

// Removes any adapter a test installed.
struct NoAdapter : ::testing::Test {
    void SetUp() override { gfx_SetDisplayAdapter(nullptr); }
    void TearDown() override { gfx_SetDisplayAdapter(nullptr); }
};

}  // namespace gfxtest
