// The quantiser: exact colours, histogram and median cut, the lazily filled inverse colour map,
// the mapping pass with blending and error diffusion, and the freeing of a pen for transparency.
#include "image/img_quant.h"

#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_types.h"

namespace {

// Cell centres and axis weights of the 5-6-5 histogram.
constexpr int32_t R_SHIFT = 3, G_SHIFT = 2, B_SHIFT = 3;
// Squared distances weigh green most and blue least: a difference of 10 counts as 20 in red, 30 in
// green and 10 in blue before squaring. The factors 16, 12 and 8 of the median cut are these
// weights times the cell widths, so the figures have to change together.
constexpr int32_t R_SCALE = 2, G_SCALE = 3, B_SCALE = 1;
constexpr int32_t BOX_R = 4, BOX_G = 8, BOX_B = 4;  // cells per inverse-map block
// The weighted distance between neighbouring cell centres: 8 x 2 = 16 in red, 4 x 3 = 12 in green,
// 8 x 1 = 8 in blue.
constexpr int32_t STEP_R = (1 << R_SHIFT) * R_SCALE, STEP_G = (1 << G_SHIFT) * G_SCALE,
                  STEP_B = (1 << B_SHIFT) * B_SCALE;

// Built from single bytes, the first one high, so neither the byte order of the host nor the
// alignment of the pointer matters.
inline uint32_t load16(const uint8_t *p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}
// The 4 bytes as the word they spell most significant first: formats name byte orders.
inline uint32_t loadBE32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Moves each channel to the top of its byte and leaves the low bits 0: RGB16 0xF800 gives
// 0xF80000, so full red reads 248 and not 255.
inline uint32_t rgbOf16(uint32_t v, int32_t format)
{
    uint32_t r, g, b;
    // Swapped words are turned back and then share the plain cases. The subtraction relies on each
    // swapped constant lying two above its plain one.
    if (format == PIXFMT_RGB15_SWAP || format == PIXFMT_BGR15_SWAP || format == PIXFMT_RGB16_SWAP ||
        format == PIXFMT_BGR16_SWAP) {
        v = ((v >> 8) | (v << 8)) & 0xFFFF;
        format -= 2;
    }
    switch (format) {
    case PIXFMT_RGB15: r = (v >> 7) & 0xF8, g = (v >> 2) & 0xF8, b = (v << 3) & 0xFF; break;
    case PIXFMT_BGR15: r = (v << 3) & 0xFF, g = (v >> 2) & 0xF8, b = (v >> 7) & 0xF8; break;
    case PIXFMT_RGB16: r = (v >> 8) & 0xF8, g = (v >> 3) & 0xFC, b = (v << 3) & 0xFF; break;
    default: r = (v << 3) & 0xFF, g = (v >> 3) & 0xFC, b = (v >> 8) & 0xF8; break;  // BGR16
    }
    return (r << 16) | (g << 8) | b;
}

// Expects the word from loadBE32. The shifts bring each channel to the low byte, and the masks at
// the end drop what is left above it, alpha included.
inline uint32_t rgbOf32(uint32_t v, int32_t format)
{
    uint32_t r, g, b;
    switch (format) {
    case PIXFMT_ARGB32: r = v >> 16, g = v >> 8, b = v; break;
    case PIXFMT_BGRA32: r = v >> 8, g = v >> 16, b = v >> 24; break;
    case PIXFMT_RGBA32: r = v >> 24, g = v >> 16, b = v >> 8; break;
    default: r = v, g = v >> 8, b = v >> 16; break;  // ABGR32
    }
    return ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

// One pixel as 0x00RRGGBB.
inline uint32_t readRGB(const uint8_t *p, int32_t format, const uint32_t *palette)
{
    // The range tests depend on the order of the format constants: 2-byte layouts first, then the
    // 3-byte pair, then the 4-byte ones, with the 8-bit plane after them.
    if (format <= PIXFMT_BGR16_SWAP)
        return rgbOf16(load16(p), format);
    if (format == PIXFMT_RGB24)
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    if (format == PIXFMT_BGR24)
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    if (format <= PIXFMT_ABGR32)
        return rgbOf32(loadBE32(p), format);
    // Pens without a source palette read as black.
    return palette ? palette[*p] & 0xFFFFFF : 0;
}

// A row of count pixels as 0x00RRGGBB, the format chosen once per row.
void decodeRow(const uint8_t *p, int32_t format, const uint32_t *palette, int32_t count, uint32_t *out)
{
    switch (format) {
    case PIXFMT_RGB24:
        for (int32_t i = 0; i < count; i++, p += 3)
            out[i] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        return;
    case PIXFMT_BGR24:
        for (int32_t i = 0; i < count; i++, p += 3)
            out[i] = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        return;
    case PIXFMT_ARGB32:
        for (int32_t i = 0; i < count; i++, p += 4)
            out[i] = (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        return;
    case PIXFMT_BGRA32:
        for (int32_t i = 0; i < count; i++, p += 4)
            out[i] = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        return;
    case PIXFMT_RGBA32:
        for (int32_t i = 0; i < count; i++, p += 4)
            out[i] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        return;
    case PIXFMT_ABGR32:
        for (int32_t i = 0; i < count; i++, p += 4)
            out[i] = (uint32_t(p[3]) << 16) | (uint32_t(p[2]) << 8) | p[1];
        return;
    case PIXFMT_PLANE8:
        for (int32_t i = 0; i < count; i++)
            out[i] = palette ? palette[p[i]] & 0xFFFFFF : 0;
        return;
    // The remaining formats are taken to be 2-byte ones, so the format has to be range-checked
    // before this call, as img_QuantizeToPens does.
    default:
        for (int32_t i = 0; i < count; i++, p += 2)
            out[i] = rgbOf16(load16(p), format);
        return;
    }
}

inline bool maskBit(const uint8_t *row, int32_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// The exact-colour key of a pixel: what tells two of its colours apart.
inline uint32_t exactKey(const uint8_t *p, int32_t format, int32_t bpp, const uint32_t *palette)
{
    switch (bpp) {
    // The key is the palette colour and not the pen number, so two pens of the same colour share
    // one entry.
    case 1: return palette ? palette[*p] : 0;
    case 2: return load16(p);
    case 3: return readRGB(p, format, palette);
    default: {
        uint32_t w = loadBE32(p);
        // Alpha is the top byte of these two layouts and the bottom byte of the next two. It is
        // cut off so that pixels differing only in alpha count as one colour.
        if (format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32)
            return w & 0xFFFFFF;
        if (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32)
            return w >> 8;
        return w;
    }
    }
}

// Row addressing for one request: the source, mask and alpha rows start from the source offset,
// the pens from the destination offset. It borrows the request, which must outlive it.
struct Scan {
    const QuantizeRequest *req;
    int32_t bpp;
    const uint8_t *srcRow(int32_t y) const
    {
        return req->srcPixels + (int64_t(req->srcY + y) * req->srcPixelsPerRow + req->srcX) * bpp;
    }
    // Unlike the other rows this one does not include srcX, because a bit offset cannot be put
    // into a byte pointer. Readers add srcX to the bit index themselves.
    const uint8_t *maskRow(int32_t y) const
    {
        return req->mask ? req->mask + int64_t(req->srcY + y) * req->maskBytesPerRow : nullptr;
    }
    const uint8_t *alphaRow(int32_t y) const
    {
        return req->alpha ? req->alpha + int64_t(req->srcY + y) * req->alphaBytesPerRow + req->srcX : nullptr;
    }
    uint8_t *dstRow(int32_t y) const
    {
        return req->dstPens + int64_t(req->dstY + y) * req->dstBytesPerRow + req->dstX;
    }
};

// The exact pass: true when the image has at most limit keys (pens and palette then written).
bool exactColors(QuantizeRequest *req, const Scan &s, int32_t limit, bool transparency)
{
    // The caller keeps limit at 256 or less, which is what bounds these arrays.
    uint32_t keys[256];
    uint32_t colors[256];
    int32_t n = 0;
    const int32_t fmt = req->srcFormat;
    for (int32_t y = 0; y < req->height; y++) {
        const uint8_t *p = s.srcRow(y);
        for (int32_t x = 0; x < req->width; x++, p += s.bpp) {
            uint32_t k = exactKey(p, fmt, s.bpp, req->srcPalette);
            // The first key is tested on its own as a shortcut for pictures dominated by one
            // colour; the search below therefore starts at 1.
            if (n > 0 && keys[0] == k)
                continue;
            int32_t i = 1;
            while (i < n && keys[i] != k)
                i++;
            if (i < n)
                continue;
            // Giving up here is harmless to the caller's data, as this first pass has only read.
            // The median cut can start from an untouched destination and palette.
            if (n >= limit)
                return false;
            keys[n] = k;
            colors[n] = s.bpp == 1 ? k : readRGB(p, fmt, req->srcPalette);
            n++;
        }
    }
    for (int32_t y = 0; y < req->height; y++) {
        const uint8_t *p = s.srcRow(y);
        const uint8_t *m = s.maskRow(y);
        const uint8_t *a = s.alphaRow(y);
        uint8_t *d = s.dstRow(y);
        for (int32_t x = 0; x < req->width; x++, p += s.bpp) {
            // Any one of the three tests makes the pixel transparent, and partial alpha counts as
            // transparent here.
            bool transparent = (a && a[x] != 255) || (m && !maskBit(m, req->srcX + x)) ||
                               (s.bpp == 1 && req->srcTransPen >= 0 && *p == req->srcTransPen);
            if (transparent) {
                // Pen n is the entry just after the n exact colours, which is why the caller
                // lowers limit to leave room for it.
                d[x] = static_cast<uint8_t>(n);
                continue;
            }
            uint32_t k = exactKey(p, fmt, s.bpp, req->srcPalette);
            int32_t i = 0;
            // Needs no bound: the first pass went over the same pixels, transparent ones too, and
            // stored every key.
            while (keys[i] != k)
                i++;
            d[x] = static_cast<uint8_t>(i);
        }
    }
    for (int32_t i = 0; i < n; i++)
        req->palette[i] = s.bpp == 1 ? colors[i] : colors[i] & 0xFFFFFF;
    // A reserved pen is counted, but its palette entry stays as the caller had it.
    if (req->reservePen) {
        *req->colorCount = n + 1;
    } else if (transparency) {
        req->palette[n] = static_cast<uint32_t>(req->transColor) & 0xFFFFFF;
        req->transPenOut = n;
        *req->colorCount = n + 1;
    } else {
        *req->colorCount = n;
    }
    req->result = 1;
    return true;
}

// Averages the cell centres of a box, weighted by their pixel counts. A red cell r stands for 8r +
// 4, so cell 31 counts as 252. The sums are 64-bit because counts go up to 65535 per cell over
// many cells.
void computeColor(const QuantHistogram *h, const ColorBox *box, QuantColorMap *map, int32_t index)
{
    int64_t total = 0, rt = 0, gt = 0, bt = 0;
    for (int32_t r = box->rmin; r <= box->rmax; r++)
        for (int32_t g = box->gmin; g <= box->gmax; g++) {
            const uint16_t *cell = &(*h)[r][g][box->bmin];
            for (int32_t b = box->bmin; b <= box->bmax; b++) {
                int64_t c = *cell++;
                if (c) {
                    total += c;
                    rt += ((r << R_SHIFT) + ((1 << R_SHIFT) >> 1)) * c;
                    gt += ((g << G_SHIFT) + ((1 << G_SHIFT) >> 1)) * c;
                    bt += ((b << B_SHIFT) + ((1 << B_SHIFT) >> 1)) * c;
                }
            }
        }
    // A box without pixels would divide by zero; it becomes white. This happens when every pixel
    // was left out of the histogram as transparent.
    if (total == 0) {
        map->red[index] = map->green[index] = map->blue[index] = 255;
        return;
    }
    // Adding half the total rounds to the nearest whole number.
    map->red[index] = int32_t((rt + total / 2) / total);
    map->green[index] = int32_t((gt + total / 2) / total);
    map->blue[index] = int32_t((bt + total / 2) / total);
}

// Starts with one box around the whole histogram and halves a chosen box until there are enough or
// none can be split. Returns the number of boxes, which may be below wanted; boxes must have room
// for wanted entries.
int32_t medianCut(const QuantHistogram *h, ColorBox *boxes, int32_t wanted)
{
    int32_t n = 1;
    boxes[0] = ColorBox{0, QUANT_HIST_R - 1, 0, QUANT_HIST_G - 1, 0, QUANT_HIST_B - 1, 0, 0};
    img_UpdateColorBox(h, &boxes[0]);
    while (n < wanted) {
        ColorBox *pick = nullptr;
        // The first half of the splits goes to the box with the most occupied cells, the rest to
        // the largest one. With 16 wanted, the choice changes once there are 9 boxes. Volume 0
        // means a single cell, which cannot be split.
        if (n * 2 <= wanted) {
            int32_t best = 0;
            for (int32_t i = 0; i < n; i++)
                if (boxes[i].colorCount > best && boxes[i].volume > 0) {
                    best = boxes[i].colorCount;
                    pick = &boxes[i];
                }
        } else {
            int32_t best = 0;
            for (int32_t i = 0; i < n; i++)
                if (boxes[i].volume > best) {
                    best = boxes[i].volume;
                    pick = &boxes[i];
                }
        }
        if (!pick)
            break;
        // The new box starts as a copy, and the two then take the lower and upper half of one
        // axis.
        ColorBox *nb = &boxes[n];
        *nb = *pick;
        int32_t lr = (pick->rmax - pick->rmin) * 16, lg = (pick->gmax - pick->gmin) * 12,
                lb = (pick->bmax - pick->bmin) * 8;
        // Green wins ties because the others must be strictly longer. For the full histogram the
        // lengths are 496, 756 and 248, so the first cut goes through green, between cells 31 and
        // 32.
        int32_t axis = 1, longest = lg;
        if (lr > longest) {
            longest = lr;
            axis = 0;
        }
        if (lb > longest)
            axis = 2;
        switch (axis) {
        case 0: {
            int32_t m = (pick->rmin + pick->rmax) / 2;
            pick->rmax = m;
            nb->rmin = m + 1;
            break;
        }
        case 1: {
            int32_t m = (pick->gmin + pick->gmax) / 2;
            pick->gmax = m;
            nb->gmin = m + 1;
            break;
        }
        default: {
            int32_t m = (pick->bmin + pick->bmax) / 2;
            pick->bmax = m;
            nb->bmin = m + 1;
            break;
        }
        }
        // Both halves are shrunk again to their occupied cells. As a shrunk box has pixels at both
        // ends of the cut axis, neither half comes out empty.
        img_UpdateColorBox(h, pick);
        img_UpdateColorBox(h, nb);
        n++;
    }
    return n;
}

// The error limit of the diffusion, indexed -255 ... 255.
void initErrorLimit(int32_t *table)
{
    int32_t *t = table + 255;
    // Small errors pass unchanged up to 16, then grow at half the rate, and stay at 32 from 48 on:
    // 10 gives 10, 30 gives 23 and 200 gives 32. This keeps large errors from streaking across the
    // picture. The negative side mirrors the positive one.
    int32_t in = 0, out = 0;
    for (; in < 16; in++, out++)
        t[in] = out, t[-in] = -out;
    for (; in < 48; in++, out += (in & 1) ? 0 : 1)
        t[in] = out, t[-in] = -out;
    for (; in <= 255; in++)
        t[in] = out, t[-in] = -out;
}

inline int32_t clamp255(int32_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The integer square root, rounded down, found one binary digit at a time from the highest power
// of four not above v. For 10 it takes 4, then 1, and returns 3; for 0 the starting bit runs out
// and the result is 0.
inline int32_t isqrt(uint32_t v)
{
    uint32_t r = 0, bit = 1u << 30;
    while (bit > v)
        bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return int32_t(r);
}

// Owns the work memory of one run, so that every return in img_QuantizeToPens frees what was
// allocated until then.
struct Buffers {
    QuantColorMap *map = nullptr;
    QuantHistogram *hist = nullptr;
    int16_t *errors = nullptr;
    int32_t *errorLimit = nullptr;
    ColorBox *boxes = nullptr;
    // One decoded source row, reused by the counting and the mapping pass.
    uint32_t *row = nullptr;
    ~Buffers()
    {
        os_Free(map);
        os_Free(hist);
        os_Free(errors);
        os_Free(errorLimit);
        os_Free(boxes);
        os_Free(row);
    }
};

}  // namespace

// Writes red, green and blue in that order. A format outside the known range gives black instead
// of being decoded.
void img_ReadPixelRGB(const uint8_t *pixel, int32_t format, const uint32_t *srcPalette, uint8_t *out)
{
    uint32_t c = (format >= 0 && format <= PIXFMT_PLANE8) ? readRGB(pixel, format, srcPalette) : 0;
    out[0] = static_cast<uint8_t>(c >> 16);
    out[1] = static_cast<uint8_t>(c >> 8);
    out[2] = static_cast<uint8_t>(c);
}

// Shrinks a box to the planes that hold pixels, then recomputes its volume and occupied-cell
// count. The bounds are inclusive. A box with no pixels keeps its bounds and gets the count 0.
void img_UpdateColorBox(const QuantHistogram *h, ColorBox *box)
{
    int32_t r0 = box->rmin, r1 = box->rmax, g0 = box->gmin, g1 = box->gmax, b0 = box->bmin, b1 = box->bmax;
    auto planeR = [&](int32_t r) {
        for (int32_t g = g0; g <= g1; g++)
            for (int32_t b = b0; b <= b1; b++)
                if ((*h)[r][g][b])
                    return true;
        return false;
    };
    auto planeG = [&](int32_t g) {
        for (int32_t r = r0; r <= r1; r++)
            for (int32_t b = b0; b <= b1; b++)
                if ((*h)[r][g][b])
                    return true;
        return false;
    };
    auto planeB = [&](int32_t b) {
        for (int32_t r = r0; r <= r1; r++)
            for (int32_t g = g0; g <= g1; g++)
                if ((*h)[r][g][b])
                    return true;
        return false;
    };
    // The axes are narrowed one after another, and the lambdas see the bounds already narrowed, so
    // later scans cover fewer cells. An axis one cell wide is skipped, having nothing to lose.
    if (r1 > r0)
        for (int32_t r = r0; r <= r1; r++)
            if (planeR(r)) {
                r0 = r;
                break;
            }
    if (r1 > r0)
        for (int32_t r = r1; r >= r0; r--)
            if (planeR(r)) {
                r1 = r;
                break;
            }
    if (g1 > g0)
        for (int32_t g = g0; g <= g1; g++)
            if (planeG(g)) {
                g0 = g;
                break;
            }
    if (g1 > g0)
        for (int32_t g = g1; g >= g0; g--)
            if (planeG(g)) {
                g1 = g;
                break;
            }
    if (b1 > b0)
        for (int32_t b = b0; b <= b1; b++)
            if (planeB(b)) {
                b0 = b;
                break;
            }
    if (b1 > b0)
        for (int32_t b = b1; b >= b0; b--)
            if (planeB(b)) {
                b1 = b;
                break;
            }
    box->rmin = r0, box->rmax = r1, box->gmin = g0, box->gmax = g1, box->bmin = b0, box->bmax = b1;
    int32_t dr = (r1 - r0) * 16, dg = (g1 - g0) * 12, db = (b1 - b0) * 8;
    // The squared diagonal between the outer cell centres, not a true volume: a box 2 red cells
    // long and 1 wide gives 16 x 16 = 256, a single cell 0. The full histogram gives 879056, well
    // within 32 bits.
    box->volume = dr * dr + dg * dg + db * db;
    int32_t count = 0;
    for (int32_t r = r0; r <= r1; r++)
        for (int32_t g = g0; g <= g1; g++)
            for (int32_t b = b0; b <= b1; b++)
                count += (*h)[r][g][b] != 0;
    // Counts the different occupied cells, not the pixels, so a large plain area does not attract
    // more splits.
    box->colorCount = count;
}

// Finds the nearest colour for a whole block of 4 x 8 x 4 cells around the cell asked for, as
// neighbouring cells are likely to be needed soon. r, g and b are cell numbers, not colour values.
// The map must have at least one colour.
void img_FillInverseColorMap(const QuantColorMap *map, QuantHistogram *h, int32_t r, int32_t g, int32_t b)
{
    r >>= 2, g >>= 3, b >>= 2;  // the block
    // Centres of the first and last cell of the block on each axis. Red cell 5 lies in block 1,
    // whose centres run from 36 to 60.
    const int32_t minR = (r << 5) + 4, minG = (g << 5) + 2, minB = (b << 5) + 4;
    const int32_t maxR = minR + 24, maxG = minG + 28, maxB = minB + 24;
    const int32_t cenR = (minR + maxR) >> 1, cenG = (minG + maxG) >> 1, cenB = (minB + maxB) >> 1;

    int32_t minDist[256];
    uint8_t list[256];
    int32_t minMax = 0x7FFFFFFF;
    const int32_t n = map->count;
    // Adds to mn and mx the squared distance from one coordinate to the nearest and farthest point
    // of the block's range. Inside the range the nearest distance is 0 and the farther end depends
    // on the side of the centre.
    auto axis = [](int32_t x, int32_t lo, int32_t hi, int32_t centre, int32_t scale, int32_t *mn, int32_t *mx) {
        int32_t t;
        if (x < lo) {
            t = (x - lo) * scale, *mn += t * t;
            t = (x - hi) * scale, *mx += t * t;
        } else if (x > hi) {
            t = (x - hi) * scale, *mn += t * t;
            t = (x - lo) * scale, *mx += t * t;
        } else {
            t = (x <= centre ? x - hi : x - lo) * scale, *mx += t * t;
        }
    };
    for (int32_t i = 0; i < n; i++) {
        int32_t mn = 0, mx = 0;
        axis(map->red[i], minR, maxR, cenR, R_SCALE, &mn, &mx);
        axis(map->green[i], minG, maxG, cenG, G_SCALE, &mn, &mx);
        axis(map->blue[i], minB, maxB, cenB, B_SCALE, &mn, &mx);
        minDist[i] = mn;
        // The smallest of the farthest distances: some colour is at least this close to every cell
        // of the block.
        if (mx < minMax)
            minMax = mx;
    }
    int32_t kept = 0;
    // A colour whose nearest point is beyond that limit cannot win any cell and is dropped. The
    // colour that set the limit passes its own test, so the list is not empty.
    for (int32_t i = 0; i < n; i++)
        if (minDist[i] <= minMax)
            list[kept++] = static_cast<uint8_t>(i);

    int32_t best[BOX_R * BOX_G * BOX_B];
    uint8_t bestPen[BOX_R * BOX_G * BOX_B];
    for (int32_t &d : best)
        d = 0x7FFFFFFF;
    std::memset(bestPen, 0, sizeof bestPen);
    for (int32_t k = 0; k < kept; k++) {
        const int32_t c = list[k];
        int32_t incR = (minR - map->red[c]) * R_SCALE;
        int32_t dist0 = incR * incR;
        int32_t incG = (minG - map->green[c]) * G_SCALE;
        dist0 += incG * incG;
        int32_t incB = (minB - map->blue[c]) * B_SCALE;
        dist0 += incB * incB;
        // Squares are advanced by differences instead of multiplications: (d + S)^2 - d^2 = 2dS +
        // S^2, and that increment itself grows by 2S^2 a step. For d = 10 and S = 16 the square
        // goes from 100 by 576 to 676.
        incR = incR * (2 * STEP_R) + STEP_R * STEP_R;
        incG = incG * (2 * STEP_G) + STEP_G * STEP_G;
        incB = incB * (2 * STEP_B) + STEP_B * STEP_B;
        int32_t *bp = best;
        uint8_t *cp = bestPen;
        int32_t xr = incR;
        for (int32_t ir = 0; ir < BOX_R; ir++) {
            int32_t dist1 = dist0, xg = incG;
            for (int32_t ig = 0; ig < BOX_G; ig++) {
                int32_t dist2 = dist1, xb = incB;
                for (int32_t ib = 0; ib < BOX_B; ib++) {
                    // The comparison is strict, so the lower pen number wins between equally near
                    // colours.
                    if (dist2 < *bp) {
                        *bp = dist2;
                        *cp = static_cast<uint8_t>(c);
                    }
                    dist2 += xb;
                    xb += 2 * STEP_B * STEP_B;
                    bp++, cp++;
                }
                dist1 += xg;
                xg += 2 * STEP_G * STEP_G;
            }
            dist0 += xr;
            xr += 2 * STEP_R * STEP_R;
        }
    }
    const uint8_t *cp = bestPen;
    for (int32_t ir = 0; ir < BOX_R; ir++)
        for (int32_t ig = 0; ig < BOX_G; ig++) {
            // Blue is the innermost index in both arrays, so four consecutive cells are written at
            // a time, in the order in which the distances were walked.
            uint16_t *cell = &(*h)[(r << 2) + ir][(g << 3) + ig][b << 2];
            for (int32_t ib = 0; ib < BOX_B; ib++)
                *cell++ = static_cast<uint16_t>(*cp++ + 1);
        }
}

// Tries the exact colours first, then builds a palette by median cut, or takes the given one when
// remapping, and maps the pixels to it with optional blending and error diffusion. The caller's
// palette is both input and output, and it is rewritten only after mapping.
void img_QuantizeToPens(QuantizeRequest *req)
{
    // The result stays 0 until the end, so a return after a failed allocation reports failure.
    req->result = 0;
    if (!req->srcPixels || !req->dstPens || !req->palette || !req->colorCount || req->width <= 0 ||
        req->height <= 0 || req->srcFormat < 0 || req->srcFormat > PIXFMT_PLANE8) {
        // An empty area counts as success even if pointers are missing.
        if (req->width <= 0 || req->height <= 0)
            req->result = 1;
        return;
    }
    // Bytes per pixel follow from the order of the format constants.
    Scan s{req, req->srcFormat == PIXFMT_PLANE8 ? 1 : (req->srcFormat <= PIXFMT_BGR16_SWAP ? 2 : req->srcFormat <= PIXFMT_BGR24 ? 3 : 4)};
    const bool pens = s.bpp == 1;
    // 256 entries is all a byte can name, whatever the caller asked for.
    int32_t n = *req->colorCount;
    if (n > 256)
        n = 256;
    if (n < 1)
        n = 1;
    const bool transparency = req->mask || req->alpha || req->srcTransPen >= 0;
    // In this case all palette entries serve as colours during mapping, and a pen for transparency
    // is cleared at the end.
    const bool freePen = req->remap && req->srcTransPen >= 0 && !req->rearranged;

    if (!req->remap) {
        // With 16 entries and a mask, 15 exact colours may be used, and pen 15 is left for
        // transparency. A remap skips the pass, since the given palette must be kept.
        int32_t limit = ((transparency || req->reservePen) && !req->blend) ? n - 1 : n;
        // The transparent or reserved entry follows the keys and must still be a pen.
        if ((transparency || req->reservePen) && limit > 255)
            limit = 255;
        if (limit >= 1 && exactColors(req, s, limit, transparency))
            return;
    }

    // One entry is held back for the transparent colour or the reserved pen, except when a pen is
    // freed afterwards.
    int32_t wanted = (req->transColor != -1 || req->reservePen) ? n - 1 : n;
    if (freePen)
        wanted = n;
    if (wanted < 1)
        wanted = 1;

    Buffers buf;
    buf.map = static_cast<QuantColorMap *>(os_Alloc(sizeof(QuantColorMap), 1));
    // The histogram serves twice, first as pixel counts and later as the inverse colour map. Both
    // uses need its cells to start at 0.
    buf.hist = static_cast<QuantHistogram *>(os_Alloc(sizeof(QuantHistogram), 1));
    buf.row = static_cast<uint32_t *>(os_Alloc(uint32_t(req->width) * 4, 0));
    if (!buf.map || !buf.hist || !buf.row)
        return;
    if (req->dither) {
        // Three channels for each column, plus one extra column on either side for the share that
        // falls outside the row.
        buf.errors = static_cast<int16_t *>(os_Alloc(uint32_t(req->width + 2) * 3 * sizeof(int16_t), 1));
        // Room for the indices -255 to 255.
        buf.errorLimit = static_cast<int32_t *>(os_Alloc(511 * sizeof(int32_t), 0));
        if (!buf.errors || !buf.errorLimit)
            return;
        initErrorLimit(buf.errorLimit);
    }
    if (!req->remap) {
        buf.boxes = static_cast<ColorBox *>(os_Alloc(uint32_t(wanted) * sizeof(ColorBox), 1));
        if (!buf.boxes)
            return;
    }
    QuantColorMap &map = *buf.map;
    QuantHistogram &hist = *buf.hist;
    uint32_t *row = buf.row;
    const uint32_t key = static_cast<uint32_t>(req->transColor) & 0xFFFFFF;

    if (req->remap) {
        map.count = wanted;
        for (int32_t i = 0; i < wanted; i++) {
            uint32_t c = req->palette[i];
            map.red[i] = (c >> 16) & 0xFF, map.green[i] = (c >> 8) & 0xFF, map.blue[i] = c & 0xFF;
        }
    } else {
        for (int32_t y = 0; y < req->height; y++) {
            decodeRow(s.srcRow(y), req->srcFormat, req->srcPalette, req->width, row);
            const uint8_t *m = s.maskRow(y);
            const uint8_t *a = s.alphaRow(y);
            for (int32_t x = 0; x < req->width; x++) {
                uint32_t c = row[x];
                // The sources of transparency have an order: alpha hides the mask, and the mask
                // hides the transparent colour. Pixels left out here do not influence the palette.
                if (a) {
                    if (a[x] != 255)
                        continue;
                } else if (m) {
                    if (!maskBit(m, req->srcX + x))
                        continue;
                } else if (req->transColor != -1 && c == key) {
                    continue;
                }
                // The top 5, 6 and 5 bits of the channels select the cell: 0x336699 goes to red 6,
                // green 25, blue 19.
                uint16_t &cell = hist[c >> 19][(c >> 10) & 63][(c >> 3) & 31];
                // The count stops at its maximum; wrapping round to 0 would make a crowded cell
                // look empty to the box code.
                if (cell != 0xFFFF)
                    cell++;
            }
        }
        map.count = medianCut(&hist, buf.boxes, wanted);
        for (int32_t i = 0; i < map.count; i++)
            computeColor(&hist, &buf.boxes[i], &map, i);
        // The counts have done their work. The cells must be 0 again because the mapping pass
        // reads 0 as not yet looked up.
        std::memset(&hist, 0, sizeof hist);
    }
    if (map.count < 256) {
        // The slot after the used colours: the transparent colour, or the reserved pen as it was.
        int32_t i = map.count;
        // Nearest-colour searches cover only the first map.count entries, so no pixel can be
        // matched to this slot by its colour.
        uint32_t c = (req->transColor != -1 && !freePen) ? key : req->palette[i];
        map.red[i] = (c >> 16) & 0xFF, map.green[i] = (c >> 8) & 0xFF, map.blue[i] = c & 0xFF;
    }

    // The mapping pass.
    const uint8_t transPen = static_cast<uint8_t>(map.count);
    // With a solid colour the 8-bit source is read as coverage and not as pens.
    const bool solid = req->solidColor != -1 && pens;
    const int32_t solidAlpha = req->alphaValue == -1 ? 255 : req->alphaValue;
    const int32_t threshold = req->alphaThreshold;
    // Cells hold the pen plus 1, so that 0 can mean unfilled; pen 255 is stored as 256, which is
    // why they are 16-bit. The first miss fills the entire block.
    auto lookup = [&](int32_t r, int32_t g, int32_t b) -> int32_t {
        uint16_t *cell = &hist[r >> R_SHIFT][g >> G_SHIFT][b >> B_SHIFT];
        if (*cell == 0)
            img_FillInverseColorMap(&map, &hist, r >> R_SHIFT, g >> G_SHIFT, b >> B_SHIFT);
        return *cell - 1;
    };
    const int32_t *limit = buf.errorLimit ? buf.errorLimit + 255 : nullptr;
    for (int32_t y = 0; y < req->height; y++) {
        const uint8_t *src = s.srcRow(y);
        decodeRow(src, req->srcFormat, req->srcPalette, req->width, row);
        const uint8_t *m = s.maskRow(y);
        const uint8_t *a = s.alphaRow(y);
        uint8_t *d = s.dstRow(y);
        int32_t carry[3] = {0, 0, 0}, below[3] = {0, 0, 0}, pending[3] = {0, 0, 0};
        int16_t *err = buf.errors;
        for (int32_t x = 0; x < req->width; x++) {
            int32_t c = int32_t(row[x]);
            int32_t f = req->alphaValue;
            bool transparent = false;
            if (solid) {
                c = req->solidColor & 0xFFFFFF;
                // Coverage scales the overall alpha: 128 with an alpha of 128 gives 16384 / 255 =
                // 64.
                f = src[x] * solidAlpha / 255;
            } else if (pens) {
                transparent = (req->srcTransPen >= 0 && src[x] == req->srcTransPen) ||
                              (m && !maskBit(m, req->srcX + x));
                f = req->alphaValue;
            } else if (a) {
                int32_t av = a[x];
                if (req->blend) {
                    if (av == 0)
                        transparent = true;
                    else if (av == 255)
                        f = req->alphaValue;
                    else
                        f = req->alphaValue == -1 ? av : (req->alphaValue * av / 255) & 0xFF;
                } else {
                    // The threshold itself is still transparent: with 127, alpha 127 is hidden and
                    // 128 is shown.
                    transparent = av <= threshold;
                }
                if (!req->blend)
                    f = req->alphaValue;
            } else if (m) {
                transparent = !maskBit(m, req->srcX + x);
                f = req->alphaValue;
            } else {
                transparent = req->transColor != -1 && uint32_t(c) == key;
                f = req->alphaValue;
            }
            if (transparent) {
                // When blending, a transparent pixel keeps the pen already in the destination.
                if (!req->blend)
                    d[x] = transPen;
                if (err) {
                    err[0] = err[1] = err[2] = 0;
                    err[3] = 0;
                    err += 3;
                }
                continue;
            }
            int32_t cr = (c >> 16) & 0xFF, cg = (c >> 8) & 0xFF, cb = c & 0xFF;
            if (f != -1 && f != 255) {
                // The pen already in the destination is the background, so the palette passed in
                // must describe those pens. It still holds the old colours here.
                uint32_t dc = req->palette[d[x]];
                int32_t dr = (dc >> 16) & 0xFF, dg = (dc >> 8) & 0xFF, db = dc & 0xFF;
                if (f == 0) {
                    cr = dr, cg = dg, cb = db;
                } else {
                    // Dividing by 256 through a shift is exact enough for a blend: 200 over 100 at
                    // weight 128 gives 100 + 50 = 150. Full opacity does not come this way, so it
                    // loses nothing.
                    cr = dr + (((cr - dr) * f) >> 8);
                    cg = dg + (((cg - dg) * f) >> 8);
                    cb = db + (((cb - db) * f) >> 8);
                }
            }
            int32_t pen;
            if (!err) {
                pen = lookup(cr, cg, cb);
            } else {
                int32_t v[3] = {cr, cg, cb};
                // Errors are kept in sixteenths. What came from the left and from the row above is
                // summed, rounded with 8 and damped by the limit table. After an error of 16, the
                // right neighbour gets (112 + 8) >> 4 = 7. The sum of the shares stays within 16 x
                // 255, so the index fits the table.
                for (int32_t k = 0; k < 3; k++)
                    v[k] = clamp255(limit[(carry[k] + err[3 + k] + 8) >> 4] + v[k]);
                pen = lookup(v[0], v[1], v[2]);
                const int32_t pc[3] = {map.red[pen], map.green[pen], map.blue[pen]};
                // Floyd-Steinberg shares: 7 to the right, 3 below left, 5 below, 1 below right. A
                // slot below is complete only after three pixels have added to it, so pending and
                // below hold the partial sums, and one row buffer can serve both rows.
                for (int32_t k = 0; k < 3; k++) {
                    int32_t e = v[k] - pc[k];
                    err[k] = static_cast<int16_t>(pending[k] + 3 * e);
                    pending[k] = below[k] + 5 * e;
                    below[k] = e;
                    carry[k] = 7 * e;
                }
                err += 3;
            }
            // Written only after the blend has read the old pen of this pixel.
            d[x] = static_cast<uint8_t>(pen);
            // Recorded so that a pen no pixel uses can be given to transparency at the end.
            map.used[pen] = 1;
        }
        // The slot below the last column has no further pixel to complete it, so its sum is stored
        // here.
        if (err)
            for (int32_t k = 0; k < 3; k++)
                err[k] = static_cast<int16_t>(pending[k]);
    }

    // Finishing.
    int32_t count = map.count;
    if (!freePen) {
        // The extra entry exists only if a slot is left; at 256 colours no pen number remains for
        // it.
        if (req->transColor != -1 && count < 256) {
            req->transPenOut = count;
            count++;
        } else if (req->reservePen && count < 256) {
            count++;
        }
    }
    // The palette is replaced only now, since blending read its old colours throughout the
    // mapping.
    for (int32_t i = 0; i < count; i++)
        req->palette[i] = (uint32_t(map.red[i]) << 16) | (uint32_t(map.green[i]) << 8) | uint32_t(map.blue[i]);
    // Freeing a pen prefers one that no pixel was mapped to. Otherwise the two closest colours are
    // merged, so that one of their pens becomes available.
    if (freePen && !req->blend && pens) {
        int32_t freed = -1;
        for (int32_t i = 0; i < count && freed < 0; i++)
            if (!map.used[i])
                freed = i;
        if (freed < 0 && count <= 2) {
            freed = 0;
        } else if (freed < 0) {
            int32_t best = 100000, bi = -1, bj = -1;
            for (int32_t i = 0; i < count; i++)
                for (int32_t j = 0; j < count; j++) {
                    if (i == j)
                        continue;
                    // A colour distance weighted by the mean red: red counts more in bright reds,
                    // blue more in dark ones. Black and white are 764 apart, far below the
                    // starting value.
                    int32_t mr = (map.red[i] + map.red[j]) / 2;
                    int32_t dr = map.red[i] - map.red[j], dg = map.green[i] - map.green[j],
                            db = map.blue[i] - map.blue[j];
                    int32_t dist = isqrt(uint32_t((((512 + mr) * dr * dr) >> 8) + 4 * dg * dg +
                                                  (((767 - mr) * db * db) >> 8)));
                    // Each pair turns up in both orders with the same distance, and the strict
                    // test keeps the first. The freed pen bi is therefore the lower of the two.
                    if (dist < best) {
                        best = dist;
                        bi = i, bj = j;
                    }
                }
            // Pixels of the pen to be freed move to its near twin first; done after the next loop,
            // this would also recolour the transparent pixels.
            for (int32_t y = 0; y < req->height; y++) {
                uint8_t *d = s.dstRow(y);
                for (int32_t x = 0; x < req->width; x++)
                    if (d[x] == bi)
                        d[x] = static_cast<uint8_t>(bj);
            }
            freed = bi;
        }
        // The source pens are read once more, so the destination must not have overwritten them.
        for (int32_t y = 0; y < req->height; y++) {
            const uint8_t *src = s.srcRow(y);
            uint8_t *d = s.dstRow(y);
            for (int32_t x = 0; x < req->width; x++)
                if (src[x] == req->srcTransPen)
                    d[x] = static_cast<uint8_t>(freed);
        }
        req->transPenOut = freed;
    }
    *req->colorCount = count;
    req->result = 1;
}
