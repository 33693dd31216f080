// The nearest pen, the pen of a colour, and the global pen and palette settings.
#include "gfx/palette/pal.h"

#include "display/disp.h"
#include "gfx/gfx_target.h"

// Matches colours to palette pens, and picks the palette and checks the depth that drawing to the
// current output relies on. The mode globals steer this: PALETTEMODE_PEN makes pal_PenForColor
// skip the search, and PALETTEMODE_REMAP makes gfx_TargetDepthFits accept every depth.
int32_t pal_PaletteMode = PALETTEMODE_REMAP;
int32_t pal_DitherMode = DITHERMODE_NONE;
int32_t pal_AlphaThreshold = 128;
int32_t gfx_DrawPen = 1;

int32_t pal_FindNearestPen(uint32_t color, const uint32_t *palette, int32_t depth)
{
    // A depth of 32 would make the shift below undefined. Depth 0 is allowed and searches the
    // single entry 0.
    if (depth < 0 || depth >= 32 || !palette)
        return -1;
    uint32_t entries = 1u << depth;
    // The palette has room for 256 colours; deeper requests search what exists.
    if (entries > 256)
        entries = 256;
    int32_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    // Starts above the largest possible distance, 3 x 255 x 255 = 195075, so the first entry is
    // always taken. The strict comparison keeps the lowest pen among equally near ones.
    int32_t best = 196000, bestIndex = -1;
    for (uint32_t i = 0; i < entries; i++) {
        uint32_t c = palette[i];
        int32_t dr = int32_t((c >> 16) & 0xFF) - r, dg = int32_t((c >> 8) & 0xFF) - g, db = int32_t(c & 0xFF) - b;
        int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            bestIndex = int32_t(i);
            if (d == 0)
                break;
        }
    }
    return bestIndex;
}

int32_t pal_PenForColor(uint32_t color, const uint32_t *palette, int32_t depth)
{
    if (pal_PaletteMode == PALETTEMODE_PEN)
        return gfx_DrawPen;
    return pal_FindNearestPen(color, palette, depth);
}

uint32_t *gfx_PaletteOrCurrentBGPic(uint32_t useGiven, uint32_t *palette)
{
    if (useGiven)
        return palette;
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->bgpic)
        return nullptr;
    return reinterpret_cast<RenderTarget *>(d->bgpic)->palette;
}

bool gfx_TargetDepthFits(uint32_t paletteImage, int32_t depth)
{
    if (!paletteImage || pal_PaletteMode == PALETTEMODE_REMAP)
        return true;
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return true;
    int32_t outputDepth;
    if (d->selection.targetType == SELTARGET_DISPLAY || d->selection.targetType == SELTARGET_BGPIC) {
        if (!d->palettePicture)
            return true;
        const RenderTarget *shown = reinterpret_cast<const RenderTarget *>(d->bgpic);
        // Without a picture the depth becomes 0, which the final test accepts. An output of depth
        // 4 takes a 2-bit image but refuses an 8-bit one.
        outputDepth = shown ? shown->depth : 0;
    } else {
        // A selected offscreen target is a palette output when it has a palette.
        if (!d->selection.palette)
            return true;
        outputDepth = d->selection.depth;
    }
    return outputDepth == 0 || outputDepth >= depth;
}
