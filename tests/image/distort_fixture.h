// Bitmaps of known values for the distortion engine's tests, the engine's outputs read back, and
// ImageMagick's view of the same mappings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "image/img_distort.h"
#include "support/test_support.h"

namespace distorttest {

// A picture with no two neighbours alike: red, green and blue step at different rates.
inline uint32_t pattern(int32_t x, int32_t y)
{
    // Each channel wraps at 256, so red repeats after 64 columns. Pixel (2, 3) gives red 8, green
    // 15 and blue 6 + 21 = 27, that is 0x080F1B with a zero top byte.
    return uint32_t((x * 4) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t((x * 3 + y * 7) & 0xFF);
}

// Makes a bitmap whose pixel at (x, y) is colour(x, y), given as ARGB. The caller owns it and
// frees it, for instance through a Source.
inline EngineBitmap *pixelsOf(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)> &colour)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    PixelAccess a{};
    EXPECT_TRUE(bm && gfx_BeginPixelAccess(bm, 0, &a));
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // The bitmap may store its channels in another order, so each colour is converted to
            // the format reported by the access.
            const uint32_t word = gfx_ArgbToPixel32(a.format, colour(x, y));
            // Rows are pixelsPerRow apart, which need not equal w; the offset is counted in pixels
            // and then turned into bytes.
            std::memcpy(a.pixels + (int64_t(y) * a.pixelsPerRow + x) * 4, &word, 4);
        }
    gfx_EndPixelAccess(&a);
    return bm;
}

// The engine's R, G, B of every pixel (row after row).
inline std::vector<uint32_t> rgbOf(EngineBitmap *bm, int32_t w, int32_t h)
{
    std::vector<uint32_t> out;
    PixelAccess a{};
    // A missing bitmap or a refused access gives an empty list, which differs from any picture
    // that has pixels.
    if (!bm || !gfx_BeginPixelAccess(bm, PIXACCESS_READONLY, &a))
        return out;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint32_t word;
            std::memcpy(&word, a.pixels + (int64_t(y) * a.pixelsPerRow + x) * 4, 4);
            // The top byte is dropped, so a comparison covers colour only.
            out.push_back(gfx_Pixel32ToArgb(a.format, word) & 0xFFFFFFu);
        }
    gfx_EndPixelAccess(&a);
    return out;
}

// A mask (bit set where visible(x, y)) or a plane (bytes of value(x, y)).
inline EngineBitmap *maskOf(EngineBitmap *friendBitmap, int32_t w, int32_t h,
                            const std::function<bool(int32_t, int32_t)> &visible)
{
    // The loop only sets bits, so pixels that are not visible rely on the new mask starting out
    // clear. The leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1.
    EngineBitmap *m = gfx_AllocMask(friendBitmap, w, h, 1, nullptr, 0);
    uint8_t *p;
    int32_t row;
    const uintptr_t t = gfx_LockBitmap(m, &p, &row, 1);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (visible(x, y))
                p[y * row + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
    gfx_UnlockBitmap(t);
    return m;
}

// One byte per pixel, in a pen plane or an alpha plane; the caller owns the result.
inline EngineBitmap *planeOf(bool pens, int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)> &value)
{
    EngineBitmap *pl = pens ? gfx_AllocPenPlane(w, h, 1) : gfx_AllocAlpha(w, h, 1, nullptr, 0);
    uint8_t *p;
    int32_t row;
    const uintptr_t t = gfx_LockBitmap(pl, &p, &row, 1);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            p[y * row + x] = value(x, y);
    gfx_UnlockBitmap(t);
    return pl;
}

inline std::vector<uint8_t> bytesOf(EngineBitmap *plane, int32_t w, int32_t h)
{
    std::vector<uint8_t> out;
    uint8_t *p;
    int32_t row;
    // Zero stands for a missing plane as well as for a refused lock, and both return an empty list
    // with nothing to unlock.
    const uintptr_t t = plane ? gfx_LockBitmap(plane, &p, &row, 0) : 0;
    if (!t)
        return out;
    // Copies w bytes per row and leaves out the padding between rows.
    for (int32_t y = 0; y < h; y++)
        out.insert(out.end(), p + y * row, p + y * row + w);
    gfx_UnlockBitmap(t);
    return out;
}

// Unpacks a mask to one byte of 0 or 1 per pixel, in the bit order that maskOf writes. An empty
// list means no mask or no lock.
inline std::vector<uint8_t> bitsOf(EngineBitmap *mask, int32_t w, int32_t h)
{
    std::vector<uint8_t> out;
    uint8_t *p;
    int32_t row;
    const uintptr_t t = mask ? gfx_LockBitmap(mask, &p, &row, 0) : 0;
    if (!t)
        return out;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            out.push_back((p[y * row + (x >> 3)] >> (7 - (x & 7))) & 1);
    gfx_UnlockBitmap(t);
    return out;
}

// The inputs of a distortion, freed with the object.
struct Source {
    // A part that the picture lacks stays null.
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    int32_t w = 0, h = 0;
    ~Source() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr); }
};

// What the engine made, freed with the object.
struct Result {
    // Starts at -1 so that a Result no distortion has filled is not taken for a success code of 0.
    int32_t rc = -1;
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    int32_t w = 0, h = 0;
    Result() = default;
    // A copy would free the same bitmaps a second time, so a Result is passed by reference.
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    ~Result() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr); }
};

inline void distort(Result &r, const Source &s, int32_t method, const std::vector<double> &values, uint32_t smooth,
                    int32_t fill = -1)
{
    r.rc = img_DistortImage(s.pixels, s.mask, s.alpha, s.pens, s.w, s.h, method, int32_t(values.size()),
                            values.data(), smooth, fill, &r.pixels, &r.mask, &r.alpha, &r.pens, &r.w, &r.h);
}

// A context that set-up filled for a source of w x h.
struct Mapping {
    // The context points at source, output and values of this same object, so a Mapping has to
    // stay where it was built.
    DistortImageDesc source{}, output{};
    DistortContext ctx{};
    std::vector<double> values;
    // The values are moved into the member before the body takes their address, which keeps
    // ctx.values valid for the object's life.
    Mapping(int32_t method, std::vector<double> v, int32_t w, int32_t h) : values(std::move(v))
    {
        source.width = w;
        source.height = h;
        ctx.method = method;
        ctx.count = uint32_t(values.size());
        ctx.values = values.data();
        ctx.source = &source;
        ctx.output = &output;
        img_DistortSetup(&ctx);
    }
};

inline const char *methodName(int32_t method)
{
    // Any method without its own case is named Perspective, so a new method needs a case here.
    switch (method) {
    case DISTORT_BARREL: return "Barrel";
    case DISTORT_ARC: return "Arc";
    case DISTORT_POLAR: return "Polar";
    default: return "Perspective";
    }
}

inline std::string joined(const std::vector<double> &values)
{
    std::ostringstream s;
    // 17 significant digits carry a double through text and back unchanged, so both sides work
    // with equal numbers.
    s.precision(17);
    for (size_t i = 0; i < values.size(); i++)
        s << (i ? " " : "") << values[i];
    return s.str();
}

// ImageMagick's convert itself (not a wrapper in front of it).
inline std::string magick()
{
    // The test command exits with 0 when the program exists and can be run; otherwise the name is
    // left to the search path.
    return std::system("test -x /usr/bin/convert") == 0 ? "/usr/bin/convert" : "convert";
}

}  // namespace distorttest
