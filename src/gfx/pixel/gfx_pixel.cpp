// Pixel formats: facts, unpacking, row packing, single-pixel reads and colour helpers.
#include "gfx/pixel/gfx_pixel.h"

#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gfx/gfx_adapter.h"

// Converts between 0xAARRGGBB engine colours and stored pixels by a numeric format code whose
// order matters: 16-bit layouts come first, then 24-bit, then 32-bit, so range checks can pick the
// branch. For a row, gfx_PackColorRow turns the run-time code into a template argument for
// packRow, which lets packWide take whole SSE2 groups and finishes the remainder pixel by pixel;
// both routes must give identical bytes. Reading runs the other way, from gfx_ReadAccessPixel
// through gfx_LoadPixel to gfx_UnpackColor. No state is kept here, though gfx_ColorForAdapter
// consults the adapter's flags.
int32_t gfx_PixelFormatBits(int32_t format)
{
    static constexpr int32_t bits[15] = {15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32, 8};
    return format >= 0 && format < 15 ? bits[format] : 0;
}

// Cannot be derived as bits / 8: the 15-bit formats would give 1 but occupy 2 bytes.
int32_t gfx_PixelFormatBytes(int32_t format)
{
    static constexpr int32_t bytes[15] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 1};
    return format >= 0 && format < 15 ? bytes[format] : 0;
}

uint32_t gfx_UnpackColor(uint32_t pixel, int32_t format, uint32_t keepAlpha)
{
    if (format < 0 || format > PIXFMT_ABGR32)
        return 0;
    if (format <= PIXFMT_BGR16_SWAP) {
        uint32_t v = pixel & 0xFFFF;
        bool swapped = format == PIXFMT_RGB15_SWAP || format == PIXFMT_BGR15_SWAP || format == PIXFMT_RGB16_SWAP ||
                       format == PIXFMT_BGR16_SWAP;
        bool bgr = format == PIXFMT_BGR15 || format == PIXFMT_BGR15_SWAP || format == PIXFMT_BGR16 ||
                   format == PIXFMT_BGR16_SWAP;
        // Undoing the swap first lets the same shifts serve the plain and the swapped forms.
        if (swapped)
            v = gfx_Swap16(static_cast<uint16_t>(v));
        uint32_t hi, g6, lo;
        if (format <= PIXFMT_BGR15_SWAP) {
            hi = (v >> 10) & 0x1F;
            g6 = ((v >> 5) & 0x1F) << 1;  // widened by a zero low bit
            lo = v & 0x1F;
        } else {
            hi = (v >> 11) & 0x1F;
            g6 = (v >> 5) & 0x3F;
            lo = v & 0x1F;
        }
        uint32_t r = bgr ? lo : hi, b = bgr ? hi : lo;
        // Each shift puts a field at the top of its byte: 19 is 16 + 3, 10 is 8 + 2. RGB16 0xFC08
        // splits into 31, 32 and 8 and gives 0xF88040; full white comes back as 0xF8FCF8, not
        // 0xFFFFFF.
        return (r << 19) | (g6 << 10) | (b << 3);
    }
    if (format == PIXFMT_RGB24)
        return pixel & 0xFFFFFF;
    if (format == PIXFMT_BGR24)
        return ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF);
    // With the bytes in memory order, the cases below can follow the format's byte positions
    // directly on either endianness.
    uint32_t m = gfx_WordToMemoryOrder(pixel);
    uint32_t b0 = m >> 24, b1 = (m >> 16) & 0xFF, b2 = (m >> 8) & 0xFF, b3 = m & 0xFF;
    uint32_t a, r, g, b;
    switch (format) {
    case PIXFMT_ARGB32: a = b0; r = b1; g = b2; b = b3; break;
    case PIXFMT_BGRA32: b = b0; g = b1; r = b2; a = b3; break;
    case PIXFMT_RGBA32: r = b0; g = b1; b = b2; a = b3; break;
    default: a = b0; b = b1; g = b2; r = b3; break;  // PIXFMT_ABGR32
    }
    return ((keepAlpha ? a : 0) << 24) | (r << 16) | (g << 8) | b;
}

namespace {

#if defined(__SSE2__)
// Four engine words at a time. 16-bit formats: the value of the layout in each 32-bit lane, packed
// to 16 bits, bytes swapped where the stored order differs from the host's. 32-bit formats: the
// byte order of the format as a native word.
// The 16-bit value in the top half of each lane, so that an arithmetic shift and a saturating
// pack keep its bits: red and blue cut to 5 bits are put next to green by one multiply-add of
// their 16-bit halves, then the three fields are shifted to the top together.
template <int32_t F>
inline __m128i value16(__m128i c)
{
    constexpr bool bgr = F == PIXFMT_BGR15 || F == PIXFMT_BGR15_SWAP || F == PIXFMT_BGR16 || F == PIXFMT_BGR16_SWAP;
    constexpr bool sixteen = F >= PIXFMT_RGB16;
    constexpr uint32_t low = sixteen ? 4 : 8;  // blue (or red) beside green's low end
    // The upper factor multiplies red and the lower one blue; BGR layouts exchange them, so blue
    // lands above green instead.
    constexpr uint32_t factors = bgr ? (low << 16) | 0x2000u : (0x2000u << 16) | low;
    // RGB16 example, 0xFF8040: red gives 0xF8 * 0x2000 = 0x1F0000, blue 0x40 * 4 = 0x100, and
    // green adds 0x8000. The sum 0x1F8100 shifted left by 11 is 0xFC080000, whose top half is the
    // pixel value 0xFC08.
    __m128i rb = _mm_madd_epi16(_mm_and_si128(c, _mm_set1_epi32(0x00F800F8)), _mm_set1_epi32(int32_t(factors)));
    __m128i g = _mm_and_si128(c, _mm_set1_epi32(sixteen ? 0x0000FC00 : 0x0000F800));
    return _mm_slli_epi32(_mm_or_si128(rb, g), sixteen ? 11 : 10);
}

inline __m128i swapBytes16(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Exchanges the 16-bit halves of each lane, then the bytes within each half: 0xAARRGGBB becomes
// 0xGGBBAARR, then 0xBBGGRRAA.
inline __m128i bswap32(__m128i v)
{
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return swapBytes16(v);
}

// Moves alpha from the top byte to the bottom: 0xAARRGGBB becomes 0xRRGGBBAA.
inline __m128i rotl8(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24));
}

// Alpha and green stay in place while the halves holding red and blue trade places: 0xAARRGGBB
// becomes 0xAABBGGRR.
inline __m128i swapRedBlue(__m128i v)
{
    __m128i keep = _mm_and_si128(v, _mm_set1_epi32(int32_t(0xFF00FF00u)));
    __m128i rb = _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF));
    __m128i br = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rb, 0xB1), 0xB1);
    return _mm_or_si128(keep, br);
}

// Returns how many pixels were written, always a whole number of groups and never more than count;
// the caller must pack the rest. The 24-bit formats match neither branch and return 0.
template <int32_t F>
int32_t packWide(const uint32_t *colors, uint8_t *dst, int32_t count, uint32_t keepAlpha)
{
    int32_t i = 0;
    if constexpr (F <= PIXFMT_BGR16_SWAP) {
        constexpr bool valueSwapped = F == PIXFMT_RGB15_SWAP || F == PIXFMT_BGR15_SWAP || F == PIXFMT_RGB16_SWAP ||
                                      F == PIXFMT_BGR16_SWAP;
        // Stored high byte first; the swapped forms' values are the layout's value swapped.
        constexpr bool swapStore = valueSwapped == GFX_HOST_BIG_ENDIAN;
        auto eight = [&](const uint32_t *c) {
            __m128i a = value16<F>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c)));
            __m128i b = value16<F>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 4)));
            // The pack saturates as signed 16-bit, so the shift must carry the sign: 0xFC08
            // becomes -1016 and keeps its bits, while a logical shift would leave 64520 and clamp
            // to 0x7FFF.
            __m128i v = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
            if constexpr (swapStore)
                v = swapBytes16(v);
            return v;
        };
        for (; i + 16 <= count; i += 16) {
            __m128i v0 = eight(colors + i), v1 = eight(colors + i + 8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i), v0);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i + 16), v1);
        }
        for (; i + 8 <= count; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i), eight(colors + i));
    } else if constexpr (F >= PIXFMT_ARGB32) {
        // Alpha is cleared before the bytes are rearranged, so one mask works wherever the format
        // puts it.
        __m128i alphaMask = _mm_set1_epi32(keepAlpha ? -1 : 0x00FFFFFF);
        for (; i + 4 <= count; i += 4) {
            __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(colors + i)), alphaMask);
            __m128i v;
            if constexpr (F == PIXFMT_NATIVE)
                v = c;
            else if constexpr (F == PIXFMT_ARGB32 || F == PIXFMT_BGRA32)
                v = bswap32(c);
            else if constexpr ((F == PIXFMT_RGBA32) != GFX_HOST_BIG_ENDIAN)
                v = swapRedBlue(c);
            else
                v = rotl8(c);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i), v);
        }
    }
    return i;
}
#else
template <int32_t F>
int32_t packWide(const uint32_t *, uint8_t *, int32_t, uint32_t)
{
    // Nothing done, so packRow converts the entire row in its scalar loop.
    return 0;
}
#endif

// One loop per format with the format fixed; the wide loop takes what it can, this the rest.
template <int32_t F>
void packRow(const uint32_t *colors, uint8_t *dst, int32_t count, uint32_t keepAlpha)
{
    int32_t done = packWide<F>(colors, dst, count, keepAlpha);
    int32_t bpp = F <= PIXFMT_BGR16_SWAP ? 2 : F <= PIXFMT_BGR24 ? 3 : 4;
    colors += done;
    dst += done * bpp;
    count -= done;
    // Alpha is dropped by this mask rather than by gfx_PackColor, which is therefore told to keep
    // it; the result matches the wide loop's.
    uint32_t alphaMask = keepAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
    for (int32_t i = 0; i < count; i++)
        gfx_StorePixel(dst + bpp * i, F, gfx_PackColor(colors[i] & alphaMask, F, 1));
}

}  // namespace

// Pixels are written without padding, so dst needs count times the format's bytes per pixel. A new
// format needs its own case here, or its rows are silently left unwritten.
void gfx_PackColorRow(const uint32_t *colors, uint8_t *dst, int32_t count, int32_t format, uint32_t keepAlpha)
{
    switch (format) {
    case 0: packRow<0>(colors, dst, count, keepAlpha); break;
    case 1: packRow<1>(colors, dst, count, keepAlpha); break;
    case 2: packRow<2>(colors, dst, count, keepAlpha); break;
    case 3: packRow<3>(colors, dst, count, keepAlpha); break;
    case 4: packRow<4>(colors, dst, count, keepAlpha); break;
    case 5: packRow<5>(colors, dst, count, keepAlpha); break;
    case 6: packRow<6>(colors, dst, count, keepAlpha); break;
    case 7: packRow<7>(colors, dst, count, keepAlpha); break;
    case 8: packRow<8>(colors, dst, count, keepAlpha); break;
    case 9: packRow<9>(colors, dst, count, keepAlpha); break;
    case 10: packRow<10>(colors, dst, count, keepAlpha); break;
    case 11: packRow<11>(colors, dst, count, keepAlpha); break;
    case 12: packRow<12>(colors, dst, count, keepAlpha); break;
    case 13: packRow<13>(colors, dst, count, keepAlpha); break;
    default: break;
    }
}

uint32_t gfx_ReadAccessPixel(const PixelAccess *access, int32_t x, int32_t y)
{
    int32_t format = access->format;
    if (format < 0 || format > PIXFMT_ABGR32)
        return 0;
    // The bitmap's own pixel size wins when it is set; the format's size is the fallback.
    int32_t bpp = access->bytesPerPixel > 0 ? access->bytesPerPixel : gfx_PixelFormatBytes(format);
    // pixelsPerRow counts pixels, not bytes, hence the scaling of the whole offset. x and y are
    // not checked, so they must lie inside the locked bitmap.
    const uint8_t *p = access->pixels + (static_cast<intptr_t>(y) * access->pixelsPerRow + x) * bpp;
    return gfx_UnpackColor(gfx_LoadPixel(p, format), format, 0);
}

// The top byte is inverted from transparency to opacity: 0x40112233 becomes 0xBF112233. Converting
// twice restores the original, so a colour must pass through only once.
uint32_t gfx_ColorForAdapter(uint32_t color, uint32_t force)
{
    if (force || (gfx_AdapterFlags() & DISPADAPTER_REALALPHA))
        return (color & 0xFFFFFF) | ((255 - (color >> 24)) << 24);
    return color;
}

// 16 colours give 4 and 17 give 5; zero and negative counts give 1. Callers must handle 9, which
// is no usable depth.
int32_t gfx_DepthForColors(int32_t colors)
{
    for (int32_t d = 1; d <= 8; d++)
        if ((1 << d) >= colors)
            return d;
    return 9;
}

// Works in place through the pointers, none of which may be null.
void gfx_ClampPercentages(int32_t *a, int32_t *b, int32_t *c, int32_t *d)
{
    for (int32_t *v : {a, b, c, d}) {
        if (*v < 0)
            *v = 0;
        else if (*v > 100)
            *v = 100;
    }
}
