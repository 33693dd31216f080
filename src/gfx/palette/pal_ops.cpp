// The pen and palette worker: its options, the operations on a resolved image, the remapping of
// an image's pens and the redraw of what shows a changed image.
#include "gfx/palette/pal_ops.h"

#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_scoped.h"
#include "gfx/gfx_select.h"
#include "gfx/palette/pal_source.h"
#include "gfx/palette/pal_standard.h"
#include "image/bgpic/bgpic.h"
#include "image/img_quant.h"
#include "layers/layer.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

// Runs one pen or palette operation on an image of whatever type the caller or the script's
// options name. Default options are overridden from the script's table, the source is resolved
// into pointers to the image's own fields, the operation works through those pointers, and
// whatever shows the image is redrawn. Whether pixels or only colours change is settled before
// resolving, and steers both resolving and redrawing. An error at one step skips those after it.
// Setting a palette with remapping and lowering a depth share one routine that replaces pens,
// palette, depth and transparent pen together.
PaletteSource pal_CurrentSource = {OBJ_DISPLAY, {0, nullptr}};
int32_t pal_LegacyGetPen = 0;

namespace {

// Told of each display refreshed for a colour change, after the refresh; NULL when nobody listens.
void (*refreshTrace)(DisplayRecord *, int32_t) = nullptr;

// The plug-in base word of the display adapter's palette call, offered with extension bit 2 of
// its display-adapter capability.
constexpr uint32_t PLUGWORD_ADAPTERSETPALETTE = 175;
constexpr uint32_t DISPLAYADAPTER_CAPBIT = 11;
constexpr uintptr_t DISPLAYADAPTER_EXT_PALETTE = 2;
using AdapterSetPalette = int32_t (*)(uintptr_t windowPalette, const uint32_t *colors, uintptr_t zero);

bool penFits(int32_t pen, int32_t depth)
{
    // The unsigned comparison also refuses negative pens: -1 becomes 4294967295. Depth 4 admits
    // pens 0 to 15. The depth must be below 32 for the shift.
    return uint32_t(pen) < (1u << depth);
}

// The options come in holding the defaults, and the table's fields are laid over them. The type is
// read first because it decides how the id is read.
int32_t readOptions(VMState *vm, int32_t index, int32_t op, int32_t depth, PaletteOptions *o)
{
    aux_CheckTable(vm, index);
    aux_GetIntegerField(vm, index, "type", &o->type, nullptr);
    if (o->type == OBJ_LAYER) {
        vm_PushCString(vm, "id");
        vm_GetTable(vm, index);
        // The id is fetched only to see whether it is there, then popped to restore the stack. A
        // missing id keeps the caller's and needs no layer target.
        const bool given = vm_Type(vm, -1) != VT_NIL;
        vm_Pop(vm, 1);
        if (given) {
            RenderTarget *pic = layer_CurrentLayerTarget(vm);
            if (!pic)
                return ERR_NOLAYERS;
            int32_t n = 0;
            layer_GetLayerField(vm, index, "id", &n, nullptr);
            o->id = ObjectId{n, nullptr};
        }
    } else {
        aux_GetObjectIdField(vm, index, "id", &o->id, nullptr);
    }
    aux_GetIntegerField(vm, index, "frame", &o->frame, &o->frameGiven);
    aux_GetIntegerField(vm, index, "dither", &o->dither, nullptr);
    aux_GetIntegerField(vm, index, "remap", &o->remap, nullptr);
    aux_GetIntegerField(vm, index, "copycycletable", &o->copyCycles, nullptr);
    uint32_t found = 0;
    aux_GetUnsignedField(vm, index, "clippen", &o->clipPen, &found);
    // The pen that takes the place of pens beyond a smaller depth must itself exist there.
    if (found && op == PALOP_SETDEPTH && depth >= 0 && depth < 32 && (o->clipPen >> depth) != 0)
        return ERR_PENRANGE;
    return 0;
}

// Setting a palette counts as a pixel change when it remaps, since the pens are rewritten, and as
// a colour change otherwise. Operations not listed need no redraw.
int32_t changeOf(int32_t op, const PaletteOptions &o)
{
    switch (op) {
    case PALOP_WRITEPEN:
    case PALOP_SETDEPTH:
        return PALCHANGE_PIXELS;
    case PALOP_SETPALETTE:
        return o.remap ? PALCHANGE_PIXELS : PALCHANGE_COLOURS;
    case PALOP_SETPEN:
    case PALOP_SETTRANSPARENTPEN:
        return PALCHANGE_COLOURS;
    default:
        return PALCHANGE_NONE;
    }
}

bool needsWrite(int32_t op)
{
    return op == PALOP_SETPEN || op == PALOP_SETPALETTE || op == PALOP_WRITEPEN || op == PALOP_SETTRANSPARENTPEN ||
           op == PALOP_SETDEPTH;
}

// Takes over the new ranges and frees the old ones. The count goes to whichever count field the
// source has, so the source must have a cycles field.
void setCycles(PaletteFields &f, CycleRange *ranges, int32_t count)
{
    os_Free(*f.cycles);
    *f.cycles = ranges;
    if (f.cycleCount)
        *f.cycleCount = uint32_t(count);
    if (f.paletteCycleCount)
        *f.paletteCycleCount = count;
}

int32_t cyclesOf(const PaletteFields &f)
{
    return f.cycleCount ? int32_t(*f.cycleCount) : f.paletteCycleCount ? *f.paletteCycleCount : 0;
}

bool inside(const PaletteFields &f, int32_t x, int32_t y)
{
    return x >= 0 && y >= 0 && x < f.width && y < f.height;
}

// With remap the pens are rewritten to suit the new colours; without it the pens stay and only
// their colours change. The colours must be 256 entries in the second case, whatever the depth.
int32_t setPalette(PaletteFields &f, const PaletteOptions &o, const uint32_t *colors, int32_t depth,
                   int32_t transparentPen, const CycleRange *cycles, int32_t cycleCount)
{
    if (!colors || depth < 1 || depth > 8)
        return ERR_WRONGUSAGE;
    if (o.remap) {
        // A source without a transparent pen lends a local one, because the remapping reads and
        // writes through the pointer.
        int32_t localPen = -1;
        int32_t *pen = f.transparentPen ? f.transparentPen : &localPen;
        if (int32_t e = pal_RequantizeImage(f.pens, f.paletteSlot, f.depth, pen, f.width, f.height, colors, depth,
                                            o.dither, transparentPen, f.bgpic, f.layer))
            return e;
        // The remapping frees the old palette block, so the direct pointer must be fetched again.
        f.palette = *f.paletteSlot;
    } else {
        // The pens stay as they are, so a shallower palette could leave some without a colour: 4
        // bits are refused for an 8-bit image, while a deeper palette raises the depth.
        if (depth < *f.depth)
            return ERR_DEPTHMISMATCH;
        *f.depth = depth;
        if (f.transparentPen)
            *f.transparentPen = transparentPen;
        std::memcpy(f.palette, colors, 256 * sizeof(uint32_t));
    }
    if (o.copyCycles && f.cycles) {
        CycleRange *copy;
        int32_t count;
        // Out of memory here, after the colours changed, leaves the image without ranges.
        const int32_t e = pal_CopyCycleTable(cycles, cycleCount, &copy, &count);
        setCycles(f, e ? nullptr : copy, e ? 0 : count);
        return e;
    }
    return 0;
}

// Lowering the depth has three forms: a source without pens is only checked, remap lets the
// quantiser choose new colours, and otherwise pens out of range become the clip pen. Raising it
// only clears the added colours.
int32_t setDepth(PaletteFields &f, const PaletteOptions &o, int32_t depth)
{
    if (depth < 1 || depth > 8)
        return ERR_DEPTHRANGE;
    const int32_t old = *f.depth;
    if (depth < old) {
        const int32_t pens = 1 << depth;
        // No pixels can be remapped here, so pens still referred to must fit. From depth 8 to 4, a
        // range of 10 to 20 is refused because 20 is beyond pen 15.
        if (!f.pens) {
            if (f.transparentPen && *f.transparentPen != -1 && !penFits(*f.transparentPen, depth))
                return ERR_PENRANGE;
            const CycleRange *c = *f.cycles;
            for (int32_t i = 0; c && i < cyclesOf(f); i++)
                if (c[i].low >= pens || c[i].high >= pens)
                    return ERR_PENRANGE;
        } else if (o.remap) {
            int32_t localPen = -1;
            int32_t *pen = f.transparentPen ? f.transparentPen : &localPen;
            // A transparent pen that exists at the new depth is kept: going to depth 4, pen 12
            // stays and pen 200 becomes -1.
            const int32_t keep = *pen != -1 && penFits(*pen, depth) ? *pen : -1;
            if (int32_t e = pal_RequantizeImage(f.pens, f.paletteSlot, f.depth, pen, f.width, f.height, nullptr, depth,
                                                o.dither, keep, f.bgpic, f.layer))
                return e;
            f.palette = *f.paletteSlot;
        } else {
            gfx_scoped::PlaneLock lock(*f.pens, 1);
            if (!*f.pens || !lock.ok)
                return ERR_LOCKBMAP;
            // The new depth is below 8, so its last pen fits a byte.
            const uint8_t clip = uint8_t(o.clipPen), last = uint8_t(pens - 1);
            // Byte stores may alias the fields: the loop bounds are copied first, and without a
            // branch the compiler vectorises the row.
            const int32_t width = f.width, height = f.height;
            // From depth 8 to 4 the last pen is 15: pen 15 stays and pen 16 becomes the clip pen.
            for (int32_t y = 0; y < height; y++) {
                uint8_t *row = lock.pixels + int64_t(y) * lock.bytesPerRow;
                for (int32_t x = 0; x < width; x++)
                    row[x] = row[x] > last ? clip : row[x];
            }
        }
    } else if (depth > old) {
        // From depth 4 to 6 entries 16 to 63 are cleared; they may still hold colours from before
        // an earlier reduction.
        std::memset(f.palette + (1 << old), 0, size_t((1 << depth) - (1 << old)) * sizeof(uint32_t));
    }
    *f.depth = depth;
    return 0;
}

// Which arguments count depends on the operation, and pens are checked against the image's present
// depth. Setting a cycle table takes over the caller's ranges, but only on success; after an error
// they are still the caller's. Setting a palette merely copies them.
int32_t apply(PaletteFields &f, const PaletteOptions &o, int32_t op, const uint32_t *colors, int32_t depth,
              int32_t transparentPen, CycleRange *cycles, int32_t cycleCount, int32_t pen, uint32_t colour, int32_t x,
              int32_t y, int32_t *result)
{
    const int32_t d = *f.depth;
    switch (op) {
    case PALOP_SETPEN:
        if (!penFits(pen, d))
            return ERR_PENRANGE;
        f.palette[pen] = colour & 0xFFFFFFu;
        return 0;
    case PALOP_GETPEN:
        if (!penFits(pen, d))
            return ERR_PENRANGE;
        if (result)
            *result = int32_t(f.palette[pen]);
        return 0;
    case PALOP_SETPALETTE:
        return setPalette(f, o, colors, depth, transparentPen, cycles, cycleCount);
    case PALOP_READPEN: {
        // A position outside the image is no error: the result is -1.
        int32_t v = -1;
        if (inside(f, x, y)) {
            gfx_scoped::PlaneLock lock(f.pens ? *f.pens : nullptr, 0);
            if (!f.pens || !*f.pens || !lock.ok)
                return ERR_LOCKBMAP;
            v = lock.pixels[int64_t(y) * lock.bytesPerRow + x];
        }
        if (result)
            *result = v;
        return 0;
    }
    case PALOP_WRITEPEN: {
        // The position is tested before the pen, so a write outside succeeds without effect
        // whatever the pen.
        if (!inside(f, x, y))
            return 0;
        if (!penFits(pen, d))
            return ERR_PENRANGE;
        gfx_scoped::PlaneLock lock(f.pens ? *f.pens : nullptr, 1);
        if (!f.pens || !*f.pens || !lock.ok)
            return ERR_LOCKBMAP;
        lock.pixels[int64_t(y) * lock.bytesPerRow + x] = uint8_t(pen);
        return 0;
    }
    case PALOP_SETTRANSPARENTPEN:
        if (!f.transparentPen)
            return ERR_WRONGUSAGE;
        if (pen != -1 && !penFits(pen, d))
            return ERR_PENRANGE;
        *f.transparentPen = pen;
        return 0;
    case PALOP_SETDEPTH:
        return setDepth(f, o, depth);
    case PALOP_SETCYCLETABLE:
        if (!f.cycles)
            return ERR_WRONGUSAGE;
        // All ranges are checked before anything changes, so a refused table leaves the old one in
        // place.
        for (int32_t i = 0; cycles && i < cycleCount; i++)
            if (!penFits(cycles[i].low, d) || !penFits(cycles[i].high, d))
                return ERR_PENRANGE;
        // A count of 0 removes the ranges. An array passed along with it is still taken over, and
        // so freed here.
        setCycles(f, cycleCount > 0 ? cycles : nullptr, cycleCount > 0 ? cycleCount : 0);
        if (cycleCount <= 0)
            os_Free(cycles);
        return 0;
    case PALOP_GETFREEPEN: {
        if (!f.pens)
            return ERR_WRONGUSAGE;
        gfx_scoped::PlaneLock lock(*f.pens, 0);
        if (!*f.pens || !lock.ok)
            return ERR_LOCKBMAP;
        // The search covers all 256 byte values, not just the pens of the depth: if a 4-bit image
        // uses pens 0 to 15, the result is 16. With every value in use it is -1.
        bool used[256] = {};
        const int32_t width = f.width, height = f.height;
        for (int32_t yy = 0; yy < height; yy++) {
            const uint8_t *row = lock.pixels + int64_t(yy) * lock.bytesPerRow;
            for (int32_t xx = 0; xx < width; xx++)
                used[row[xx]] = true;
        }
        int32_t v = -1;
        for (int32_t i = 0; i < 256; i++)
            if (!used[i]) {
                v = i;
                break;
            }
        if (result)
            *result = v;
        return 0;
    }
    default:
        return ERR_WRONGUSAGE;
    }
}

// The adapter's palette call for a display whose window has an adapter palette, NULL when the
// adapter offers none.
AdapterSetPalette adapterPaletteCall(const DisplayRecord *d)
{
    if (!d->adapterPalette)
        return nullptr;
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    if (!a || !a->plugin)
        return nullptr;
    const uintptr_t *w = a->plugin->words;
    // The extension bits of a capability sit in the word at its own number past
    // PLUGWORD_EXTENSIONS; the call's word is read only when the bit is set.
    if (!(w[PLUGWORD_EXTENSIONS + DISPLAYADAPTER_CAPBIT] & DISPLAYADAPTER_EXT_PALETTE))
        return nullptr;
    return reinterpret_cast<AdapterSetPalette>(w[PLUGWORD_ADAPTERSETPALETTE]);
}

// Several displays may show the same picture, so the whole list is walked; minimised ones are
// passed over.
void refreshDisplaysOf(VMState *vm, BGPicNode *pic)
{
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        if (d->bgpic != pic || d->input.state == DISPSTATE_MINIMIZED)
            continue;
        // Where the adapter holds the palette, handing it the new colours takes the place of a
        // full redraw.
        if (AdapterSetPalette call = adapterPaletteCall(d)) {
            call(d->adapterPalette, pic->target.palette, 0);
            if (refreshTrace)
                refreshTrace(d, PALREFRESH_ADAPTERPALETTE);
        } else {
            disp_RefreshAll(vm, d, 0);
            if (refreshTrace)
                refreshTrace(d, PALREFRESH_ALL);
        }
    }
}

int32_t redraw(VMState *vm, const PaletteFields &f, int32_t change)
{
    if (change == PALCHANGE_PIXELS) {
        // Changed pixels are redrawn here for layers only; for other sources nothing more is done.
        if (!f.layer)
            return 0;
        DisplayRecord *d = disp_GetCurrentDisplay();
        // While layers are drawn into a selected picture, its layers are rebuilt when it ends.
        if (d && d->selection.targetType == SELTARGET_BGPIC)
            return gfx_CollectLayer(d, f.layer);
        if (RenderTarget *out = disp_GetCurrentOutput())
            out->modified = 1;
        return layer_RebuildLayer(vm, f.layer, 1);
    }
    if (change != PALCHANGE_COLOURS)
        return 0;
    // The order matters: a sprite on screen is served first, by refreshing just its rectangle,
    // before the layer and picture cases are looked at.
    if (f.spriteOnScreen) {
        return gfx_RefreshDisplayRect(vm, f.onScreen.x, f.onScreen.y, f.onScreen.width, f.onScreen.height, 0);
    } else if (f.layer) {
        // A frame that is not on show needs no drawing when its colours change.
        if (!f.layerFrameShown)
            return 0;
        if (RenderTarget *out = disp_GetCurrentOutput())
            out->modified = 1;
        return layer_DrawLayer(vm, f.layer, 0);
    } else if (f.bgpic) {
        refreshDisplaysOf(vm, f.bgpic);
    }
    return 0;
}

}  // namespace

void pal_SetRefreshTrace(void (*trace)(DisplayRecord *display, int32_t kind))
{
    refreshTrace = trace;
}

// The one way in for all operations. The result pointer may be NULL; *id receives the id that was
// finally used, which the options may have changed.
int32_t pal_RunPaletteOperation(VMState *vm, int32_t type, ObjectId *id, int32_t optionsIndex, int32_t op,
                                const uint32_t *colors, int32_t depth, int32_t transparentPen, CycleRange *cycles,
                                int32_t cycleCount, int32_t pen, uint32_t colour, int32_t x, int32_t y,
                                int32_t *result)
{
    PaletteOptions o{};
    o.type = type;
    o.id = *id;
    o.frame = 1;
    o.dither = 1;
    // A depth change remaps unless the script says otherwise; other operations remap only on
    // request.
    o.remap = op == PALOP_SETDEPTH ? 1 : 0;
    // The options table may be missing: an index of 0, or one above the stack's top, keeps the
    // defaults.
    if (optionsIndex > 0 && vm_GetTop(vm) >= optionsIndex)
        if (int32_t e = readOptions(vm, optionsIndex, op, depth, &o))
            return e;
    // Must follow the reading of the options, since remap decides the kind of change.
    const int32_t change = changeOf(op, o);
    PaletteFields f;
    const int32_t e = pal_ResolveSource(vm, &o, op, change, needsWrite(op), colors, &f);
    *id = o.id;
    if (e)
        return e;
    if (int32_t e2 = apply(f, o, op, colors, depth, transparentPen, cycles, cycleCount, pen, colour, x, y, result))
        return e2;
    return redraw(vm, f, change);
}

// Quantises into a new plane and palette first, and touches the image only when both exist. An
// error leaves the old palette, depth and transparent pen in place, and the new blocks are freed.
// On success *palette points to a new block, so copies of the old pointer are void.
int32_t pal_RequantizeImage(EngineBitmap **pens, uint32_t **palette, int32_t *depth, int32_t *transparentPen,
                            int32_t width, int32_t height, const uint32_t *newColors, int32_t newDepth,
                            int32_t dither, int32_t newTransparentPen, BGPicNode *bgpic, mvLayer *layer)
{
    if (!pens || !*pens || !palette || !*palette)
        return ERR_NEEDPALETTEIMAGE;
    if (newDepth < 1 || newDepth > 8)
        return ERR_DEPTHRANGE;
    EngineBitmap *newPens = nullptr;
    uint32_t *newPalette = nullptr;
    int32_t newPen = -1;
    // Given colours stay as they are; otherwise the quantiser chooses them for the image.
    if (int32_t e = img_QuantizeImage(nullptr, *pens, *palette, *transparentPen, nullptr, 0, width, height,
                                      1 << newDepth, dither, -1, newColors, newTransparentPen, nullptr, nullptr,
                                      newColors ? 1 : 0, 0, &newPens, &newPalette, &newPen, -1))
        return e;
    // Palette colours carry no alpha byte.
    for (int32_t i = 0; i < 256; i++)
        newPalette[i] &= 0xFFFFFFu;
    // The picture's other bitmaps are passed back in as they are, with only the pens replaced. The
    // new plane is freed here only if the update fails.
    if (bgpic) {
        const TargetBitmaps &b = bgpic->target.source;
        if (int32_t e = bgpic_UpdateBitmapSets(bgpic, b.pixels, b.mask, b.alpha, newPens, 1)) {
            gfx_FreePenPlane(newPens);
            os_Free(newPalette);
            return e;
        }
    } else if (layer) {
        // A layer keeps its plane and gets the new pens copied into it, so *pens does not change.
        gfx_scoped::PlaneLock from(newPens, 0), to(*pens, 1);
        if (!from.ok || !to.ok) {
            gfx_FreePenPlane(newPens);
            os_Free(newPalette);
            return ERR_LOCKBMAP;
        }
        gfx_CombinePlanes(from.pixels, 0, 0, from.bytesPerRow, to.pixels, 0, 0, to.bytesPerRow, width, height,
                          PLANECOMBINE_COPY, 0, nullptr, 0);
    } else {
        // Any other source simply swaps its plane for the new one.
        gfx_FreePenPlane(*pens);
        *pens = newPens;
    }
    // For a layer the new plane was only a source for the copy, and its lock ended with the block
    // above.
    if (layer)
        gfx_FreePenPlane(newPens);
    os_Free(*palette);
    *palette = newPalette;
    *depth = newDepth;
    *transparentPen = newPen;
    return 0;
}
