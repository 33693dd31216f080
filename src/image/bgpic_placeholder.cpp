// Until the background-picture library is built, pictures are bare render targets that a caller
// made: their size, depth and palette are read from the target; no list of pictures exists.
#include "image/bgpic.h"

#include <cstring>

#include "gfx/gfx_target.h"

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
}

void bgpic_FreeBGPic(VMState *, BGPicNode *) {}

BGPicNode *bgpic_First()
{
    return nullptr;
}

BGPicNode *bgpic_Next(BGPicNode *)
{
    return nullptr;
}

// No picture has layers or sprites yet, so no style or sprite holds a region.
void bgpic_ClearLayerClipRegion(ClipRegion *) {}

void bgpic_ClearSpriteClipRegion(VMState *, ClipRegion *) {}

int32_t bgpic_RebuildBitmaps(VMState *)
{
    return 0;
}
