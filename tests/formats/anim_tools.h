// What the animation-stream and GIF-writer tests share: pen planes and pixel bitmaps made from
// plain vectors, reading a pen plane back, and the bytes of a written file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/gfx_bitmap.h"

namespace animtest {

// A pen plane holding the pens, row after row.
struct PenPlane {
    EngineBitmap *plane = nullptr;
    PenPlane(int32_t w, int32_t h, const std::vector<uint8_t> &pens)
    {
        plane = gfx_AllocPenPlane(w, h, 1);
        uint8_t *p = nullptr;
        int32_t row = 0;
        const uintptr_t t = gfx_LockBitmap(plane, &p, &row, 1);
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(p + size_t(y) * row, pens.data() + size_t(y) * w, size_t(w));
        gfx_UnlockBitmap(t);
    }
    ~PenPlane()
    {
        if (plane)
            gfx_FreePenPlane(plane);
    }
    PenPlane(const PenPlane &) = delete;
    PenPlane &operator=(const PenPlane &) = delete;
};

// A pixel bitmap of ARGB words, with an optional mask that hides the pixels whose word is 0.
struct Pixels {
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr;
    Pixels(int32_t w, int32_t h, const std::vector<uint32_t> &argb, bool withMask = false)
    {
        pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        gfx_WriteARGBPixels(argb.data(), 0, 0, w * 4, pixels, 0, 0, w, h);
        if (withMask) {
            mask = gfx_AllocMask(pixels, w, h, 1, nullptr, 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (argb[size_t(y) * w + x] != 0)
                        gfx_WritePixel(mask, x, y, MASKVISIBLE, 1);
        }
    }
    ~Pixels() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, nullptr, nullptr); }
    Pixels(const Pixels &) = delete;
    Pixels &operator=(const Pixels &) = delete;
};

// A copy of a pen plane's record that no lock accepts: writers must refuse the frame.
struct UnlockablePens {
    EngineBitmap bitmap;
    explicit UnlockablePens(const EngineBitmap *from) : bitmap(*from) { bitmap.wrapped = 1; }
};

inline uint32_t u16At(const std::string &bytes, size_t at)
{
    return uint8_t(bytes[at]) | (uint32_t(uint8_t(bytes[at + 1])) << 8);
}

}  // namespace animtest
