// The palette library: palette objects, the standard palettes and the global pen settings.
#include <cmath>
#include <cstring>
#include <string>

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_startup.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_types.h"
#include "display/disp.h"
#include "gfx/palette/pal.h"
#include "gfx/palette/pal_ops.h"
#include "gfx/palette/pal_standard.h"
#include "layers/layer.h"
#include "text/txt.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// A script number as the 32 bits of a colour: values of 2^31 and above wrap.
uint32_t numberToU32(double v)
{
    // NaN is the one value that differs from itself. It becomes 0 here because converting it to an
    // integer is undefined.
    if (!(v == v))
        return 0;
    if (v >= 0 && v < 4294967296.0)
        return uint32_t(v);
    // Going through a signed 64-bit integer keeps the low 32 bits: -1 becomes 0xFFFFFFFF and
    // 4294967297 becomes 1. The bounds stay inside the 64-bit range, where the conversion is
    // defined; anything larger yields 0.
    if (v > -9.2e18 && v < 9.2e18)
        return uint32_t(uint64_t(int64_t(v)));
    return 0;
}

// Frees a palette of that number, whatever the outcome.
void freeExisting(VMState *L, const IntegerOrNil &id)
{
    // Nil asks for an automatic id, so there is no old palette to replace.
    if (id.isNil)
        return;
    ObjectId oid{id.value, nullptr};
    PaletteNode *node;
    if (pal_FindPalette(&oid, &node) == 0)
        pal_DeletePalette(L, &oid);
}

// Ends the commands that make a palette. The return value is the number of script results: a
// caller that chose the number gets nothing back, while one that passed nil gets the handle, its
// means of naming the new object.
int pushCreated(VMState *L, const IntegerOrNil &id, void *handle)
{
    if (!id.isNil)
        return 0;
    vm_PushLightUserdata(L, handle);
    return 1;
}

// The unsigned comparison rejects negative pens as well: at depth 4 the pens 0-15 pass, and -1
// turns into 4294967295 and fails. A caller that allows -1 for no pen has to test for it first.
bool penBelow(int32_t pen, int32_t depth)
{
    return uint32_t(pen) < (1u << depth);
}

// CreatePalette(id|Nil, [colours or standard palette], [options])
int cmdCreatePalette(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    // A standard palette number is checked now: a wrong one must neither free the old palette
    // nor strand the cycle ranges read below.
    const bool colourTable = vm_GetTop(L) >= 2 && vm_Type(L, 2) == VT_TABLE;
    // With a colour table the value is just a filler, as the branch below then reads the table.
    // Without one, a missing argument selects the default palette.
    const int32_t standard = colourTable ? PALETTE_DEFAULT : aux_OptInteger(L, 2, PALETTE_DEFAULT);
    int32_t depth = 8;
    int32_t pen = -1;
    CycleRange *cycles = nullptr;
    int32_t cycleCount = 0;
    if (vm_GetTop(L) >= 3) {
        aux_CheckTable(L, 3);
        aux_GetIntegerField(L, 3, "depth", &depth, nullptr);
        if (depth < 1 || depth > 8)
            return ERR_DEPTHRANGE;
        // All bits set is the pen -1, so a missing field means no transparent pen, the same as
        // passing NOPEN.
        uint32_t upen = 0xFFFFFFFFu;
        aux_GetUnsignedField(L, 3, "transparentpen", &upen, nullptr);
        pen = int32_t(upen);
        if (pen != -1 && !penBelow(pen, depth))
            return ERR_PENRANGE;
        // The key is replaced by its value on the stack, so each path below has to pop exactly one
        // item before it goes on or returns.
        vm_PushCString(L, "cycle");
        vm_GetTable(L, 3);
        const int type = vm_Type(L, -1);
        if (type != VT_NIL && type != VT_TABLE) {
            vm_Pop(L, 1);
            err_SetStringArg("cycle");
            return ERR_TABEXPECTED2;
        }
        if (type == VT_TABLE) {
            // The ranges are checked against the number of pens, 16 for depth 4. From here on this
            // command owns the array and has to reach the os_Free below.
            int32_t e = pal_ReadCycleTable(L, vm_GetTop(L), 1 << depth, &cycles, &cycleCount);
            vm_Pop(L, 1);
            if (e)
                return e;
        } else {
            vm_Pop(L, 1);
        }
    }
    freeExisting(L, id);

    // Starts all black, so a nil entry of the script table leaves its pen black.
    uint32_t colors[256] = {};
    int32_t err = 0;
    if (!colourTable) {
        // A standard palette brings its own depth, which replaces the one from the options; the
        // option sizes the palette in the colour table case.
        err = pal_GetStandardPalette(standard, colors, &depth);
    } else {
        // The script table is indexed by pen, so it starts at 0 and not at 1. Depth 2 reads the
        // entries 0 to 3; entries beyond that are ignored.
        for (int32_t i = 0; i < (1 << depth) && !err; i++) {
            vm_RawGetIndex(L, 2, i);
            // A string that reads as a number counts as one, as for every number argument.
            if (vm_Type(L, -1) != VT_NIL) {
                uint32_t bad;
                // The failure comes back in a flag and ends the loop through err, so the cycle
                // ranges are still freed below. Of a valid number the low 24 bits are kept.
                const double v = aux_CallbackNumber(L, -1, &bad);
                if (bad)
                    err = ERR_NUMCALLBACK;
                else
                    colors[i] = numberToU32(v) & 0xFFFFFFu;
            }
            vm_Pop(L, 1);
        }
    }
    void *handle = nullptr;
    if (!err)
        err = pal_AddPalette(&id, colors, depth, pen, cycles, cycleCount, 0, &handle);
    // The palette object has its own copy of the ranges, so this array goes on success and on
    // failure alike.
    os_Free(cycles);
    if (err)
        return err;
    return pushCreated(L, id, handle);
}

// FreePalette(id)
int cmdFreePalette(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    if (int32_t e = pal_DeletePalette(L, &id))
        return e;
    return 0;
}

// CopyPalette(source, target|Nil)
int cmdCopyPalette(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId src;
    aux_CheckObjectId(&src, L, 1);
    IntegerOrNil target;
    aux_GetIntegerOrNil(&target, L, 2);
    PaletteNode *node;
    // The source is looked up before the target is freed, so a missing source leaves an existing
    // target as it was.
    if (int32_t e = pal_FindPalette(&src, &node))
        return e;
    if (!target.isNil) {
        // Copying palette 3 to number 3 would free the source before its colours are read, so it
        // is refused.
        if (!src.handle && src.id == target.value)
            return ERR_WRONGUSAGE;
        freeExisting(L, target);
    }
    void *handle = nullptr;
    // The copy takes over the loader value too, along with the transparent pen and the cycle
    // ranges. The node's arrays are copied, so both palettes can change independently afterwards.
    if (int32_t e = pal_AddPalette(&target, node->colors, node->depth, node->transparentPen, node->cycles,
                                   node->cycleCount, node->loader, &handle))
        return e;
    return pushCreated(L, target, handle);
}

// SetStandardPalette(id, type)
int cmdSetStandardPalette(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    int32_t type = aux_CheckInteger(L, 2);
    PaletteNode *node;
    if (int32_t e = pal_FindPalette(&id, &node))
        return e;
    // The transparent pen is not compared with the new depth.
    if (int32_t e = pal_GetStandardPalette(type, node->colors, &node->depth))
        return e;
    return 0;
}

// pen = GetBestPen(id, colour)
int cmdGetBestPen(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    uint32_t colour = uint32_t(aux_CheckInteger(L, 2));
    PaletteNode *node;
    if (int32_t e = pal_FindPalette(&id, &node))
        return e;
    // Bits above the 24 colour bits are dropped first, as the palette entries are 0x00RRGGBB.
    vm_PushNumber(L, pal_FindNearestPen(colour & 0xFFFFFFu, node->colors, node->depth));
    return 1;
}

// CopyPens(source, target, source pen, count, [target pen = source pen])
int cmdCopyPens(VMState *L)
{
    L = aux_CheckArgs(L, 4, 5, 0, 0);
    ObjectId srcId, dstId;
    aux_CheckObjectId(&srcId, L, 1);
    aux_CheckObjectId(&dstId, L, 2);
    int32_t srcPen = aux_CheckInteger(L, 3);
    int32_t count = aux_CheckInteger(L, 4);
    // Without a fifth argument the pens keep their numbers in the target.
    int32_t dstPen = aux_OptInteger(L, 5, srcPen);
    PaletteNode *src, *dst;
    if (int32_t e = pal_FindPalette(&srcId, &src))
        return e;
    if (int32_t e = pal_FindPalette(&dstId, &dst))
        return e;
    if (count < 0)
        return ERR_WRONGUSAGE;
    // Copying nothing succeeds before the pens are checked, so out-of-range pens are no error with
    // a count of 0.
    if (count == 0)
        return 0;
    auto fits = [count](int32_t pen, int32_t depth) {
        // The sum is taken in 64 bits so that a large pen plus count cannot overflow. At depth 4,
        // pen 12 with count 4 ends exactly at 16 and fits; pen 13 with the same count does not.
        return pen >= 0 && int64_t(pen) + count <= (int64_t(1) << depth);
    };
    if (!fits(srcPen, src->depth) || !fits(dstPen, dst->depth))
        return ERR_PENRANGE;
    // Through a scratch copy, so that ranges of one palette may overlap.
    uint32_t scratch[256];
    // Starting from the target's colours keeps the pens outside the copied range when all 256
    // entries are written back.
    std::memcpy(scratch, dst->colors, sizeof scratch);
    std::memmove(scratch + dstPen, src->colors + srcPen, size_t(count) * sizeof(uint32_t));
    std::memcpy(dst->colors, scratch, sizeof scratch);
    return 0;
}

// The common body of the three setters below. Both bounds are allowed values, low has to be the
// smaller one, and a refused value leaves the global setting unchanged.
int setRange(VMState *L, int32_t low, int32_t high, int32_t *target)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t v = aux_CheckInteger(L, 1);
    if (v < low || v > high)
        return ERR_WRONGUSAGE;
    *target = v;
    return 0;
}

// Every integer from PALETTEMODE_PEN to PALETTEMODE_REMAP is accepted, so a new mode has to lie
// between them or the bounds here must move.
int cmdSetPaletteMode(VMState *L)
{
    return setRange(L, PALETTEMODE_PEN, PALETTEMODE_REMAP, &pal_PaletteMode);
}

// As with the palette mode, the two constants are the ends of the accepted range.
int cmdSetDitherMode(VMState *L)
{
    return setRange(L, DITHERMODE_NONE, DITHERMODE_FLOYDSTEINBERG, &pal_DitherMode);
}

int cmdSetTransparentThreshold(VMState *L)
{
    return setRange(L, 0, 255, &pal_AlphaThreshold);
}

// The pen of a pen command: 0-255, compared unsigned so that negative numbers fail.
int32_t checkPen(VMState *L, int32_t *pen)
{
    *pen = aux_CheckInteger(L, 1);
    return uint32_t(*pen) > 255 ? ERR_PENRANGE : 0;
}

// The pen is kept in several places, for shapes, for text and in gfx_DrawPen, which have to agree.
// It also resets the bullet pen, so a script that wants a different bullet pen has to call
// SetBulletPen after this command.
int cmdSetDrawPen(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t pen;
    if (int32_t e = checkPen(L, &pen))
        return e;
    gfx_ShapeStyle.drawPen = pen;
    gfx_DrawPen = pen;
    gfx_TextStyle.pen = uint32_t(pen);
    gfx_TextStyle.bulletPen = uint32_t(pen);
    return 0;
}

// Shapes and text hold separate shadow pens; both are set together. A pen out of range returns
// before either is touched.
int cmdSetShadowPen(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t pen;
    if (int32_t e = checkPen(L, &pen))
        return e;
    gfx_ShapeStyle.shadowPen = pen;
    gfx_TextStyle.shadowPen = uint32_t(pen);
    return 0;
}

// Sets the border pen of shapes and of text together, so that the two styles do not drift apart.
int cmdSetBorderPen(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t pen;
    if (int32_t e = checkPen(L, &pen))
        return e;
    gfx_ShapeStyle.borderPen = pen;
    gfx_TextStyle.borderPen = uint32_t(pen);
    return 0;
}

// Bullets belong to text alone, so the shape style is not involved. The value lasts until the next
// SetBulletPen or SetDrawPen.
int cmdSetBulletPen(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t pen;
    if (int32_t e = checkPen(L, &pen))
        return e;
    gfx_TextStyle.bulletPen = uint32_t(pen);
    return 0;
}

// A palette object named by argument 1 (the commands on one palette).
int32_t findArgPalette(VMState *L, PaletteNode **node)
{
    // The commands read their other arguments before they call this, so no pointer to a node is
    // held while script values are still being converted.
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    return pal_FindPalette(&id, node);
}

// A number or a percentage of 255, clamped to 0-255.
int32_t checkLevel(VMState *L, int32_t index)
{
    const double v = aux_CheckSizeOrPercent(L, index, 255, 0, nullptr);
    // Clamped before the cast, so the conversion stays in range: 300 gives 255 and -5 gives 0. A
    // fraction is cut off, 127.5 becoming 127.
    return v < 0 ? 0 : v > 255 ? 255 : int32_t(v);
}

// The options "adapter" (the default file adapters when absent) and "usertags" of the table at
// index, when there is one; *tags is the caller's to free.
int32_t readFileOptions(VMState *L, int32_t index, char *loader, char *adapter, UserTag **tags)
{
    // The defaults are filled in first and the option fields then overwrite them where present. A
    // NULL loader means the command has no use for one, as when saving. Both buffers must hold 256
    // bytes, the size given to the field readers.
    if (loader)
        plr_GetDefaultLoader(loader, 0);
    plr_GetDefaultAdapter(adapter, 0);
    *tags = nullptr;
    // Without an options table the defaults stand, and the NULL tag list set above is what the
    // caller passes on.
    if (vm_GetTop(L) < index)
        return 0;
    if (loader)
        aux_GetStringField(L, index, "loader", loader, 256, nullptr);
    aux_GetStringField(L, index, "adapter", adapter, 256, nullptr);
    return aux_GetUserTags(L, index, nullptr, nullptr, tags);
}

// LoadPalette(id|Nil, file, [options])
int cmdLoadPalette(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    // The resolved name lives in a buffer that the next resolution overwrites.
    std::string name = aux_CheckFileName(L, 2, 0, nullptr);
    if (vm_GetTop(L) >= 3)
        aux_CheckTable(L, 3);
    // The old palette goes before the file is opened, so a load that fails leaves the number
    // without a palette.
    freeExisting(L, id);
    char loader[256], adapter[256];
    UserTag *tags;
    if (int32_t e = readFileOptions(L, 3, loader, adapter, &tags))
        return e;
    void *handle = nullptr;
    const int32_t e = pal_LoadPaletteFile(&id, name.c_str(), loader, adapter, tags, &handle);
    // Freed before the error is looked at, so the tags are released on both outcomes.
    aux_FreeUserTags(tags);
    if (e)
        return e;
    return pushCreated(L, id, handle);
}

// SavePalette(id, file, [options])
int cmdSavePalette(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const char *name = aux_CheckString(L, 2, nullptr);
    if (vm_GetTop(L) >= 3)
        aux_CheckTable(L, 3);
    char adapter[256];
    UserTag *tags;
    // No loader buffer is passed, so a "loader" field in the table is not read when saving.
    if (int32_t e = readFileOptions(L, 3, nullptr, adapter, &tags))
        return e;
    PaletteNode *node;
    // The tags already exist at this point, so a failed lookup must not return early; it skips the
    // save and falls through to the common release.
    int32_t e = pal_FindPalette(&id, &node);
    if (!e)
        e = pal_SavePaletteFile(node, name, adapter, tags);
    aux_FreeUserTags(tags);
    return e;
}

// ExtractPalette(id|Nil, type, source id, [frame = 1])
int cmdExtractPalette(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    const int32_t type = aux_CheckInteger(L, 2);
    ObjectId source;
    aux_CheckObjectId(&source, L, 3);
    const int32_t frame = aux_OptInteger(L, 4, 1);
    // The old palette goes before the type is even looked at.
    freeExisting(L, id);
    void *handle = nullptr;
    // The new node is made under the number that was just freed, so an error from here leaves that
    // number empty.
    if (int32_t e = pal_ExtractPalette(L, &id, type, &source, frame, &handle))
        return e;
    return pushCreated(L, id, handle);
}

// CyclePalette(id, start pen, end pen, [count = 1])
int cmdCyclePalette(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const int32_t start = aux_CheckInteger(L, 2);
    const int32_t end = aux_CheckInteger(L, 3);
    const int32_t count = aux_OptInteger(L, 4, 1);
    PaletteNode *node;
    if (int32_t e = findArgPalette(L, &node))
        return e;
    // The result is handed on as it is: an error code, or 0, which also stands for no script
    // results. The other palette effects below end the same way.
    return pal_CyclePalette(node, start, end, count);
}

// SetGradientPalette(id, start colour, end colour)
int cmdSetGradientPalette(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    // Read as a floating-point number and wrapped, so that colours with the top bit set, from
    // 2147483648 up, keep their bits.
    const uint32_t from = numberToU32(aux_CheckNumber(L, 2));
    const uint32_t to = numberToU32(aux_CheckNumber(L, 3));
    PaletteNode *node;
    if (int32_t e = findArgPalette(L, &node))
        return e;
    return pal_SetGradientPalette(node, from, to);
}

// TintPalette(id, colour, level)
int cmdTintPalette(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    const uint32_t colour = numberToU32(aux_CheckNumber(L, 2));
    // The level is already within 0-255 here: a script may give 128 or a percentage, and values
    // outside the range are clamped and not refused.
    const int32_t level = checkLevel(L, 3);
    PaletteNode *node;
    if (int32_t e = findArgPalette(L, &node))
        return e;
    return pal_TintPalette(node, colour, level);
}

// InvertPalette(id)
int cmdInvertPalette(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    PaletteNode *node;
    if (int32_t e = findArgPalette(L, &node))
        return e;
    // Inverting reports no error, so the command supplies the 0 itself.
    pal_InvertPalette(node);
    return 0;
}

// PaletteToGray(id)
int cmdPaletteToGray(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    PaletteNode *node;
    if (int32_t e = findArgPalette(L, &node))
        return e;
    return pal_GrayPalette(node);
}

// SolarizePalette(id, threshold)
int cmdSolarizePalette(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    // Accepts a number or a percentage of 255 like the tint level, but is not clamped here; the
    // value goes on to pal_SolarizePalette as converted.
    const int32_t threshold = gfx_DoubleToInt32(aux_CheckSizeOrPercent(L, 2, 255, 0, nullptr));
    PaletteNode *node;
    if (int32_t e = findArgPalette(L, &node))
        return e;
    return pal_SolarizePalette(node, threshold);
}

// GammaPalette(id, red, green, blue)
int cmdGammaPalette(VMState *L)
{
    L = aux_CheckArgs(L, 4, 4, 0, 0);
    const double red = aux_CheckNumber(L, 2), green = aux_CheckNumber(L, 3), blue = aux_CheckNumber(L, 4);
    PaletteNode *node;
    if (int32_t e = findArgPalette(L, &node))
        return e;
    return pal_GammaPalette(node, red, green, blue);
}

// ContrastPalette(id, increase, [count = 1])
int cmdContrastPalette(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t increase = aux_CheckInteger(L, 2);
    const int32_t count = gfx_DoubleToInt32(aux_OptNumber(L, 3, 1));
    // Fewer than one round is an error here, unlike CyclePalette, where such a count does nothing.
    // The test comes before the lookup, so a bad count is reported even when the palette does not
    // exist.
    if (count < 1)
        return ERR_WRONGUSAGE;
    PaletteNode *node;
    if (int32_t e = findArgPalette(L, &node))
        return e;
    return pal_ContrastPalette(node, increase, count);
}

// ModulatePalette(id, brightness, saturation, hue)
int cmdModulatePalette(VMState *L)
{
    L = aux_CheckArgs(L, 4, 4, 0, 0);
    const double brightness = aux_CheckNumber(L, 2), saturation = aux_CheckNumber(L, 3), hue = aux_CheckNumber(L, 4);
    // Zero is allowed for all three factors; a single negative one refuses the call before the
    // palette is looked up.
    if (brightness < 0 || saturation < 0 || hue < 0)
        return ERR_WRONGUSAGE;
    PaletteNode *node;
    if (int32_t e = findArgPalette(L, &node))
        return e;
    return pal_ModulatePalette(node, brightness, saturation, hue);
}

// ---- pens and palettes of images ----

// A pen or colour argument: the number's 32 bits, unsigned (4294967295 is the pen -1).
uint32_t checkU32(VMState *L, int32_t index)
{
    return numberToU32(aux_CheckNumber(L, index));
}

// The operation on the current palette source.
int32_t onCurrent(VMState *L, int32_t optionsIndex, int32_t op, int32_t pen, uint32_t colour, int32_t x, int32_t y,
                  int32_t *result, int32_t depth = 0)
{
    // The operation gets a pointer to this local copy, so it cannot alter the selected source
    // through it.
    ObjectId id = pal_CurrentSource.id;
    // The NULL, -1, NULL and 0 stand for the colours, transparent pen, cycle ranges and their
    // count, which SetPalette and SetCycleTable supply when they call the operation themselves.
    // The depth is 0 except for SetDepth.
    return pal_RunPaletteOperation(L, pal_CurrentSource.type, &id, optionsIndex, op, nullptr, depth, -1, nullptr, 0,
                                   pen, colour, x, y, result);
}

// The operation on the palette object of argument 1.
int32_t onPaletteArg(VMState *L, int32_t optionsIndex, int32_t op, int32_t pen, uint32_t colour, int32_t *result,
                     int32_t depth = 0)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // The same operation as for images, aimed at a palette object directly, so the source chosen
    // with SelectPalette plays no part. The coordinates are 0, as no pixel command comes this way.
    return pal_RunPaletteOperation(L, OBJ_PALETTE, &id, optionsIndex, op, nullptr, depth, -1, nullptr, 0, pen, colour,
                                   0, 0, result);
}

// The operation returns colours in a signed slot. The cast keeps one with the top bit set
// positive: the bits of -1 reach the script as 4294967295.
int pushUnsigned(VMState *L, int32_t value)
{
    vm_PushNumber(L, double(uint32_t(value)));
    return 1;
}

// Pens stay signed, unlike colours above, so that no pen arrives in the script as -1.
int pushPen(VMState *L, int32_t pen)
{
    vm_PushNumber(L, pen);
    return 1;
}

// SelectPalette(type, [id])
int cmdSelectPalette(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t type = aux_CheckInteger(L, 1);
    // The type is taken before the id is read: a failing id leaves the new type with the old id.
    pal_CurrentSource.type = type;
    // Without an id the source becomes number 0 with no handle, so an id from an earlier selection
    // does not carry over to the new type.
    if (vm_GetTop(L) < 2) {
        pal_CurrentSource.id = ObjectId{0, nullptr};
        return 0;
    }
    ObjectId id;
    if (type == OBJ_LAYER) {
        // A layer is named relative to the current layer target, so without one there is nothing
        // to resolve the argument against. The resolved number is stored without a handle.
        RenderTarget *pic = layer_CurrentLayerTarget(L);
        if (!pic)
            return ERR_NOLAYERS;
        id = ObjectId{layer_GetLayerArg(L, 2, pic), nullptr};
    } else {
        aux_CheckObjectId(&id, L, 2);
    }
    pal_CurrentSource.id = id;
    return 0;
}

// SetPen(pen, colour, [options])
int cmdSetPen(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    // NOPEN, 4294967295, turns into -1 through this cast, and so does a plain -1.
    const int32_t pen = int32_t(checkU32(L, 1));
    const uint32_t colour = checkU32(L, 2);
    return onCurrent(L, 3, PALOP_SETPEN, pen, colour, 0, 0, nullptr);
}

// colour = GetPen(pen, [options])
int cmdGetPen(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const uint32_t pen = checkU32(L, 1);
    // The legacy way reads the palette of the current output directly and ignores both the
    // selected source and the options. The pen is unsigned, so a negative one fails the range
    // test; an output without a palette answers 0.
    if (pal_LegacyGetPen) {
        if (pen > 255)
            return ERR_PENRANGE;
        const RenderTarget *out = disp_GetCurrentOutput();
        vm_PushNumber(L, out && out->palette ? double(out->palette[pen]) : 0.0);
        return 1;
    }
    int32_t colour = 0;
    // Takes the selected source, with the options at argument 2. The pen is passed on without a
    // range test of its own here.
    if (int32_t e = onCurrent(L, 2, PALOP_GETPEN, int32_t(pen), 0, 0, 0, &colour))
        return e;
    return pushUnsigned(L, colour);
}

// SetPalette(palette id, [options])
int cmdSetPalette(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    ObjectId pid;
    aux_CheckObjectId(&pid, L, 1);
    PaletteNode *p;
    if (int32_t e = pal_FindPalette(&pid, &p))
        return e;
    ObjectId id = pal_CurrentSource.id;
    // Passes on the palette's colours, depth, transparent pen and cycle ranges together, as
    // pointers into the node where they are arrays. The pen, colour and coordinates have no
    // meaning for this operation and are 0.
    return pal_RunPaletteOperation(L, pal_CurrentSource.type, &id, 2, PALOP_SETPALETTE, p->colors, p->depth,
                                   p->transparentPen, p->cycles, p->cycleCount, 0, 0, 0, 0, nullptr);
}

// pen = ReadPen(x, y, [options])
int cmdReadPen(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t x = aux_CheckInteger(L, 1);
    const int32_t y = aux_CheckInteger(L, 2);
    // Negative coordinates answer -1 at once, without running the operation, so neither the source
    // nor the options are looked at in that case.
    if (x < 0 || y < 0)
        return pushPen(L, -1);
    int32_t pen = -1;
    if (int32_t e = onCurrent(L, 3, PALOP_READPEN, 0, 0, x, y, &pen))
        return e;
    return pushPen(L, pen);
}

// WritePen(x, y, pen, [options])
int cmdWritePen(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const int32_t x = aux_CheckInteger(L, 1);
    const int32_t y = aux_CheckInteger(L, 2);
    const int32_t pen = int32_t(checkU32(L, 3));
    // A write at negative coordinates is ignored and counts as success, matching ReadPen, which
    // answers -1 there. The pen argument has been read by then, so a wrong type still fails.
    if (x < 0 || y < 0)
        return 0;
    return onCurrent(L, 4, PALOP_WRITEPEN, pen, 0, x, y, nullptr);
}

// SetTransparentPen(pen, [options])
int cmdSetTransparentPen(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t pen = int32_t(checkU32(L, 1));
    return onCurrent(L, 2, PALOP_SETTRANSPARENTPEN, pen, 0, 0, 0, nullptr);
}

// SetDepth(depth, [options])
int cmdSetDepth(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t depth = aux_CheckInteger(L, 1);
    // The new depth travels in the trailing depth argument and not in the pen, which stays 0. No
    // range is checked at this level.
    return onCurrent(L, 2, PALOP_SETDEPTH, 0, 0, 0, 0, nullptr, depth);
}

// SetCycleTable(table of ranges, [options])
int cmdSetCycleTable(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    aux_CheckTable(L, 1);
    CycleRange *ranges;
    int32_t count;
    // Checked against 256 pens because the depth of the image is not known here; CreatePalette
    // uses the real number of pens. An empty table gives a NULL array with a count of 0.
    if (int32_t e = pal_ReadCycleTable(L, 1, 256, &ranges, &count))
        return e;
    // Kept by the image on success; an option raised while they are read takes them with it.
    struct Owned {
        // The destructor frees the ranges on every way out, an error raised inside the operation
        // included, unless the pointer has been cleared before.
        CycleRange *ranges;
        ~Owned() { os_Free(ranges); }
    } owned{ranges};
    ObjectId id = pal_CurrentSource.id;
    const int32_t e = pal_RunPaletteOperation(L, pal_CurrentSource.type, &id, 2, PALOP_SETCYCLETABLE, nullptr, 0, -1,
                                              ranges, count, 0, 0, 0, 0, nullptr);
    // On success the image holds this very array, so clearing the pointer keeps the destructor
    // from freeing memory still in use. A palette object differs: pal_AddPalette copies its
    // ranges.
    if (!e)
        owned.ranges = nullptr;
    return e;
}

// pen = GetFreePen([options])
int cmdGetFreePen(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // The command takes no arguments but the options, hence index 1 in the call below.
    int32_t pen = -1;
    if (int32_t e = onCurrent(L, 1, PALOP_GETFREEPEN, 0, 0, 0, 0, &pen))
        return e;
    return pushPen(L, pen);
}

// SetPalettePen(palette id, pen, colour, [options])
int cmdSetPalettePen(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const int32_t pen = int32_t(checkU32(L, 2));
    const uint32_t colour = checkU32(L, 3);
    // Argument 1 names the palette, so the pen, the colour and the options each sit one place
    // later than in SetPen.
    return onPaletteArg(L, 4, PALOP_SETPEN, pen, colour, nullptr);
}

// colour = GetPalettePen(palette id, pen, [options])
int cmdGetPalettePen(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t pen = int32_t(checkU32(L, 2));
    int32_t colour = 0;
    // Goes through the operation in every case; the legacy switch of GetPen has no effect on
    // palette objects.
    if (int32_t e = onPaletteArg(L, 3, PALOP_GETPEN, pen, 0, &colour))
        return e;
    return pushUnsigned(L, colour);
}

// SetPaletteTransparentPen(palette id, pen, [options])
int cmdSetPaletteTransparentPen(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t pen = int32_t(checkU32(L, 2));
    return onPaletteArg(L, 3, PALOP_SETTRANSPARENTPEN, pen, 0, nullptr);
}

// SetPaletteDepth(palette id, depth, [options])
int cmdSetPaletteDepth(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t depth = aux_CheckInteger(L, 2);
    // As in SetDepth, the value goes in the depth argument, with pen and colour left at 0.
    return onPaletteArg(L, 3, PALOP_SETDEPTH, 0, 0, nullptr, depth);
}

// The script names and their functions; a command without a row here cannot be called from
// scripts. No count is passed along with the table, so the NULL row has to stay last.
CommandRow kCommands[] = {
    {"CreatePalette", cmdCreatePalette},
    {"FreePalette", cmdFreePalette},
    {"LoadPalette", cmdLoadPalette},
    {"SavePalette", cmdSavePalette},
    {"CopyPalette", cmdCopyPalette},
    {"ExtractPalette", cmdExtractPalette},
    {"SetStandardPalette", cmdSetStandardPalette},
    {"SetGradientPalette", cmdSetGradientPalette},
    {"CyclePalette", cmdCyclePalette},
    {"TintPalette", cmdTintPalette},
    {"InvertPalette", cmdInvertPalette},
    {"PaletteToGray", cmdPaletteToGray},
    {"SolarizePalette", cmdSolarizePalette},
    {"GammaPalette", cmdGammaPalette},
    {"ContrastPalette", cmdContrastPalette},
    {"ModulatePalette", cmdModulatePalette},
    {"GetBestPen", cmdGetBestPen},
    {"CopyPens", cmdCopyPens},
    {"SetPaletteMode", cmdSetPaletteMode},
    {"SetDitherMode", cmdSetDitherMode},
    {"SetTransparentThreshold", cmdSetTransparentThreshold},
    {"SetDrawPen", cmdSetDrawPen},
    {"SetShadowPen", cmdSetShadowPen},
    {"SetBorderPen", cmdSetBorderPen},
    {"SetBulletPen", cmdSetBulletPen},
    {"SelectPalette", cmdSelectPalette},
    {"SetPen", cmdSetPen},
    {"GetPen", cmdGetPen},
    {"SetPalette", cmdSetPalette},
    {"ReadPen", cmdReadPen},
    {"WritePen", cmdWritePen},
    {"SetTransparentPen", cmdSetTransparentPen},
    {"SetDepth", cmdSetDepth},
    {"SetCycleTable", cmdSetCycleTable},
    {"GetFreePen", cmdGetFreePen},
    {"SetPalettePen", cmdSetPalettePen},
    {"GetPalettePen", cmdGetPalettePen},
    {"SetPaletteTransparentPen", cmdSetPaletteTransparentPen},
    {"SetPaletteDepth", cmdSetPaletteDepth},
    {nullptr, nullptr},
};

// The constants scripts see, ended by the NULL row. PALETTE_OWNCOLORS and PALETTE_BLACK are left
// out, being inner values. NOPEN is 4294967295, which numberToU32 and a cast to a signed integer
// turn into -1.
const ConstantRow kConstants[] = {
    {"PALETTE", nullptr, OBJ_PALETTE},
    {"ATTRTRANSPARENTPEN", nullptr, ATTRTRANSPARENTPEN},
    {"ATTRDEPTH", nullptr, ATTRDEPTH},
    {"ATTRPALETTE", nullptr, ATTRPALETTE},
    {"ATTRCYCLE", nullptr, ATTRCYCLE},
    {"ATTRLOADER", nullptr, ATTRLOADER},
    {"PALETTEMODE_REMAP", nullptr, PALETTEMODE_REMAP},
    {"PALETTEMODE_PEN", nullptr, PALETTEMODE_PEN},
    {"DITHERMODE_NONE", nullptr, DITHERMODE_NONE},
    {"DITHERMODE_FLOYDSTEINBERG", nullptr, DITHERMODE_FLOYDSTEINBERG},
    {"PALETTE_DEFAULT", nullptr, PALETTE_DEFAULT},
    {"PALETTE_CGA", nullptr, PALETTE_CGA},
    {"PALETTE_EGA", nullptr, PALETTE_EGA},
    {"PALETTE_OCS", nullptr, PALETTE_OCS},
    {"PALETTE_AGA", nullptr, PALETTE_AGA},
    {"PALETTE_WORKBENCH", nullptr, PALETTE_WORKBENCH},
    {"PALETTE_MACINTOSH", nullptr, PALETTE_MACINTOSH},
    {"PALETTE_WINDOWS", nullptr, PALETTE_WINDOWS},
    {"PALETTE_GRAY4", nullptr, PALETTE_GRAY4},
    {"PALETTE_GRAY8", nullptr, PALETTE_GRAY8},
    {"PALETTE_GRAY16", nullptr, PALETTE_GRAY16},
    {"PALETTE_GRAY32", nullptr, PALETTE_GRAY32},
    {"PALETTE_GRAY64", nullptr, PALETTE_GRAY64},
    {"PALETTE_GRAY128", nullptr, PALETTE_GRAY128},
    {"PALETTE_GRAY256", nullptr, PALETTE_GRAY256},
    {"PALETTE_MONOCHROME", nullptr, PALETTE_MONOCHROME},
    {"NOPEN", nullptr, 4294967295.0},
    {nullptr, nullptr, 0},
};

}  // namespace

// The table is static, so the pointer stays valid for the whole run and must not be freed.
const ConstantRow *pal_GetConstants()
{
    return kConstants;
}

int32_t pal_Init(VMState *L)
{
    // Until a script calls SelectPalette, the pen commands work on display 0. Setting this here
    // also clears a selection left from an earlier start of the library.
    pal_CurrentSource = PaletteSource{OBJ_DISPLAY, {0, nullptr}};
    pal_LegacyGetPen = 0;
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    // A failure here returns before the applet hooks and the object type are registered, so
    // neither is left behind by a start that did not succeed.
    if (int32_t code = plr_RegisterLibraryName(kCommands, "palette"))
        return code;
    pal_RegisterAppletHooks();
    // Ties the type to the palette list and its attribute reader. This is the last step, and its
    // code is the result of the whole start.
    return obj_RegisterType(OBJ_PALETTE, "Palettes", &pal_PaletteList, pal_GetPaletteAttr, nullptr, nullptr);
}
