// A background picture rendered with its layers and sprites, while the layers library is not
// built: no picture has layers or sprites, so the part is a copy of the picture's own image.
// The issue that builds the layers library replaces this file.
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "image/bgpic.h"
#include "vm/err_codes.h"

int32_t bgpic_RenderBGPicImage(VMState *, BGPicNode *bgpic, int32_t x, int32_t y, int32_t width, int32_t height,
                               EngineBitmap **pixels, EngineBitmap **pens, uint32_t *isPrivate)
{
    *pixels = *pens = nullptr;
    *isPrivate = 0;
    const TargetBitmaps &src = bgpic->target.scaled.pixels || bgpic->target.scaled.pens ? bgpic->target.scaled
                                                                                       : bgpic->target.source;
    const int32_t rc = gfx_CopyBitmapSet(src.pixels, nullptr, nullptr, src.pixels ? nullptr : src.pens, nullptr, x, y,
                                         width, height, 0, 0, nullptr, nullptr, pixels, nullptr, nullptr, pens,
                                         nullptr);
    if (rc)
        return rc;
    *isPrivate = 1;
    return 0;
}
