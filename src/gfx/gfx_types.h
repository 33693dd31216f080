// The records every part of the graphics core shares: pixel formats, engine colours, rectangles,
// mask modes, the engine bitmap handle and its locked view. The functions that work on them live
// in the module headers (gfx_pixel.h, gfx_rect.h, gfx_raster.h, gfx_bitmap.h, gfx_mask.h,
// gfx_adapter.h, gfx_target.h); gfx.h includes them all.
#pragma once

#include <cmath>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Pixel formats

// Layout codes of pixel bitmaps, alpha channels and planes. Every code names a byte order in
// memory, whatever the host: the 16-bit formats 0, 1, 4, 5 lie high byte first and 2, 3, 6, 7 low
// byte first; 8, 9 and 10-13 are the byte orders their names spell.
enum PixelFormat : int32_t {
    PIXFMT_RGB15 = 0,       // 0RRRRRGGGGGBBBBB, high byte first
    PIXFMT_BGR15 = 1,       // 0BBBBBGGGGGRRRRR
    PIXFMT_RGB15_SWAP = 2,  // format 0, low byte first
    PIXFMT_BGR15_SWAP = 3,  // format 1, low byte first
    PIXFMT_RGB16 = 4,       // RRRRRGGGGGGBBBBB, high byte first
    PIXFMT_BGR16 = 5,       // BBBBBGGGGGGRRRRR
    PIXFMT_RGB16_SWAP = 6,  // format 4, low byte first (RGB565 of a little-endian X server)
    PIXFMT_BGR16_SWAP = 7,  // format 5, low byte first
    PIXFMT_RGB24 = 8,       // bytes R, G, B
    PIXFMT_BGR24 = 9,       // bytes B, G, R
    PIXFMT_ARGB32 = 10,     // bytes A, R, G, B
    PIXFMT_BGRA32 = 11,     // bytes B, G, R, A
    PIXFMT_RGBA32 = 12,     // bytes R, G, B, A
    PIXFMT_ABGR32 = 13,     // bytes A, B, G, R
    PIXFMT_PLANE8 = 14,     // one byte per pixel (alpha channel or pen plane)
    PIXFMT_PLANE1 = 15,     // one bit per pixel, most significant bit first
};

// The engine's own pixel layout: the colour word 0xAARRGGBB as a native 32-bit word. On a
// little-endian host that word lies in memory as B, G, R, A (format 11), on a big-endian one as
// A, R, G, B (format 10). Every place where the engine uses its words "as they are" means this
// format; the other three 32-bit formats are rearranged by bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int32_t PIXFMT_NATIVE = PIXFMT_ARGB32;
constexpr bool GFX_HOST_BIG_ENDIAN = true;
#else
constexpr int32_t PIXFMT_NATIVE = PIXFMT_BGRA32;
constexpr bool GFX_HOST_BIG_ENDIAN = false;
#endif

// ---------------------------------------------------------------------------------------------
// Colours

// 0xTTRRGGBB: TT is a transparency (0 opaque, 255 invisible); the real alpha is 255 - TT. Between
// the pixel converters and an adapter that asks for real alpha the word is 0xAARRGGBB instead.
using EngineColor = uint32_t;

// ---------------------------------------------------------------------------------------------
// Rectangles

// Width or height of 0 or less is empty. Passed as a record only where a plug-in hands a clip
// rectangle in; elsewhere as four integers, and boxes as inclusive corners.
struct Rect {
    int32_t x, y, width, height;
};

// ---------------------------------------------------------------------------------------------
// Masks

// How a 1-bit source combines into a mask; any other value does nothing.
enum MaskMode : int32_t {
    MASKVISIBLE = 0,      // set where the source is set
    MASKINVISIBLE = 1,    // clear where the source is set
    MASKVANILLACOPY = 2,  // copy the source bit
    MASKXOR = 3,
    MASKAND = 4,
    MASKOR = 5,
};

// Shadow directions of the shadow-room functions and the draw styles.
enum ShadowDirection : int32_t {
    SHDWNORTH = 0,
    SHDWNORTHEAST = 1,
    SHDWEAST = 2,
    SHDWSOUTHEAST = 3,
    SHDWSOUTH = 4,
    SHDWSOUTHWEST = 5,
    SHDWWEST = 6,
    SHDWNORTHWEST = 7,
};

// ---------------------------------------------------------------------------------------------
// Engine bitmaps

// The kind of an engine bitmap; the same numbers go to a display adapter's AllocBitMap.
enum BitmapKind : int32_t {
    BITMAP_PIXELS = 0,  // colour pixels (rows: width rounded up to 4 pixels, times bytes per pixel)
    BITMAP_ALPHA = 1,   // alpha channel, a byte per pixel, 0 transparent (rows rounded up to 4 bytes)
    BITMAP_MASK = 2,    // 1 bit per pixel, MSB first, set = visible (rows of whole 16-bit words)
    BITMAP_PENS = 3,    // pen plane, a palette index per pixel (rows rounded up to 4 bytes)
};

// One engine bitmap. Nothing outside the bitmap module looks inside; the words are pointer-sized
// where the original layout keeps a pointer in a 32-bit word.
struct EngineBitmap {
    int32_t kind;       // a BitmapKind
    void *inner;        // adapter bitmap, RawBitmap (kinds 1-3), PlatformPixmap (kind 0) or the
                        // caller's buffer of a wrapped bitmap
    int32_t width;
    int32_t height;
    uint32_t video;     // the inner bitmap is a video bitmap of the adapter (or the platform)
    uint32_t hasAlpha;  // a video bitmap or platform pixmap with its own alpha channel
    uint32_t wrapped;   // inner is a caller's PIXFMT_NATIVE buffer of width x height, never freed here
};

// The software storage of a plane.
struct RawBitmap {
    int32_t kind;         // BITMAP_ALPHA, BITMAP_MASK or BITMAP_PENS
    int32_t width;
    int32_t height;
    uint8_t *pixels;
    int32_t bytesPerRow;
    uint32_t borrowed;    // the pixels are the caller's and are not freed with the plane
};

// The five slots an image keeps together, in this order; any may be empty. Where both a mask and
// an alpha channel exist, the mask is used. The palette is plain os_Alloc memory of 256 colours.
struct BitmapSet {
    EngineBitmap *pixels;   // BITMAP_PIXELS
    EngineBitmap *mask;     // BITMAP_MASK
    EngineBitmap *alpha;    // BITMAP_ALPHA
    EngineBitmap *pens;     // BITMAP_PENS
    uint32_t *palette;      // 256 colours for the pen plane
};

// A locked view of one bitmap, from gfx_BeginPixelAccess until gfx_EndPixelAccess. Pixel (x, y)
// lies at pixels + (y * pixelsPerRow + x) * bytesPerPixel.
struct PixelAccess {
    uint8_t *pixels;        // the first byte of row 0
    uintptr_t token;        // 0 = not locked
    int32_t format;         // a PixelFormat
    int32_t bytesPerPixel;
    int32_t pixelsPerRow;   // the row stride in whole pixels; for planes, bytes
    int32_t width;
    int32_t height;
    uint32_t plane;         // a software plane: nothing to unlock
    uint32_t wrapped;       // a wrapped buffer: nothing to unlock
};

// What a display adapter's LockBitMap fills (and plug-ins receive through the graphics table): a
// record of their binary interface, so every word is pointer-sized.
struct BitmapLockInfo {
    uint8_t *pixels;
    intptr_t pixelsPerRow;
    intptr_t format;
    intptr_t bytesPerPixel;
    intptr_t width;
    intptr_t height;
};

// ---------------------------------------------------------------------------------------------
// Number conversions

// Double to 32-bit integer, toward zero, saturating at the range; NaN gives 0.
inline int32_t gfx_DoubleToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}
