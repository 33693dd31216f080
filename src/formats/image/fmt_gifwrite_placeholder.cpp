// The GIF writer is not built yet: no GIF file can be created. The issue that builds the writer
// replaces this file.
#include "formats/image/fmt_gifwrite.h"

#include "vm/err/err_codes.h"

int32_t fmt_GifCreateWriter(const char *, const char *, UserTag *, int32_t, int32_t, GifWriter **writer)
{
    if (writer)
        *writer = nullptr;
    return ERR_UNKNOWNIMGOUT;
}

int32_t fmt_GifWriteFrame(GifWriter *, EngineBitmap *, int32_t, const uint32_t *, int32_t, int32_t, int32_t, int32_t)
{
    return ERR_UNKNOWNIMGOUT;
}

void fmt_GifCloseWriter(GifWriter *)
{
}
