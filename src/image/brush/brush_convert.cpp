// Any drawable object turned into a new brush. The object's picture is gathered first (borrowed
// bitmaps, or bitmaps made for the call), then copied, so that the brush never shares a bitmap
// with its source and a failure leaves the brush list as it was.
#include "image/brush/brush_convert.h"

#include <cstring>

#include "core/os/os.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_target.h"
#include "gfx/gfx_types.h"
#include "gfx/palette/pal_standard.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "image/icon.h"
#include "image/img.h"
#include "layers/layer.h"
#include "layers/sprite.h"
#include "text/txt.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// The colour a layer's masked picture reports: a real colour, never used to rebuild the mask.
constexpr int32_t kLayerMaskKey = 0x123456;

// Object types that show text on a layer: their picture handles are cloned, not shared.
constexpr int32_t kTextOut = 9, kPrint = 11;

// What the brush is made of: borrowed from the source unless owned is set for a slot.
struct Picture {
    // The gather functions leave here what makeBrush copies. The slots may point into the source
    // object or name the same bitmaps as owned, so nothing is freed through this set.
    BitmapSet bitmaps{};
    BitmapSet owned{};  // bitmaps made for this call, freed afterwards
    int32_t sx = 0, sy = 0;
    int32_t width = 0, height = 0;
    int32_t transparent = -1;
    int32_t depth = 24;
    // Borrowed from a background picture or brush; makeBrush copies the table, so the new brush
    // does not depend on the source's ranges.
    const CycleRange *ranges = nullptr;
    uint32_t rangeCount = 0;
    ImageHandle *image = nullptr;  // the handle a vector brush keeps
    uint32_t cloneImage = 0;       // the handle is cloned rather than shared
    uint32_t vectorTransformed = 0;
    uintptr_t loader = 0;
    // Runs on each return of brush_ConvertObjectToBrush once the picture exists, after makeBrush
    // has taken its copies. Pass a Picture by pointer or reference: a copy would free the same
    // owned bitmaps a second time.
    ~Picture() { gfx_FreeBitmapSetSlots(&owned); }
};

// The switch in brush_ConvertObjectToBrush sends whatever has no case of its own to gatherIcon, so
// a type added here without a case there would be read as an icon.
bool inTable(int32_t type)
{
    switch (type) {
    case OBJ_BGPIC:
    case OBJ_BRUSH:
    case OBJ_ANIM:
    case OBJ_TEXTOBJECT:
    case OBJ_LAYER:
    case OBJ_SPRITE:
    case OBJ_VECTORPATH:
    case OBJ_ICON:
        return true;
    default:
        return false;
    }
}

// Borrows the scaled bitmaps together with the scaled size: a picture of 640 x 480 scaled to 320 x
// 240 gives a brush of 320 x 240. The two belong together, since makeBrush copies width x height
// out of these bitmaps.
int32_t gatherBGPic(VMState *vm, const ObjectId *source, Picture *p)
{
    BGPicNode *b;
    if (int32_t e = bgpic_FindBGPic(vm, source, &b, 0))
        return e;
    const RenderTarget &t = b->target;
    p->bitmaps = BitmapSet{t.scaled.pixels, t.scaled.mask, t.scaled.alpha, t.scaled.pens,
                           t.scaled.pens ? t.palette : nullptr};
    p->width = t.scaledWidth;
    p->height = t.scaledHeight;
    p->transparent = b->transparentColor;
    p->depth = t.depth;
    p->ranges = b->colourRanges;
    p->rangeCount = b->colourRangeCount;
    p->loader = reinterpret_cast<uintptr_t>(b->loader);
    return 0;
}

// With vector off, or for a brush that is not of the vector type, image stays NULL and makeBrush
// produces a raster brush from the current bitmaps.
int32_t gatherBrush(VMState *vm, const ObjectId *source, uint32_t vector, Picture *p)
{
    BrushNode *b;
    if (int32_t e = brush_FindBrush(vm, source, &b, 0))
        return e;
    p->bitmaps = b->bitmaps;
    p->width = b->width;
    p->height = b->height;
    p->transparent = b->transparentColor;
    p->depth = b->depth;
    p->ranges = b->colourRanges;
    p->rangeCount = b->colourRangeCount;
    p->loader = b->loader;
    if (vector && b->imageType == IMAGETYPE_VECTOR && b->image) {
        p->image = b->image;
        p->vectorTransformed = b->vectorTransformed;
    }
    return 0;
}

int32_t gatherAnim(VMState *vm, const ObjectId *source, int32_t frame, uint32_t vector, Picture *p)
{
    AnimNode *a;
    if (int32_t e = anim_FindAnim(vm, source, &a, 0))
        return e;
    // Frames count from 1 here and from 0 in the call below: with a frameCount of 5, 1 to 5 pass
    // and become 0 to 4, while 0 and 6 give ERR_ANIMFRAME.
    if (frame < 1 || frame > a->frameCount)
        return ERR_ANIMFRAME;
    BitmapSet &s = p->bitmaps;
    ImageHandle *image = nullptr;
    uint32_t isNew = 0;
    if (int32_t e = anim_GetFrameImage(vm, a, frame - 1, 0, 1, &s.pixels, &s.mask, &s.alpha, &s.pens, &s.palette,
                                       &p->depth, &p->transparent, &image, &isNew))
        return e;
    // Bitmaps made for this call must be freed by the Picture; otherwise they are not ours to free
    // and owned stays empty.
    if (isNew)
        p->owned = s;
    p->width = a->frameWidth > 0 ? a->frameWidth : a->width;
    p->height = a->frameHeight > 0 ? a->frameHeight : a->height;
    if (vector && image && a->animType == ANIMTYPE_VECTOR) {
        p->image = image;
        p->vectorTransformed = a->vectorTransformed;
    }
    return 0;
}

int32_t gatherText(VMState *vm, const ObjectId *source, uint32_t vector, Picture *p)
{
    TextObject *t;
    if (int32_t e = txt_FindTextObject(vm, source, &t, 0))
        return e;
    p->bitmaps = t->bitmaps;
    p->width = t->width;
    p->height = t->height;
    p->transparent = t->transparentPen;
    p->depth = t->depth;
    if (vector && t->image) {
        p->image = t->image;
        // The brush gets a handle of its own, and makeBrush releases that clone again if no node
        // can be made.
        p->cloneImage = 1;
        p->vectorTransformed = t->vectorTransformed;
    }
    return 0;
}

// The number is looked up in the current layer target, hence two errors: ERR_NOLAYERS without such
// a target, ERR_LAYERRANGE when it yields no layer for the number.
int32_t gatherLayer(VMState *vm, int32_t number, int32_t frame, uint32_t vector, Picture *p)
{
    RenderTarget *bgpic = layer_CurrentLayerTarget(vm);
    if (!bgpic)
        return ERR_NOLAYERS;
    mvLayer *layer = layer_GetNthLayer(bgpic, number);
    if (!layer)
        return ERR_LAYERRANGE;
    BitmapSet &s = p->bitmaps;
    ImageHandle *image = nullptr;
    if (int32_t e = layer_GetLayerImage(vm, layer, nullptr, frame - 1, 0, &s.pixels, &s.mask, &s.alpha, &s.pens,
                                        &s.palette, &p->depth, &p->transparent, &p->width, &p->height, &image))
        return e;
    int32_t type = 0;
    double ax, ay;
    int32_t tx, ty;
    // Of the placement only the type is used: it decides below whether the handle is cloned.
    layer_GetLayerPlacement(layer, &type, &ax, &ay, &tx, &ty);
    if (s.mask)
        p->transparent = kLayerMaskKey;
    if (vector && image) {
        p->image = image;
        p->cloneImage = type == OBJ_TEXTOBJECT || type == kTextOut || type == kPrint;
    }
    return 0;
}

int32_t gatherSprite(const ObjectId *source, int32_t frame, Picture *p)
{
    Sprite *s;
    if (int32_t e = sprite_FindSprite(source, &s, 0))
        return e;
    // A frame out of range becomes NULL without a call to sprite_GetFrame, so it ends in the same
    // error as a frame that cannot be had.
    AnimFrame *f = frame >= 1 && frame <= s->frameCount ? sprite_GetFrame(s, frame - 1) : nullptr;
    if (!f)
        return ERR_ANIMFRAME;
    p->bitmaps.pixels = f->pixels;
    p->bitmaps.mask = f->mask;
    p->bitmaps.alpha = f->alpha;
    p->bitmaps.pens = f->pens;
    p->bitmaps.palette = f->palette;
    p->transparent = f->transparentPen;
    p->depth = f->depth;
    p->width = s->width;
    p->height = s->height;
    return 0;
}

// The entries of a path list, checked before anything is made.
int32_t checkPathList(VMState *vm, int32_t t)
{
    // Entries are counted from index 0 up to the first nil: entries at 0, 1 and 2 give 3, while a
    // table filled from index 1 counts as empty and gives ERR_EMPTYTABLE. Each exit pops the value
    // it read, so the stack is left as it was.
    int32_t count = 0;
    for (;; ++count) {
        vm_RawGetIndex(vm, t, count);
        const int type = vm_Type(vm, -1);
        if (type == VT_NIL) {
            vm_Pop(vm, 1);
            break;
        }
        if (type != VT_TABLE) {
            vm_Pop(vm, 1);
            return ERR_TABEXPECTED3;
        }
        const int32_t entry = vm_GetTop(vm);
        ObjectId id{0, nullptr};
        uint32_t found = 0;
        aux_GetObjectIdField(vm, entry, "id", &id, &found);
        vm_Pop(vm, 1);
        if (!found) {
            err_SetStringArg("id");
            return ERR_MISSINGFIELD;
        }
    }
    return count ? 0 : ERR_EMPTYTABLE;
}

int32_t gatherPaths(VMState *vm, int32_t tableIndex)
{
    // A negative index counts from the stack top, which moves with each push, so it is made
    // absolute first: with 5 values on the stack, -1 becomes 5 - 1 + 1 = 5.
    const int32_t t = tableIndex > 0 ? tableIndex : vm_GetTop(vm) + tableIndex + 1;
    if (int32_t e = checkPathList(vm, t))
        return e;
    // The vector-path library draws path brushes; until it exists no path can be found.
    vm_RawGetIndex(vm, t, 0);
    // checkPathList has already established that entry 0 is a table with an id, so neither is
    // tested again.
    ObjectId id{0, nullptr};
    uint32_t found = 0;
    aux_GetObjectIdField(vm, vm_GetTop(vm), "id", &id, &found);
    vm_Pop(vm, 1);
    // The error depends on how the path was named: a numeric id is handed to the message, a handle
    // has no number to show.
    if (id.handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id.id);
    return ERR_FINDPATH;
}

// An icon picture: ARGB words become a pixel bitmap with its alpha channel, pens a pen plane.
int32_t gatherIcon(VMState *vm, const ObjectId *source, int32_t frame, uint32_t selected, Picture *p)
{
    const IconImage *image;
    if (int32_t e = icon_GetIconImage(vm, source, frame, selected, &image))
        return e;
    if (!image->pixels)
        return ERR_WRONGUSAGE;
    p->width = image->width;
    p->height = image->height;
    // What is made goes straight into owned, so the early returns below need no cleanup: the
    // Picture frees whichever slots were filled.
    BitmapSet &o = p->owned;
    if (image->depth > 8) {
        if (int32_t e = gfx_CreateBitmapsFromARGB(static_cast<const uint32_t *>(image->pixels), -1, image->width,
                                                  image->height, image->width, 0, 8, nullptr, &o.pixels, &o.mask,
                                                  &o.alpha))
            return e;
        p->depth = 32;
        p->transparent = -1;
    } else {
        o.pens = gfx_AllocPenPlane(image->width, image->height, 0);
        if (!o.pens)
            return ERR_ALLOCCHUNKY;
        uint8_t *pens;
        int32_t perRow;
        const uintptr_t token = gfx_LockBitmap(o.pens, &pens, &perRow, 1);
        if (!token)
            return ERR_LOCKBMAP;
        // Copied row by row, because the icon's rows are width bytes apart and the plane's rows
        // perRow bytes. With a width of 20 and a perRow of 32, row 2 is read at offset 40 and
        // written at offset 64.
        for (int32_t y = 0; y < image->height; ++y)
            std::memcpy(pens + intptr_t(y) * perRow,
                        static_cast<const uint8_t *>(image->pixels) + intptr_t(y) * image->width,
                        size_t(image->width));
        gfx_UnlockBitmap(token);
        o.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
        if (!o.palette)
            return ERR_MEM;
        // The copy takes 256 words whatever the depth, so extra has to point to a full table even
        // for an icon with fewer colours.
        if (image->extra)
            std::memcpy(o.palette, image->extra, 256 * sizeof(uint32_t));
        p->depth = int32_t(image->depth);
        p->transparent = image->transparentColour;
    }
    // Both sets now name the same bitmaps: makeBrush copies through one, the destructor frees
    // through the other.
    p->bitmaps = o;
    return 0;
}

// An alpha channel alone (text drawn as alpha only) gets pixels of its colour, which the
// transparent-colour field carries.
int32_t addColourPixels(Picture *p)
{
    BitmapSet &s = p->bitmaps;
    // Pictures with pixels or pens, or without an alpha channel, pass through untouched, so the
    // caller can run this step for each type.
    if (!s.alpha || s.pixels || s.pens)
        return 0;
    EngineBitmap *pixels = gfx_AllocPixelBitmap(p->width, p->height, 0, nullptr);
    if (!pixels)
        return ERR_BITMAP;
    // Only the low 24 bits are the colour: a field of 0x12FF8040 fills with 0xFF8040.
    if (int32_t e = gfx_FillBitmapRect(pixels, 0, 0, p->width, p->height, uint32_t(p->transparent) & 0xFFFFFF)) {
        // The bitmap is not in owned yet, so this path has to free it by hand.
        gfx_FreePixelBitmap(pixels);
        return e;
    }
    if (p->owned.pixels)
        gfx_FreePixelBitmap(p->owned.pixels);
    // Stored in both sets, for the copy and for the release. The alpha channel may still be
    // borrowed, so owned is not changed for it.
    p->owned.pixels = s.pixels = pixels;
    // The colour now lives in the pixels. Left in the field, it would be handed on as the brush's
    // transparent colour although the whole bitmap is filled with it.
    p->transparent = -1;
    p->depth = 32;
    return 0;
}

// The steps run while e is 0, and one block near the end undoes the finished ones. Until
// brush_AllocNode succeeds, the copied bitmaps, the range table and a cloned handle belong to this
// function; afterwards the node holds them.
int32_t makeBrush(const Picture &p, ObjectId *id)
{
    BitmapSet out{};
    const BitmapSet &s = p.bitmaps;
    int32_t e = gfx_CopyBitmapSet(s.pixels, s.mask, s.alpha, s.pens, s.pens ? s.palette : nullptr, p.sx, p.sy,
                                  p.width, p.height, 0, 0, nullptr, nullptr, &out.pixels, &out.mask, &out.alpha,
                                  &out.pens, &out.palette);
    CycleRange *ranges = nullptr;
    int32_t rangeCount = 0;
    if (!e)
        e = pal_CopyCycleTable(p.ranges, int32_t(p.rangeCount), &ranges, &rangeCount);
    ImageHandle *image = nullptr;
    if (!e && p.image) {
        image = p.cloneImage ? img_CloneImage(p.image, 1) : p.image;
        if (!image)
            e = ERR_MEM;
    }
    BrushNode *node = nullptr;
    if (!e)
        e = brush_AllocNode(id, image ? IMAGETYPE_VECTOR : IMAGETYPE_RASTER, p.width, p.height, p.width,
                            image ? p.vectorTransformed : 0, image, out.pixels, p.transparent, out.mask, out.alpha,
                            out.pens, p.depth, out.palette, nullptr, ranges, uint32_t(rangeCount), nullptr, &node);
    if (e) {
        gfx_FreeBitmapSetSlots(&out);
        os_Free(ranges);
        if (image && p.cloneImage)
            img_Release(image);
        return e;
    }
    // The extra reference is taken once the node exists, so the failure path has no shared handle
    // to give back. A clone needs none, being made for this brush.
    if (image && !p.cloneImage)
        img_AddRef(image);
    node->loader = p.loader;
    return 0;
}

}  // namespace

int32_t brush_ConvertObjectToBrush(VMState *vm, int32_t type, const ObjectId *source, const ObjectId *target,
                                   int32_t frame, uint32_t selected, uint32_t vector, int32_t tableIndex)
{
    const bool numeric = !target->handle;
    // A numeric target is freed before the source is read, so converting a brush onto its own
    // number would destroy the source first.
    if (type == OBJ_BRUSH && numeric && !source->handle && source->id == target->id)
        return ERR_WRONGUSAGE;
    // Tested before the target is freed, so that an unsupported type does not cost the script its
    // existing brush.
    if (type > 59 || !inTable(type))
        return ERR_WRONGUSAGE;
    ObjectId id = *target;
    if (numeric)
        if (int32_t e = brush_FreeBrush(vm, &id, 0))
            return e;
    Picture p;
    int32_t e = 0;
    switch (type) {
    case OBJ_BGPIC: e = gatherBGPic(vm, source, &p); break;
    case OBJ_BRUSH: e = gatherBrush(vm, source, vector, &p); break;
    case OBJ_ANIM: e = gatherAnim(vm, source, frame, vector, &p); break;
    case OBJ_TEXTOBJECT: e = gatherText(vm, source, vector, &p); break;
    case OBJ_LAYER: e = gatherLayer(vm, source->id, frame, vector, &p); break;
    case OBJ_SPRITE: e = gatherSprite(source, frame, &p); break;
    case OBJ_VECTORPATH: e = gatherPaths(vm, tableIndex); break;
    default: e = gatherIcon(vm, source, frame, selected, &p); break;
    }
    if (!e)
        e = addColourPixels(&p);
    if (!e)
        e = makeBrush(p, &id);
    if (e)
        return e;
    if (!numeric) {
        vm_PushLightUserdata(vm, id.handle);
        return 1;
    }
    return 0;
}

namespace {

// The source argument: a layer number (or name) for layers, else an object id.
ObjectId sourceArg(VMState *L, int32_t type, int32_t index, int32_t *error)
{
    ObjectId source{0, nullptr};
    // A type that cannot be converted is the error, whatever the source argument holds.
    *error = type > 59 || !inTable(type) ? ERR_WRONGUSAGE : 0;
    if (*error)
        return source;
    if (type == OBJ_LAYER) {
        RenderTarget *bgpic = layer_CurrentLayerTarget(L);
        if (!bgpic)
            *error = ERR_NOLAYERS;
        else
            source.id = layer_GetLayerArg(L, index, bgpic);
    } else if (type != OBJ_VECTORPATH) {
        // A vector path has no source id to read: its paths come in a table, and source stays
        // empty.
        aux_CheckObjectId(&source, L, index);
    }
    return source;
}

// A nil id asks for an automatic one and is marked by a handle that is not NULL: nil gives {0, 1},
// the number 5 gives {5, NULL}. brush_ConvertObjectToBrush tells the two apart by the handle.
ObjectId targetArg(VMState *L, int32_t index)
{
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, index);
    return nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
}

}  // namespace

// ConvertToBrush(type, source, id [, frame] [, selected]) or (type, source, id, options)
int brush_CmdConvertToBrush(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    const int32_t type = aux_CheckInteger(L, 1);
    const ObjectId target = targetArg(L, 3);
    int32_t frame = 1, selected = 0, vector = 0, tableIndex = 0;
    const bool table = vm_GetTop(L) >= 4 && vm_Type(L, 4) == VT_TABLE;
    if (type == OBJ_VECTORPATH) {
        aux_CheckTable(L, 4);
        // Index 0 tells the two forms apart: a table there means that argument 4 is itself the
        // path list, otherwise it holds options with the list in its "path" field.
        vm_RawGetIndex(L, 4, 0);
        bool isList = vm_Type(L, -1) == VT_TABLE;
        vm_Pop(L, 1);
        // A table with nothing in it is taken as an empty list rather than options without one.
        vm_PushNil(L);
        // vm_Next pushes a key and a value when it finds an entry and nothing at the end, hence
        // two pops in one branch and none in the other.
        if (!vm_Next(L, 4))
            isList = true;
        else
            vm_Pop(L, 2);
        tableIndex = 4;
        if (!isList) {
            vm_PushCString(L, "path");
            vm_GetTable(L, 4);
            if (vm_Type(L, -1) != VT_TABLE) {
                vm_Pop(L, 1);
                err_SetStringArg("path");
                return ERR_TABEXPECTED2;
            }
            // The list stays on the stack, since the worker reads it through this index.
            tableIndex = vm_GetTop(L);
        }
    }
    if (table) {
        aux_GetIntegerField(L, 4, "frame", &frame, nullptr);
        aux_GetIntegerField(L, 4, "selected", &selected, nullptr);
        aux_GetIntegerField(L, 4, "vector", &vector, nullptr);
    } else if (vm_GetTop(L) >= 4) {
        // The positional form has no place for vector, which stays 0, so it yields a raster brush.
        frame = aux_CheckInteger(L, 4);
        if (vm_GetTop(L) >= 5)
            selected = aux_CheckInteger(L, 5) != 0;
    }
    int32_t e;
    const ObjectId source = sourceArg(L, type, 2, &e);
    if (e)
        return e;
    return brush_ConvertObjectToBrush(L, type, &source, &target, frame, selected != 0, vector != 0, tableIndex);
}

// GetBrushLink(id, type, source [, frame])
int brush_CmdGetBrushLink(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const ObjectId target = targetArg(L, 1);
    const int32_t type = aux_CheckInteger(L, 2);
    const int32_t frame = vm_GetTop(L) >= 4 ? aux_CheckInteger(L, 4) : 1;
    if (type == OBJ_VECTORPATH)
        aux_CheckTable(L, 3);
    int32_t e;
    const ObjectId source = sourceArg(L, type, 3, &e);
    if (e)
        return e;
    // The same worker with selected and vector off, so the result is a raster copy with no tie to
    // the source's drawing. The last argument is the stack index of the source position, where a
    // vector path has its table; other types ignore it.
    return brush_ConvertObjectToBrush(L, type, &source, &target, frame, 0, 0, 3);
}
