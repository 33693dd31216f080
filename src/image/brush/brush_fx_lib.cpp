// The colour effect, convolution, oil paint, pixelate and warp commands of the brush library: the
// arguments and the checks that come before the active-brush check, the lookup, then the
// kernel on the brush's colour target or pixels.
#include "gfx/pixel/gfx_convolve.h"
#include "image/brush/brush.h"
#include "image/brush/brush_change.h"
#include "image/brush/brush_fx_lib.h"
#include "image/img_effects.h"
#include "image/img_fx.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

constexpr uint32_t kColour = LOOKUP_MODIFY | LOOKUP_NOVECTOR;
constexpr uint32_t kPixels = LOOKUP_MODIFY | LOOKUP_NOVECTOR | LOOKUP_NOPALETTE;

// The bitmap a colour effect changes and its size: the palette of a palette brush (its first
// 2^depth colours as one row), else the pixels.
struct ColourTarget {
    EngineBitmap *bitmap = nullptr;
    int32_t width = 0, height = 0;
};

int32_t colourTarget(BrushNode *b, ColourTarget *t)
{
    int32_t count = 0;
    uint32_t isPalette = 0;
    brush_GetColourTarget(b, &t->bitmap, &count, &isPalette);
    // A palette whose view cannot be made is not worked on at a size never set.
    if (!t->bitmap)
        return ERR_MEM;
    t->width = isPalette ? count : b->width;
    t->height = isPalette ? 1 : b->height;
    return 0;
}

// The front of every colour effect: id at 1, the checks done, then the brush's colour target.
int32_t findColourTarget(VMState *L, ColourTarget *t)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kColour))
        return e;
    return colourTarget(b, t);
}

int32_t findPixels(VMState *L, BrushNode **b)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    return brush_FindForChange(L, &id, b, kPixels);
}

// A threshold of 0 to 255 or a percentage of 255.
int32_t readThreshold(VMState *L, int32_t index)
{
    return vm_TruncInt32(aux_CheckSizeOrPercent(L, index, 255, 0, nullptr));
}

// SharpenBrush, EdgeBrush, EmbossBrush: id [, radius]; the sigma is the kind's.
int convolve(VMState *L, int32_t kind, double sigma)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const double radius = aux_OptNumber(L, 2, 0);
    if (radius < 0)
        return ERR_WRONGUSAGE;
    BrushNode *b;
    if (int32_t e = findPixels(L, &b))
        return e;
    return gfx_ConvolveBitmap(kind, b->bitmaps.pixels, b->bitmaps.alpha, b->width, b->height, nullptr, radius, sigma);
}

}  // namespace

// ModulateBrush(id, brightness, saturation, hue)
int brush_CmdModulateBrush(VMState *L)
{
    L = aux_CheckArgs(L, 4, 4, 0, 0);
    const double brightness = aux_CheckNumber(L, 2), saturation = aux_CheckNumber(L, 3), hue = aux_CheckNumber(L, 4);
    if (brightness < 0 || saturation < 0 || hue < 0)
        return ERR_WRONGUSAGE;
    ColourTarget t;
    if (int32_t e = findColourTarget(L, &t))
        return e;
    return img_ModulateImage(t.bitmap, t.width, t.height, brightness, saturation, hue);
}

// ContrastBrush(id, increase [, times])
int brush_CmdContrastBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t increase = aux_CheckInteger(L, 2), times = aux_OptInteger(L, 3, 1);
    if (times < 1)
        return ERR_WRONGUSAGE;
    ColourTarget t;
    if (int32_t e = findColourTarget(L, &t))
        return e;
    return img_ContrastImage(t.bitmap, t.width, t.height, increase, times, nullptr);
}

// GammaBrush(id, red, green, blue)
int brush_CmdGammaBrush(VMState *L)
{
    L = aux_CheckArgs(L, 4, 4, 0, 0);
    const double red = aux_CheckNumber(L, 2), green = aux_CheckNumber(L, 3), blue = aux_CheckNumber(L, 4);
    ColourTarget t;
    if (int32_t e = findColourTarget(L, &t))
        return e;
    return img_GammaImage(t.bitmap, t.width, t.height, red, green, blue);
}

// SolarizeBrush(id, threshold)
int brush_CmdSolarizeBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t threshold = readThreshold(L, 2);
    ColourTarget t;
    if (int32_t e = findColourTarget(L, &t))
        return e;
    return img_SolarizeImage(t.bitmap, t.width, t.height, threshold);
}

// InvertBrush(id)
int brush_CmdInvertBrush(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ColourTarget t;
    if (int32_t e = findColourTarget(L, &t))
        return e;
    return img_InvertImage(t.bitmap, t.width, t.height, nullptr);
}

// BrushToGray(id)
int brush_CmdBrushToGray(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ColourTarget t;
    if (int32_t e = findColourTarget(L, &t))
        return e;
    return img_GrayscaleImage(t.bitmap, t.width, t.height, 0, nullptr);
}

// BrushToMonochrome(id [, dither])
int brush_CmdBrushToMonochrome(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t dither = aux_OptInteger(L, 2, 1);
    BrushNode *b;
    if (int32_t e = findPixels(L, &b))
        return e;
    return img_MonochromeImage(b->bitmaps.pixels, b->width, b->height, dither);
}

// SepiaToneBrush(id, threshold)
int brush_CmdSepiaToneBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t threshold = readThreshold(L, 2);
    BrushNode *b;
    if (int32_t e = findPixels(L, &b))
        return e;
    return img_SepiaToneImage(b->bitmaps.pixels, b->width, b->height, threshold);
}

// CharcoalBrush(id, radius)
int brush_CmdCharcoalBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const double radius = aux_CheckNumber(L, 2);
    if (radius < 0)
        return ERR_WRONGUSAGE;
    BrushNode *b;
    if (int32_t e = findPixels(L, &b))
        return e;
    return img_CharcoalImage(b->bitmaps.pixels, b->bitmaps.alpha, b->width, b->height, radius, 1.0);
}

int brush_CmdSharpenBrush(VMState *L)
{
    return convolve(L, CONVOLVE_SHARPEN, 1.0);
}

int brush_CmdEdgeBrush(VMState *L)
{
    return convolve(L, CONVOLVE_EDGE, 0.0);
}

int brush_CmdEmbossBrush(VMState *L)
{
    return convolve(L, CONVOLVE_EMBOSS, 1.0);
}

// BlurBrush(id [, radius [, sigma]])
int brush_CmdBlurBrush(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const double radius = aux_OptNumber(L, 2, 0);
    const double sigma = aux_OptNumber(L, 3, radius / 3);
    if (radius < 0)
        return ERR_WRONGUSAGE;
    BrushNode *b;
    if (int32_t e = findPixels(L, &b))
        return e;
    return gfx_ConvolveBitmap(CONVOLVE_BLUR, b->bitmaps.pixels, b->bitmaps.alpha, b->width, b->height, nullptr, radius,
                              sigma);
}

// OilPaintBrush(id, radius)
int brush_CmdOilPaintBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const double radius = aux_CheckNumber(L, 2);
    if (radius < 0)
        return ERR_WRONGUSAGE;
    BrushNode *b;
    if (int32_t e = findPixels(L, &b))
        return e;
    return img_OilPaintImage(b->bitmaps.pixels, b->width, b->height, radius);
}

// PixelateBrush(id, size)
int brush_CmdPixelateBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t size = aux_CheckInteger(L, 2);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kColour))
        return e;
    if (size < 1 || size > b->width || size > b->height)
        return ERR_WRONGUSAGE;
    if (b->bitmaps.pens && !b->bitmaps.pixels)
        return img_PixelateImage(nullptr, nullptr, b->bitmaps.pens, b->width, b->height, size);
    return img_PixelateImage(b->bitmaps.pixels, b->bitmaps.mask, b->bitmaps.alpha, b->width, b->height, size);
}

// The warps move the pixels, mask and alpha channel of a true-colour brush together, and only the
// pens of a palette brush.
static void warpTargets(BrushNode *b, EngineBitmap **pixels, EngineBitmap **mask, EngineBitmap **plane)
{
    if (b->bitmaps.pens && !b->bitmaps.pixels) {
        *pixels = *mask = nullptr;
        *plane = b->bitmaps.pens;
    } else {
        *pixels = b->bitmaps.pixels;
        *mask = b->bitmaps.mask;
        *plane = b->bitmaps.alpha;
    }
}

// WaterRippleBrush(id [, wavelength [, amplitude [, phase [, centrex [, centrey]]]]])
int brush_CmdWaterRippleBrush(VMState *L)
{
    L = aux_CheckArgs(L, 1, 6, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t wavelength = vm_TruncInt32(aux_OptNumber(L, 2, 32));
    const int32_t amplitude = vm_TruncInt32(aux_OptNumber(L, 3, 1));
    const int32_t phase = vm_TruncInt32(aux_OptNumber(L, 4, 0));
    const double centreX = aux_OptNumber(L, 5, 0.5);
    const double centreY = aux_OptNumber(L, 6, 0.5);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kColour))
        return e;
    EngineBitmap *pixels, *mask, *plane;
    warpTargets(b, &pixels, &mask, &plane);
    return img_WaterRippleImage(pixels, mask, plane, b->width, b->height, wavelength, amplitude, phase, centreX,
                                centreY);
}

// SwirlBrush(id, angle)
int brush_CmdSwirlBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t degrees = vm_TruncInt32(aux_CheckNumber(L, 2));
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kColour))
        return e;
    EngineBitmap *pixels, *mask, *plane;
    warpTargets(b, &pixels, &mask, &plane);
    return img_SwirlImage(pixels, mask, plane, b->width, b->height, degrees);
}
