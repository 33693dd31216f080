// AVI is not built yet: no file opens as one and none can be written. The issue that builds the
// reader and writer replaces this file.
#include "formats/anim/fmt_avi.h"

#include "core/files/file.h"
#include "vm/err/err_codes.h"

AviReader *avi_OpenReader(FileHandle *file, int32_t *, int32_t *, int32_t *)
{
    file_Close(file);
    return nullptr;
}

uint32_t *avi_ReadFrame(AviReader *, int32_t)
{
    return nullptr;
}

uint32_t avi_GetFrameDelay(AviReader *, int32_t)
{
    return 0;
}

void avi_CloseReader(AviReader *) {}

int32_t avi_CreateWriter(const char *, const char *, UserTag *, int32_t, int32_t, int32_t, int32_t, const char *,
                         AviWriter **writer)
{
    *writer = nullptr;
    return ERR_UNKNOWNANMOUT;
}

int32_t avi_WriteFrame(AviWriter *, const uint32_t *)
{
    return ERR_UNKNOWNANMOUT;
}

int32_t avi_FinishWriter(AviWriter *)
{
    return 0;
}
