// The script library "pointer": making pointer images from brushes, sprite frames and the
// standard pointers, and showing, hiding and moving the pointer over the current display.
#include "display/input/pointer_lib.h"

#include <cmath>

#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "display/input/ptr_pointer.h"
#include "display/x11/x11_cursor.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "image/brush/brush.h"
#include "layers/sprite.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Gives scripts the commands that create, free, set, show, hide and move pointer images. Creation
// gathers the bitmaps of a brush or sprite frame, converts pens to pixels where needed, flattens
// the result to ARGB and hands it to ptr_CreateCustom; standard pointers skip all of that. The
// other commands look up an image or the current display and pass the work on to the ptr_
// functions. Initialisation registers the commands and the object type before it loads Xcursor.
constexpr int32_t kTypeBrush = 3;
constexpr int32_t kTypeSprite = 32;
constexpr int32_t kTypePointer = 36;

// One conversion for types, frame numbers, hot spots and coordinates, so that they treat fractions
// alike.
int32_t truncated(double v)
{
    return aux_ObjectIdNumber(v);
}

// The bitmaps a custom image is made from; the temporary ones are freed with it.
struct Source {
    // These are borrowed from the brush or frame, or point to the temporary bitmaps below, and are
    // never freed through these names.
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    const uint32_t *palette = nullptr;
    int32_t transparentPen = -1;
    int32_t width = 0, height = 0;
    EngineBitmap *tempPixels = nullptr, *tempMask = nullptr, *tempAlpha = nullptr;

    // Runs on each way out of the creating block, so the early error returns there need no
    // clean-up of their own.
    ~Source()
    {
        if (tempPixels)
            gfx_FreePixelBitmap(tempPixels);
        if (tempMask)
            gfx_FreeMask(tempMask);
        if (tempAlpha)
            gfx_FreeAlpha(tempAlpha);
    }

    // Fills pixels from pens when the source has only pens, and does nothing otherwise. A mask or
    // alpha made by the conversion replaces the source's own; if none was made, the source's stays
    // in use.
    int32_t pensToPixels()
    {
        if (!pens || pixels)
            return 0;
        if (int32_t err = gfx_PensToPixelBitmap(pens, 0, 0, width, height, transparentPen, 1, palette, &tempPixels,
                                                &tempMask, &tempAlpha))
            return err;
        pixels = tempPixels;
        if (tempMask)
            mask = tempMask;
        if (tempAlpha)
            alpha = tempAlpha;
        pens = nullptr;
        return 0;
    }
};

int cmdCreatePointer(VMState *L)
{
    L = aux_CheckArgs(L, 3, 6, 0, 0);
    IntegerOrNil given;
    aux_GetIntegerOrNil(&given, L, 1);
    const int32_t type = truncated(aux_CheckNumber(L, 2));
    // Automatic ids carry the node's own address, set when the node is made.
    const ObjectId id{given.isNil ? 0 : given.value, given.isNil ? reinterpret_cast<void *>(1) : nullptr};
    // Checked before the old image is freed, so that a wrong type costs the script nothing.
    if (type != kTypeBrush && type != kTypeSprite && type != kTypePointer)
        return ERR_WRONGUSAGE;
    if (!given.isNil) {
        const ObjectId old{given.value, nullptr};
        // The number has to be free before a new node takes it. A number not in use is no error
        // here, hence report 0. If a later step fails, the old image is already gone.
        ptr_FreePointer(L, &old, 0);
    }
    PointerNode *p = nullptr;
    if (type == kTypePointer) {
        if (int32_t err = ptr_CreateStandard(&id, truncated(aux_CheckNumber(L, 3)), &p))
            return err;
    } else {
        Source src;
        ObjectId object;
        aux_CheckObjectId(&object, L, 3);
        int32_t hotArg = 4;
        if (type == kTypeBrush) {
            BrushNode *b;
            if (int32_t err = brush_FindBrush(L, &object, &b, 0))
                return err;
            src.pixels = b->bitmaps.pixels;
            src.mask = b->bitmaps.mask;
            src.alpha = b->bitmaps.alpha;
            src.pens = b->bitmaps.pens;
            src.palette = b->bitmaps.palette;
            // transparentColor is passed on as a pen only when the brush has pens; -1 stands for
            // no transparent pen.
            src.transparentPen = b->bitmaps.pens ? b->transparentColor : -1;
            src.width = b->width;
            src.height = b->height;
        } else {
            Sprite *s;
            if (int32_t err = sprite_FindSprite(&object, &s, 0))
                return err;
            const int32_t frame = truncated(aux_OptNumber(L, 4, 1));
            // Scripts count frames from 1 and sprite_GetFrame from 0: with 5 frames, 5 becomes
            // index 4, while 0 and 6 are refused.
            if (frame < 1 || frame > s->frameCount)
                return ERR_ANIMFRAME;
            AnimFrame *f = sprite_GetFrame(s, frame - 1);
            if (!f)
                return ERR_ANIMFRAME;
            src.pixels = f->pixels;
            src.mask = f->mask;
            src.alpha = f->alpha;
            src.pens = f->pens;
            src.palette = f->palette;
            src.transparentPen = f->transparentPen;
            src.width = s->width;
            src.height = s->height;
            // The frame number takes argument 4 for sprites, which moves the hot spot to arguments
            // 5 and 6.
            hotArg = 5;
        }
        if (int32_t err = src.pensToPixels())
            return err;
        // A missing hot spot arrives as -1, which ptr_ClampHotSpot turns into the middle: 16 for a
        // width of 32.
        const int32_t hotX = ptr_ClampHotSpot(truncated(aux_OptNumber(L, hotArg, -1)), src.width);
        const int32_t hotY = ptr_ClampHotSpot(truncated(aux_OptNumber(L, hotArg + 1, -1)), src.height);
        uint32_t *argb = gfx_BitmapSetToARGB(src.pixels, 0, 0, src.width, src.height, src.mask, src.alpha, nullptr,
                                             nullptr, -1, -1, 0);
        if (!argb)
            return ERR_MEM;
        const int32_t err = ptr_CreateCustom(&id, argb, src.width, src.height, hotX, hotY, &p);
        // The pixels belong to this function whether or not the creation worked, so they are freed
        // before the error is looked at.
        os_Free(argb);
        if (err)
            return err;
    }
    if (given.isNil) {
        // The node's address is the automatic id. newNode stored the same address in the header's
        // handle, which is how later commands find the image.
        vm_PushLightUserdata(L, p);
        return 1;
    }
    return 0;
}

int cmdFreePointer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    return ptr_FreePointer(L, &id, 1);
}

int cmdSetPointer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    PointerNode *p;
    // The image is looked up first, so an unknown id is reported even when there is no current
    // display.
    if (int32_t err = ptr_FindPointer(&id, &p))
        return err;
    return ptr_SetPointer(L, disp_GetCurrentDisplay(), p);
}

int cmdShowPointer(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    if (DisplayRecord *d = disp_GetCurrentDisplay()) {
        // The wish is stored in the display record as well as carried out, because ptr_ShowHide
        // itself leaves pointerHidden alone.
        d->pointerHidden = 0;
        ptr_ShowHide(d, 1);
    }
    return 0;
}

int cmdHidePointer(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    if (DisplayRecord *d = disp_GetCurrentDisplay()) {
        d->pointerHidden = 1;
        ptr_ShowHide(d, 0);
    }
    return 0;
}

int cmdMovePointer(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = truncated(aux_CheckNumber(L, 1));
    const int32_t y = truncated(aux_CheckNumber(L, 2));
    // The display may be null here; ptr_MovePointer then returns without doing anything.
    ptr_MovePointer(disp_GetCurrentDisplay(), x, y);
    return 0;
}

CommandRow kCommands[] = {
    {"MovePointer", cmdMovePointer}, {"HidePointer", cmdHidePointer}, {"SetPointer", cmdSetPointer},
    {"ShowPointer", cmdShowPointer}, {"CreatePointer", cmdCreatePointer}, {"FreePointer", cmdFreePointer},
    {nullptr, nullptr},
};

// The numbers repeat values kept elsewhere and must change with them: POINTER is kTypePointer, and
// the ATTR and STDPTR rows match the PointerAttr and PointerKind enums.
const ConstantRow kConstants[] = {
    {"POINTER", nullptr, 36},       {"ATTRWIDTH", nullptr, 0},   {"ATTRHEIGHT", nullptr, 1},
    {"ATTRTYPE", nullptr, 9},       {"STDPTR_SYSTEM", nullptr, 0}, {"STDPTR_BUSY", nullptr, 1},
    {"STDPTR_CUSTOM", nullptr, 2},  {nullptr, nullptr, 0},
};

}  // namespace

int32_t ptr_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    if (int32_t err = plr_RegisterLibraryName(kCommands, "pointer"))
        return err;
    if (int32_t err = obj_RegisterType(OBJ_POINTER, "Pointer images", ptr_ListHead(), ptr_GetAttribute, nullptr,
                                       nullptr))
        return err;
    // Left until both registrations have worked, so that a failed start loads nothing. ptr_FreeAll
    // has the matching unload.
    x11_LoadXcursor();
    return 0;
}

const ConstantRow *ptr_GetConstants()
{
    return kConstants;
}
