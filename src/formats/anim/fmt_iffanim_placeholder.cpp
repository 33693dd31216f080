// IFF ANIM is not built yet: no file opens as one and none can be written. The issue that builds
// the reader and writer replaces this file.
#include "formats/anim/fmt_iffanim.h"

#include "core/files/file.h"
#include "vm/err/err_codes.h"

IffAnimState *fmt_AnimOpenReader(FileHandle *file, int32_t, int32_t, int32_t, int32_t *, int32_t *, int32_t *)
{
    file_Close(file);
    return nullptr;
}

uint8_t *fmt_AnimReadFrame(IffAnimState *, int32_t, uint32_t **, uint32_t *, int32_t *)
{
    return nullptr;
}

uint32_t fmt_AnimGetFrameDelay(const IffAnimState *, int32_t)
{
    return 0;
}

void fmt_AnimFree(IffAnimState *) {}

int32_t fmt_AnimCreateWriter(const char *, const char *, UserTag *, int32_t, int32_t, IffAnimState **state)
{
    *state = nullptr;
    return ERR_UNKNOWNANMOUT;
}

int32_t fmt_AnimWriteFrame(IffAnimState *, EngineBitmap *, int32_t, const uint32_t *, int32_t, int32_t)
{
    return ERR_UNKNOWNANMOUT;
}

int32_t fmt_AnimCloseWriter(IffAnimState *)
{
    return 0;
}
