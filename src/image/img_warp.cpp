// The water ripple and swirl: per destination pixel a source point from the displacement, then
// one of two outputs shared by both effects. Alpha mode moves the pixels whose alpha is not 0
// and fades that alpha by the step; colour mode moves pixels, mask bits and plane bytes, or
// cross-fades the moved new picture over the moved old one.
#include "image/img_warp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "image/img_fx.h"
#include "image/img_planebits.h"
#include "vm/err/err_codes.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double k2Pi = 2.0 * kPi;

// The floor root of a non-negative whole number below 2^52 from the hardware square root: exact
// there, since no such number lies within rounding of the next square. The same values as
// img_IntSqrt without its divisions, for the per-pixel loops.
inline int64_t floorSqrt(int64_t n)
{
    return static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
}

// A source coordinate: truncated toward zero and kept inside 0 ... limit - 1 (NaN gives 0).
inline int32_t clampCoordinate(double v, int32_t limit)
{
    if (!(v > 0))
        return 0;
    if (v >= double(limit - 1))
        return limit - 1;
    return static_cast<int32_t>(v);
}

inline uint32_t loadWord(const uint8_t *rows, int32_t stride, int32_t x, int32_t y)
{
    uint32_t w;
    std::memcpy(&w, rows + (static_cast<int64_t>(y) * stride + x) * 4, 4);
    return w;
}

inline void storeWord(uint8_t *rows, int32_t stride, int32_t x, int32_t y, uint32_t w)
{
    std::memcpy(rows + (static_cast<int64_t>(y) * stride + x) * 4, &w, 4);
}


// What both effects share: the fields of their records that the output stage reads.
struct Warp {
    const uint8_t *source, *oldImage;
    uint8_t *destination;
    int32_t sourceStride, oldStride, oldIsPens, destinationStride, pixelFormat, width, height, fadeOut;
    const uint8_t *alphaSource;
    int32_t alphaSourceStride;
    uint8_t *planeOut;
    int32_t planeOutStride;
    const uint8_t *maskSource;
    int32_t maskSourceStride;
    uint8_t *maskOut;
    int32_t maskOutStride;
    const uint32_t *sourcePalette, *oldPalette;
};

template <typename C>
Warp warpOf(const C *c)
{
    return Warp{c->source,        c->oldImage,          c->destination, c->sourceStride,     c->oldStride,
                c->oldIsPens,     c->destinationStride, c->pixelFormat, c->width,            c->height,
                c->fadeOut,       c->alphaSource,       c->alphaSourceStride, c->planeOut,   c->planeOutStride,
                c->maskSource,    c->maskSourceStride,  c->maskOut,     c->maskOutStride,    c->sourcePalette,
                c->oldPalette};
}

// The working copies of an in-place render, all had before anything is drawn.
struct Copies {
    uint8_t *pixels = nullptr, *mask = nullptr, *plane = nullptr;
    ~Copies()
    {
        os_Free(pixels);
        os_Free(mask);
        os_Free(plane);
    }
};

uint8_t *copyOf(const uint8_t *rows, int64_t bytes)
{
    if (bytes <= 0 || bytes > int64_t(UINT32_MAX))
        return nullptr;
    auto *p = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(bytes), 0));
    if (p)
        std::memcpy(p, rows, static_cast<size_t>(bytes));
    return p;
}

// Walks every destination pixel with the source point displace(x, y, &sx, &sy) gives and writes
// the output of the mode the record selects. w is the cross-fade weight.
template <typename Displace>
int32_t render(Warp &c, int32_t w, Displace displace)
{
    if (c.width < 1 || c.height < 1)
        return 0;
    const bool alphaMode = c.alphaSource != nullptr;
    // Without a source the destination is read from a copy of itself (and so are its mask and
    // plane in colour mode); each copy has the stride of what it copies.
    Copies copies;
    const uint8_t *source = c.source;
    int32_t sourceStride = c.sourceStride;
    const uint32_t *sourcePalette = c.sourcePalette;
    if (!source && c.destination) {
        if (!(copies.pixels = copyOf(c.destination, int64_t(c.height) * c.destinationStride * 4)))
            return ERR_MEM;
        source = copies.pixels;
        sourceStride = c.destinationStride;
        sourcePalette = nullptr;
    }
    const uint8_t *maskSource = c.maskSource;
    int32_t maskSourceStride = c.maskSourceStride;
    const uint8_t *planeSource = nullptr;
    int32_t planeSourceStride = 0;
    if (!alphaMode) {
        if (!maskSource && c.maskOut) {
            if (!(copies.mask = copyOf(c.maskOut, int64_t(c.height) * c.maskOutStride)))
                return ERR_MEM;
            maskSource = copies.mask;
            maskSourceStride = c.maskOutStride;
        }
        if (c.planeOut) {
            if (!(copies.plane = copyOf(c.planeOut, int64_t(c.height) * c.planeOutStride)))
                return ERR_MEM;
            planeSource = copies.plane;
            planeSourceStride = c.planeOutStride;
        }
    }
    const int32_t format = c.pixelFormat;
    const bool native = format == PIXFMT_NATIVE;
    // A source pixel as its stored word (pens through their palette, converted into the format).
    auto sourceWord = [&](int32_t sx, int32_t sy) -> uint32_t {
        if (sourcePalette)
            return gfx_ArgbToPixel32(format, sourcePalette[source[static_cast<int64_t>(sy) * sourceStride + sx]]);
        return loadWord(source, sourceStride, sx, sy);
    };
    auto sourceArgb = [&](int32_t sx, int32_t sy) -> uint32_t {
        if (sourcePalette)
            return sourcePalette[source[static_cast<int64_t>(sy) * sourceStride + sx]];
        const uint32_t word = loadWord(source, sourceStride, sx, sy);
        return native ? word : gfx_Pixel32ToArgb(format, word);
    };
    auto oldArgb = [&](int32_t sx, int32_t sy) -> uint32_t {
        if (c.oldIsPens)
            return c.oldPalette ? c.oldPalette[c.oldImage[static_cast<int64_t>(sy) * c.oldStride + sx]] : 0;
        const uint32_t word = loadWord(c.oldImage, c.oldStride, sx, sy);
        return native ? word : gfx_Pixel32ToArgb(format, word);
    };
    const int32_t fade = c.fadeOut ? 255 - w : w;
    for (int32_t y = 0; y < c.height; y++) {
        for (int32_t x = 0; x < c.width; x++) {
            int32_t sx, sy;
            displace(x, y, &sx, &sy);
            if (alphaMode) {
                const int32_t a = c.alphaSource[static_cast<int64_t>(sy) * c.alphaSourceStride + sx];
                uint8_t *plane = c.planeOut ? c.planeOut + static_cast<int64_t>(y) * c.planeOutStride + x : nullptr;
                if (!a) {
                    if (plane)
                        *plane = 0;
                    continue;
                }
                if (c.destination && source)
                    storeWord(c.destination, c.destinationStride, x, y, sourceWord(sx, sy));
                if (plane)
                    *plane = static_cast<uint8_t>(a * fade / 255);
                continue;
            }
            if (c.oldImage) {
                if (!c.destination)
                    continue;
                const uint32_t n = source ? sourceArgb(sx, sy) : 0, o = oldArgb(sx, sy);
                uint32_t out = 0;
                for (int32_t shift = 0; shift <= 16; shift += 8) {
                    const int32_t cn = int32_t((n >> shift) & 0xFF), co = int32_t((o >> shift) & 0xFF);
                    out |= uint32_t(co + (((cn - co) * w) >> 8)) << shift;
                }
                storeWord(c.destination, c.destinationStride, x, y, native ? out : gfx_ArgbToPixel32(format, out));
                continue;
            }
            if (c.destination && source)
                storeWord(c.destination, c.destinationStride, x, y, sourceWord(sx, sy));
            if (c.maskOut && maskSource)
                img_SetPlaneBit(c.maskOut, c.maskOutStride, x, y, img_PlaneBit(maskSource, maskSourceStride, sx, sy));
            if (planeSource)
                c.planeOut[static_cast<int64_t>(y) * c.planeOutStride + x] =
                    planeSource[static_cast<int64_t>(sy) * planeSourceStride + sx];
        }
    }
    return 0;
}

void fillTable(double *table, double (*fn)(double))
{
    double x = 0;
    for (int32_t k = 0; k < WARP_TABLESIZE; k++) {
        table[k] = fn(x);
        x += 0.001;
    }
}

double sine(double x)
{
    return std::sin(x);
}

double cosine(double x)
{
    return std::cos(x);
}

}  // namespace

int32_t img_IntSqrt(int32_t n)
{
    // t[i] = floor(16 sqrt(i)): the first guess from the top bits, then Newton's steps.
    static const uint8_t t[256] = {
        0, 16, 22, 27, 32, 35, 39, 42, 45, 48, 50, 53, 55, 57, 59, 61, 64, 65, 67, 69, 71, 73, 75, 76, 78, 80, 81, 83,
        84, 86, 87, 89, 90, 91, 93, 94, 96, 97, 98, 99, 101, 102, 103, 104, 106, 107, 108, 109, 110, 112, 113, 114,
        115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 128, 128, 129, 130, 131, 132, 133, 134, 135, 136,
        137, 138, 139, 140, 141, 142, 143, 144, 144, 145, 146, 147, 148, 149, 150, 150, 151, 152, 153, 154, 155, 155,
        156, 157, 158, 159, 160, 160, 161, 162, 163, 163, 164, 165, 166, 167, 167, 168, 169, 170, 170, 171, 172, 173,
        173, 174, 175, 176, 176, 177, 178, 178, 179, 180, 181, 181, 182, 183, 183, 184, 185, 185, 186, 187, 187, 188,
        189, 189, 190, 191, 192, 192, 193, 193, 194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 201, 201, 202, 203,
        203, 204, 204, 205, 206, 206, 207, 208, 208, 209, 209, 210, 211, 211, 212, 212, 213, 214, 214, 215, 215, 216,
        217, 217, 218, 218, 219, 219, 220, 221, 221, 222, 222, 223, 224, 224, 225, 225, 226, 226, 227, 227, 228, 229,
        229, 230, 230, 231, 231, 232, 232, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238, 239, 240, 240, 241,
        241, 242, 242, 243, 243, 244, 244, 245, 245, 246, 246, 247, 247, 248, 248, 249, 249, 250, 250, 251, 251, 252,
        252, 253, 253, 254, 254, 255
    };
    if (n < 0)
        return -1;
    int32_t x;
    if (n >= 0x10000) {
        if (n >= 0x1000000) {
            if (n >= 0x10000000)
                x = n >= 0x40000000 ? t[n >> 24] << 8 : t[n >> 22] << 7;
            else
                x = n >= 0x4000000 ? t[n >> 20] << 6 : t[n >> 18] << 5;
            x = (x + 1 + n / x) >> 1;
            x = (x + 1 + n / x) >> 1;
        } else {
            if (n >= 0x100000)
                x = n >= 0x400000 ? t[n >> 16] << 4 : t[n >> 14] << 3;
            else
                x = n >= 0x40000 ? t[n >> 12] << 2 : t[n >> 10] << 1;
            x = (x + 1 + n / x) >> 1;
        }
    } else if (n >= 0x100) {
        if (n >= 0x1000)
            x = n >= 0x4000 ? t[n >> 8] + 1 : (t[n >> 6] >> 1) + 1;
        else
            x = n >= 0x400 ? (t[n >> 4] >> 2) + 1 : (t[n >> 2] >> 3) + 1;
    } else {
        return t[n] >> 4;
    }
    // The guess is the root or one above it; x * x stays below 2^31 + 2^17 only in 64 bits.
    if (int64_t(x) * x > n)
        x--;
    return x;
}

void img_PrepareRipple(RippleContext *c)
{
    fillTable(c->sineTable, sine);
    uint32_t *d = c->distanceTable;
    for (int32_t y = 0; y < c->height; y++) {
        const int64_t dy = int64_t(y) - c->centreY;
        for (int32_t x = 0; x < c->width; x++) {
            const int64_t dx = int64_t(x) - c->centreX;
            *d++ = static_cast<uint32_t>(floorSqrt(dx * dx + dy * dy));
        }
    }
}

int32_t img_RenderRipple(RippleContext *c, int32_t step)
{
    c->distanceCursor = c->distanceTable;
    const int32_t n = c->halfSteps;
    double t;
    if (step != -1) {
        c->amplitude = c->amplitudeStep * double(step < n ? step : 2 * n - step);
        t = step;
    } else {
        t = c->phase;
    }
    // A transition of no steps is at its last one.
    const int32_t w = n > 0 ? int32_t(int64_t(step) * 255 / (2 * int64_t(n))) : 255;
    if (c->width < 1 || c->height < 1)
        return 0;
    // The displacement depends on the pixel only through its distance, a whole number: it is
    // worked out once per distance. The farthest pixel is a corner.
    int64_t far = 0;
    for (int64_t x : {int64_t(0), int64_t(c->width) - 1})
        for (int64_t y : {int64_t(0), int64_t(c->height) - 1}) {
            const int64_t dx = x - c->centreX, dy = y - c->centreY;
            far = std::max(far, dx * dx + dy * dy);
        }
    const int64_t maxDistance = floorSqrt(far);
    auto *factors = static_cast<double *>(os_Alloc(static_cast<uint32_t>((maxDistance + 1) * sizeof(double)), 0));
    if (!factors)
        return ERR_MEM;
    const double lambda = c->wavelength, amplitude = c->amplitude, radius = c->radius;
    auto factor = [&](uint32_t d) {
        // Radius 0 has no decay to speak of: no displacement, and every source point stays put.
        if (c->radius == 0)
            return 0.0;
        double theta = k2Pi * double(d) / lambda - t;
        // A phase of very many turns is brought near the range first; the loops then settle it.
        if (std::fabs(theta) > 1e6)
            theta = std::fmod(theta, k2Pi);
        while (theta < 0)
            theta += k2Pi;
        while (theta > k2Pi)
            theta -= k2Pi;
        const double s = c->sineTable[static_cast<int32_t>(theta / 0.001)];
        double k = amplitude * s * (radius - double(d)) / radius;
        if (d != 0)
            k *= lambda / double(d);
        return k;
    };
    for (int64_t d = 0; d <= maxDistance; d++)
        factors[d] = factor(static_cast<uint32_t>(d));
    Warp warp = warpOf(c);
    const int32_t cx = c->centreX, cy = c->centreY, width = c->width, height = c->height;
    const int32_t rc = render(warp, w, [&](int32_t x, int32_t y, int32_t *sx, int32_t *sy) {
        const uint32_t d = *c->distanceCursor++;
        const double k = d <= maxDistance ? factors[d] : factor(d);
        *sx = c->sourceX = clampCoordinate(double(x) + double(x - cx) * k, width);
        *sy = c->sourceY = clampCoordinate(double(y) + double(y - cy) * k, height);
    });
    os_Free(factors);
    return rc;
}

void img_PrepareSwirl(SwirlContext *c)
{
    fillTable(c->sineTable, sine);
    fillTable(c->cosineTable, cosine);
}

int32_t img_RenderSwirl(SwirlContext *c, int32_t step)
{
    const double cx = 0.5 * c->width, cy = 0.5 * c->height;
    const double radius = std::max(cx, cy);
    double xs = 1, ys = 1;
    if (c->width > c->height)
        ys = double(c->width) / double(c->height);
    else
        xs = double(c->height) / double(c->width);
    const int32_t angle = step <= 359 ? step : 720 - step;
    const double phi = double(angle) * kPi / 180;
    const int32_t w = int32_t(int64_t(step) * 255 / 720);
    const double radius2 = radius * radius;
    const int32_t width = c->width, height = c->height;
    const bool tables = angle >= 0;
    Warp warp = warpOf(c);
    return render(warp, w, [&](int32_t x, int32_t y, int32_t *sx, int32_t *sy) {
        const double dx = xs * (double(x) - cx), dy = ys * (double(y) - cy);
        const double q = dx * dx + dy * dy;
        if (!(q < radius2)) {
            *sx = x;
            *sy = y;
            return;
        }
        const double f = 1 - double(floorSqrt(static_cast<int64_t>(q))) / radius;
        const double alpha = phi * (f * f);
        double sinA, cosA;
        if (tables) {
            const double index = alpha / 0.001;
            const int32_t i = !(index > 0) ? 0 : index >= WARP_TABLESIZE - 1 ? WARP_TABLESIZE - 1 : int32_t(index);
            sinA = c->sineTable[i];
            cosA = c->cosineTable[i];
        } else {
            sinA = std::sin(alpha);
            cosA = std::cos(alpha);
        }
        *sx = clampCoordinate((cosA * dx - sinA * dy) / xs + cx, width);
        *sy = clampCoordinate((sinA * dx + cosA * dy) / ys + cy, height);
    });
}

// ---------------------------------------------------------------------------------------------
// The in-place effects of brushes and draw-style filters

namespace {

// The bitmaps of an in-place effect locked into a record: the pixels read and written (a missing
// bitmap counts as 32-bit), the plane as planeOut, the mask as maskOut; released at the end.
struct InPlace {
    PixelAccess access{};
    uintptr_t planeToken = 0, maskToken = 0;
    bool fourBytes = true;
    ~InPlace()
    {
        if (maskToken)
            gfx_UnlockBitmap(maskToken);
        if (planeToken)
            gfx_UnlockBitmap(planeToken);
        if (access.token)
            gfx_EndPixelAccess(&access);
    }
    template <typename C>
    int32_t lock(C *c, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane)
    {
        if (pixels) {
            if (!gfx_BeginPixelAccess(pixels, 0, &access))
                return ERR_LOCKBMAP;
            fourBytes = access.bytesPerPixel == 4;
            c->destination = access.pixels;
            c->sourceStride = c->destinationStride = access.pixelsPerRow;
            c->pixelFormat = access.format;
        } else {
            c->pixelFormat = PIXFMT_NATIVE;
        }
        if (plane) {
            if (!(planeToken = gfx_LockBitmap(plane, &c->planeOut, &c->planeOutStride, 1)))
                return ERR_LOCKBMAP;
            c->alphaSourceStride = c->planeOutStride;
        }
        if (mask) {
            if (!(maskToken = gfx_LockBitmap(mask, &c->maskOut, &c->maskOutStride, 1)))
                return ERR_LOCKBMAP;
            c->maskSourceStride = c->maskOutStride;
        }
        return 0;
    }
};

}  // namespace

int32_t img_WaterRippleImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width,
                             int32_t height, int32_t wavelength, int32_t amplitude, int32_t phase, double centreX,
                             double centreY)
{
    if (width < 1 || height < 1)
        return 0;
    if (wavelength < 1)
        wavelength = 1;
    auto unit = [](double v) { return !(v > 0) ? 0.0 : v > 1 ? 1.0 : v; };
    RippleContext c{};
    c.wavelength = wavelength;
    c.amplitude = amplitude;
    c.phase = phase;
    c.width = width;
    c.height = height;
    c.centreX = static_cast<int32_t>(double(width) * unit(centreX));
    c.centreY = static_cast<int32_t>(double(height) * unit(centreY));
    c.radius = std::max(c.centreX, c.centreY);
    c.halfSteps = 1;
    const int64_t cells = int64_t(width) * height;
    if (cells > int64_t(UINT32_MAX / 4))
        return ERR_MEM;
    c.distanceTable = static_cast<uint32_t *>(os_Alloc(static_cast<uint32_t>(cells * 4), 0));
    c.sineTable = static_cast<double *>(os_Alloc(WARP_TABLESIZE * sizeof(double), 0));
    int32_t rc = 0;
    if (!c.distanceTable || !c.sineTable) {
        rc = ERR_MEM;
    } else {
        img_PrepareRipple(&c);
        InPlace held;
        rc = held.lock(&c, pixels, mask, plane);
        if (!rc && held.fourBytes)
            rc = img_RenderRipple(&c, -1);
    }
    os_Free(c.distanceTable);
    os_Free(c.sineTable);
    return rc;
}

int32_t img_SwirlImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width, int32_t height,
                       int32_t degrees)
{
    if (width < 1 || height < 1)
        return 0;
    degrees = degrees < -359 ? -359 : degrees > 359 ? 359 : degrees;
    SwirlContext c{};
    c.width = width;
    c.height = height;
    c.sineTable = static_cast<double *>(os_Alloc(WARP_TABLESIZE * sizeof(double), 0));
    c.cosineTable = static_cast<double *>(os_Alloc(WARP_TABLESIZE * sizeof(double), 0));
    int32_t rc = 0;
    if (!c.sineTable || !c.cosineTable) {
        rc = ERR_MEM;
    } else {
        img_PrepareSwirl(&c);
        InPlace held;
        rc = held.lock(&c, pixels, mask, plane);
        c.sourceBytesPerPixel = held.access.bytesPerPixel;
        if (!rc && held.fourBytes)
            rc = img_RenderSwirl(&c, degrees);
    }
    os_Free(c.sineTable);
    os_Free(c.cosineTable);
    return rc;
}
