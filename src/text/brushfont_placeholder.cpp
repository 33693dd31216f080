// Brush fonts while CreateFont is not built: no brush font exists, so nothing reaches these.
#include "text/brushfont.h"

void brushfont_Free(FontHandle *) {}

int32_t brushfont_GetDepth(FontHandle *)
{
    return 1;
}

uint32_t *brushfont_GetPalette(FontHandle *)
{
    return nullptr;
}

int32_t brushfont_GetTransparentPen(FontHandle *)
{
    return -1;
}

int32_t brushfont_MeasureText(FontHandle *, const char *, int32_t, uint32_t, int32_t, Encoding, TextMetrics *)
{
    return 0;
}

int32_t brushfont_RenderText(FontHandle *, const BitmapSet *, int32_t, int32_t, const char *, int32_t, uint32_t,
                             int32_t, Encoding, const Rect *, int32_t)
{
    return 0;
}
