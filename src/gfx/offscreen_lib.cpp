// The offscreen library: selecting brushes, anim frames, background pictures, layers and their
// masks and alpha channels as the output, ending the selection, and the mask mode and alpha
// intensity that selected masks and alpha channels are drawn with.
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "gfx/gfx_select.h"
#include "gfx/gfx_target.h"
#include "layers/layer.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// A null display gives a null target. Otherwise the bgpic pointer is reinterpreted, not converted,
// so this depends on that record being usable as a RenderTarget at the same address.
RenderTarget *ownTarget(DisplayRecord *display)
{
    return display ? reinterpret_cast<RenderTarget *>(display->bgpic) : nullptr;
}

// The picture whose layers a layer number counts: the display's own while another output is
// selected.
RenderTarget *layerPicture()
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    // Only when there is no current display does the current output stand in for it, so the result
    // need not belong to a display.
    return display ? ownTarget(display) : disp_GetCurrentOutput();
}

// SelectBrush(id [, mode, comboalphamode])
int cmdSelectBrush(VMState *L)
{
    // The state that aux_CheckArgs returns replaces L, and every later argument read and the
    // selection call must use that one.
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t mode = aux_OptInteger(L, 2, SELMODE_NORMAL);
    const int32_t combo = aux_OptInteger(L, 3, 0);
    return gfx_BeginSelection(L, OBJ_BRUSH, &id, SELTARGET_PIXELS, 0, mode, combo);
}

// SelectAnim(id, frame [, mode, comboalphamode])
int cmdSelectAnim(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // The frame has no default here, unlike in SelectLayer, where leaving it out means frame 0.
    const int32_t frame = aux_CheckInteger(L, 2);
    const int32_t mode = aux_OptInteger(L, 3, SELMODE_NORMAL);
    const int32_t combo = aux_OptInteger(L, 4, 0);
    return gfx_BeginSelection(L, OBJ_ANIM, &id, SELTARGET_PIXELS, frame, mode, combo);
}

// SelectBGPic(id [, mode = SELMODE_LAYERS, comboalphamode])
int cmdSelectBGPic(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t mode = aux_OptInteger(L, 2, SELMODE_LAYERS);
    const int32_t combo = aux_OptInteger(L, 3, 0);
    // Layers mode, the default for this command, goes through its own entry point, which takes
    // neither a target type nor a combo value. A third argument is therefore still read, but has
    // no effect in this mode.
    if (mode == SELMODE_LAYERS)
        return gfx_BeginLayersSelection(L, &id);
    return gfx_BeginSelection(L, OBJ_BGPIC, &id, SELTARGET_PIXELS, 0, mode, combo);
}

// SelectLayer(id [, mode, frame, comboalphamode])
int cmdSelectLayer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display)
        return ERR_OUTPUTDEVICE;
    // A layer can't be selected while pixels, a mask or an alpha channel are the output, and the
    // error tells which kind is active. For pixels, an anim as owner gives ERR_SELECTANIM; any
    // other owner, or no selection target at all, gives ERR_SELECTBRUSH. Other target types go on
    // to the layers check.
    switch (display->selection.targetType) {
    case SELTARGET_PIXELS:
        return display->selectionTarget && display->selectionTarget->ownerKind == OBJ_ANIM ? ERR_SELECTANIM
                                                                                          : ERR_SELECTBRUSH;
    case MASK: return ERR_SELECTMASK;
    case ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    default: break;
    }
    if (!display->layersOn)
        return ERR_NOLAYERS;
    // The layer argument is looked up in the display's own background picture, and only once
    // layers are known to be on.
    const ObjectId id{layer_GetLayerArg(L, 1, ownTarget(display)), nullptr};
    const int32_t mode = aux_OptInteger(L, 2, SELMODE_NORMAL);
    const int32_t frame = aux_OptInteger(L, 3, 0);
    const int32_t combo = aux_OptInteger(L, 4, 0);
    return gfx_BeginSelection(L, OBJ_LAYER, &id, SELTARGET_PIXELS, frame, mode, combo);
}

// SelectMask(id [, type, frame]) and SelectAlphaChannel(id [, type, frame])
int selectPlane(VMState *L, int32_t targetType)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const int32_t type = aux_OptInteger(L, 2, OBJ_BRUSH);
    const int32_t frame = aux_OptInteger(L, 3, 0);
    ObjectId id{0, nullptr};
    switch (type) {
    case OBJ_BRUSH:
    case OBJ_BGPIC:
        aux_CheckObjectId(&id, L, 1);
        break;
    case OBJ_ANIM:
        aux_CheckObjectId(&id, L, 1);
        // The frame read above silently falls back to 0, so the argument count is what reveals a
        // missing one: an id and OBJ_ANIM alone make two arguments and are refused.
        if (vm_GetTop(L) < 3)
            return ERR_MISSINGPARAMTR;
        break;
    case OBJ_LAYER:
        id.id = layer_GetLayerArg(L, 1, layerPicture());
        break;
    default:
        return ERR_WRONGUSAGE;
    }
    // Masks and alpha channels have no mode or combo argument, so both are fixed here; targetType
    // alone tells the two commands apart.
    return gfx_BeginSelection(L, type, &id, targetType, frame, SELMODE_NORMAL, 0);
}

int cmdSelectMask(VMState *L)
{
    return selectPlane(L, MASK);
}

int cmdSelectAlphaChannel(VMState *L)
{
    return selectPlane(L, ALPHACHANNEL);
}

// EndSelect()
int cmdEndSelect(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display)
        return ERR_OUTPUTDEVICE;
    // Ending is refused while an inner selection is open, and also when the display itself is the
    // target, since there is then nothing to end.
    if (display->innerSelection || display->selection.targetType == SELTARGET_DISPLAY)
        return ERR_WRONGUSAGE;
    return gfx_EndSelection(L, display, 0);
}

// SetMaskMode(mode)
int cmdSetMaskMode(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t mode = aux_CheckInteger(L, 1);
    // This range test relies on MASKVISIBLE being the lowest and MASKOR the highest of the mask
    // modes. A refused value leaves the previous mode in force.
    if (mode < MASKVISIBLE || mode > MASKOR)
        return ERR_WRONGUSAGE;
    gfx_MaskMode = mode;
    return 0;
}

// SetAlphaIntensity(value | "n%")
int cmdSetAlphaIntensity(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const double v = aux_CheckSizeOrPercent(L, 1, 255, 0, nullptr);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. It
    // must come before the cast, because converting a double outside the int32_t range is
    // undefined.
    if (!(v >= -1.0 && v < 256.0))
        return ERR_WRONGUSAGE;
    // The cast drops the fraction towards zero: 255.9 becomes 255 and -0.5 becomes 0, so the exact
    // limits are tested on the integer afterwards.
    const int32_t intensity = int32_t(v);
    if (intensity < VANILLACOPY || intensity > 255)
        return ERR_WRONGUSAGE;
    gfx_AlphaIntensity = intensity;
    return 0;
}

// The row of null pointers ends the table, so new commands go above it.
CommandRow kCommands[] = {
    {"SelectBrush", cmdSelectBrush},
    {"SelectAnim", cmdSelectAnim},
    {"SelectBGPic", cmdSelectBGPic},
    {"SelectLayer", cmdSelectLayer},
    {"SelectMask", cmdSelectMask},
    {"SelectAlphaChannel", cmdSelectAlphaChannel},
    {"EndSelect", cmdEndSelect},
    {"SetMaskMode", cmdSetMaskMode},
    {"SetAlphaIntensity", cmdSetAlphaIntensity},
    {nullptr, nullptr},
};

const ConstantRow kConstants[] = {
    {"MASK", nullptr, MASK},
    {"ALPHACHANNEL", nullptr, ALPHACHANNEL},
    {"MASKVISIBLE", nullptr, MASKVISIBLE},
    {"MASKINVISIBLE", nullptr, MASKINVISIBLE},
    {"MASKVANILLACOPY", nullptr, MASKVANILLACOPY},
    {"MASKXOR", nullptr, MASKXOR},
    {"MASKAND", nullptr, MASKAND},
    {"MASKOR", nullptr, MASKOR},
    {"VANILLACOPY", nullptr, VANILLACOPY},
    {"SELMODE_NORMAL", nullptr, SELMODE_NORMAL},
    {"SELMODE_COMBO", nullptr, SELMODE_COMBO},
    {"SELMODE_LAYERS", nullptr, SELMODE_LAYERS},
    {nullptr, nullptr, 0},
};

}  // namespace

const ConstantRow *offscreen_GetConstants()
{
    return kConstants;
}

int32_t offscreen_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    return plr_RegisterLibraryName(kCommands, "offscreen");
}
