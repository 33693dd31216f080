// Colour effects on palette objects: the image effects run on the first 2^depth pixels of the
// palette's wrapped 256 x 1 bitmap, so they change the colours in place.
#include "gfx/pixel/gfx_mix.h"
#include "gfx/palette/pal_standard.h"
#include "image/img_effects.h"

namespace {

int32_t pens(const PaletteNode *node)
{
    return 1 << node->depth;
}

}  // namespace

int32_t pal_TintPalette(PaletteNode *node, uint32_t color, int32_t level)
{
    level = level < 0 ? 0 : level > 255 ? 255 : level;
    return gfx_BlendColorRect(node->bitmap, 0, 0, pens(node), 1, color & 0xFFFFFFu, level);
}

void pal_InvertPalette(PaletteNode *node)
{
    for (int32_t i = 0; i < pens(node); ++i)
        node->colors[i] ^= 0xFFFFFFu;
}

int32_t pal_GrayPalette(PaletteNode *node)
{
    return img_GrayscaleImage(node->bitmap, pens(node), 1, 0, nullptr);
}

int32_t pal_SolarizePalette(PaletteNode *node, int32_t threshold)
{
    return img_SolarizeImage(node->bitmap, pens(node), 1, threshold);
}

int32_t pal_GammaPalette(PaletteNode *node, double red, double green, double blue)
{
    return img_GammaImage(node->bitmap, pens(node), 1, red, green, blue);
}

int32_t pal_ContrastPalette(PaletteNode *node, int32_t increase, int32_t count)
{
    return img_ContrastImage(node->bitmap, pens(node), 1, increase, count, nullptr);
}

int32_t pal_ModulatePalette(PaletteNode *node, double brightness, double saturation, double hue)
{
    return img_ModulateImage(node->bitmap, pens(node), 1, brightness, saturation, hue);
}
