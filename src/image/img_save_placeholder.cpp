// The image writers are not built yet, and no saver plug-in can be loaded: what each built-in
// format holds is known, but no file is written. The issue that builds image saving replaces
// this file.
#include "image/img_save.h"

#include "formats/image/fmt.h"
#include "vm/err_codes.h"

int32_t img_WriteImageFile(int32_t, const uint32_t *, int32_t, int32_t, const char *, const char *, const UserTag *,
                           int32_t, EngineBitmap *, const uint32_t *, int32_t, uint32_t, int32_t)
{
    return ERR_UNKNOWNIMGOUT;
}

int32_t img_FormatSupportsTrueColor(int32_t format)
{
    return format == IMGFMT_BMP || format == IMGFMT_PNG || format == IMGFMT_JPEG || format == IMGFMT_ILBM;
}

int32_t img_FormatSupportsPalette(int32_t format)
{
    return format == IMGFMT_BMP || format == IMGFMT_PNG || format == IMGFMT_GIF || format == IMGFMT_ILBM;
}
