// Until the background-picture library is built, pictures are bare render targets that a caller
// made: their size, depth and palette are read from the target; no list of pictures exists.
#include "image/bgpic.h"

#include <cstring>

#include "gfx/gfx_argb.h"
#include "gfx/gfx_target.h"
#include "vm/err_codes.h"

void bgpic_GetInfo(const BGPicNode *bgpic, BGPicInfo *out)
{
    std::memset(out, 0, sizeof *out);
    out->transparentPen = -1;
    if (!bgpic)
        return;
    auto *t = reinterpret_cast<const RenderTarget *>(bgpic);
    out->id = t->owner;
    out->width = t->sourceWidth;
    out->height = t->sourceHeight;
    out->depth = t->depth;
    out->palette = t->depth > 0 && t->depth <= 8 ? t->palette : nullptr;
    out->pens = t->source.pens;
    if (out->palette)
        out->transparentPen = bgpic->transparentColor;
    out->cycles = reinterpret_cast<const uint8_t *>(bgpic->colourRanges);
    out->cycleCount = bgpic->colourRangeCount;
}

void bgpic_FreeBGPic(VMState *, BGPicNode *) {}


// No picture has layers or sprites yet, so no style or sprite holds a region.
void bgpic_ClearLayerClipRegion(ClipRegion *) {}

void bgpic_ClearSpriteClipRegion(VMState *, ClipRegion *) {}

int32_t bgpic_RebuildBitmaps(VMState *)
{
    return 0;
}

// No background fill can exist without the background-picture library: pixels become bitmaps as
// they are, and a fill alone has nothing to draw.
int32_t bgpic_BuildBitmapsWithFill(VMState *, const uint32_t *pixels, const BackgroundFill *, int32_t transparentColour,
                                   int32_t width, int32_t height, int32_t pixelsPerRow, EngineBitmap **pixelBitmap,
                                   EngineBitmap **mask, EngineBitmap **, EngineBitmap **)
{
    if (!pixels)
        return ERR_BITMAP;
    return gfx_CreateBitmapsFromARGB(pixels, transparentColour, width, height, pixelsPerRow, 0, 0, nullptr, pixelBitmap,
                                     mask, nullptr);
}
