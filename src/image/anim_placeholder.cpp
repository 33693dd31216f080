// The anim library's services while the library is not built: there are no anims.
#include "image/anim.h"

#include "vm/err/err.h"
#include "vm/err/err_codes.h"

int32_t anim_FindAnim(VMState *, const ObjectId *id, AnimNode **node, uint32_t)
{
    *node = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDANIM;
}

int32_t anim_RebuildFrameBitmaps(VMState *)
{
    return 0;
}
