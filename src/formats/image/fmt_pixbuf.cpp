// The native fallback loader. Until gdk-pixbuf is wired in, no native library is available: every
// native load is refused as an unknown format, the answer of a system without the libraries.
#include "formats/image/fmt_pixbuf.h"

#include "core/os.h"
#include "vm/err_codes.h"

int32_t fmt_InitPixbufLoader()
{
    fmt_LoadPixbufLibrary();
    return 0;
}

int32_t fmt_LoadPixbufLibrary()
{
    return 0;
}

void fmt_UnloadPixbufLibrary() {}

void fmt_ShutdownPixbufLoader()
{
    fmt_UnloadPixbufLibrary();
}

int32_t fmt_LoadPixbufImage(FileHandle *, const char *, UserTag *, uint32_t, void **pixels, uint32_t **palette,
                            int32_t *, int32_t *, uint32_t *, uint32_t *, char *)
{
    if (pixels)
        *pixels = nullptr;
    if (palette)
        *palette = nullptr;
    return ERR_LOADPICTURE2;
}

void *fmt_NativePixels(void *buffer)
{
    return buffer;
}

void fmt_FreeNativePixels(void *buffer)
{
    os_Free(buffer);
}
