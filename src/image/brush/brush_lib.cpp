// The brush library: its command table, its constants and the thin handlers over the brush
// engine (brush.cpp, brush_load.cpp).
#include <cmath>
#include <string>

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "gfx/os_pixmap.h"
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx/pixel/gfx_filters.h"
#include "gfx/gfx_gradient.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_tile.h"
#include "gfx/palette/pal_ops.h"
#include "gfx/palette/pal_standard.h"
#include "core/player/plr_libregistry.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_target.h"
#include "image/brush/brush.h"
#include "image/brush/brush_convert.h"
#include "image/brush/brush_fx_lib.h"
#include "image/brush/brush_geom.h"
#include "image/brush/brush_palette_lib.h"
#include "image/brush/brush_pixels_lib.h"
#include "image/img_loadopts.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// The result of a command that made a brush: its automatic id, or nothing for a numeric one.
int pushCreated(VMState *L, const IntegerOrNil &nid, const ObjectId &id)
{
    // The script already knows a number it chose itself; an automatic brush can be reached only
    // through the handle returned here.
    if (!nid.isNil)
        return 0;
    vm_PushLightUserdata(L, id.handle);
    return 1;
}

// A number, or nil for an automatic id (the handle word then asks for one).
ObjectId newId(const IntegerOrNil &nid)
{
    // The handle 1 is a marker and not a pointer. The call that makes the brush gets the id by
    // address and puts the real handle in its place, which pushCreated then returns.
    return nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
}

// Storage behind the pointers in BrushLoadOptions: the cache names, loaders and adapter are
// referred to, not copied, so this must live until brush_LoadBrush has returned.
struct LoadStrings {
    ImageFileOptions file;  // the keys every picture load shares, with the loader and adapter lists
    char cache[GFX_CACHE_NAMESIZE] = "";
    char cached[GFX_CACHE_NAMESIZE] = "";
};

// The options table of LoadBrush. The user tags come last: every other field may raise.
int32_t readLoadOptions(VMState *L, int32_t t, BrushLoadOptions *o, LoadStrings *s)
{
    ImageFileOptions &f = s->file;
    img_ReadFileOptions(L, t, &f);
    o->transparentColour = f.transparentColour;
    o->transparentPen = f.transparentPen;
    o->loadAlpha = f.loadAlpha;
    o->loadTransparency = f.loadTransparency;
    o->loadPalette = f.loadPalette;
    o->scaleWidth = f.scaleWidth;
    o->scaleHeight = f.scaleHeight;
    o->smoothScale = f.smoothScale;
    int32_t alpha;
    // Limited to 0 to 255, so 300 becomes 255 and -5 becomes 0. Without the field the value set by
    // brush_InitLoadOptions stays.
    if (aux_GetIntegerField(L, t, "globalalpha", &alpha, nullptr))
        o->globalAlpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
    aux_GetIntegerField(L, t, "x", &o->x, nullptr);
    aux_GetIntegerField(L, t, "y", &o->y, nullptr);
    aux_GetIntegerField(L, t, "width", &o->width, nullptr);
    aux_GetIntegerField(L, t, "height", &o->height, nullptr);
    o->hardware = img_FlagField(L, t, "hardware");
    aux_GetObjectIdField(L, t, "display", &o->display, nullptr);
    aux_GetStringField(L, t, "__cache", s->cache, sizeof s->cache, nullptr);
    aux_GetStringField(L, t, "__cachedload", s->cached, sizeof s->cached, nullptr);
    o->cacheAlpha = img_FlagField(L, t, "__cachealpha");
    // The brush that keeps the alpha channel itself needs no extra one for the cache.
    if (o->loadAlpha)
        o->cacheAlpha = 0;
    // The tags are the one thing the caller must free, also when this returns an error.
    return aux_GetUserTags(L, t, nullptr, nullptr, &o->userTags);
}

// LoadBrush(id, file [, transcolor | options]) or LoadBrush(id, file, transcolor, value, flag)
int cmdLoadBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 5, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    // The resolved name lives in a buffer that the next resolution overwrites.
    const std::string file = aux_CheckFileName(L, 2, 0, nullptr);
    BrushLoadOptions o;
    brush_InitLoadOptions(&o);
    LoadStrings s;
    img_InitFileOptions(&s.file);
    const int32_t n = vm_GetTop(L);
    // Exactly five arguments select the old form, in which the third is a plain colour and no
    // options table is read.
    if (n == 5) {
        o.legacy = 1;
        o.transparentColour = aux_CheckInteger(L, 3);
        o.decoderValue = aux_CheckInteger(L, 4);
        o.decoderFlag = aux_CheckInteger(L, 5) != 0;
    } else if (n >= 3) {
        // A fourth argument without a fifth is not read.
        if (vm_Type(L, 3) == VT_TABLE) {
            // Tags collected before the failure are still released here.
            if (int32_t e = readLoadOptions(L, 3, &o, &s)) {
                aux_FreeUserTags(o.userTags);
                return e;
            }
        } else {
            o.transparentColour = aux_CheckInteger(L, 3);
        }
    }
    // Set for all argument forms, so the loader sees the initial values of s when no table was
    // given.
    o.loaders = s.file.loaders;
    o.adapter = s.file.adapter;
    o.cacheName = s.cache;
    o.cachedLoad = s.cached;
    ObjectId id = newId(nid);
    // Fills in the handle of an automatic id, which the return below needs.
    const int32_t e = brush_LoadBrush(L, &id, file.c_str(), &o);
    // Freed before the result is looked at, so success and failure share one release.
    aux_FreeUserTags(o.userTags);
    if (e)
        return e;
    return pushCreated(L, nid, id);
}

// FreeBrush(id)
int cmdFreeBrush(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // The last argument makes a missing brush an error; prepareTarget passes 0 for the opposite.
    return brush_FreeBrush(L, &id, 1);
}


// ---- making brushes ----

// The target of a command that makes a brush: a number whose old brush goes first (a missing one
// is no error), or nil for an automatic id.
int32_t prepareTarget(VMState *L, const IntegerOrNil &nid, ObjectId *id)
{
    *id = newId(nid);
    // With an automatic id there is no old brush to remove. A caller must finish its argument
    // checks first, because after this call the old brush is gone even if making the new one
    // fails.
    return nid.isNil ? 0 : brush_FreeBrush(L, id, 0);
}

// A size below 1 is returned and not raised. The callers keep the code and report it only after
// reading their other arguments, so a wrong argument type further on is reported first.
int32_t checkSize(VMState *L, int32_t index, int32_t *width, int32_t *height)
{
    *width = gfx_DoubleToInt32(aux_CheckNumber(L, index));
    *height = gfx_DoubleToInt32(aux_CheckNumber(L, index + 1));
    return *width < 1 || *height < 1 ? ERR_BADDIMENSIONS : 0;
}

// Colours of 2^31 and more are unsigned; the conversion saturates at the 32-bit range.
uint32_t colourOf(double v)
{
    // Converting NaN to an integer is undefined in C++, and neither comparison below would catch
    // it.
    if (std::isnan(v))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    if (v <= -2147483648.0)
        return 0x80000000u;
    // The way through 64 bits lets negative numbers wrap: -1 becomes 0xFFFFFFFF, the same as
    // 4294967295. A direct cast of a negative double to an unsigned type is undefined.
    return uint32_t(int64_t(v));
}

// Entry i of the table of pens or colours at index: 0, ERR_NOTENOUGHPIXELS when it is missing,
// ERR_NUMEXPECTED for another kind of value. Returned, not raised: a brush is half made.
int32_t tableEntry(VMState *L, int32_t table, int32_t i, double *out)
{
    // The index is used as given, and the callers count from 0, so the first pixel is entry 0 of
    // the script's table.
    vm_RawGetIndex(L, table, i);
    const int type = vm_Type(L, -1);
    *out = type == VT_NUMBER ? vm_ToNumber(L, -1) : 0;
    // Popped before any return, so the stack does not grow while a caller walks through a whole
    // brush.
    vm_Pop(L, 1);
    if (type == VT_NIL)
        return ERR_NOTENOUGHPIXELS;
    if (type != VT_NUMBER) {
        err_SetNumberArg(table);
        return ERR_NUMEXPECTED;
    }
    return 0;
}

// Commands that read a source ask this before prepareTarget, which would otherwise free the source
// as the old target. An automatic target never matches, nor does a source given by handle.
bool sameBrush(const IntegerOrNil &nid, const ObjectId &source)
{
    return !nid.isNil && !source.handle && source.id == nid.value;
}

// The registry references of a CreateBrush call, released unless a brush took them.
struct Refs {
    VMState *L;
    // The value -1 means that no reference is held.
    int32_t callback = -1, userdata = -1;
    ~Refs()
    {
        // Runs on every return of cmdCreateBrush, so its error paths need no release of their own.
        aux_ReleaseRef(L, VM_REGISTRYINDEX, callback);
        aux_ReleaseRef(L, VM_REGISTRYINDEX, userdata);
    }
};

// CreateBrush(id, width, height [, colour] [, options])
int cmdCreateBrush(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    int32_t width, height;
    // Held back until the options are read; see checkSize.
    const int32_t sizeError = checkSize(L, 2, &width, &height);
    uint32_t colour = 0;
    int32_t t = 0;
    if (vm_GetTop(L) >= 4) {
        // The colour may be left out, so a table in fourth place is taken as the options and a
        // fifth argument is then not read.
        if (vm_Type(L, 4) == VT_TABLE) {
            t = 4;
        } else {
            colour = uint32_t(aux_CheckInteger(L, 4));
            if (vm_GetTop(L) >= 5) {
                aux_CheckTable(L, 5);
                t = 5;
            }
        }
    }
    uint32_t mask = 0, alpha = 0, clear = 0, hardware = 0, smooth = 0, paletteGiven = 0, penGiven = 0;
    int32_t depth = 0, transparentPen = -1, fillPen = 0;
    ObjectId display{0, nullptr}, palette{PALETTE_BLACK, nullptr};
    // Must exist before the options are read, because the callback and userdata fields create the
    // references it releases.
    Refs refs{L};
    if (t) {
        mask = img_FlagField(L, t, "mask");
        alpha = img_FlagField(L, t, "alphachannel");
        clear = img_FlagField(L, t, "clear");
        hardware = img_FlagField(L, t, "hardware");
        aux_GetObjectIdField(L, t, "display", &display, nullptr);
        smooth = img_FlagField(L, t, "smoothscale");
        aux_GetIntegerField(L, t, "depth", &depth, nullptr);
        aux_GetObjectIdField(L, t, "palette", &palette, &paletteGiven);
        aux_GetIntegerField(L, t, "transparentpen", &transparentPen, &penGiven);
        aux_GetIntegerField(L, t, "fillpen", &fillPen, nullptr);
        aux_GetFunctionRefField(L, t, "callback", &refs.callback, nullptr);
        aux_GetRefField(L, t, "userdata", &refs.userdata, nullptr);
    }
    if (sizeError)
        return sizeError;
    // A given palette makes a palette brush whatever the depth; otherwise a depth of 1 to 8 does.
    const bool pens = paletteGiven || (depth >= 1 && depth <= 8);
    // Refused are a mask together with an alpha channel or with depth 32, a depth such as 16
    // without a palette, a transparent pen for a true-colour brush, and mask, alpha channel,
    // hardware or smooth scaling for a palette brush.
    if ((depth == 32 && mask) || (mask && alpha) ||
        (!paletteGiven && depth != 0 && depth != 24 && depth != 32 && !(depth >= 1 && depth <= 8)) ||
        (penGiven && !pens) || (pens && (mask || alpha || hardware || smooth)))
        return ERR_WRONGUSAGE;
    // Depth 32 is another way to ask for an alpha channel. It is set after the check above, which
    // has already excluded a mask.
    if (depth == 32)
        alpha = 1;
    ObjectId id;
    if (int32_t e = prepareTarget(L, nid, &id))
        return e;
    uint32_t colours[256];
    const CycleRange *ranges = nullptr;
    int32_t rangeCount = 0;
    if (pens) {
        int32_t pen;
        // The depth goes in as the script's wish and comes back as the one to use; the transparent
        // pen is updated in the same way.
        if (int32_t e = pal_ResolvePaletteArg(&palette, colours, fillPen, penGiven, depth, &depth, &pen,
                                              &transparentPen, &ranges, &rangeCount))
            return e;
        // For a palette brush the colour parameter of the creation call carries the pen to fill
        // with.
        colour = uint32_t(pen);
    }
    DisplayRecord *target = nullptr;
    // Only a hardware brush is tied to a display; for others the target stays null.
    if (hardware)
        if (int32_t e = disp_GetVideoBitmapDisplay(&display, &target))
            return e;
    if (int32_t e = brush_CreateBrushObject(L, &id, width, height, colour, transparentPen, mask, alpha, clear, 0,
                                            hardware, smooth, depth, pens ? colours : nullptr, ranges, rangeCount,
                                            target, refs.callback, refs.userdata, nullptr))
        return e;
    // The brush holds the references now. Without this reset the destructor of refs would release
    // them while the brush still uses them.
    refs.callback = refs.userdata = -1;
    return pushCreated(L, nid, id);
}

// PenArrayToBrush(id, pens, width, height [, options])
int cmdPenArrayToBrush(VMState *L)
{
    L = aux_CheckArgs(L, 4, 5, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    aux_CheckTable(L, 2);
    int32_t width, height;
    const int32_t sizeError = checkSize(L, 3, &width, &height);
    int32_t transparentPen = -1;
    uint32_t paletteGiven = 0;
    ObjectId palette{PALETTE_BLACK, nullptr};
    if (vm_GetTop(L) >= 5) {
        aux_CheckTable(L, 5);
        aux_GetIntegerField(L, 5, "transparentpen", &transparentPen, nullptr);
        aux_GetObjectIdField(L, 5, "palette", &palette, &paletteGiven);
    }
    if (sizeError)
        return sizeError;
    ObjectId id;
    if (int32_t e = prepareTarget(L, nid, &id))
        return e;
    // Cleared, so a brush made without a palette option gets a palette of zeros.
    uint32_t colours[256] = {};
    int32_t depth = 8;
    if (paletteGiven) {
        // The palette's own transparent pen goes into keptPen and is dropped: only the pen named
        // in the options counts for this command.
        int32_t pen, keptPen = -1;
        if (int32_t e = pal_ResolvePaletteArg(&palette, colours, 0, 1, 0, &depth, &pen, &keptPen, nullptr, nullptr))
            return e;
    }
    BrushNode *b;
    // Made with 8 bits and no transparent pen at first, as the final depth may depend on the pens
    // still to be read. Both fields are set at the end.
    if (int32_t e = brush_CreateBrushObject(L, &id, width, height, 0, -1, 0, 0, 1, 1, 0, 0, 8, colours, nullptr, 0,
                                            nullptr, -1, -1, &b))
        return e;
    uint8_t *p;
    int32_t row;
    const uintptr_t token = gfx_LockBitmap(b->bitmaps.pens, &p, &row, 1);
    int32_t e = token ? 0 : ERR_LOCKBMAP;
    // With a palette of depth 4 only pens 0 to 15 are accepted; without one, whatever fits in a
    // byte.
    const int32_t limit = paletteGiven ? (1 << depth) : 256;
    int32_t highest = 0;
    // Stops at the first error, since e is part of the condition.
    for (int32_t i = 0; !e && i < width * height; i++) {
        double v;
        if (!(e = tableEntry(L, 2, i, &v))) {
            // Written as a negation so that NaN, for which every comparison is false, is refused
            // too. The test comes before the cast, which needs a value in range.
            if (!(v >= 0) || v >= limit) {
                e = ERR_PENRANGE;
            } else {
                const int32_t pen = int32_t(v);
                highest = pen > highest ? pen : highest;
                // The row length in bytes comes from the lock and may be larger than the width.
                // With a width of 5, entry 13 goes to row 2, column 3.
                p[size_t(i / width) * size_t(row) + size_t(i % width)] = uint8_t(pen);
            }
        }
    }
    // Unlocked on success and failure alike, and before the brush may be deleted below.
    if (token)
        gfx_UnlockBitmap(token);
    // Without a palette the depth is the smallest that holds the pens used.
    if (!paletteGiven)
        depth = gfx_DepthForColors(highest + 1);
    // The unsigned comparison also refuses negative pens other than -1, which turn into very large
    // numbers. At depth 2 the pens 0 to 3 pass and 4 does not.
    if (!e && transparentPen != -1 && uint32_t(transparentPen) >= (1u << depth))
        e = ERR_PENRANGE;
    // The brush was already created under its id, so it has to be deleted and not just forgotten.
    if (e) {
        brush_DeleteBrush(L, nullptr, b);
        return e;
    }
    b->depth = depth;
    b->transparentColor = transparentPen;
    return pushCreated(L, nid, id);
}

// RGBArrayToBrush(id, colours, width, height [, type] [, invert])
int cmdRGBArrayToBrush(VMState *L)
{
    L = aux_CheckArgs(L, 4, 6, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    aux_CheckTable(L, 2);
    int32_t width, height;
    const int32_t sizeError = checkSize(L, 3, &width, &height);
    // The default -1 asks for neither a mask nor an alpha channel; the top byte of the colours is
    // then not stored in a plane.
    const int32_t type = aux_OptInteger(L, 5, -1);
    const bool invert = aux_OptInteger(L, 6, 0) != 0;
    if (sizeError)
        return sizeError;
    ObjectId id;
    if (int32_t e = prepareTarget(L, nid, &id))
        return e;
    BrushNode *b;
    // The type decides which plane is created, and the loop below goes by the planes that exist,
    // not by the type.
    if (int32_t e = brush_CreateBrushObject(L, &id, width, height, 0, -1, type == MASK, type == ALPHACHANNEL, 1, 1, 0,
                                            0, 0, nullptr, nullptr, 0, nullptr, -1, -1, &b))
        return e;
    PixelAccess access{};
    uint8_t *plane = nullptr;
    int32_t planeRow = 0;
    uintptr_t planeToken = 0;
    int32_t e = gfx_BeginPixelAccess(b->bitmaps.pixels, 0, &access) ? 0 : ERR_LOCKBMAP;
    // At most one of the two exists, so a single lock serves both.
    EngineBitmap *planeBitmap = b->bitmaps.mask ? b->bitmaps.mask : b->bitmaps.alpha;
    if (!e && planeBitmap && !(planeToken = gfx_LockBitmap(planeBitmap, &plane, &planeRow, 1)))
        e = ERR_LOCKBMAP;
    for (int32_t i = 0; !e && i < width * height; i++) {
        double v;
        if (!(e = tableEntry(L, 2, i, &v))) {
            const uint32_t c = colourOf(v);
            const int32_t x = i % width, y = i / width;
            // The offset is counted in pixels first and then multiplied by the pixel size: at x 3,
            // y 2 with 16 pixels a row and 4 bytes each it is (32 + 3) * 4 = 140.
            gfx_StorePixel(access.pixels + (size_t(y) * size_t(access.pixelsPerRow) + size_t(x)) *
                                               size_t(access.bytesPerPixel),
                           access.format, gfx_PackColor(c, access.format, 1));
            // The top byte of the script's colour feeds the transparency plane: 0x80FF0000 gives
            // 0x80, or 0x7F when inverted.
            const uint8_t top = uint8_t(invert ? ~(c >> 24) : (c >> 24));
            // A mask has one bit per pixel, leftmost pixel in the highest bit: x 10 is bit 0x20 of
            // byte 1. Bits are only set here and never cleared, so a pixel whose top byte is 0
            // keeps the state the mask was created with.
            if (b->bitmaps.mask && top)
                plane[size_t(y) * size_t(planeRow) + size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
            else if (b->bitmaps.alpha)
                plane[size_t(y) * size_t(planeRow) + size_t(x)] = top;
        }
    }
    // Each lock is released only if it was obtained, because the second one may have failed after
    // the first succeeded. Both must be gone before the brush can be deleted.
    if (planeToken)
        gfx_UnlockBitmap(planeToken);
    if (access.token)
        gfx_EndPixelAccess(&access);
    if (e) {
        brush_DeleteBrush(L, nullptr, b);
        return e;
    }
    return pushCreated(L, nid, id);
}

// CreateGradientBrush(id, width, height, type, startcolour, endcolour [, angle] [, options])
int cmdCreateGradientBrush(VMState *L)
{
    L = aux_CheckArgs(L, 6, 8, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    int32_t width, height;
    const int32_t sizeError = checkSize(L, 2, &width, &height);
    Gradient g{};
    gfx_InitGradient(&g, 0);
    g.style = uint32_t(aux_CheckInteger(L, 4));
    g.startColor = uint32_t(aux_CheckInteger(L, 5));
    g.endColor = uint32_t(aux_CheckInteger(L, 6));
    // Reads the optional angle and options from argument 7 on. It runs before the size error is
    // reported and before the old brush is freed.
    if (int32_t e = gfx_ParseGradientArgs(L, 7, &g))
        return e;
    if (sizeError)
        return sizeError;
    ObjectId id;
    if (int32_t e = prepareTarget(L, nid, &id))
        return e;
    BrushNode *b;
    if (int32_t e = brush_CreateBrushObject(L, &id, width, height, 0, -1, 0, 0, 0, 1, 0, 0, 24, nullptr, nullptr, 0,
                                            nullptr, -1, -1, &b))
        return e;
    // The brush already exists under its id at this point, so a failed drawing has to remove it
    // again.
    if (int32_t e = gfx_DrawGradient(b->bitmaps.pixels, 0, 0, width, height, &g)) {
        brush_DeleteBrush(L, nullptr, b);
        return e;
    }
    return pushCreated(L, nid, id);
}

// CreateTexturedBrush(id, source, width, height [, offsetx] [, offsety])
int cmdCreateTexturedBrush(VMState *L)
{
    L = aux_CheckArgs(L, 4, 6, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    ObjectId source;
    aux_CheckObjectId(&source, L, 2);
    int32_t width, height;
    const int32_t sizeError = checkSize(L, 3, &width, &height);
    const int32_t ox = gfx_DoubleToInt32(aux_OptNumber(L, 5, 0));
    const int32_t oy = gfx_DoubleToInt32(aux_OptNumber(L, 6, 0));
    if (sizeError)
        return sizeError;
    // prepareTarget would free the source before it could be tiled.
    if (sameBrush(nid, source))
        return ERR_WRONGUSAGE;
    ObjectId id;
    if (int32_t e = prepareTarget(L, nid, &id))
        return e;
    BrushNode *src;
    // Looked up only after the old target is gone, so the pointer comes from the brush list as it
    // stands then.
    if (int32_t e = brush_FindBrush(L, &source, &src, 0))
        return e;
    // The new brush is of the source's kind: a pen plane with the source's palette, or pixels.
    const bool pens = src->bitmaps.pens != nullptr;
    BrushNode *b;
    if (int32_t e = brush_CreateBrushObject(L, &id, width, height, 0, -1, 0, 0, 0, 1, 0, 0, pens ? 8 : 24,
                                            src->bitmaps.palette, nullptr, 0, nullptr, -1, -1, &b))
        return e;
    if (int32_t e = gfx_TileBitmap(b->bitmaps.pixels, b->bitmaps.pens, 0, 0, width, height, src->bitmaps.pixels,
                                   src->bitmaps.pens, src->bitmaps.palette, ox, oy, src->width, src->height, 0, 0)) {
        brush_DeleteBrush(L, nullptr, b);
        return e;
    }
    // Created with the general depth of its kind, the brush takes over the source's here, for
    // example 4 instead of 8 for a palette brush with 16 colours.
    b->depth = src->depth;
    return pushCreated(L, nid, id);
}

// CreateBorderBrush / CreateShadowBrush(id, source, colour [, size] [, softness])
int makeSoftBrush(VMState *L, bool border)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    ObjectId source;
    aux_CheckObjectId(&source, L, 2);
    const uint32_t colour = uint32_t(aux_CheckInteger(L, 3));
    const double size = aux_OptNumber(L, 4, 5);
    // The default softness is a third of the size: 3 for a size of 9.
    const double softness = aux_OptNumber(L, 5, size / 3);
    // The negated test refuses NaN as well as sizes below 1.
    if (!(size >= 1) || sameBrush(nid, source))
        return ERR_WRONGUSAGE;
    ObjectId id;
    if (int32_t e = prepareTarget(L, nid, &id))
        return e;
    BrushNode *src;
    if (int32_t e = brush_FindBrush(L, &source, &src, 0))
        return e;
    const int32_t r = gfx_DoubleToInt32(size);
    // The top byte of the colour is transparency, so it is turned round: 0 gives the full 255, and
    // 0x80 gives 127.
    const int32_t opacity = 255 - int32_t(colour >> 24);
    // The effect needs room on both sides: a 100 x 40 source with size 5 gives 110 x 50. The sum
    // is made in 64 bits because the size comes from the script.
    const int64_t w64 = int64_t(src->width) + 2 * int64_t(r), h64 = int64_t(src->height) + 2 * int64_t(r);
    if (w64 > INT32_MAX || h64 > INT32_MAX)
        return ERR_MEM;
    const int32_t w = int32_t(w64), h = int32_t(h64);
    // One source of transparency is chosen, in the order alpha channel, mask, transparent pen, and
    // the others are passed as null.
    EngineBitmap *alpha = src->bitmaps.alpha, *mask = alpha ? nullptr : src->bitmaps.mask;
    EngineBitmap *pens = alpha || mask || src->transparentColor == -1 ? nullptr : src->bitmaps.pens;
    const bool transparency = alpha || mask || pens;
    EngineBitmap *soft = nullptr;
    // A border around a source without transparency needs no soft plane and stays a plain coloured
    // rectangle. A shadow is built in either case.
    if (transparency || !border) {
        soft = gfx_BuildSoftMask(alpha, mask, pens, pens ? src->transparentColor : -1, 0, 0, src->width, src->height,
                                 border ? 255 : opacity, border ? 1 : 0, size >= 4 ? 1 : 0, size, softness);
        if (!soft)
            return ERR_MEM;
        // A border is built at full strength and then scaled in place to the wanted opacity; a
        // shadow got its opacity from the build call.
        if (int32_t e = border ? gfx_ScaleAlphaPlane(soft, soft, h, opacity) : 0) {
            gfx_FreeAlpha(soft);
            return e;
        }
    }
    BrushNode *b;
    if (int32_t e = brush_CreateBrushObject(L, &id, w, h, colour & 0xFFFFFF, -1, 0, 0, 0, 0, 0, 0, 24, nullptr,
                                            nullptr, 0, nullptr, -1, -1, &b)) {
        // Until it is attached to a brush, the soft plane belongs to this function.
        if (soft)
            gfx_FreeAlpha(soft);
        return e;
    }
    // The brush was made without an alpha channel and takes over the soft plane here, so it must
    // not be freed afterwards. The depth is set by hand to match.
    if (soft) {
        b->bitmaps.alpha = soft;
        b->depth = 32;
    }
    return pushCreated(L, nid, id);
}

int cmdCreateBorderBrush(VMState *L)
{
    return makeSoftBrush(L, true);
}

int cmdCreateShadowBrush(VMState *L)
{
    return makeSoftBrush(L, false);
}

// CopyBrush(source, id [, options])
int cmdCopyBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    ObjectId source;
    aux_CheckObjectId(&source, L, 1);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 2);
    uint32_t hardware = 0, hardwareGiven = 0, displayGiven = 0, smooth = 0;
    ObjectId display{0, nullptr};
    if (vm_GetTop(L) >= 3) {
        aux_CheckTable(L, 3);
        int32_t v = 0;
        // Whether the field was given matters too: leaving it out lets the copy follow the source,
        // while an explicit false for a hardware source is refused below.
        aux_GetIntegerField(L, 3, "hardware", &v, &hardwareGiven);
        hardware = v != 0;
        aux_GetObjectIdField(L, 3, "display", &display, &displayGiven);
        smooth = img_FlagField(L, 3, "smoothscale");
    }
    if (sameBrush(nid, source))
        return ERR_WRONGUSAGE;
    ObjectId id;
    if (int32_t e = prepareTarget(L, nid, &id))
        return e;
    BrushNode *src;
    if (int32_t e = brush_FindBrush(L, &source, &src, LOOKUP_ALLOWHARDWARE))
        return e;
    DisplayRecord *target = nullptr;
    // A copy of a hardware brush is a hardware brush as well; a software source becomes one only
    // on request.
    if (src->hardware || hardware) {
        if (hardwareGiven && !hardware)
            return ERR_WRONGUSAGE;
        // Without a display option the copy goes to the display the source belongs to, if it has
        // one.
        if (!displayGiven && src->display)
            display = ObjectId{src->display->header.id, src->display->header.handle};
        if (int32_t e = disp_GetVideoBitmapDisplay(&display, &target))
            return e;
        hardware = 1;
    }
    if (int32_t e = brush_CopyBrush(L, src, &id, hardware, smooth, target, nullptr))
        return e;
    return pushCreated(L, nid, id);
}

// ---- showing brushes and their palettes ----

// The options table of a command whose last listed argument it is, 0 when the call has none.
int32_t optionsAt(VMState *L, int32_t index)
{
    return vm_GetTop(L) >= index ? index : 0;
}

int32_t coordinate(VMState *L, int32_t index)
{
    return gfx_DoubleToInt32(aux_CheckNumber(L, index));
}

// DisplayBrush(id, x, y [, options])
int cmdDisplayBrush(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t x = coordinate(L, 2), y = coordinate(L, 3);
    return brush_RenderBrushStyled(L, &id, x, y, optionsAt(L, 4));
}

// DisplayBrushPart(id, srcx, srcy, destx, desty, width, height [, options])
int cmdDisplayBrushPart(VMState *L)
{
    L = aux_CheckArgs(L, 7, 8, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t sx = coordinate(L, 2), sy = coordinate(L, 3), x = coordinate(L, 4), y = coordinate(L, 5);
    const int32_t width = coordinate(L, 6), height = coordinate(L, 7);
    // The same renderer as for whole brushes, but with the part's source position and size filled
    // in.
    return gfx_RenderStyledObject(L, -1, nullptr, OBJ_BRUSHPART, &id, nullptr, 0, sx, sy, x, y, width, height, 0,
                                  optionsAt(L, 8), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, 0, 0);
}

// One pen or palette operation of the palette worker on the brush of argument 1.
int32_t onBrush(VMState *L, int32_t optionsIndex, int32_t op, const uint32_t *colours, int32_t depth,
                int32_t transparentPen, CycleRange *cycles, int32_t cycleCount, int32_t pen, uint32_t colour,
                int32_t *result)
{
    // The id is read here, after the command has read its other arguments, so a bad pen or depth
    // is reported before a bad id.
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    return pal_RunPaletteOperation(L, OBJ_BRUSH, &id, optionsIndex, op, colours, depth, transparentPen, cycles,
                                   cycleCount, pen, colour, 0, 0, result);
}

// A pen argument: the number's 32 bits (4294967295 is the pen -1).
int32_t penArgument(VMState *L, int32_t index)
{
    // Going through colourOf makes -1 and 4294967295 the same pen.
    return int32_t(colourOf(aux_CheckNumber(L, index)));
}

// SetBrushPalette(id, palette [, options])
int cmdSetBrushPalette(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    ObjectId pid;
    aux_CheckObjectId(&pid, L, 2);
    PaletteNode *p;
    if (int32_t e = pal_FindPalette(&pid, &p))
        return e;
    // The palette's own colour and cycle arrays are passed on, not copies.
    return onBrush(L, 3, PALOP_SETPALETTE, p->colors, p->depth, p->transparentPen, p->cycles, p->cycleCount, 0, 0,
                   nullptr);
}

// SetBrushDepth(id, depth [, options])
int cmdSetBrushDepth(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t depth = aux_CheckInteger(L, 2);
    return onBrush(L, 3, PALOP_SETDEPTH, nullptr, depth, -1, nullptr, 0, 0, 0, nullptr);
}

// colour = GetBrushPen(id, pen [, options])
int cmdGetBrushPen(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t pen = penArgument(L, 2);
    int32_t colour = 0;
    if (int32_t e = onBrush(L, 3, PALOP_GETPEN, nullptr, 0, -1, nullptr, 0, pen, 0, &colour))
        return e;
    // Made unsigned first, so a colour with the top bit set reaches the script as a positive
    // number: 0x80000000 becomes 2147483648.
    vm_PushNumber(L, double(uint32_t(colour)));
    return 1;
}

// SetBrushTransparentPen(id, pen [, options])
int cmdSetBrushTransparentPen(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t pen = penArgument(L, 2);
    // The pen is passed twice, as the transparent pen and as the pen operand.
    return onBrush(L, 3, PALOP_SETTRANSPARENTPEN, nullptr, 0, pen, nullptr, 0, pen, 0, nullptr);
}

// SetBrushPen(id, pen, colour [, options])
int cmdSetBrushPen(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const int32_t pen = penArgument(L, 2);
    const uint32_t colour = colourOf(aux_CheckNumber(L, 3));
    return onBrush(L, 4, PALOP_SETPEN, nullptr, 0, -1, nullptr, 0, pen, colour, nullptr);
}

// The registration call gets no row count, so the row of nulls marks the end and new commands
// belong above it.
CommandRow kCommands[] = {
    {"ArcDistortBrush", brush_CmdArcDistortBrush},
    {"BarrelDistortBrush", brush_CmdBarrelDistortBrush},
    {"CropBrush", brush_CmdCropBrush},
    {"ExtendBrush", brush_CmdExtendBrush},
    {"FlipBrush", brush_CmdFlipBrush},
    {"FreeBrush", cmdFreeBrush},
    {"LoadBrush", cmdLoadBrush},
    {"PerspectiveDistortBrush", brush_CmdPerspectiveDistortBrush},
    {"PolarDistortBrush", brush_CmdPolarDistortBrush},
    {"RasterizeBrush", brush_CmdRasterizeBrush},
    {"RotateBrush", brush_CmdRotateBrush},
    {"ScaleBrush", brush_CmdScaleBrush},
    {"TransformBrush", brush_CmdTransformBrush},
    {"TrimBrush", brush_CmdTrimBrush},
    {"RemoveBrushPalette", brush_CmdRemoveBrushPalette},
    {"RemapBrush", brush_CmdRemapBrush},
    {"QuantizeBrush", brush_CmdQuantizeBrush},
    {"TintBrush", brush_CmdTintBrush},
    {"MixBrush", brush_CmdMixBrush},
    {"SaveBrush", brush_CmdSaveBrush},
    {"ModulateBrush", brush_CmdModulateBrush},
    {"ContrastBrush", brush_CmdContrastBrush},
    {"GammaBrush", brush_CmdGammaBrush},
    {"SolarizeBrush", brush_CmdSolarizeBrush},
    {"InvertBrush", brush_CmdInvertBrush},
    {"BrushToGray", brush_CmdBrushToGray},
    {"BrushToMonochrome", brush_CmdBrushToMonochrome},
    {"SepiaToneBrush", brush_CmdSepiaToneBrush},
    {"CharcoalBrush", brush_CmdCharcoalBrush},
    {"SharpenBrush", brush_CmdSharpenBrush},
    {"EdgeBrush", brush_CmdEdgeBrush},
    {"EmbossBrush", brush_CmdEmbossBrush},
    {"BlurBrush", brush_CmdBlurBrush},
    {"OilPaintBrush", brush_CmdOilPaintBrush},
    {"PixelateBrush", brush_CmdPixelateBrush},
    {"WaterRippleBrush", brush_CmdWaterRippleBrush},
    {"SwirlBrush", brush_CmdSwirlBrush},
    {"CreateBrush", cmdCreateBrush},
    {"PenArrayToBrush", cmdPenArrayToBrush},
    {"RGBArrayToBrush", cmdRGBArrayToBrush},
    {"CreateGradientBrush", cmdCreateGradientBrush},
    {"CreateTexturedBrush", cmdCreateTexturedBrush},
    {"CreateBorderBrush", cmdCreateBorderBrush},
    {"CreateShadowBrush", cmdCreateShadowBrush},
    {"CopyBrush", cmdCopyBrush},
    {"DisplayBrush", cmdDisplayBrush},
    {"DisplayBrushPart", cmdDisplayBrushPart},
    {"SetBrushPalette", cmdSetBrushPalette},
    {"SetBrushDepth", cmdSetBrushDepth},
    {"GetBrushPen", cmdGetBrushPen},
    {"SetBrushTransparentPen", cmdSetBrushTransparentPen},
    {"SetBrushPen", cmdSetBrushPen},
    {"ConvertToBrush", brush_CmdConvertToBrush},
    {"GetBrushLink", brush_CmdGetBrushLink},
    {"ReadBrushPixel", brush_CmdReadBrushPixel},
    {"WriteBrushPixel", brush_CmdWriteBrushPixel},
    {"BrushToPenArray", brush_CmdBrushToPenArray},
    {"BrushToRGBArray", brush_CmdBrushToRGBArray},
    {"IsBrushEmpty", brush_CmdIsBrushEmpty},
    {"SetBrushTransparency", brush_CmdSetBrushTransparency},
    {"ChangeBrushTransparency", brush_CmdChangeBrushTransparency},
    {"DeleteMask", brush_CmdDeleteMask},
    {"DeleteAlphaChannel", brush_CmdDeleteAlphaChannel},
    {"InvertMask", brush_CmdInvertMask},
    {"InvertAlphaChannel", brush_CmdInvertAlphaChannel},
    {"ReduceAlphaChannel", brush_CmdReduceAlphaChannel},
    {"FloodFill", brush_CmdFloodFill},
    {"ReplaceColors", brush_CmdReplaceColors},
    {nullptr, nullptr},
};

// Also closed by an empty row; brush_GetConstants hands the table out without a count.
const ConstantRow kConstants[] = {
    {"BRUSH", nullptr, OBJ_BRUSH},
    {"BRUSHPART", nullptr, OBJ_BRUSHPART},
    {"MASK", nullptr, MASK},
    {"ALPHACHANNEL", nullptr, ALPHACHANNEL},
    {"ATTRWIDTH", nullptr, BRUSHATTR_WIDTH},
    {"ATTRHEIGHT", nullptr, BRUSHATTR_HEIGHT},
    {"ATTRTRANSPARENTCOLOR", nullptr, BRUSHATTR_TRANSPARENTCOLOR},
    {"ATTRTYPE", nullptr, BRUSHATTR_TYPE},
    {"ATTRHASMASK", nullptr, BRUSHATTR_HASMASK},
    {"ATTRHASALPHA", nullptr, BRUSHATTR_HASALPHA},
    {"ATTRFORMAT", nullptr, BRUSHATTR_FORMAT},
    {"ATTRHARDWARE", nullptr, BRUSHATTR_HARDWARE},
    {"ATTRDISPLAY", nullptr, BRUSHATTR_DISPLAY},
    {"ATTRLOADER", nullptr, BRUSHATTR_LOADER},
    {"ATTRDEPTH", nullptr, BRUSHATTR_DEPTH},
    {"ATTRPALETTE", nullptr, BRUSHATTR_PALETTE},
    {"ATTRTRANSPARENTPEN", nullptr, BRUSHATTR_TRANSPARENTPEN},
    {"ATTRCYCLE", nullptr, BRUSHATTR_CYCLE},
    {nullptr, nullptr, 0},
};

}  // namespace

// Source position and size are all 0, as the whole brush is meant and not a part of it. The
// options index is 0 when there is no options table.
int32_t brush_RenderBrushStyled(VMState *vm, const ObjectId *id, int32_t x, int32_t y, int32_t optionsIndex)
{
    return gfx_RenderStyledObject(vm, -1, nullptr, OBJ_BRUSH, id, nullptr, 0, 0, 0, x, y, 0, 0, 0, optionsIndex,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, 0, 0);
}

// The table is static, so the caller must not free it.
const ConstantRow *brush_GetConstants()
{
    return kConstants;
}

// The commands are registered first, then the object type with its list and attribute reader, then
// the library name. If the type fails, the function returns with the commands already registered.
int32_t brush_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    if (int32_t e = obj_RegisterType(OBJ_BRUSH, "Brushes", brush_ListHead(), brush_GetAttribute, nullptr, nullptr))
        return e;
    return plr_RegisterLibraryName(kCommands, "brush");
}
