// The palette, tint, mix and save commands of the brush library: arguments and their checks,
// the active-brush check and the lookup, then the engine of brush_palette.cpp.
#include "core/player/plr_startup.h"
#include "gfx/graphics_lib.h"
#include "gfx/palette/pal.h"
#include "gfx/palette/pal_standard.h"
#include "gfx/gfx_target.h"
#include "image/brush/brush.h"
#include "image/brush/brush_change.h"
#include "image/brush/brush_palette.h"
#include "image/brush/brush_palette_lib.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

// Lookup flags for a brush that is about to be altered. The source of a mix and a brush being
// saved are looked up without them, as they are only read.
constexpr uint32_t kChange = LOOKUP_MODIFY | LOOKUP_NOVECTOR;

// A level of 0 to 255, or a percentage of 255.
int32_t readLevel(VMState *L, int32_t index)
{
    const int32_t level = vm_TruncInt32(aux_CheckSizeOrPercent(L, index, 255, 0, nullptr));
    // Values outside the range are clamped instead of refused: -3 becomes 0 and 400 becomes 255.
    return level < 0 ? 0 : level > 255 ? 255 : level;
}

}  // namespace

// RemoveBrushPalette(id [, type])
int brush_CmdRemoveBrushPalette(VMState *L)
{
    // The returned state replaces L, and everything after this must use it.
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // The type is not checked, since brush_RemovePalette takes anything other than MASK as a
    // request for an alpha channel.
    const int32_t type = aux_OptInteger(L, 2, MASK);
    BrushNode *b;
    // The lookup comes after all argument checks, so a bad argument ends the command before any
    // brush is involved.
    if (int32_t e = brush_FindForChange(L, &id, &b, kChange))
        return e;
    return brush_RemovePalette(b, type);
}

// RemapBrush(id, palette [, options])
int brush_CmdRemapBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    ObjectId id, pid;
    aux_CheckObjectId(&id, L, 1);
    aux_CheckObjectId(&pid, L, 2);
    int32_t dither = 1;
    // An explicit nil counts like a missing argument and leaves dither at its preset of 1.
    if (vm_GetTop(L) >= 3 && vm_Type(L, 3) != VT_NIL) {
        aux_CheckTable(L, 3);
        aux_GetIntegerField(L, 3, "dither", &dither, nullptr);
    }
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChange))
        return e;
    PaletteNode *p;
    // The brush is looked up before the palette, so with two wrong ids the error is the one for
    // the brush.
    if (int32_t e = pal_FindPalette(&pid, &p))
        return e;
    return brush_RemapToColours(b, p->colors, p->transparentPen, p->depth, dither);
}

// QuantizeBrush(id [, colors [, dither]]) or QuantizeBrush(id, options)
int brush_CmdQuantizeBrush(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    int32_t colors = 256, dither = 1, makePalette = 0, transparentColour = -1;
    uint32_t transparentPen = 0;
    // The table form relates its fields to each other and so checks them here. The positional form
    // has no palette option, so makePalette stays 0 and a true-colour brush is reduced in place.
    if (vm_Type(L, 2) == VT_TABLE) {
        aux_GetIntegerField(L, 2, "colors", &colors, nullptr);
        aux_GetIntegerField(L, 2, "dither", &dither, nullptr);
        aux_GetIntegerField(L, 2, "palette", &makePalette, nullptr);
        aux_GetUnsignedField(L, 2, "transparentpen", &transparentPen, nullptr);
        // The preset doubles as the value for no colour, so both a missing field and an explicit
        // 0xFFFFFFFF leave transparentColour at -1. Any other value loses its top byte, so
        // 0x80FF0000 becomes 0xFF0000 and can never be mistaken for -1.
        uint32_t colour = 0xFFFFFFFFu;
        if (aux_GetUnsignedField(L, 2, "transparentcolor", &colour, nullptr) && colour != 0xFFFFFFFFu)
            transparentColour = int32_t(colour & 0xFFFFFF);
        int32_t depth = 0;
        uint32_t hasDepth = 0;
        aux_GetIntegerField(L, 2, "depth", &depth, &hasDepth);
        // A given depth overrides colors, whose own value is then not even checked: colors 500
        // with depth 3 gives 8.
        if (hasDepth) {
            if (depth < 1 || depth > 8)
                return ERR_DEPTHRANGE;
            colors = 1 << depth;
        } else if (colors < 1 || colors > 256) {
            return ERR_WRONGUSAGE;
        }
        // This has to follow the depth step, because it needs the final count. With 8 colours,
        // pens 0 to 7 pass and 8 is refused.
        if (transparentPen >= uint32_t(colors))
            return ERR_PENRANGE;
    } else {
        colors = aux_OptInteger(L, 2, 256);
        dither = aux_OptInteger(L, 3, 1);
    }
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChange))
        return e;
    return brush_QuantizeColours(b, colors, dither, makePalette != 0, int32_t(transparentPen), transparentColour);
}

// TintBrush(id, color, level)
int brush_CmdTintBrush(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const uint32_t colour = vm_ToBits(aux_CheckNumber(L, 2));
    const int32_t level = readLevel(L, 3);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChange))
        return e;
    return brush_TintColours(b, colour, level);
}

// MixBrush(target, source, level)
int brush_CmdMixBrush(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    ObjectId target, source;
    aux_CheckObjectId(&target, L, 1);
    aux_CheckObjectId(&source, L, 2);
    const int32_t level = readLevel(L, 3);
    BrushNode *t, *s;
    if (int32_t e = brush_FindForChange(L, &target, &t, kChange))
        return e;
    // The source gets no change flags because mixing only reads it.
    if (int32_t e = brush_FindBrush(L, &source, &s, 0))
        return e;
    // The dither mode is the shared palette setting, not an argument of the command.
    return brush_MixInto(t, s, level, pal_DitherMode);
}

// SaveBrush(id, filename [, fillcolor [, format [, options]]]) or SaveBrush(id, filename, options)
int brush_CmdSaveBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 5, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const char *file = aux_CheckString(L, 2, nullptr);
    const int32_t n = vm_GetTop(L);
    int32_t format = 0, quality = 90, depth = 8, dither = 0, optionsAt = 0;
    uint32_t fill = 0xFFFFFFFFu;
    // A table in third place is the short form and leaves fill and format at their presets, for
    // the options to set. In the long form only a fifth argument is taken as options.
    if (n >= 3 && vm_Type(L, 3) == VT_TABLE) {
        optionsAt = 3;
    } else if (n >= 3) {
        fill = uint32_t(aux_OptInteger(L, 3, -1));
        format = aux_OptInteger(L, 4, 0);
        if (n == 5)
            optionsAt = 5;
    }
    char adapter[256];
    // The default adapter must be in the buffer before the options are read, since the option
    // reader receives the same buffer along with the other presets.
    plr_GetDefaultAdapter(adapter, PLR_ADAPTER_FILE);
    BrushNode *b;
    // Saving also accepts hardware brushes, unlike the other commands here; brush_SaveToFile
    // passes the node's hardware field on to the writer.
    if (int32_t e = brush_FindBrush(L, &id, &b, LOOKUP_ALLOWHARDWARE))
        return e;
    UserTag *tags = nullptr;
    if (optionsAt) {
        if (int32_t e = gfx_ReadSaveOptions(L, optionsAt, &format, &fill, &quality, &depth, &dither, adapter, &tags))
            return e;
    }
    const int32_t e = brush_SaveToFile(b, format, file, adapter, tags, int32_t(fill), quality, depth, dither);
    // The tags have to last until the save has returned and are released whether it worked or not,
    // so the result is held in e meanwhile.
    aux_FreeUserTags(tags);
    return e;
}
