// The text library's drawing services while the library is not built: there are no text
// objects, and a text renders to nothing.
// The issue that builds the text library replaces this file.
#include "text/txt.h"

#include "vm/err/err.h"
#include "vm/err/err_codes.h"

int32_t txt_FindTextObject(VMState *, const ObjectId *id, TextObject **out, uint32_t)
{
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDTEXTOBJECT;
}

int32_t txt_RenderTextImage(TextDrawData *, uint32_t, EngineBitmap **pixels, EngineBitmap **mask,
                            EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette, int32_t *transparentPen,
                            uint32_t *vector, ImageHandle **image, int32_t *width, int32_t *height, int32_t *depth)
{
    *pixels = *mask = *alpha = *pens = nullptr;
    *palette = nullptr;
    *transparentPen = -1;
    *vector = 0;
    *image = nullptr;
    *width = *height = 0;
    *depth = 32;
    return 0;
}

int32_t txt_RenderTextObjectStyled(VMState *, TextObject *, uint32_t, RenderBitmapRecord *)
{
    return ERR_WRONGUSAGE;
}
