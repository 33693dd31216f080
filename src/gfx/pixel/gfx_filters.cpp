// The draw-style filters and transparency applied to a rendered set.
#include "gfx/pixel/gfx_filters.h"

#include <algorithm>

#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_mix.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "image/img_fx.h"
#include "image/img_quant.h"
#include "vm/err/err_codes.h"

namespace {

// What a filter changes on a pen image.
enum PaletteUse { ON_PALETTE, ON_PENS, SKIPPED };

// Asked only for pen images. It must agree with the argument runFilter hands each filter:
// ON_PALETTE kinds work on t.color, ON_PENS kinds move the mask and the plane, and the kinds that
// fall to the default work on t.pixels, which is null for a pen image. A new filter therefore
// needs its case in both switches.
PaletteUse paletteUse(int32_t kind)
{
    switch (kind) {
    case FILTER_CONTRAST:
    case FILTER_GAMMA:
    case FILTER_GRAYSCALE:
    case FILTER_INVERT:
    case FILTER_MODULATE:
    case FILTER_SOLARIZE:
    case FILTER_TINT:
        return ON_PALETTE;
    case FILTER_PIXELATE:
    case FILTER_SWIRL:
    case FILTER_WATERRIPPLE:
    case FILTER_XFLIP:
    case FILTER_YFLIP:
        return ON_PENS;
    default:
        return SKIPPED;
    }
}

// The planes one filter works on: the colour bitmap with its size, and the planes that move with
// the pixels.
struct FilterTarget {
    // The image whose colours change: the pixel bitmap itself, or for a pen image the 256 x 1
    // bitmap over its palette. That is why it carries a size of its own.
    EngineBitmap *color;
    int32_t colorWidth, colorHeight;
    // For a pen image pixels is null and plane holds the pens; otherwise plane is the alpha
    // channel, which may be null.
    EngineBitmap *pixels, *mask, *plane;
    int32_t width, height;
    // True for a pen image; gfx_ApplyFilters then leaves out the kinds that paletteUse reports as
    // SKIPPED.
    bool palette;
};

// Maps one slot's raw arguments to the call of its effect. Nothing is returned, so the error code
// of a convolution is dropped and the caller goes on with the next filter.
void runFilter(int32_t kind, const FilterSlot &s, const FilterTarget &t)
{
    const int32_t *i = s.intArgs;
    const float *f = s.floatArgs;
    EngineBitmap *c = t.color;
    const int32_t cw = t.colorWidth, ch = t.colorHeight;
    switch (kind) {
    case FILTER_BLUR:
        // Sigma is a third of the radius, so the kernel spans three sigmas on each side: radius 6
        // gives sigma 2 and a width of 2 * 6 + 1 = 13.
        gfx_ConvolveBitmap(CONVOLVE_BLUR, t.pixels, t.plane, t.width, t.height, nullptr, f[0], f[0] / 3.0);
        break;
    case FILTER_CHARCOAL:
        img_CharcoalImage(t.pixels, t.plane, t.width, t.height, f[0], 1.0);
        break;
    case FILTER_CONTRAST:
        img_ContrastImage(c, cw, ch, i[0], i[1], nullptr);
        break;
    case FILTER_EDGE:
        gfx_ConvolveBitmap(CONVOLVE_EDGE, t.pixels, t.plane, t.width, t.height, nullptr, f[0], 0.0);
        break;
    case FILTER_EMBOSS:
        gfx_ConvolveBitmap(CONVOLVE_EMBOSS, t.pixels, t.plane, t.width, t.height, nullptr, f[0], 1.0);
        break;
    case FILTER_GAMMA:
        img_GammaImage(c, cw, ch, f[0], f[1], f[2]);
        break;
    case FILTER_GRAYSCALE:
        img_GrayscaleImage(c, cw, ch, 0, nullptr);
        break;
    case FILTER_INVERT:
        img_InvertImage(c, cw, ch, nullptr);
        break;
    case FILTER_MODULATE:
        // The style gives percentages (100 leaves a channel as it is); the effect takes factors.
        img_ModulateImage(c, cw, ch, f[0] / 100.0, f[1] / 100.0, f[2] / 100.0);
        break;
    case FILTER_MONOCHROME:
        img_MonochromeImage(t.pixels, t.width, t.height, i[0]);
        break;
    case FILTER_OILPAINT:
        img_OilPaintImage(t.pixels, t.width, t.height, f[0]);
        break;
    case FILTER_PIXELATE:
        img_PixelateImage(t.pixels, t.mask, t.plane, t.width, t.height, i[0]);
        break;
    case FILTER_SEPIATONE:
        img_SepiaToneImage(t.pixels, t.width, t.height, i[0]);
        break;
    case FILTER_SHARPEN:
        gfx_ConvolveBitmap(CONVOLVE_SHARPEN, t.pixels, t.plane, t.width, t.height, nullptr, f[0], 1.0);
        break;
    case FILTER_SOLARIZE:
        img_SolarizeImage(c, cw, ch, i[0]);
        break;
    case FILTER_SWIRL:
        img_SwirlImage(t.pixels, t.mask, t.plane, t.width, t.height, i[0]);
        break;
    case FILTER_TINT:
        // i[0] is the colour and i[1] the level. At a level of 255 or more gfx_BlendColorRect
        // overwrites the colours instead of blending them; on a pen image this touches the palette
        // entries and no pen.
        gfx_BlendColorRect(c, 0, 0, cw, ch, uint32_t(i[0]), i[1]);
        break;
    case FILTER_WATERRIPPLE:
        img_WaterRippleImage(t.pixels, t.mask, t.plane, t.width, t.height, i[0], i[1], i[2], f[0], f[1]);
        break;
    case FILTER_XFLIP:
        img_FlipImage(t.pixels, t.mask, t.plane, t.width, t.height, 1);
        break;
    case FILTER_YFLIP:
        img_FlipImage(t.pixels, t.mask, t.plane, t.width, t.height, 0);
        break;
    case FILTER_QUANTIZE:
        // Without an output plane the quantiser writes the reduced colours back into the pixels.
        img_QuantizeImage(t.pixels, nullptr, nullptr, -1, nullptr, 0, t.width, t.height, i[0], i[1], -1, nullptr, -1,
                          nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, pal_AlphaThreshold);
        break;
    default:
        break;
    }
}

}  // namespace

void gfx_ApplyFilters(const FilterSlot *filters, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                      EngineBitmap *pens, uint32_t *palette, int32_t width, int32_t height, uint32_t geometricOnly)
{
    if (!filters)
        return;
    // The true-colour case: one bitmap serves as both colour and pixel target, and the alpha
    // channel moves with it.
    FilterTarget t{pixels, width, height, pixels, mask, alpha, width, height, false};
    EngineBitmap *wrapped = nullptr;
    if (pens) {
        if (!palette)
            return;
        // The colour filters take bitmaps, so the palette is presented as a single row of 256
        // pixels and must hold that many entries.
        wrapped = gfx_AllocPixelBitmap(256, 1, PIXBM_WRAP, palette);
        if (!wrapped)
            return;
        // The pens take the place of the plane, so a geometric filter moves them together with the
        // mask at the full image size, while colour filters see only the 256 palette entries.
        t = FilterTarget{wrapped, 256, 1, nullptr, mask, pens, width, height, true};
    }
    // Slot order within a priority is kept by the stable sort.
    int32_t order[FILTER_COUNT];
    // A slot's index is also its filter kind, so order holds kinds, and filters must point to
    // FILTER_COUNT slots.
    int32_t n = 0;
    for (int32_t k = 0; k < FILTER_COUNT; k++)
        if (filters[k].enabled && (!geometricOnly || gfx_IsGeometricFilter(k)))
            order[n++] = k;
    // Higher priorities come first: slots 2, 5 and 7 with priorities 10, 200 and 10 run as 5, 2,
    // 7.
    std::stable_sort(order, order + n,
                     [filters](int32_t a, int32_t b) { return filters[a].priority > filters[b].priority; });
    for (int32_t j = 0; j < n; j++) {
        const int32_t kind = order[j];
        // Without this test runFilter would hand the null pixels of a pen target to a filter that
        // needs them.
        if (t.palette && paletteUse(kind) == SKIPPED)
            continue;
        runFilter(kind, filters[kind], t);
    }
    if (wrapped)
        gfx_FreePixelBitmap(wrapped);
}

int32_t gfx_ApplyStyleFilters(const DrawTags *tags, EngineBitmap *pixels, EngineBitmap **maskSlot,
                              EngineBitmap **alphaSlot, EngineBitmap *pens, uint32_t *palette, int32_t width,
                              int32_t height)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    // Without a current display the layers count as off, and the style is applied.
    if (!tags || (display && display->layersOn))
        return 0;
    // The filters run before the transparency because that step may free the mask and put a new
    // alpha plane in its place; here they still get the planes the set was rendered with.
    if (gfx_HasEnabledFilter(tags->filters))
        gfx_ApplyFilters(tags->filters, pixels, maskSlot ? *maskSlot : nullptr, alphaSlot ? *alphaSlot : nullptr,
                         pens, palette, width, height, 0);
    // Transparency is the complement of opacity: 55 becomes 255 - 55 = 200. The slot is required
    // because an alpha plane may have to be created and handed back through it.
    if (tags->transparency != 0 && alphaSlot)
        return gfx_ApplyTransparencyToAlpha(alphaSlot, maskSlot, width, height, 255 - tags->transparency);
    return 0;
}

int32_t gfx_ApplyTransparencyToAlpha(EngineBitmap **alphaSlot, EngineBitmap **maskSlot, int32_t width, int32_t height,
                                     int32_t opacity)
{
    opacity = std::clamp(opacity, 0, 255);
    // An existing channel is scaled in place over its full height, whatever width and height say,
    // and the mask stays as it is.
    if (*alphaSlot)
        return gfx_ScaleAlphaPlane(*alphaSlot, *alphaSlot, (*alphaSlot)->height, opacity);
    EngineBitmap *mask = maskSlot ? *maskSlot : nullptr;
    EngineBitmap *alpha = gfx_AllocAlpha(width, height, mask ? 1 : 0, nullptr, 0);
    if (!alpha)
        return ERR_ALLOCALPHA;
    // On failure only the new plane is released; both slots still hold what the caller passed in.
    if (int32_t rc = mask ? gfx_MaskToPlane(mask, 0, 0, alpha, 0, 0, width, height, uint8_t(opacity))
                          : gfx_FillPlaneRect(alpha, 0, 0, width, height, uint8_t(opacity))) {
        gfx_FreeAlpha(alpha);
        return rc;
    }
    // The mask goes only after its shape has reached the plane. Clearing the slot keeps the caller
    // from using or freeing the bitmap again.
    if (mask) {
        gfx_FreeMask(mask);
        *maskSlot = nullptr;
    }
    *alphaSlot = alpha;
    return 0;
}

int32_t gfx_ScaleAlphaPlane(EngineBitmap *source, EngineBitmap *destination, int32_t rows, int32_t opacity)
{
    if (!source || !destination || rows < 1)
        return 0;
    const uint32_t op = uint32_t(std::clamp(opacity, 0, 255));
    uint8_t *s, *d;
    int32_t sRow, dRow;
    // The source is locked for writing only when it is the destination too. The bitmap is then
    // locked once, and st stands for both sides.
    const uintptr_t st = gfx_LockBitmap(source, &s, &sRow, source == destination);
    if (!st)
        return ERR_LOCKBMAP;
    uintptr_t dt = st;
    if (source != destination) {
        dt = gfx_LockBitmap(destination, &d, &dRow, 1);
        if (!dt) {
            gfx_UnlockBitmap(st);
            return ERR_LOCKBMAP;
        }
    } else {
        d = s;
        dRow = sRow;
    }
    // Rows are cut to both heights and bytes to the shorter row, so neither plane is overrun when
    // their sizes differ.
    rows = std::min({rows, source->height, destination->height});
    const int32_t bytes = std::min(sRow, dRow);
    for (int32_t y = 0; y < rows; y++) {
        const uint8_t *sp = s + intptr_t(y) * sRow;
        uint8_t *dp = d + intptr_t(y) * dRow;
        // The product is at most 255 * 255 = 65025, far inside 32 bits. A byte of 200 at opacity
        // 128 gives 25600 / 255 = 100, and opacity 255 changes nothing.
        for (int32_t x = 0; x < bytes; x++)
            dp[x] = uint8_t(sp[x] * op / 255);
    }
    // Equal tokens mean one shared lock, which must be released only once.
    if (dt != st)
        gfx_UnlockBitmap(dt);
    gfx_UnlockBitmap(st);
    return 0;
}
