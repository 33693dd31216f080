// The colour effects beyond the per-pixel formulas of img_effects.cpp: inversion, monochrome,
// sepia tone, charcoal and the contrast stretch they use. Water ripple and swirl are img_warp.cpp's.
#include "image/img_fx.h"

#include <cstring>

#include "core/os/os.h"
#include "gfx/pixel/gfx_convolve.h"
#include "image/img_intensity.h"
#include "image/img_remap.h"
#include "image/img_walk.h"

using namespace imgk;

// Builds whole-picture effects, in part by chaining simpler kernels. Inversion, monochrome and the
// contrast stretch work on the pixels directly, while sepia and charcoal run several kernels in a
// fixed order, each reading what the one before wrote. Those two begin a single access and pass it
// down, so the inner kernels do not begin their own.
int32_t img_InvertImage(EngineBitmap *pixels, int32_t width, int32_t height, PixelAccess *access)
{
    // The complement of a word is the complement of its bytes: every byte order alike.
    return onAccess(pixels, width, height, access, [&](PixelAccess &a) {
        if (!isFourByte(a))
            return 0;
        int32_t w = width, h = height;
        cutToAccess(a, w, h);
        for (int32_t y = 0; y < h; ++y) {
            auto *row = reinterpret_cast<uint32_t *>(a.pixels) + static_cast<int64_t>(y) * a.pixelsPerRow;
            // All 32 bits flip, including the byte that carries no colour, so a word written with
            // 0 there comes out with 0xFF.
            for (int32_t x = 0; x < w; ++x)
                row[x] = ~row[x];
        }
        return 0;
    });
}

// Without dithering this is a plain two-tone threshold. With it, the picture is remapped to two
// pens, and the pens are then written back as black and white.
int32_t img_MonochromeImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t dither)
{
    if (!dither)
        return img_GrayscaleImage(pixels, width, height, 1, nullptr);
    if (width < 1 || height < 1)
        return 0;
    // One byte per pixel for the size asked for, which also covers the size after cutToAccess. It
    // is freed by hand on both ways out below.
    auto *pens = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(width) * static_cast<uint32_t>(height), 0));
    if (!pens)
        return ERR_MEM;
    PixelAccess a{};
    if (!pixels || !gfx_BeginPixelAccess(pixels, 0, &a)) {
        os_Free(pens);
        return ERR_LOCKBMAP;
    }
    int32_t rc = 0;
    if (isFourByte(a)) {
        int32_t w = width, h = height;
        cutToAccess(a, w, h);
        uint32_t palette[256] = {};
        int32_t count = 2;
        if (!img_RemapToPalette(a.pixels, nullptr, -1, a.format, 4, 0, 0, pens, 0, 0, w, h, a.pixelsPerRow, w,
                                palette, -1, nullptr, nullptr, &count, -1, REMAP_DITHER, nullptr, -1)) {
            rc = ERR_MEM;
        } else {
            // White is converted once to the pixel layout; black is the word 0. The palette is not
            // read again, since pen 0 stands for black and any other pen for white.
            const uint32_t white = gfx_ArgbToPixel32(a.format, 0xFFFFFFu);
            for (int32_t y = 0; y < h; ++y) {
                auto *row = reinterpret_cast<uint32_t *>(a.pixels) + static_cast<int64_t>(y) * a.pixelsPerRow;
                const uint8_t *p = pens + static_cast<int64_t>(y) * w;
                for (int32_t x = 0; x < w; ++x)
                    row[x] = p[x] ? white : 0u;
            }
        }
    }
    gfx_EndPixelAccess(&a);
    os_Free(pens);
    return rc;
}

// Counts pixels by intensity, finds a dark and a bright end from the counts, and stretches the
// range between them over 0 to 255 in all three channels with one map.
int32_t img_NormalizeImage(EngineBitmap *pixels, int32_t width, int32_t height, int64_t blackCount,
                           int64_t whiteCount, PixelAccess *access)
{
    return onAccess(pixels, width, height, access, [&](PixelAccess &a) {
        if (!isFourByte(a))
            return 0;
        int32_t w = width, h = height;
        cutToAccess(a, w, h);
        int64_t histogram[256] = {};
        for (int32_t y = 0; y < h; ++y) {
            const auto *row = reinterpret_cast<const uint32_t *>(a.pixels) + static_cast<int64_t>(y) * a.pixelsPerRow;
            for (int32_t x = 0; x < w; ++x)
                histogram[static_cast<uint32_t>(intensity(gfx_Pixel32ToArgb(a.format, row[x]))) & 0xFF]++;
        }
        // The counts speak of the picture as asked, even where the access is smaller.
        const int64_t total = static_cast<int64_t>(width) * height;
        int32_t low = 0, high = 0;
        int64_t run = 0;
        // With 10000 pixels, blackCount 200 and whiteCount 9900, low is the level of the 201st
        // darkest pixel and high that of the 101st brightest.
        for (int32_t i = 0; i < 256; ++i) {
            run += histogram[i];
            if (run > blackCount) {
                low = i;
                break;
            }
        }
        run = 0;
        for (int32_t j = 255; j > 0; --j) {
            run += histogram[j];
            if (run > total - whiteCount) {
                high = j;
                break;
            }
        }
        // When the ends meet there is no range to stretch, and the pixels stay as they are.
        if (low == high)
            return 0;
        uint8_t map[256];
        // The division is reached just for low <= v <= high, so its divisor is positive here. With
        // low 50 and high 200, 125 becomes 255 * 75 / 150 = 127.
        for (int32_t v = 0; v < 256; ++v)
            map[v] = v < low ? 0 : v > high ? 255 : static_cast<uint8_t>(255 * (v - low) / (high - low));
        walkAccess(a, w, h, [&](uint32_t c) { return rgb(map[(c >> 16) & 0xFF], map[(c >> 8) & 0xFF], map[c & 0xFF]); });
        return 0;
    });
}

int32_t img_SepiaToneImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t threshold)
{
    const double t = threshold < 0 ? 0 : threshold > 255 ? 255 : threshold;
    // The offsets for blue and green follow from the threshold: t = 210 gives t7 = 30, t6 = 35 and
    // t76 = 245. Intensity 100 then becomes red 145, green 110, blue 65.
    const double t7 = t / 7, t6 = t / 6, t76 = 7 * t / 6;
    return onAccess(pixels, width, height, nullptr, [&](PixelAccess &a) {
        walkAccess(a, width, height, [&](uint32_t c) {
            const double i = intensity(c);
            const uint32_t r = i > t ? 255 : clampChannel(i + 255 - t);
            uint32_t g = i > t76 ? 255 : clampChannel(i + 255 - t76);
            uint32_t b = i < t6 ? 0 : clampChannel(i - t6);
            // Green and blue do not fall below a seventh of the threshold, so shadows keep a tint:
            // at t = 210, intensity 20 gives 65, 30, 30.
            if (t7 > g)
                g = clampChannel(t7);
            if (t7 > b)
                b = clampChannel(t7);
            return rgb(r, g, b);
        });
        const int64_t count = static_cast<int64_t>(width) * height;
        // About the darkest 2 % of the pixels go to black and the brightest 1 % to white before
        // the contrast is raised.
        img_NormalizeImage(pixels, width, height, static_cast<int64_t>(0.02 * double(count)),
                           static_cast<int64_t>(0.99 * double(count)), &a);
        return img_ContrastImage(pixels, width, height, 1, 1, &a);
    });
}

int32_t img_CharcoalImage(EngineBitmap *pixels, EngineBitmap *alpha, int32_t width, int32_t height, double radius,
                          double sigma)
{
    // The negated test turns NaN into 0 as well as negative values.
    if (!(radius > 0))
        radius = 0;
    return onAccess(pixels, width, height, nullptr, [&](PixelAccess &a) {
        img_GrayscaleImage(pixels, width, height, 0, &a);
        // The sketch starts from grey, so the edge pass sees brightness alone. If a convolution
        // fails, its code is returned at once and the steps already done stay in the pixels.
        if (int32_t rc = gfx_ConvolveBitmap(CONVOLVE_EDGE, pixels, alpha, width, height, &a, radius, 0.0))
            return rc;
        if (int32_t rc = gfx_ConvolveBitmap(CONVOLVE_BLUR, pixels, alpha, width, height, &a, radius, sigma))
            return rc;
        const int64_t count = static_cast<int64_t>(width) * height;
        img_NormalizeImage(pixels, width, height, static_cast<int64_t>(0.02 * double(count)),
                           static_cast<int64_t>(0.99 * double(count)), &a);
        // Inversion comes after the stretch, so what the edge pass left bright ends up dark on a
        // light ground. The closing grey pass writes the words anew, with 0 in the byte that the
        // inversion set.
        img_InvertImage(pixels, width, height, &a);
        return img_GrayscaleImage(pixels, width, height, 0, &a);
    });
}
