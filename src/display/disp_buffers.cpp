// Small facts about a display's buffers that the refresh and double-buffer code share.
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"

void disp_FreeBuffer(DisplayBuffer *b)
{
    if (b->pixels)
        gfx_FreePixelBitmap(b->pixels);
    if (b->pens)
        gfx_FreePenPlane(b->pens);
    *b = DisplayBuffer{};
}

bool disp_AutoscaledWithSize(const DisplayRecord *d)
{
    return d->input.autoScale && d->scaledWidth > 0 && d->scaledHeight > 0;
}

int32_t disp_BitmapWidth(EngineBitmap *b)
{
    return b ? int32_t(gfx_GetBitmapAttr(b, BMATTR_WIDTH)) : 0;
}

int32_t disp_BitmapHeight(EngineBitmap *b)
{
    return b ? int32_t(gfx_GetBitmapAttr(b, BMATTR_HEIGHT)) : 0;
}
