// The PowerPC test build has no target build of libpng or libjpeg, so it leaves their glue out
// (see CMakeLists.txt). What the format dispatch reaches of it answers as for a picture that
// cannot be read or written; the tests run on PowerPC load and save no PNG or JPEG file.
#include "formats/image/fmt_jpeg.h"
#include "formats/image/fmt_png.h"
#include "vm/err/err_codes.h"

int32_t fmt_ReadPng(FileHandle *, uint32_t, int32_t *, int32_t *, uint32_t *, void **, uint32_t **, int32_t *,
                    uint32_t *, int32_t *result)
{
    if (result)
        *result = ERR_LOADPICTURE2;
    return ERR_LOADPICTURE2;
}

int32_t fmt_DecodeJpeg(void *, uint32_t, int32_t, int32_t, int32_t *, int32_t *, uint32_t **)
{
    return ERR_LOADPICTURE2;
}

// Saving as PNG or JPEG fails as a write would, before any file is made.
int32_t fmt_SavePNG(const char *, const char *, UserTag *, const uint32_t *, int32_t, int32_t, EngineBitmap *,
                    const uint32_t *, int32_t, int32_t, int32_t)
{
    return ERR_WRITEFILE;
}

int32_t fmt_EncodeJpeg(JpegEncodeRequest *request)
{
    request->encoded = nullptr;
    request->buffer = nullptr;
    request->size = 0;
    request->result = ERR_MEM;
    return ERR_MEM;
}

void fmt_JpegFreeEncoded(JpegEncodedData *)
{
}

// Nothing is ever decoded here, so there are never pixels to give back.
void fmt_JpegFreePixels(void *)
{
}

// With no PNG reader there is no image data to weigh: the read itself refuses the file.
int32_t fmt_PngCheckDataSize(FileHandle *)
{
    return 0;
}
