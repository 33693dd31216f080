// The brush library: its command table, its constants and the thin handlers over the brush
// engine (brush.cpp, brush_load.cpp).
#include <string>

#include "core/obj.h"
#include "core/plr_libregistry.h"
#include "core/plr_startup.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_target.h"
#include "image/brush.h"
#include "image/brush_geom.h"
#include "vm/aux.h"
#include "vm/aux_args_conv.h"
#include "vm/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// The result of a command that made a brush: its automatic id, or nothing for a numeric one.
int pushCreated(VMState *L, const IntegerOrNil &nid, const ObjectId &id)
{
    if (!nid.isNil)
        return 0;
    // Read after the creation, when the marker that newId put there has given way to the real
    // handle.
    vm_PushLightUserdata(L, id.handle);
    return 1;
}

// A number, or nil for an automatic id (the handle word then asks for one).
ObjectId newId(const IntegerOrNil &nid)
{
    // The 1 is only a non-null marker and must never be followed as an address.
    return nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
}

// The preset 0 is the answer for a field the table lacks; any number other than 0 counts as true.
bool flagField(VMState *L, int32_t t, const char *key)
{
    int32_t v = 0;
    aux_GetIntegerField(L, t, key, &v, nullptr);
    return v != 0;
}

// Storage for the strings that cmdLoadBrush puts into the load options, so it has to live until
// the load is over. The cache names start empty, while loader and adapter start undefined and need
// their defaults first.
struct LoadStrings {
    char loader[256];
    char adapter[256];
    char cache[GFX_CACHE_NAMESIZE] = "";
    char cached[GFX_CACHE_NAMESIZE] = "";
};

// The options table of LoadBrush. The user tags come last: every other field may raise.
int32_t readLoadOptions(VMState *L, int32_t t, BrushLoadOptions *o, LoadStrings *s)
{
    uint32_t colour;
    // Read as unsigned and then cast, so that 4294967295 arrives as -1. The option is changed only
    // if the field is there.
    if (aux_GetUnsignedField(L, t, "transparency", &colour, nullptr))
        o->transparentColour = int32_t(colour);
    aux_GetIntegerField(L, t, "transparentpen", &o->transparentPen, nullptr);
    o->loadAlpha = flagField(L, t, "loadalpha");
    o->loadTransparency = flagField(L, t, "loadtransparency");
    o->loadPalette = flagField(L, t, "loadpalette");
    int32_t alpha;
    // Clamped, not refused: 300 becomes 255 and -5 becomes 0. Without the field the value from
    // brush_InitLoadOptions stands.
    if (aux_GetIntegerField(L, t, "globalalpha", &alpha, nullptr))
        o->globalAlpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
    aux_GetIntegerField(L, t, "x", &o->x, nullptr);
    aux_GetIntegerField(L, t, "y", &o->y, nullptr);
    aux_GetIntegerField(L, t, "width", &o->width, nullptr);
    aux_GetIntegerField(L, t, "height", &o->height, nullptr);
    o->hardware = flagField(L, t, "hardware");
    aux_GetObjectIdField(L, t, "display", &o->display, nullptr);
    aux_GetIntOrPercentField(L, t, "scalewidth", 1, &o->scaleWidth, nullptr);
    aux_GetIntOrPercentField(L, t, "scaleheight", 1, &o->scaleHeight, nullptr);
    o->smoothScale = flagField(L, t, "smoothscale");
    aux_GetStringField(L, t, "loader", s->loader, sizeof s->loader, nullptr);
    aux_GetStringField(L, t, "adapter", s->adapter, sizeof s->adapter, nullptr);
    aux_GetStringField(L, t, "__cache", s->cache, sizeof s->cache, nullptr);
    aux_GetStringField(L, t, "__cachedload", s->cached, sizeof s->cached, nullptr);
    o->cacheAlpha = flagField(L, t, "__cachealpha");
    // The brush that keeps the alpha channel itself needs no extra one for the cache.
    if (o->loadAlpha)
        o->cacheAlpha = 0;
    // The only step here that reports failure by return value; the caller releases the tags in
    // either case.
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
    // The defaults go in before the options are read, because readLoadOptions writes over them
    // only where the table names others.
    plr_GetDefaultLoader(s.loader, PLR_LOADER_IMAGE);
    plr_GetDefaultAdapter(s.adapter, PLR_ADAPTER_FILE);
    const int32_t n = vm_GetTop(L);
    // Five arguments select the legacy form by their count alone: the third is then read as a
    // number and never tried as an options table.
    if (n == 5) {
        o.legacy = 1;
        o.transparentColour = aux_CheckInteger(L, 3);
        o.decoderValue = aux_CheckInteger(L, 4);
        o.decoderFlag = aux_CheckInteger(L, 5) != 0;
    } else if (n >= 3) {
        // A fourth argument without a fifth is not read.
        if (vm_Type(L, 3) == VT_TABLE) {
            if (int32_t e = readLoadOptions(L, 3, &o, &s)) {
                // This return bypasses the release after the load, so the tags have to go here.
                aux_FreeUserTags(o.userTags);
                return e;
            }
        } else {
            o.transparentColour = aux_CheckInteger(L, 3);
        }
    }
    // Set only now, when defaults and table fields have settled the buffers' contents; s shares
    // the scope of o and so outlasts the load.
    o.loaders = s.loader;
    o.adapter = s.adapter;
    o.cacheName = s.cache;
    o.cachedLoad = s.cached;
    ObjectId id = newId(nid);
    const int32_t e = brush_LoadBrush(L, &id, file.c_str(), &o);
    // Comes before the error check, so that a failed load releases the tags as well.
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
    return brush_FreeBrush(L, &id, 1);
}

// Serves both the registration of the commands and that of the library's name. The null row ends
// the table, so new commands go above it; the rows are in alphabetical order.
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
    {nullptr, nullptr},
};

// Pairs the names that scripts use with the engine's numbers. Readers find the end by the null
// name, which must stay last.
const ConstantRow kConstants[] = {
    {"BRUSH", nullptr, OBJ_BRUSH},
    {"BRUSHPART", nullptr, 12},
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

// Gives out the static table itself: it lasts as long as the program and is not the caller's to
// free.
const ConstantRow *brush_GetConstants()
{
    return kConstants;
}

// Registers the commands, then the brush object type with its list and attribute reader, then the
// library's name. If the type is refused, its error is returned and the name stays unregistered,
// though the commands are already in place.
int32_t brush_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    if (int32_t e = obj_RegisterType(OBJ_BRUSH, "Brushes", brush_ListHead(), brush_GetAttribute, nullptr, nullptr))
        return e;
    return plr_RegisterLibraryName(kCommands, "brush");
}
