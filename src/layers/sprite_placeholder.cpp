// The sprite library's services while the library is not built: there are no sprites, so none is on
// screen.
#include "layers/sprite.h"

#include "vm/err/err.h"
#include "vm/err/err_codes.h"

int32_t sprite_FindSprite(const ObjectId *id, Sprite **out, uint32_t)
{
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDSPRITE;
}

SpriteFrame *sprite_GetFrame(Sprite *, int32_t)
{
    return nullptr;
}

int32_t sprite_FindOnScreen(const ObjectId *id, SpriteOnScreen *, uint32_t)
{
    if (id->handle)
        return ERR_SPRITEONSCREEN2;
    err_SetNumberArg(id->id);
    return ERR_SPRITEONSCREEN;
}

int32_t sprite_BuildPendingFrames(VMState *)
{
    return 0;
}

uint32_t sprite_HitsRect(BGPicNode *, int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}
