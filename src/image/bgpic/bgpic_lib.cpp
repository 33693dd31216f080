// The bgpic library: its command table, its constants and the thin handlers over the BGPic engine
// (bgpic_list.cpp, bgpic_fill.cpp, bgpic_load.cpp, bgpic_copy.cpp).
#include <cstring>
#include <string>

#include "core/os/os.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "formats/image/fmt.h"
#include "gfx/gfx_geometry.h"
#include "gfx/gfx_gradient.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_tile.h"
#include "gfx/palette/pal_standard.h"
#include "image/bgpic/bgpic.h"
#include "image/bgpic/bgpic_buttons.h"
#include "image/bgpic/bgpic_load.h"
#include "image/brush/brush.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// A number, or nil for an automatic id (the handle word then asks for one).
ObjectId newId(const IntegerOrNil &nid)
{
    // The 1 is a marker and not an address. The creating call receives the id by pointer and puts
    // the real handle in its place, which pushCreated then gives to the script.
    return nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
}

// The result of a command that made an object: its automatic id, or nothing for a numeric one.
int pushCreated(VMState *L, const IntegerOrNil &nid, const ObjectId &id)
{
    // The value returned is the number of results left on the stack, 0 or 1, which the handlers
    // pass on as their own result.
    if (!nid.isNil)
        return 0;
    vm_PushLightUserdata(L, id.handle);
    return 1;
}

// A BGPic of the numeric id goes first; a missing one is no error.
int32_t freeExisting(VMState *L, const IntegerOrNil &nid)
{
    if (nid.isNil)
        return 0;
    // A null handle marks the id as numeric; cmdCopyBGPic relies on the same rule to tell the two
    // kinds apart.
    const ObjectId old{nid.value, nullptr};
    return bgpic_FreeBGPic(L, &old, 0);
}

// The current BGPic's size, the default of the gradient and texture commands (0 without one).
void currentSize(int32_t *width, int32_t *height)
{
    *width = *height = 0;
    // If there is no picture and the script gives no size either, the 0 by 0 left here makes the
    // callers return ERR_BADDIMENSIONS.
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (d && d->bgpic) {
        *width = d->bgpic->target.scaledWidth;
        *height = d->bgpic->target.scaledHeight;
    }
}

// The fill keys of LoadBGPic's options.
int32_t readFillOptions(VMState *L, int32_t t, BGPicLoadOptions *o)
{
    // The style is read into a signed variable so that the range check also catches negative
    // values before the cast. A table without the key leaves FILLNONE, which means no fill.
    int32_t style = FILLNONE;
    aux_GetIntegerField(L, t, "fillstyle", &style, nullptr);
    if (style < FILLNONE || style > FILLTEXTURE)
        return ERR_WRONGUSAGE;
    o->fill.kind = uint32_t(style);
    aux_GetUnsignedField(L, t, "fillcolor", &o->fill.colour, nullptr);
    aux_GetIntegerField(L, t, "fillpen", &o->fillPen, nullptr);
    if (int32_t e = gfx_ParseGradientTags(L, t, &o->fill.gradient, 0, 0))
        return e;
    aux_GetObjectIdField(L, t, "texturebrush", &o->fill.textureBrush, nullptr);
    aux_GetIntegerField(L, t, "texturex", &o->fill.textureX, nullptr);
    aux_GetIntegerField(L, t, "texturey", &o->fill.textureY, nullptr);
    return 0;
}

// The legacy form's palette: up to 256 colours from index 0, ending after a -1 (kept).
void readLegacyPalette(VMState *L, int32_t index, uint32_t *colours)
{
    aux_CheckTable(L, index);
    // The script's table is read from index 0, not 1. Each entry must be a real number; a missing
    // one before the -1 raises an error just as a string does.
    for (int32_t i = 0; i < 256; i++) {
        vm_RawGetIndex(L, index, i);
        if (vm_Type(L, -1) != VT_NUMBER) {
            err_SetStringArg("palette");
            vm_RaiseError(L, ERR_NUMTABLEARG);
        }
        const int32_t v = aux_ObjectIdNumber(vm_ToNumber(L, -1));
        vm_Pop(L, 1);
        // The value is stored before the test, so the end mark itself lands in the array as
        // 0xFFFFFFFF. Entries after it keep the zeros the caller put there: a table of 3 colours
        // and a -1 sets indices 0 to 3.
        colours[i] = uint32_t(v);
        if (v == -1)
            break;
    }
}

// LoadBGPic(id, file [, transcolor | options]) or LoadBGPic(id, file, ignored, palette)
int cmdLoadBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    // The resolved name lives in a buffer that the next resolution overwrites.
    const std::string file = aux_CheckFileName(L, 2, 0, nullptr);
    BGPicLoadOptions o;
    bgpic_InitLoadOptions(&o);
    // Declared at this level because the options only keep a pointer to it, which has to be valid
    // until the load is over.
    uint32_t palette[256] = {};
    const int32_t n = vm_GetTop(L);
    // Four arguments always mean the old form, and the third is then not looked at. With three,
    // its type decides between an options table and a transparent colour.
    if (n == 4) {
        readLegacyPalette(L, 4, palette);
        o.inputPalette = palette;
    } else if (n == 3) {
        if (vm_Type(L, 3) == VT_TABLE) {
            img_ReadFileOptions(L, 3, &o.file);
            int32_t e = readFillOptions(L, 3, &o);
            // The user tags come last: every other field may raise.
            if (!e)
                e = aux_GetUserTags(L, 3, nullptr, nullptr, &o.file.userTags);
            if (!e)
                e = img_CheckTransparencyOptions(o.file.transparentColour, o.file.transparentPen, o.file.loadAlpha,
                                                 o.file.loadTransparency, o.file.loadPalette);
            // The tags may already have been allocated when the transparency check fails, so every
            // way out from here on has to free them.
            if (e) {
                aux_FreeUserTags(o.file.userTags);
                return e;
            }
        } else {
            o.file.transparentColour = aux_CheckInteger(L, 3);
        }
    }
    // The old picture goes only after all arguments have been read and checked, so a mistake in
    // the options doesn't cost the script its picture.
    if (int32_t e = freeExisting(L, nid)) {
        aux_FreeUserTags(o.file.userTags);
        return e;
    }
    ObjectId id = newId(nid);
    const int32_t e = bgpic_LoadBGPic(L, &id, file.c_str(), &o);
    // The tags still belong to this function after the load, whether it worked or not.
    aux_FreeUserTags(o.file.userTags);
    if (e)
        return e;
    return pushCreated(L, nid, id);
}

// CreateBGPic(id, width, height [, colour] [, options])
int cmdCreateBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    const int32_t width = aux_CheckInteger(L, 2);
    const int32_t height = aux_CheckInteger(L, 3);
    uint32_t colour = 0;
    int32_t options = 0;
    // The colour may be left out: a table in fourth place is taken as the options at once, and a
    // fifth argument is looked at only after a colour. The variable options holds the stack index
    // of the table, and 0 means there is none.
    if (vm_GetTop(L) >= 4) {
        if (vm_Type(L, 4) == VT_TABLE) {
            options = 4;
        } else {
            colour = uint32_t(aux_CheckInteger(L, 4));
            if (vm_GetTop(L) >= 5) {
                aux_CheckTable(L, 5);
                options = 5;
            }
        }
    }
    if (width < 1 || height < 1)
        return ERR_WRONGUSAGE;
    int32_t fillPen = 0, transparentPen = -1, depth = 24;
    uint32_t penGiven = 0, paletteGiven = 0;
    ObjectId paletteId{};
    if (options) {
        aux_GetObjectIdField(L, options, "palette", &paletteId, &paletteGiven);
        aux_GetIntegerField(L, options, "fillpen", &fillPen, nullptr);
        aux_GetIntegerField(L, options, "transparentpen", &transparentPen, &penGiven);
    }
    uint32_t colours[256] = {};
    const CycleRange *ranges = nullptr;
    int32_t rangeCount = 0;
    // With a palette the picture is made of pens: the pen resolved from fillpen replaces any
    // colour given as the fourth argument, and the palette decides the depth.
    if (paletteGiven) {
        int32_t pen;
        if (int32_t e = pal_ResolvePaletteArg(&paletteId, colours, fillPen, penGiven, 0, &depth, &pen,
                                              &transparentPen, &ranges, &rangeCount))
            return e;
        colour = uint32_t(pen);
    } else if (transparentPen != -1) {
        return ERR_WRONGUSAGE;
    }
    if (int32_t e = freeExisting(L, nid))
        return e;
    ObjectId id = newId(nid);
    // Without a palette the depth of 24 makes bgpic_CreateFilledBGPic choose a pixel bitmap. The
    // ranges are only borrowed here, since that function takes its own copy.
    if (int32_t e = bgpic_CreateFilledBGPic(&id, width, height, colour, paletteGiven ? colours : nullptr,
                                            paletteGiven ? depth : 24, transparentPen, ranges, uint32_t(rangeCount),
                                            nullptr))
        return e;
    return pushCreated(L, nid, id);
}

// A new vector BGPic that shows nothing but its fill.
int32_t makeFillPicture(ObjectId *id, int32_t width, int32_t height, BackgroundFill *fill, EngineBitmap *pixels,
                        EngineBitmap *pens, uint32_t *palette, int32_t depth, int32_t transparentPen)
{
    // Marks the picture as having no image of its own. If the node can't be made, the bitmaps and
    // the palette remain the caller's to free, and both callers do so.
    fill->fillOnly = 1;
    return bgpic_AllocNode(id, IMAGETYPE_VECTOR, width, height, width, nullptr, pixels, nullptr, transparentPen,
                           nullptr, nullptr, pens, depth, palette, fill, nullptr, 0, "", nullptr);
}

// CreateGradientBGPic(id, type, startcolour, endcolour [, width, height] [, angle] [, options])
int cmdCreateGradientBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 4, 8, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    BackgroundFill fill{};
    fill.kind = FILLGRADIENT;
    fill.gradient.style = uint32_t(aux_CheckInteger(L, 2));
    const uint32_t start = uint32_t(aux_CheckInteger(L, 3));
    const uint32_t end = uint32_t(aux_CheckInteger(L, 4));
    int32_t width, height;
    // The current picture's size is fetched first because it serves as the default for the two
    // arguments read next. CreateGradientBGPic with four arguments thus matches the picture on
    // display.
    currentSize(&width, &height);
    width = aux_OptInteger(L, 5, width);
    height = aux_OptInteger(L, 6, height);
    if (int32_t e = gfx_ParseGradientArgs(L, 7, &fill.gradient))
        return e;
    // The colours are set after the optional arguments are parsed, because the parser gets the
    // whole gradient to write to; in this order the third and fourth arguments have the last word.
    fill.gradient.startColor = start;
    fill.gradient.endColor = end;
    if (width < 1 || height < 1)
        return ERR_BADDIMENSIONS;
    // Sizes below 1 were refused above, so the casts to unsigned can't turn a negative size into a
    // huge one.
    if (!fmt_PixelCountAllowed(uint32_t(width), uint32_t(height)))
        return ERR_BITMAP;
    if (int32_t e = freeExisting(L, nid))
        return e;
    EngineBitmap *pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr);
    if (!pixels)
        return ERR_BITMAP;
    if (int32_t e = gfx_DrawGradient(pixels, 0, 0, width, height, &fill.gradient)) {
        gfx_FreePixelBitmap(pixels);
        return e;
    }
    ObjectId id = newId(nid);
    // After this call succeeds the node holds the bitmap; after a failure it is still ours.
    if (int32_t e = makeFillPicture(&id, width, height, &fill, pixels, nullptr, nullptr, 24, -1)) {
        gfx_FreePixelBitmap(pixels);
        return e;
    }
    return pushCreated(L, nid, id);
}

// CreateTexturedBGPic(id, brush [, width, height, offsetx, offsety])
int cmdCreateTexturedBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 2, 6, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    BackgroundFill fill{};
    // The fill has no gradient, but the structure is stored with the picture, so it gets defined
    // values.
    gfx_InitGradient(&fill.gradient, 0);
    fill.kind = FILLTEXTURE;
    aux_CheckObjectId(&fill.textureBrush, L, 2);
    int32_t width, height;
    currentSize(&width, &height);
    width = aux_OptInteger(L, 3, width);
    height = aux_OptInteger(L, 4, height);
    fill.textureX = aux_OptInteger(L, 5, 0);
    fill.textureY = aux_OptInteger(L, 6, 0);
    if (width < 1 || height < 1)
        return ERR_BADDIMENSIONS;
    BrushNode *brush;
    // The brush is looked up before the old picture is freed, so a wrong brush id leaves that
    // picture in place.
    if (int32_t e = brush_FindBrush(L, &fill.textureBrush, &brush, 0))
        return e;
    // The picture takes the form of its brush: a pen brush gives a pen plane with a palette, any
    // other a pixel bitmap. The same flag picks the error code for a size that is too large.
    const bool pens = brush->bitmaps.pens != nullptr;
    if (!fmt_PixelCountAllowed(uint32_t(width), uint32_t(height)))
        return pens ? ERR_ALLOCCHUNKY : ERR_BITMAP;
    if (int32_t e = freeExisting(L, nid))
        return e;
    EngineBitmap *pixels = nullptr, *plane = nullptr;
    if (int32_t e = gfx_AllocPixelsOrPens(width, height, pens ? 1 : 0, &pixels, &plane))
        return e;
    BitmapSet texture{};
    uint32_t *palette = nullptr;
    // The fill gets its own copy of the brush's bitmaps, so that the picture can be rebuilt after
    // the brush has changed or been freed. The tiling below still reads the brush itself.
    int32_t e = gfx_CopyBitmapSet(brush->bitmaps.pixels, nullptr, nullptr, brush->bitmaps.pens,
                                  pens ? brush->bitmaps.palette : nullptr, 0, 0, brush->width, brush->height, 0, 0,
                                  nullptr, nullptr, &texture.pixels, nullptr, nullptr, &texture.pens,
                                  pens && brush->bitmaps.palette ? &texture.palette : nullptr);
    if (!e && pens) {
        // This palette is the picture's, apart from the one copied with the texture. Each has its
        // own owner, so sharing one block would free it twice.
        palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
        if (!palette)
            e = ERR_MEM;
        else if (brush->bitmaps.palette)
            std::memcpy(palette, brush->bitmaps.palette, 256 * sizeof(uint32_t));
    }
    ObjectId id = newId(nid);
    if (!e)
        e = gfx_TileBitmap(pixels, plane, 0, 0, width, height, brush->bitmaps.pixels, brush->bitmaps.pens,
                           brush->bitmaps.palette, fill.textureX, fill.textureY, brush->width, brush->height, 0, 0);
    if (!e) {
        // The fill takes the pointers only once the tiling has worked. The variable texture keeps
        // them as well, which lets the error path below free them even if the node can't be made.
        fill.texturePixels = texture.pixels;
        fill.texturePens = texture.pens;
        fill.texturePalette = texture.palette;
        fill.textureWidth = brush->width;
        fill.textureHeight = brush->height;
        e = makeFillPicture(&id, width, height, &fill, pixels, plane, palette, brush->depth,
                            pens ? brush->transparentColor : -1);
    }
    if (e) {
        gfx_FreeBitmapSet(&pixels, nullptr, nullptr, &plane, &palette);
        gfx_FreeBitmapSetSlots(&texture);
        return e;
    }
    return pushCreated(L, nid, id);
}

// CopyBGPic(source, id)
int cmdCopyBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId source;
    aux_CheckObjectId(&source, L, 1);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 2);
    BGPicNode *src;
    if (int32_t e = bgpic_FindBGPic(L, &source, &src, 0))
        return e;
    // Copying a picture to its own number is refused, because freeExisting would free the source
    // before it could be copied. CopyBGPic(1, 1) ends here with picture 1 intact.
    if (!source.handle && !nid.isNil && nid.value == source.id)
        return ERR_WRONGUSAGE;
    if (int32_t e = freeExisting(L, nid))
        return e;
    ObjectId id = newId(nid);
    // The flag covers just the time of the copy and is cleared before the result is looked at, so
    // a failed copy doesn't leave the source marked.
    src->copying = 1;
    const int32_t e = bgpic_CopyBGPic(L, src, &id, nullptr);
    src->copying = 0;
    if (e)
        return e;
    return pushCreated(L, nid, id);
}

// BrushToBGPic(brush, id)
int cmdBrushToBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId brushId;
    aux_CheckObjectId(&brushId, L, 1);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 2);
    BrushNode *brush;
    // The order matters as in the other commands: an unknown brush must be noticed before the
    // picture with the target number is freed.
    if (int32_t e = brush_FindBrush(L, &brushId, &brush, 0))
        return e;
    if (int32_t e = freeExisting(L, nid))
        return e;
    ObjectId id = newId(nid);
    if (int32_t e = bgpic_BrushToBGPic(L, brush, &id, nullptr))
        return e;
    return pushCreated(L, nid, id);
}

// BGPicToBrush(bgpic, id)
int cmdBGPicToBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId source;
    aux_CheckObjectId(&source, L, 1);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 2);
    BGPicNode *b;
    if (int32_t e = bgpic_FindBGPic(L, &source, &b, 0))
        return e;
    // The target is a brush, so it is the brush of that number that gives way. BGPicToBrush(1, 1)
    // is allowed for this reason: brush 1 is replaced and picture 1 is only read.
    if (!nid.isNil) {
        const ObjectId old{nid.value, nullptr};
        if (int32_t e = brush_FreeBrush(L, &old, 0))
            return e;
    }
    ObjectId id = newId(nid);
    if (int32_t e = bgpic_BGPicToBrush(L, b, &id, nullptr))
        return e;
    return pushCreated(L, nid, id);
}

// ScaleBGPic(id, width, height [, smooth])
int cmdScaleBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    BGPicNode *b;
    if (int32_t e = bgpic_FindBGPic(L, &id, &b, LOOKUP_MODIFY))
        return e;
    // A picture on a display or one that is the active output can't change its size, and each case
    // has its own error. Both are tested before the sizes are read.
    if (bgpic_IsShownOnDisplay(b))
        return ERR_SCALEBGPIC;
    if (bgpic_IsActiveOutput(b))
        return ERR_MODIFYABGPIC;
    // Percentages refer to the current scaled size, not to the size the picture was loaded with,
    // so repeated calls build on each other: 50% twice leaves a quarter of the width.
    const int32_t curWidth = b->target.scaledWidth, curHeight = b->target.scaledHeight;
    int32_t width = aux_ObjectIdNumber(aux_CheckSizeOrPercent(L, 2, curWidth, 1, nullptr));
    int32_t height = aux_ObjectIdNumber(aux_CheckSizeOrPercent(L, 3, curHeight, 1, nullptr));
    const uint32_t smooth = aux_OptFlag(L, 4, 0);
    // This can still change both sizes, so the limit on the pixel count has to be tested after it.
    if (int32_t e = gfx_ApplyKeepAspect(curWidth, curHeight, &width, &height))
        return e;
    if (!fmt_PixelCountAllowed(uint32_t(width), uint32_t(height)))
        return ERR_BITMAP;
    return bgpic_ScaleBGPic(L, b, width, height, smooth);
}

// Accepts any number, fractions included, and converts it to a 32-bit integer; a value that isn't
// a number fails in aux_CheckNumber.
int32_t coordinate(VMState *L, int32_t index)
{
    return gfx_DoubleToInt32(aux_CheckNumber(L, index));
}

// DisplayBGPicPart(id, x, y, width, height [, destx, desty] [, layers or options])
int cmdDisplayBGPicPart(VMState *L)
{
    L = aux_CheckArgs(L, 5, 8, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t x = coordinate(L, 2), y = coordinate(L, 3), width = coordinate(L, 4), height = coordinate(L, 5);
    // Without a destination the part appears where it lies in the picture. Each axis has its own
    // default: with x 10, y 20 and only a sixth argument of 50, it goes to 50, 20.
    const int32_t destX = vm_GetTop(L) >= 6 ? coordinate(L, 6) : x;
    const int32_t destY = vm_GetTop(L) >= 7 ? coordinate(L, 7) : y;
    uint32_t layers = 0;
    int32_t options = 0;
    if (vm_GetTop(L) >= 8) {
        // A table in eighth place serves twice: its layers field is read here, and its stack index
        // goes along so that the renderer can read the style options. A plain number sets only the
        // layers flag, and any value but 0 turns it on.
        if (vm_Type(L, 8) == VT_TABLE) {
            options = 8;
            int32_t v = 0;
            aux_GetIntegerField(L, 8, "layers", &v, nullptr);
            layers = v != 0;
        } else {
            layers = aux_CheckNumber(L, 8) != 0;
        }
    }
    return gfx_RenderStyledObject(L, -1, nullptr, OBJ_BGPICPART, &id, nullptr, 0, x, y, destX, destY, width, height,
                                  layers, options, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, 0, 0);
}

// DisplayBGPic(id [, options])
int cmdDisplayBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // The marker tells bgpic_ShowBGPic that the script gave no position, which 0 couldn't do
    // because it is a valid coordinate. The axes are independent, so x may be given without y.
    int32_t x = BGPIC_POSITIONNOTGIVEN, y = BGPIC_POSITIONNOTGIVEN;
    // The coordinates go to the display's attribute change as the script gave them: it applies
    // the system scale factor to them itself, and twice would put the window off.
    if (vm_GetTop(L) == 2 && vm_Type(L, 2) == VT_TABLE) {
        aux_GetIntegerField(L, 2, "x", &x, nullptr);
        aux_GetIntegerField(L, 2, "y", &y, nullptr);
    }
    return bgpic_ShowBGPic(L, &id, x, y, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}


// FreeBGPic(id)
int cmdFreeBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // The 1 differs from the 0 in freeExisting, where a missing picture is accepted; here the
    // script named the picture itself.
    return bgpic_FreeBGPic(L, &id, 1);
}

// Two names may share a handler: CreateRainbowBGPic runs the gradient command. The null row ends
// the table and has to stay last, since the table is handed over without a length.
CommandRow kCommands[] = {
    {"BGPicToBrush", cmdBGPicToBrush},
    {"BrushToBGPic", cmdBrushToBGPic},
    {"CopyBGPic", cmdCopyBGPic},
    {"CreateBGPic", cmdCreateBGPic},
    {"CreateGradientBGPic", cmdCreateGradientBGPic},
    {"CreateRainbowBGPic", cmdCreateGradientBGPic},
    {"CreateTexturedBGPic", cmdCreateTexturedBGPic},
    {"DisplayBGPic", cmdDisplayBGPic},
    {"DisplayBGPicPart", cmdDisplayBGPicPart},
    {"FreeBGPic", cmdFreeBGPic},
    {"LoadBGPic", cmdLoadBGPic},
    {"ScaleBGPic", cmdScaleBGPic},
    {nullptr, nullptr},
};

// Also ended by a null row, as bgpic_GetConstants returns no count. BGPIC carries the type number
// under which bgpic_InitLibrary registers the pictures.
const ConstantRow kConstants[] = {
    {"BGPIC", nullptr, OBJ_BGPIC},
    {"BGPICPART", nullptr, BGPICPART},
    {"ATTRWIDTH", nullptr, BGPICATTR_WIDTH},
    {"ATTRHEIGHT", nullptr, BGPICATTR_HEIGHT},
    {"ATTRTRANSPARENTCOLOR", nullptr, BGPICATTR_TRANSPARENTCOLOR},
    {"ATTRLAYERS", nullptr, BGPICATTR_LAYERS},
    {"ATTRTYPE", nullptr, BGPICATTR_TYPE},
    {"ATTRHASMASK", nullptr, BGPICATTR_HASMASK},
    {"ATTRHASALPHA", nullptr, BGPICATTR_HASALPHA},
    {"ATTRFORMAT", nullptr, BGPICATTR_FORMAT},
    {"ATTRCLIPREGION", nullptr, BGPICATTR_CLIPREGION},
    {"ATTRLOADER", nullptr, BGPICATTR_LOADER},
    {"ATTRSPRITES", nullptr, BGPICATTR_SPRITES},
    {"ATTRDEPTH", nullptr, BGPICATTR_DEPTH},
    {"ATTRPALETTE", nullptr, BGPICATTR_PALETTE},
    {"ATTRTRANSPARENTPEN", nullptr, BGPICATTR_TRANSPARENTPEN},
    {"ATTRCYCLE", nullptr, BGPICATTR_CYCLE},
    {nullptr, nullptr, 0},
};

}  // namespace

const ConstantRow *bgpic_GetConstants()
{
    return kConstants;
}

// Installs the button host, then registers the commands, the library name and finally the object
// type with its list head and attribute reader. If the name can't be registered, its error is
// returned and the type stays unregistered.
int32_t bgpic_InitLibrary(VMState *L)
{
    bgpic_InstallButtonHost();
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    if (int32_t code = plr_RegisterLibraryName(kCommands, "bgpic"))
        return code;
    return obj_RegisterType(OBJ_BGPIC, "BGPics", bgpic_ListHead(), bgpic_GetAttribute, nullptr, nullptr);
}
