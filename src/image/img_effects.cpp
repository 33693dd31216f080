// The colour effects: one pixel walk over a begun access, and the per-pixel formulas, which follow
// the classic HSL modulation and HSB sigmoidal contrast to the rounding.
#include "image/img_effects.h"

#include <cmath>

#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_types.h"
#include "image/img_intensity.h"
#include "image/img_walk.h"
#include "vm/err/err_codes.h"

namespace imgk {

// Recolours bitmap pixels in place by brightness, contrast, gamma, solarizing or greying.
// Modulation, contrast, gamma, solarizing and two-tone hand walkPixels a lambda that maps one
// colour word to the next; contrast and gamma first build tables on the stack that serve the whole
// walk. Plain grey on native four-byte pixels goes through greyRow instead, in groups of sixteen,
// with greyLevel settling the doubtful pixels. That path has to agree with intensity(), so
// greyExceptions() is filled from intensity() on first use and then shared by later calls.
const GreyExceptions &greyExceptions()
{
    // The static runs this lambda once, on the first call, and C++ makes other threads wait for
    // it; afterwards the table is read through a const reference.
    static const GreyExceptions table = [] {
        GreyExceptions t;
        for (uint32_t r = 0; r < 256; ++r) {
            for (uint32_t g = 0; g < 256; ++g) {
                uint16_t &slot = t.blue[(r << 8) | g];
                // 0xFFFF marks a red and green pair without an exception: it cannot equal a blue
                // byte, so the comparison in greyLevel fails.
                slot = 0xFFFF;
                // 114 B = -(299 R + 587 G) modulo 1000 needs an even residue; 193 is the inverse
                // of 57 modulo 500.
                const uint32_t residue = (1000 - (299 * r + 587 * g) % 1000) % 1000;
                // 114 and 1000 share the factor 2, so blue is fixed modulo 500 and at most one
                // value fits a byte. For r = 1, g = 1 the residue is 114, and 57 * 193 % 500 gives
                // b = 1 (299 + 587 + 114 = 1000). For r = 2, g = 0 the residue is 402, and 201 *
                // 193 % 500 gives 293, which is skipped.
                const uint32_t b = residue / 2 * 193 % 500;
                if ((residue & 1) || b > 255)
                    continue;
                // At a whole multiple of 1000 a tiny rounding error in intensity() is enough to
                // drop a level, so the triple is stored just where the two results differ.
                if (static_cast<uint32_t>(intensity((r << 16) | (g << 8) | b)) != (299 * r + 587 * g + 114 * b) / 1000)
                    slot = static_cast<uint16_t>(b);
            }
        }
        for (uint32_t v = 0; v < 256; ++v)
            t.ofGrey[v] = static_cast<uint8_t>(intensity(v * 0x010101u));
        return t;
    }();
    return table;
}

namespace {

// Divides the whole-number sum and takes 1 off where the table names this blue for the red and
// green. The top byte of the word plays no part.
inline uint32_t greyLevel(uint32_t c, const GreyExceptions &exceptions)
{
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Grey pixels (their sum always a multiple of 1000) are the common case of a recheck.
    if (((c ^ (c >> 8)) & 0xFFFF) == 0)
        return exceptions.ofGrey[b];
    const uint32_t n = 299 * r + 587 * g + 114 * b;
    return n / 1000 - (n % 1000 == 0 && exceptions.blue[(r << 8) | g] == b ? 1 : 0);
}

inline uint32_t greyWord(uint32_t level)
{
    return (level << 16) | (level << 8) | level;
}

}  // namespace

void greyRow(uint32_t *row, int32_t width)
{
    const GreyExceptions &exceptions = greyExceptions();
    // Sixteen pixels at a time in single precision, which holds the weighted sums exactly and
    // divides them by 1000 to within far less than a thousandth: the quotient is right wherever
    // the remainder lies strictly between 0 and 1000. A group with any other pixel is done again
    // in whole numbers.
    constexpr int32_t kGroup = 16;
    int32_t x = 0;
    for (; x + kGroup <= width; x += kGroup) {
        uint32_t *p = row + x;
        uint32_t level[kGroup];
        uint8_t doubtful[kGroup];
        uint32_t recheck = 0;
        for (int32_t i = 0; i < kGroup; ++i) {
            const uint32_t c = p[i];
            // The largest possible sum is 255000, well below 2^24, up to which a float holds each
            // whole number.
            const float n = 299.0f * static_cast<float>((c >> 16) & 0xFF) +
                            587.0f * static_cast<float>((c >> 8) & 0xFF) + 114.0f * static_cast<float>(c & 0xFF);
            const int32_t q = static_cast<int32_t>(n * 0.001f);
            const float rest = n - static_cast<float>(q) * 1000.0f;
            // A sum of 1000 may give q = 1 with rest 0, or q = 0 with rest 1000, depending on how
            // the product rounds, so both ends are marked. A sum of 999 leaves rest 999 and
            // stands.
            doubtful[i] = static_cast<uint8_t>(rest < 0.5f) | static_cast<uint8_t>(rest > 999.5f);
            recheck |= doubtful[i];
            level[i] = static_cast<uint32_t>(q);
        }
        if (recheck)
            for (int32_t i = 0; i < kGroup; ++i)
                if (doubtful[i])
                    level[i] = greyLevel(p[i], exceptions);
        // The words are overwritten after the recheck because greyLevel needs the original colours
        // in p.
        for (int32_t i = 0; i < kGroup; ++i)
            p[i] = greyWord(level[i]);
    }
    // The last width % 16 pixels, or the whole of a narrower row, take the whole-number path
    // directly.
    for (; x < width; ++x)
        row[x] = greyWord(greyLevel(row[x], exceptions));
}

}  // namespace imgk

namespace {

using namespace imgk;

// floor for values that are not negative (a negative zero gives zero, which changes no result
// below): a conversion, where the library call would cost more than the rest of the pixel.
inline double floorNonNegative(double x)
{
    return double(static_cast<int64_t>(x));
}

inline double max3(double a, double b, double c)
{
    const double m = a > b ? a : b;
    return m > c ? m : c;
}

inline double min3(double a, double b, double c)
{
    const double m = a < b ? a : b;
    return m < c ? m : c;
}

// One HSL hue component back to a channel fraction.
double hueToChannel(double m1, double m2, double h)
{
    // Callers pass a hue in [0, 1] shifted by at most a third, so one step either way brings it
    // back into range.
    if (h < 0)
        h += 1;
    if (h > 1)
        h -= 1;
    // Over one turn the channel climbs from m1 to m2 in the first sixth, stays at m2 up to a half,
    // falls back by two thirds and rests at m1. A hue of 1/12 gives 6 * h = 0.5, halfway up.
    if (6 * h < 1)
        return m1 + 6 * h * (m2 - m1);
    if (2 * h < 1)
        return m2;
    if (3 * h < 2)
        return m1 + 6 * (2.0 / 3.0 - h) * (m2 - m1);
    return m1;
}

// Converts to hue, saturation and lightness in fractions, applies the three factors and converts
// back. The factors arrive already cut to whole percentages and not negative.
uint32_t modulatePixel(uint32_t c, double brightness, double saturation, double hue)
{
    const double r = double((c >> 16) & 0xFF) / 255.0, g = double((c >> 8) & 0xFF) / 255.0,
                 b = double(c & 0xFF) / 255.0;
    const double mx = max3(r, g, b), mn = min3(r, g, b);
    double l = (mx + mn) / 2, d = mx - mn, h = 0, s = 0;
    // A grey pixel keeps hue and saturation 0; the divisions by d, and by the sums for s, are then
    // not reached with a zero divisor.
    if (d != 0) {
        s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
        // Each term is a channel's distance from the maximum in sixths of a turn, plus a half that
        // cancels in the differences below. Pure green gives dr = db = 2/3, so h = 1/3 + 2/3 - 2/3
        // = 1/3.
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
    // A large hue factor can add several turns, for instance 7.0 adds three, so this wraps in
    // loops where a single step was enough above.
    while (h < 0)
        h += 1;
    while (h > 1)
        h -= 1;
    s *= saturation;
    l *= brightness;
    // Both grey pixels and a saturation factor of 0 end here, where the hue no longer matters.
    if (s == 0) {
        const uint32_t v = clampChannel(255 * l);
        return rgb(v, v, v);
    }
    // Saturation and lightness are not capped after scaling, so m1 and m2 may leave [0, 1]: s = 2
    // with l = 0.5 gives m2 = 1.5 and m1 = -0.5. The channels therefore pass through clampChannel.
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
    return rgb(clampChannel(255 * hueToChannel(m1, m2, h + 1.0 / 3.0)), clampChannel(255 * hueToChannel(m1, m2, h)),
               clampChannel(255 * hueToChannel(m1, m2, h - 1.0 / 3.0)));
}

// The new value of the sigmoidal step: V depends on the largest channel alone, so one entry per
// value of it serves every pixel.
void buildContrastTable(double sign, double table[256])
{
    for (int32_t m = 0; m < 256; ++m) {
        double v = m == 0 ? 0.0 : double(m) / 255.0;
        // Moves the value half of the way towards a sine S-curve, or as far away from it when sign
        // is -1. At v = 0.25 the curve gives about 0.146, so raising yields about 0.198 and
        // lowering about 0.302; 0, 0.5 and 1 stay in place.
        v += 0.5 * sign * (0.5 * (std::sin(M_PI * (v - 0.5)) + 1) - v);
        table[m] = v < 0 ? 0 : v > 1 ? 1 : v;
    }
}

// Takes hue and saturation from the pixel, replaces the value by its table entry and converts
// back, so the proportions between the channels hold up to rounding.
uint32_t contrastPixel(uint32_t c, const double *valueTable)
{
    const double red = double((c >> 16) & 0xFF), green = double((c >> 8) & 0xFF), blue = double(c & 0xFF);
    const double mx = max3(red, green, blue), mn = min3(red, green, blue);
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
    // The maximum is a whole number from 0 to 255 held in a double, so the conversion gives its
    // exact index.
    v = valueTable[static_cast<uint32_t>(mx)];
    if (s == 0) {
        const uint32_t g = clampChannel(255 * v);
        return rgb(g, g, g);
    }
    // h lies in [0, 1] here, so hh in [0, 6].
    const double hh = 6 * (h - floorNonNegative(h)), f = hh - floorNonNegative(hh);
    // p is the smallest channel, q falls and t rises within the current sixth. For (200, 100,
    // 100), s = 0.5 and f = 0, so case 0 gives v, v / 2, v / 2: the same 2:1 ratio at the new
    // value.
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int32_t>(floorNonNegative(hh))) {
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
    // 1.239 becomes 1.23, and zero, negative or NaN factors become 0. The early return looks at
    // the factors before this cut, so 1.005 still walks the pixels although it ends up as 1.0.
    const double b = percent(brightness), s = percent(saturation), h = percent(hue);
    return walkPixels(pixels, width, height, nullptr, [=](uint32_t c) { return modulatePixel(c, b, s, h); });
}

int32_t img_ContrastImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t increase, int32_t times,
                          PixelAccess *access)
{
    if (times < 1)
        return 0;
    double table[256];
    // One table serves all passes, since it depends on the direction and not on the pixel or the
    // pass.
    buildContrastTable(increase ? 1.0 : -1.0, table);
    // Each pass stores whole channels, so the passes run pixel by pixel alike.
    return walkPixels(pixels, width, height, access, [&](uint32_t c) {
        for (int32_t i = 0; i < times; ++i)
            c = contrastPixel(c, table);
        return c;
    });
}

void img_BuildGammaTable(double gamma, uint8_t table[256])
{
    for (int32_t i = 0; i < 256; ++i) {
        // Written as a negated comparison so that NaN is caught along with zero and negatives,
        // before 1 / gamma is formed.
        if (!(gamma > 0)) {
            table[i] = 0;
            continue;
        }
        const double v = 255.0 * std::pow(i / 255.0, 1.0 / gamma);
        // Rounds to the nearest level: gamma 2.0 turns 64 into about 127.75, stored as 128.
        table[i] = v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(std::trunc(v + 0.5));
    }
}

int32_t img_GammaImage(EngineBitmap *pixels, int32_t width, int32_t height, double red, double green, double blue)
{
    // Negatives become 0 before the comparisons below, so -1 and -2 count as equal and share a
    // table.
    red = red < 0 ? 0 : red;
    green = green < 0 ? 0 : green;
    blue = blue < 0 ? 0 : blue;
    if (red == 1.0 && green == 1.0 && blue == 1.0)
        return 0;
    uint8_t tables[3][256];
    // A null entry means that the channel stays as it is. With red and green at 2.2 and blue at
    // 1.0, one table is built, the first two pointers refer to it and the third stays null.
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
        // The comparison is strict: with t = 128 a channel of 128 stays and 200 becomes 55. With t
        // = 0 a channel of 0 still stays 0, and t = 255 changes no channel.
        r = r > t ? 255 - r : r;
        g = g > t ? 255 - g : g;
        b = b > t ? 255 - b : b;
        return rgb(r, g, b);
    });
}

int32_t img_GrayscaleImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t twoTone,
                           PixelAccess *access)
{
    if (!twoTone)
        return onAccess(pixels, width, height, access, [&](PixelAccess &a) {
            // greyRow takes red, green and blue from fixed bit positions, so other layouts go
            // through walkAccess, whose lambda gets the colour as an RGB word.
            if (a.format != PIXFMT_NATIVE || !isFourByte(a)) {
                walkAccess(a, width, height, [](uint32_t c) {
                    const uint32_t i = static_cast<uint32_t>(intensity(c));
                    return rgb(i, i, i);
                });
                return 0;
            }
            int32_t w = width, h = height;
            cutToAccess(a, w, h);
            // greyRow checks no bounds beyond its width, hence the cut before this loop. Rows are
            // pixelsPerRow pixels apart, which may exceed w, and the offset is widened to 64 bits
            // before multiplying.
            for (int32_t y = 0; y < h; ++y)
                greyRow(reinterpret_cast<uint32_t *>(a.pixels) + static_cast<int64_t>(y) * a.pixelsPerRow, w);
            return 0;
        });
    return walkPixels(pixels, width, height, access, [twoTone](uint32_t c) {
        const uint32_t i = static_cast<uint32_t>(intensity(c));
        if (twoTone)
            return i < 129 ? 0u : 0xFFFFFFu;
        return rgb(i, i, i);
    });
}
