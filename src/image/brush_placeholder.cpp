// The brush library's services while the library is not built: there are no brushes.
#include "image/brush.h"

#include "vm/err.h"
#include "vm/err_codes.h"

int32_t brush_FindBrush(VMState *, const ObjectId *id, BrushNode **out, uint32_t)
{
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDBRUSH;
}

int32_t brush_RebuildBitmaps(VMState *)
{
    return 0;
}
