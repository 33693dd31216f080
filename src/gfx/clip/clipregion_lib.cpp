// The clipregion library: CreateClipRegion, SetClipRegion, FreeClipRegion and the type's
// attributes.
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "gfx/clip/gfx_clipregion.h"
#include "image/brush/brush.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// CreateClipRegion(id|Nil, BOX, x, y, width, height) or (id|Nil, SHAPE, brush, x, y)
int cmdCreateClipRegion(VMState *L)
{
    L = aux_CheckArgs(L, 2, 6, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    const int32_t kind = aux_CheckInteger(L, 2);
    // A region of that number goes first, even when the new one then fails.
    if (!id.isNil) {
        // Missing regions are no error, as report is 0. If a layer still shows the old region it
        // lives on under its own address, so the number can be given to the new one.
        const ObjectId old{id.value, nullptr};
        gfx_FreeClipRegion(L, &old, 0);
    }
    int32_t x, y, width, height;
    EngineBitmap *shape = nullptr;
    if (kind == CLIPKIND_BOX) {
        x = aux_CheckInteger(L, 3);
        y = aux_CheckInteger(L, 4);
        width = aux_CheckInteger(L, 5);
        height = aux_CheckInteger(L, 6);
    } else if (kind == CLIPKIND_SHAPE) {
        ObjectId brushId;
        aux_CheckObjectId(&brushId, L, 3);
        x = aux_CheckInteger(L, 4);
        y = aux_CheckInteger(L, 5);
        BrushNode *brush;
        if (int32_t e = brush_FindBrush(L, &brushId, &brush, 0))
            return e;
        // A shaped region can only be made from a brush that has a mask, whose bitmap is merely
        // lent here: gfx_CreateClipRegion copies it, so the brush may change or go afterwards.
        if (!brush->bitmaps.mask)
            return ERR_NOMASKBRUSH;
        shape = brush->bitmaps.mask;
        width = brush->width;
        height = brush->height;
    } else {
        return ERR_WRONGUSAGE;
    }
    void *handle;
    if (int32_t e = gfx_CreateClipRegion(&id, x, y, width, height, shape, &handle))
        return e;
    // A numbered region returns no value. With Nil the script gets the node's address, its only
    // way to name the region later.
    if (!id.isNil)
        return 0;
    vm_PushLightUserdata(L, handle);
    return 1;
}

// SetClipRegion(id | 0 | NONE)
int cmdSetClipRegion(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    return gfx_SetClipRegion(L, &id);
}

// FreeClipRegion(id)
int cmdFreeClipRegion(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // Unlike in CreateClipRegion, report is set, so an unknown id reaches the script as an error.
    return gfx_FreeClipRegion(L, &id, 1);
}

// The row of nulls ends the table; new commands go before it.
CommandRow kCommands[] = {
    {"CreateClipRegion", cmdCreateClipRegion},
    {"SetClipRegion", cmdSetClipRegion},
    {"FreeClipRegion", cmdFreeClipRegion},
    {nullptr, nullptr},
};

// BOX is not listed, as it comes from the graphics library; CreateClipRegion still accepts its
// value.
const ConstantRow kConstants[] = {
    {"CLIPREGION", nullptr, OBJ_CLIPREGION},
    {"SHAPE", nullptr, CLIPKIND_SHAPE},
    {"NONE", nullptr, -1},
    {"ATTRWIDTH", nullptr, CLIPATTR_WIDTH},
    {"ATTRHEIGHT", nullptr, CLIPATTR_HEIGHT},
    {"ATTRXPOS", nullptr, CLIPATTR_XPOS},
    {"ATTRYPOS", nullptr, CLIPATTR_YPOS},
    {nullptr, nullptr, 0},
};

}  // namespace

int32_t gfx_GetClipRegionAttr(VMState *L, int32_t attribute, ObjectId *id)
{
    ClipRegion *r;
    // No flags, so reading an attribute neither detaches layers nor finds kept regions.
    if (int32_t e = gfx_FindClipRegion(id, &r, 0))
        return e;
    switch (attribute) {
    // These are the stored values after cropping: a region created at x -20 with width 100 reports
    // 0 and 80.
    case CLIPATTR_WIDTH: vm_PushNumber(L, r->width); return 1;
    case CLIPATTR_HEIGHT: vm_PushNumber(L, r->height); return 1;
    case CLIPATTR_XPOS: vm_PushNumber(L, r->x); return 1;
    case CLIPATTR_YPOS: vm_PushNumber(L, r->y); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

const ConstantRow *clip_GetConstants()
{
    return kConstants;
}

int32_t clip_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    if (int32_t code = plr_RegisterLibraryName(kCommands, "clipregion"))
        return code;
    // The type gets the address of the list head, not its value, because the head changes as
    // regions come and go.
    return obj_RegisterType(OBJ_CLIPREGION, "Clip regions", &gfx_ClipRegionList, gfx_GetClipRegionAttr, nullptr,
                            nullptr);
}
