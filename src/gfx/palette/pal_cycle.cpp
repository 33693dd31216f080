// Colour cycling and gradient fills of palette objects.
#include <algorithm>
#include <cstdlib>

#include "gfx/gfx_gradient.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal_standard.h"
#include "vm/err/err_codes.h"

int32_t pal_CyclePalette(PaletteNode *node, int32_t start, int32_t end, int32_t count)
{
    if (start == end || start < 0 || end < 0)
        return ERR_WRONGUSAGE;
    const int32_t pens = 1 << node->depth;
    if (start >= pens || end >= pens)
        return ERR_PENRANGE;
    if (count < 1)
        return 0;
    // A range of n pens is back where it started after n steps, so a script that cycles a
    // million times costs no more than one that cycles the remainder.
    const int32_t length = std::abs(end - start) + 1;
    const int32_t shift = count % length;
    if (shift == 0)
        return 0;
    uint32_t *c = node->colors;
    if (start < end)
        // Every colour one pen up, the end pen's colour wrapping round to the start.
        std::rotate(c + start, c + end + 1 - shift, c + end + 1);
    else
        // Every colour one pen down, the end pen's colour wrapping round to the start above it.
        std::rotate(c + end, c + end + shift, c + start + 1);
    return 0;
}

int32_t pal_SetGradientPalette(PaletteNode *node, uint32_t startColor, uint32_t endColor)
{
    Gradient g{};
    g.style = LINEAR;
    g.startColor = startColor & 0xFFFFFFu;
    g.endColor = endColor & 0xFFFFFFu;
    // Left to right along the single row of pens.
    g.angle = 90;
    return gfx_DrawGradient(node->bitmap, 0, 0, 1 << node->depth, 1, &g);
}
