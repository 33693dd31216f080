// The anim library: its command table, its constants and the thin handlers over the anim engine
// (anim.cpp, anim_create.cpp, anim_load.cpp).
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "image/anim.h"
#include "image/anim_modify.h"
#include "image/anim_play.h"
#include "image/anim_save.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

// Makes the anim commands available to scripts. A handler checks its argument count, turns the
// arguments into ids, numbers or a source descriptor and passes them to the anim engine; the int
// it gives back is an error code or the number of results pushed. Where CreateAnim or CopyAnim
// gets an explicit target id, the anim under it is freed before the new one is made; a nil id has
// the engine choose a handle. anim_InitLibrary registers the commands first, then the two object
// types, then the library name.
int32_t anim_CmdLoadAnimFrame(VMState *L);
int32_t anim_CmdIsAnim(VMState *L);

namespace {

// A nil id becomes id 0 with handle 1, a non-null marker that asks for an automatic id; the engine
// replaces it with the real handle. A given 5 becomes id 5 with a null handle.
ObjectId newId(const IntegerOrNil &nid)
{
    return nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
}

// FreeAnim(id) and CloseAnim(id)
int cmdFreeAnim(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // The 1 differs from the 0 that CreateAnim and CopyAnim pass when they clear a target id that
    // may not be in use yet.
    return anim_FreeAnim(L, &id, 1);
}

int cmdLoadAnim(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    // The 0 is just the default for fromdisk; the option table can still turn it on.
    return anim_LoadAnimCommon(L, ANIMTARGET_ANIM, 0);
}

int cmdOpenAnim(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    // Differs from LoadAnim in this default alone, which fromdisk can turn off again.
    return anim_LoadAnimCommon(L, ANIMTARGET_ANIM, 1);
}

int cmdLoadAnimFrame(VMState *L)
{
    // The argument count is checked by the callee, which allows three or four.
    return anim_CmdLoadAnimFrame(L);
}

int cmdIsAnim(VMState *L)
{
    return anim_CmdIsAnim(L);
}

// CreateAnim(id, brush, width, height, frames, fpr [, x, y])
int cmdCreateAnim(VMState *L)
{
    L = aux_CheckArgs(L, 6, 8, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    ObjectId brush;
    aux_CheckObjectId(&brush, L, 2);
    AnimSourceDesc d{};
    d.frameWidth = aux_CheckInteger(L, 3);
    d.frameHeight = aux_CheckInteger(L, 4);
    d.frames = aux_CheckInteger(L, 5);
    d.fpr = aux_CheckInteger(L, 6);
    d.x = aux_OptInteger(L, 7, 0);
    d.y = aux_OptInteger(L, 8, 0);
    ObjectId id = newId(nid);
    // The old anim goes first, so an error after this point does not bring it back.
    if (!nid.isNil)
        if (int32_t e = anim_FreeAnim(L, &id, 0))
            return e;
    // The descriptor borrows the addresses of these locals and must not outlive the call.
    d.targetId = &id;
    d.sourceId = &brush;
    d.sourceKind = ANIMSRC_PICTURE;
    d.targetKind = ANIMTARGET_ANIM;
    // LoadAnim sets the same 7 when a frame size is given, and 3 when it is not.
    d.argCount = 7;
    d.transparentColour = -1;
    return anim_CreateAnimFromSource(L, &d);
}

// CopyAnim(source, target)
int cmdCopyAnim(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId source;
    aux_CheckObjectId(&source, L, 1);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 2);
    AnimNode *a;
    if (int32_t e = anim_FindAnim(L, &source, &a, 0))
        return e;
    // CopyAnim(3, 3) would free its source below before copying it, so it is refused.
    if (!nid.isNil && !source.handle && source.id == nid.value)
        return ERR_WRONGUSAGE;
    ObjectId id = newId(nid);
    if (!nid.isNil)
        if (int32_t e = anim_FreeAnim(L, &id, 0))
            return e;
    if (int32_t e = anim_CopyAnim(L, a, &id))
        return e;
    if (!nid.isNil)
        return 0;
    vm_PushLightUserdata(L, id.handle);
    return 1;
}

// SetAnimFrameDelay(id, frame, delay)
int cmdSetAnimFrameDelay(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t frame = aux_CheckInteger(L, 2);
    const int32_t delay = aux_CheckInteger(L, 3);
    if (delay < 0)
        return ERR_WRONGUSAGE;
    AnimNode *a;
    if (int32_t e = anim_FindAnim(L, &id, &a, 0))
        return e;
    // Scripts count frames from 1: with 10 frames, 1 to 10 pass and reach entries 0 to 9.
    if (frame < 1 || frame > a->frameCount)
        return ERR_ANIMFRAME;
    a->frames[frame - 1].delay = delay;
    return 0;
}

// The null row ends the table, since no count is passed along with it; new commands go above it.
CommandRow kCommands[] = {
    {"FreeAnim", cmdFreeAnim},
    {"LoadAnimFrame", cmdLoadAnimFrame},
    {"LoadAnim", cmdLoadAnim},
    {"IsAnim", cmdIsAnim},
    {"CreateAnim", cmdCreateAnim},
    {"CopyAnim", cmdCopyAnim},
    {"SetAnimFrameDelay", cmdSetAnimFrameDelay},
    {"OpenAnim", cmdOpenAnim},
    {"CloseAnim", cmdFreeAnim},
    {"PlayAnim", anim_CmdPlayAnim},
    {"PlayAnimDisk", anim_CmdPlayAnimDisk},
    {"DisplayAnimFrame", anim_CmdDisplayAnimFrame},
    {"ModifyAnimFrames", anim_CmdModifyAnimFrames},
    {"ScaleAnim", anim_CmdScaleAnim},
    {"GetAnimFrame", anim_CmdGetAnimFrame},
    {"SaveAnim", anim_CmdSaveAnim},
    {"BeginAnimStream", anim_CmdBeginAnimStream},
    {"WriteAnimFrame", anim_CmdWriteAnimFrame},
    {"FinishAnimStream", anim_CmdFinishAnimStream},
    {nullptr, nullptr},
};

const ConstantRow kConstants[] = {
    {"DEFAULTSPEED", nullptr, ANIMSPEED_DEFAULT},
    {"ANIM", nullptr, OBJ_ANIM},
    {"ANIMSTREAM", nullptr, OBJ_ANIMSTREAM},
    {"ATTRWIDTH", nullptr, ANIMATTR_WIDTH},
    {"ATTRHEIGHT", nullptr, ANIMATTR_HEIGHT},
    {"ATTRHASMASK", nullptr, ANIMATTR_HASMASK},
    {"ATTRHASALPHA", nullptr, ANIMATTR_HASALPHA},
    {"ATTRNUMFRAMES", nullptr, ANIMATTR_NUMFRAMES},
    {"ATTRTRANSPARENTCOLOR", nullptr, ANIMATTR_TRANSPARENTCOLOR},
    {"ATTRTRANSPARENTPEN", nullptr, ANIMATTR_TRANSPARENTPEN},
    {"ATTRFRAMEDELAY", nullptr, ANIMATTR_FRAMEDELAY},
    {"ATTRPALETTE", nullptr, ANIMATTR_PALETTE},
    {"ATTRDEPTH", nullptr, ANIMATTR_DEPTH},
    {"ATTRLOADER", nullptr, ANIMATTR_LOADER},
    {"ATTRTYPE", nullptr, ANIMATTR_TYPE},
    {"ATTRFORMAT", nullptr, ANIMATTR_FORMAT},
    {"ANMFMT_GIF", nullptr, 0},
    {"ANMFMT_MJPEG", nullptr, 1},
    {"ANMFMT_IFF", nullptr, 2},
    {"DEINTERLACE_DEFAULT", nullptr, 0},
    {"DEINTERLACE_DOUBLE", nullptr, 1},
    {"ANIMTYPE_RASTER", nullptr, ANIMTYPE_RASTER},
    {"ANIMTYPE_VECTOR", nullptr, ANIMTYPE_VECTOR},
    {nullptr, nullptr, 0},
};

}  // namespace

const ConstantRow *anim_GetConstants()
{
    return kConstants;
}

int32_t anim_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    if (int32_t e = obj_RegisterType(OBJ_ANIM, "Anims", anim_ListHead(), anim_GetAttribute, nullptr, nullptr))
        return e;
    if (int32_t e = obj_RegisterType(OBJ_ANIMSTREAM, "Anim streams", anim_StreamListHead(), nullptr, nullptr,
                                     nullptr))
        return e;
    return plr_RegisterLibraryName(kCommands, "anim");
}
