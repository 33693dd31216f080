// The colour effects: one pixel walk over a begun access, and the per-pixel formulas, which follow
// the classic HSL modulation and HSB sigmoidal contrast to the rounding.
#include "image/img_effects.h"

#include <cmath>

#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_pixel.h"
#include "gfx/gfx_types.h"
#include "vm/err_codes.h"

namespace {

// Below 0 gives 0, above 255 gives 255, otherwise the truncation.
inline uint32_t clampChannel(double v)
{
    if (!(v > 0))
        return 0;
    if (v > 255)
        return 255;
    return static_cast<uint32_t>(v);
}

inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return (r << 16) | (g << 8) | b;
}

inline double intensity(uint32_t c)
{
    return 0.299 * double((c >> 16) & 0xFF) + 0.587 * double((c >> 8) & 0xFF) + 0.114 * double(c & 0xFF);
}

// Runs fn (0xAARRGGBB in, 0x00RRGGBB out) over width x height pixels of the access, cut to what the
// access holds; layouts of other than 4 bytes are left alone.
template <typename Fn>
void walkAccess(PixelAccess &a, int32_t width, int32_t height, Fn fn)
{
    if (a.bytesPerPixel != 4 || a.format < PIXFMT_ARGB32 || a.format > PIXFMT_ABGR32)
        return;
    if (a.width > 0 && width > a.width)
        width = a.width;
    if (a.height > 0 && height > a.height)
        height = a.height;
    const int32_t format = a.format;
    for (int32_t y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(a.pixels) + static_cast<int64_t>(y) * a.pixelsPerRow;
        for (int32_t x = 0; x < width; ++x)
            row[x] = gfx_ArgbToPixel32(format, fn(gfx_Pixel32ToArgb(format, row[x])) & 0xFFFFFFu);
    }
}

// The walk on the caller's access, or on one begun and ended here.
template <typename Fn>
int32_t walkPixels(EngineBitmap *bitmap, int32_t width, int32_t height, PixelAccess *access, Fn fn)
{
    if (width < 1 || height < 1)
        return 0;
    if (access) {
        walkAccess(*access, width, height, fn);
        return 0;
    }
    PixelAccess own{};
    if (!bitmap || !gfx_BeginPixelAccess(bitmap, 0, &own))
        return ERR_LOCKBMAP;
    walkAccess(own, width, height, fn);
    gfx_EndPixelAccess(&own);
    return 0;
}

// One HSL hue component back to a channel fraction.
double hueToChannel(double m1, double m2, double h)
{
    if (h < 0)
        h += 1;
    if (h > 1)
        h -= 1;
    if (6 * h < 1)
        return m1 + 6 * h * (m2 - m1);
    if (2 * h < 1)
        return m2;
    if (3 * h < 2)
        return m1 + 6 * (2.0 / 3.0 - h) * (m2 - m1);
    return m1;
}

uint32_t modulatePixel(uint32_t c, double brightness, double saturation, double hue)
{
    const double r = double((c >> 16) & 0xFF) / 255.0, g = double((c >> 8) & 0xFF) / 255.0,
                 b = double(c & 0xFF) / 255.0;
    const double mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
    double l = (mx + mn) / 2, d = mx - mn, h = 0, s = 0;
    if (d != 0) {
        s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
        const double dr = ((mx - r) / 6 + d / 2) / d, dg = ((mx - g) / 6 + d / 2) / d, db = ((mx - b) / 6 + d / 2) / d;
        if (r == mx)
            h = db - dg;
        else if (g == mx)
            h = 1.0 / 3.0 + dr - db;
        else
            h = 2.0 / 3.0 + dg - dr;
        if (h < 0)
            h += 1;
        if (h > 1)
            h -= 1;
    }
    h += 0.5 * (hue - 1);
    while (h < 0)
        h += 1;
    while (h > 1)
        h -= 1;
    s *= saturation;
    l *= brightness;
    if (s == 0) {
        const uint32_t v = clampChannel(255 * l);
        return rgb(v, v, v);
    }
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
    return rgb(clampChannel(255 * hueToChannel(m1, m2, h + 1.0 / 3.0)), clampChannel(255 * hueToChannel(m1, m2, h)),
               clampChannel(255 * hueToChannel(m1, m2, h - 1.0 / 3.0)));
}

uint32_t contrastPixel(uint32_t c, double sign)
{
    const double red = double((c >> 16) & 0xFF), green = double((c >> 8) & 0xFF), blue = double(c & 0xFF);
    const double mx = std::fmax(red, std::fmax(green, blue)), mn = std::fmin(red, std::fmin(green, blue));
    double h = 0, s = 0, v = 0;
    if (mx != 0) {
        const double d = mx - mn;
        s = d / mx;
        v = mx / 255.0;
        if (d != 0) {
            if (red == mx)
                h = (green - blue) / d;
            else if (green == mx)
                h = 2 + (blue - red) / d;
            else
                h = 4 + (red - green) / d;
            h /= 6;
            if (h < 0)
                h += 1;
        }
    }
    v += 0.5 * sign * (0.5 * (std::sin(M_PI * (v - 0.5)) + 1) - v);
    if (v < 0)
        v = 0;
    if (v > 1)
        v = 1;
    if (s == 0) {
        const uint32_t g = clampChannel(255 * v);
        return rgb(g, g, g);
    }
    const double hh = 6 * (h - std::floor(h)), f = hh - std::floor(hh);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int32_t>(std::floor(hh))) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    case 5: r = v, g = p, b = q; break;
    default: break;
    }
    return rgb(clampChannel(255 * r), clampChannel(255 * g), clampChannel(255 * b));
}

}  // namespace

int32_t img_ModulateImage(EngineBitmap *pixels, int32_t width, int32_t height, double brightness, double saturation,
                          double hue)
{
    if (brightness == 1.0 && saturation == 1.0 && hue == 1.0)
        return 0;
    // The factors work as whole percentages.
    auto percent = [](double f) { return f > 0 ? 0.01 * std::trunc(100 * f) : 0.0; };
    const double b = percent(brightness), s = percent(saturation), h = percent(hue);
    return walkPixels(pixels, width, height, nullptr, [=](uint32_t c) { return modulatePixel(c, b, s, h); });
}

int32_t img_ContrastImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t increase, int32_t times,
                          PixelAccess *access)
{
    if (times < 1)
        return 0;
    const double sign = increase ? 1.0 : -1.0;
    // Each pass stores whole channels, so the passes run pixel by pixel alike.
    return walkPixels(pixels, width, height, access, [=](uint32_t c) {
        for (int32_t i = 0; i < times; ++i)
            c = contrastPixel(c, sign);
        return c;
    });
}

void img_BuildGammaTable(double gamma, uint8_t table[256])
{
    for (int32_t i = 0; i < 256; ++i) {
        if (!(gamma > 0)) {
            table[i] = 0;
            continue;
        }
        const double v = 255.0 * std::pow(i / 255.0, 1.0 / gamma);
        table[i] = v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(std::trunc(v + 0.5));
    }
}

int32_t img_GammaImage(EngineBitmap *pixels, int32_t width, int32_t height, double red, double green, double blue)
{
    red = red < 0 ? 0 : red;
    green = green < 0 ? 0 : green;
    blue = blue < 0 ? 0 : blue;
    if (red == 1.0 && green == 1.0 && blue == 1.0)
        return 0;
    uint8_t tables[3][256];
    const uint8_t *channel[3] = {};
    const double gammas[3] = {red, green, blue};
    for (int32_t i = 0; i < 3; ++i) {
        if (gammas[i] == 1.0)
            continue;
        // Equal gammas share one table.
        for (int32_t j = 0; j < i && !channel[i]; ++j)
            if (channel[j] && gammas[j] == gammas[i])
                channel[i] = channel[j];
        if (!channel[i]) {
            img_BuildGammaTable(gammas[i], tables[i]);
            channel[i] = tables[i];
        }
    }
    return walkPixels(pixels, width, height, nullptr, [&](uint32_t c) {
        uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        if (channel[0])
            r = channel[0][r];
        if (channel[1])
            g = channel[1][g];
        if (channel[2])
            b = channel[2][b];
        return rgb(r, g, b);
    });
}

int32_t img_SolarizeImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t threshold)
{
    const uint32_t t = threshold < 0 ? 0 : threshold > 255 ? 255 : static_cast<uint32_t>(threshold);
    return walkPixels(pixels, width, height, nullptr, [t](uint32_t c) {
        uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        r = r > t ? 255 - r : r;
        g = g > t ? 255 - g : g;
        b = b > t ? 255 - b : b;
        return rgb(r, g, b);
    });
}

int32_t img_GrayscaleImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t twoTone,
                           PixelAccess *access)
{
    return walkPixels(pixels, width, height, access, [twoTone](uint32_t c) {
        const uint32_t i = static_cast<uint32_t>(intensity(c));
        if (twoTone)
            return i < 129 ? 0u : 0xFFFFFFu;
        return rgb(i, i, i);
    });
}
