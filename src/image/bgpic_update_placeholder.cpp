// Until the background-picture library is built, a picture has no shown or scaled image of its own
// to rebuild: they are the source image itself. A new pen plane replaces the source's in every
// image that shared it, so that nothing is lost or kept twice.
#include <initializer_list>

#include "gfx/gfx_bitmap.h"
#include "image/bgpic.h"

int32_t bgpic_UpdateBitmapSets(BGPicNode *bgpic, int32_t, int32_t, EngineBitmap *pens, uint32_t)
{
    if (!bgpic || !pens)
        return 0;
    RenderTarget &t = bgpic->target;
    EngineBitmap *old = t.source.pens;
    if (old == pens)
        return 0;
    for (TargetBitmaps *set : {&t.shown, &t.scaled})
        if (set->pens == old)
            set->pens = pens;
    t.source.pens = pens;
    if (old)
        gfx_FreePenPlane(old);
    return 0;
}
