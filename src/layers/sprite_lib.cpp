// The sprite library: its command table, its constants and the thin handlers over the sprite
// engine (sprite.cpp, sprite_screen.cpp, sprite_make.cpp).
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "gfx/gfx_geometry.h"
#include "layers/sprite.h"
#include "layers/sprite_make.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"
#include "vm/vm_ops.h"

namespace {

// The handle 1 is only a marker, never followed as a pointer: any nonzero handle makes
// sprite_AddSprite choose an automatic id and write the real address over it. So nil gives {0, 1}
// and the number 5 gives {5, NULL}.
ObjectId newId(const IntegerOrNil &nid)
{
    return nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
}

int32_t truncated(VMState *L, int32_t index)
{
    return vm_TruncInt32(aux_CheckNumber(L, index));
}

// The result of a command that made a sprite: its handle when the script asked for an
// automatic id.
int32_t made(VMState *L, const IntegerOrNil &nid, const ObjectId &id, int32_t e)
{
    // An error, or the result for a numbered id, passes through unchanged. Only a nil id adds a
    // return value, the handle.
    if (e || !nid.isNil)
        return e;
    vm_PushLightUserdata(L, id.handle);
    return 1;
}

// The grid of a brush source goes to the anim code, which cuts the frames into an anim of its
// own; the sprite takes them over.
int32_t fromBrush(VMState *L, int32_t argCount, ObjectId *id)
{
    ObjectId brush;
    aux_CheckObjectId(&brush, L, 3);
    AnimSourceDesc d{};
    d.frameWidth = aux_OptInteger(L, 4, 0);
    d.frameHeight = aux_OptInteger(L, 5, 0);
    d.frames = aux_OptInteger(L, 6, 0);
    d.fpr = aux_OptInteger(L, 7, 0);
    d.x = aux_OptInteger(L, 8, 0);
    d.y = aux_OptInteger(L, 9, 0);
    // The anim in between gets an automatic id, so no numbered anim of the script is replaced by
    // it.
    ObjectId tmp{0, reinterpret_cast<void *>(uintptr_t{1})};
    d.targetId = &tmp;
    d.sourceId = &brush;
    d.sourceKind = ANIMSRC_PICTURE;
    d.targetKind = ANIMTARGET_ANIM;
    d.argCount = argCount;
    d.transparentColour = -1;
    const int32_t rc = anim_CreateAnimFromSource(L, &d);
    // Success is exactly one result, the anim's handle. A 0 is turned into an error here, as the
    // caller would otherwise read it as success.
    if (rc != 1)
        return rc ? rc : ERR_WRONGUSAGE;
    // Takes the anim's handle off the stack so that the script receives only what made() pushes;
    // the anim is still reached through tmp.
    vm_Pop(L, 1);
    return sprite_AdoptTemporaryAnim(L, tmp.handle, id);
}

// CreateSprite(id, type, source, ...)
int cmdCreateSprite(VMState *L)
{
    // There is no upper limit here because a link sprite takes any number of sources; that branch
    // sets its own bound.
    L = aux_CheckArgs(L, 3, -1, 0, 0);
    const int32_t argCount = vm_GetTop(L);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    const int32_t type = aux_CheckInteger(L, 2);
    ObjectId id = newId(nid);
    // Clears the number before the source is looked up. A number not in use is fine; a locked
    // sprite stops the command.
    if (!nid.isNil)
        if (int32_t e = sprite_FreeById(L, &id, 0))
            return e;
    // Stays in force for a type that none of the branches below handles.
    int32_t e = ERR_WRONGUSAGE;
    if (type == OBJ_BRUSH) {
        e = fromBrush(L, argCount, &id);
    } else if (type == OBJ_ANIM) {
        ObjectId source;
        aux_CheckObjectId(&source, L, 3);
        AnimNode *a;
        e = anim_FindAnim(L, &source, &a, 0);
        if (!e)
            e = sprite_FromAnim(L, a, false, &id);
    } else if (type == OBJ_SPRITE) {
        ObjectId sources[64];
        // The id and the type are not sources, so a call with five arguments names three, found at
        // 3, 4 and 5.
        const int32_t count = argCount - 2;
        // Must come before the loop, which writes into an array of 64 entries.
        if (count > int32_t(sizeof sources / sizeof sources[0]))
            return ERR_WRONGUSAGE;
        for (int32_t i = 0; i < count; i++)
            aux_CheckObjectId(&sources[i], L, 3 + i);
        e = sprite_CreateLink(sources, count, &id);
    }
    return made(L, nid, id, e);
}

// LoadSprite(id, file [, options]): the anim code loads the frames into an anim of its own
// (numbered ids of anims are never touched), and the sprite takes them over.
int cmdLoadSprite(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    ObjectId id = newId(nid);
    if (!nid.isNil)
        if (int32_t e = sprite_FreeById(L, &id, 0))
            return e;
    // The loader reads the same arguments, so the sprite's id is replaced by nil to make it choose
    // an automatic id. The id itself was read into nid before this.
    vm_PushNil(L);
    vm_Replace(L, 1);
    const int32_t rc = anim_LoadAnimCommon(L, ANIMTARGET_ANIM, 0);
    if (rc != 1)
        return rc ? rc : ERR_WRONGUSAGE;
    // Read before the pop, while the handle is still on top of the stack.
    void *handle = vm_ToUserdata(L, -1);
    vm_Pop(L, 1);
    // made() takes id by reference, so it sees the handle that the adopting call, evaluated first
    // as an argument, has written into it.
    return made(L, nid, id, sprite_AdoptTemporaryAnim(L, handle, &id));
}

// CopySprite(source, new)
int cmdCopySprite(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId source;
    aux_CheckObjectId(&source, L, 1);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 2);
    Sprite *s;
    // The source is looked up before the target number is freed, so a missing source leaves the
    // target sprite in place.
    if (int32_t e = sprite_FindSprite(&source, &s, 0))
        return e;
    // Copying sprite 3 to number 3 would free the source below, before it could be copied.
    if (!nid.isNil && !source.handle && source.id == nid.value)
        return ERR_WRONGUSAGE;
    ObjectId id = newId(nid);
    if (!nid.isNil)
        if (int32_t e = sprite_FreeById(L, &id, 0))
            return e;
    return made(L, nid, id, sprite_Copy(L, s, &id));
}

// FreeSprite(id)
int cmdFreeSprite(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // Strict, unlike the creating commands: here a sprite that does not exist is an error.
    return sprite_FreeById(L, &id, 1);
}

// DisplaySprite(id, x, y [, frame])
int cmdDisplaySprite(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t x = truncated(L, 2), y = truncated(L, 3);
    // A missing frame is passed on as 0, which no real frame uses, since frames count from 1.
    const int32_t frame = vm_TruncInt32(aux_OptNumber(L, 4, 0));
    return sprite_Show(L, &id, x, y, frame);
}

// RemoveSprite(id)
int cmdRemoveSprite(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    return sprite_Remove(L, &id);
}

// RemoveSprites([keep])
int cmdRemoveSprites(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    return sprite_RemoveAll(L, aux_OptFlag(L, 1, 0));
}

// SetSpriteZPos(id, position)
int cmdSetSpriteZPos(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    return sprite_SetZPos(L, &id, truncated(L, 2));
}

// ScaleSprite(id, width, height [, smooth])
int cmdScaleSprite(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const uint32_t smooth = aux_OptFlag(L, 4, 0);
    Sprite *s;
    // The lookup has to come before the sizes are read, because they may be given relative to the
    // sprite's present width and height.
    if (int32_t e = sprite_CheckChangeable(&id, &s))
        return e;
    int32_t width = vm_TruncInt32(aux_CheckSizeOrPercent(L, 2, s->width, 1, nullptr));
    int32_t height = vm_TruncInt32(aux_CheckSizeOrPercent(L, 3, s->height, 1, nullptr));
    // Needs both the old and the new size, so it runs after both arguments are converted and may
    // change either of them.
    if (int32_t e = gfx_ApplyKeepAspect(s->width, s->height, &width, &height))
        return e;
    return sprite_Scale(s, width, height, smooth);
}

// FlipSprite(id, mode)
int cmdFlipSprite(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // Only the type of the mode is checked here; its value goes on to sprite_Flip.
    const int32_t mode = aux_CheckInteger(L, 2);
    Sprite *s;
    if (int32_t e = sprite_CheckChangeable(&id, &s))
        return e;
    return sprite_Flip(s, mode);
}

// The row of nulls ends the table; both registrations receive it without a count.
CommandRow kCommands[] = {
    {"CreateSprite", cmdCreateSprite},
    {"LoadSprite", cmdLoadSprite},
    {"CopySprite", cmdCopySprite},
    {"FreeSprite", cmdFreeSprite},
    {"DisplaySprite", cmdDisplaySprite},
    {"RemoveSprite", cmdRemoveSprite},
    {"RemoveSprites", cmdRemoveSprites},
    {"SetSpriteZPos", cmdSetSpriteZPos},
    {"ScaleSprite", cmdScaleSprite},
    {"FlipSprite", cmdFlipSprite},
    {nullptr, nullptr},
};

// The attribute numbers come from the enum that sprite_GetAttribute switches on, so scripts and
// engine cannot drift apart. The last row marks the end.
const ConstantRow kConstants[] = {
    {"SPRITE", nullptr, OBJ_SPRITE},
    {"ATTRWIDTH", nullptr, SPRITEATTR_WIDTH},
    {"ATTRHEIGHT", nullptr, SPRITEATTR_HEIGHT},
    {"ATTRTRANSPARENTCOLOR", nullptr, SPRITEATTR_TRANSPARENTCOLOR},
    {"ATTRXPOS", nullptr, SPRITEATTR_XPOS},
    {"ATTRYPOS", nullptr, SPRITEATTR_YPOS},
    {"ATTRNUMFRAMES", nullptr, SPRITEATTR_NUMFRAMES},
    {"ATTRCURFRAME", nullptr, SPRITEATTR_CURFRAME},
    {"ATTRHASMASK", nullptr, SPRITEATTR_HASMASK},
    {"ATTRHASALPHA", nullptr, SPRITEATTR_HASALPHA},
    {"ATTRONSCREEN", nullptr, SPRITEATTR_ONSCREEN},
    {"ATTRZPOS", nullptr, SPRITEATTR_ZPOS},
    {"ATTRDEPTH", nullptr, SPRITEATTR_DEPTH},
    {"ATTRPALETTE", nullptr, SPRITEATTR_PALETTE},
    {"ATTRTRANSPARENTPEN", nullptr, SPRITEATTR_TRANSPARENTPEN},
    {nullptr, nullptr, 0},
};

}  // namespace

const ConstantRow *sprite_GetConstants()
{
    return kConstants;
}

int32_t sprite_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    // The type is registered with the address of the list head, so sprites made later are covered
    // too. If this fails, the library's name is not registered.
    if (int32_t e = obj_RegisterType(OBJ_SPRITE, "Sprites (total)", sprite_ListHead(), sprite_GetAttribute, nullptr,
                                     nullptr))
        return e;
    return plr_RegisterLibraryName(kCommands, "sprite");
}
