// GetAttribute for displays: one row per attribute number, each answered from the record, its
// picture, its monitor or the graphics core's settings.
#include <cstring>

#include "core/player/plr_startup.h"
#include "display/disp.h"
#include "display/x11.h"
#include "gfx/gfx_adapter.h"
#include "gfx/palette/pal.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_display.h"
#include "plugins/plug_api.h"
#include "text/font_attr.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Answers attribute queries about a display by leaving the values on the VM stack and returning
// how many there are, or an error code. disp_GetAttribute resolves the display and gathers its
// picture information and monitor into one context, which lives for that call only. answer then
// picks the source by attribute number, and small helpers push the recurring shapes: numbers, flag
// bits, object ids, tables and the output device triple. Whoever adds an attribute must keep the
// returned count equal to the number of values pushed.
struct AttrContext {
    VMState *vm;
    DisplayRecord *d;
    BGPicInfo pic;
    DisplayMonitor monitor;
    int32_t monitorCount;
};

using AttrFn = int32_t (*)(AttrContext &c, int32_t attribute);

int32_t num(AttrContext &c, double v)
{
    vm_PushNumber(c.vm, v);
    return 1;
}

// A missing object is answered with the number -1 in place of an id, so the caller gets one value
// either way.
int32_t pushId(VMState *vm, const void *node)
{
    if (!node) {
        vm_PushNumber(vm, -1);
        return 1;
    }
    ObjectId id = evt_NodeObjectId(node);
    aux_PushObjectId(vm, &id);
    return 1;
}

int32_t flag(AttrContext &c, uint32_t bit)
{
    return num(c, (c.d->flags & bit) ? 1 : 0);
}

double systemScale()
{
    // Preset to 1.0, which is the answer if the call below writes nothing.
    double s = 1.0;
    os_GetSystemScale(&s);
    return s;
}

// Tells three cases apart: "inbuilt" without an adapter, the module name when the adapter's
// plug-in has one, and an empty string for an adapter that has no name to give.
const char *adapterName()
{
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    if (!a)
        return "inbuilt";
    if (a->plugin && a->plugin->words[PLUGWORD_MODULENAME])
        return reinterpret_cast<const char *>(a->plugin->words[PLUGWORD_MODULENAME]);
    return "";
}

int32_t pushPalette(AttrContext &c)
{
    vm_NewTable(c.vm);
    // The table is already pushed, so a picture without a palette, or with a depth outside 1 to 8,
    // answers an empty table and not an error. The range also bounds the loop: depth 4 reads pens
    // 0 to 15.
    if (!c.pic.palette || c.pic.depth < 1 || c.pic.depth > 8)
        return 1;
    int32_t t = vm_GetTop(c.vm);
    for (int32_t i = 0; i < (1 << c.pic.depth); i++) {
        // The mask drops the top byte: 0xFF102030 is pushed as 0x102030.
        vm_PushNumber(c.vm, c.pic.palette[i] & 0xFFFFFF);
        vm_RawSetIndex(c.vm, t, i);
    }
    return 1;
}

// Colour-cycling entries of 6 bytes: flags (bit 0 active, bit 1 reverse), a rate word, low, high.
int32_t pushCycles(AttrContext &c)
{
    VMState *vm = c.vm;
    vm_NewTable(vm);
    int32_t t = vm_GetTop(vm);
    // Without cycle data the outer table stays empty. Its indices start at 0, like those of the
    // palette table.
    for (uint32_t i = 0; c.pic.cycles && i < c.pic.cycleCount; i++) {
        const uint8_t *e = c.pic.cycles + 6 * i;
        vm_NewTable(vm);
        int32_t r = vm_GetTop(vm);
        // The rate is stored high byte first: bytes 0x01 and 0x80 give 384. A flags byte of 3
        // yields active 1 and reverse 1.
        const struct {
            const char *key;
            double value;
        } fields[] = {
            {"active", double(e[0] & 1)},
            {"reverse", double((e[0] >> 1) & 1)},
            {"rate", double((e[1] << 8) | e[2])},
            {"low", double(e[3])},
            {"high", double(e[4])},
        };
        for (const auto &f : fields) {
            vm_PushCString(vm, f.key);
            vm_PushNumber(vm, f.value);
            vm_SetTable(vm, r);
        }
        vm_RawSetIndex(vm, t, int(i));
    }
    return 1;
}

int32_t outputDevice(AttrContext &c)
{
    VMState *vm = c.vm;
    DisplayRecord *d = c.d;
    // Double buffering is tested first, so it hides whatever the selection points to.
    if (d->doubleBuffering) {
        vm_PushNumber(vm, 38);
        vm_PushNumber(vm, 0);
        vm_PushNumber(vm, 0);
        return 3;
    }
    int32_t kind = d->selection.targetType;
    if (kind == SELTARGET_DISPLAY || kind == 0) {
        vm_PushNumber(vm, 21);
        ObjectId id{d->header.id, d->header.handle};
        aux_PushObjectId(vm, &id);
        vm_PushNumber(vm, 0);
        return 3;
    }
    // The selected object is the owner of the selection's render target.
    RenderTarget *t = d->selectionTarget;
    // A background picture is reported as type 1; other selections take the type from the target's
    // owner. Without a target the type is 0 and the id is empty.
    int32_t type = kind == SELTARGET_BGPIC ? 1 : (t ? t->ownerKind : 0);
    vm_PushNumber(vm, type);
    ObjectId id = t ? t->owner : ObjectId{0, nullptr};
    aux_PushObjectId(vm, &id);
    // The third value is the selection kind itself, except for a background picture, which reports
    // 0.
    vm_PushNumber(vm, kind == SELTARGET_BGPIC ? 0 : kind);
    return 3;
}

int32_t answer(AttrContext &c, int32_t a)
{
    DisplayRecord *d = c.d;
    VMState *vm = c.vm;
    const DisplayMonitor &m = c.monitor;
    // Numbers with no case here, such as 5, end in ERR_UNKNOWNATTR even though disp_GetAttribute
    // lets them through.
    switch (a) {
    case 0: return num(c, c.pic.width);
    case 1: return num(c, c.pic.height);
    // borderWidth and borderHeight are totals of both sides. A 1920 wide monitor with borderWidth
    // 10 leaves 1910, and with borderLeft 4 attribute 26 answers 6 for the right side.
    case 2: return num(c, m.width - d->borderWidth);
    case 3: return num(c, m.height - d->borderHeight);
    case 4: {
        if (!d->bgpic)
            return num(c, 0);
        aux_PushObjectId(vm, &c.pic.id);
        return 1;
    }
    case 6: return num(c, d->bgpic ? layer_CountLayers(d->bgpic) : 0);
    case 7: return num(c, d->input.x);
    case 8: return num(c, d->input.y);
    case 21: return num(c, d->cursorX);
    case 22: return num(c, d->cursorY);
    case 24: return num(c, d->borderLeft);
    case 25: return num(c, d->borderTop);
    case 26: return num(c, d->borderWidth - d->borderLeft);
    case 27: return num(c, d->borderHeight - d->borderTop);
    case 28: return num(c, m.width);
    case 29: return num(c, m.height);
    case 30: case 31: case 32: case 33: case 34: case 35:
    case 113: case 114: case 115: case 116: case 117: case 118:
    case 124: case 125: case 128:
        return font_GetAttribute(vm, a, nullptr);
    case 38: return pushId(vm, d->pointer);
    case 40: return num(c, d->input.state);
    case 41: return num(c, d->input.active);
    case 42: return num(c, disp_CountsAsFullscreen(d) ? 2 : 1);
    // Auto scaling is tested first and wins if both are set.
    case 43: return num(c, d->input.autoScale ? 1 : d->input.layerScale ? 2 : 0);
    // A scaled size of 0 means none is set, so the window's own size is answered; width and height
    // fall back separately.
    case 44: return num(c, d->scaledWidth ? d->scaledWidth : d->input.width);
    case 45: return num(c, d->scaledHeight ? d->scaledHeight : d->input.height);
    case 46: return flag(c, DISPF_BORDERLESS);
    case 47: return flag(c, DISPF_FIXED);
    case 48: return flag(c, DISPF_SIZEABLE);
    case 49: return flag(c, DISPF_NOHIDE);
    case 50: return flag(c, DISPF_NOMODESWITCH);
    case 61: return flag(c, DISPF_NOCLOSE);
    case 51: vm_PushCString(vm, d->title); return 1;
    case 52: return num(c, d->textMarginLeft);
    case 53: return num(c, d->textMarginRight);
    case 54: return outputDevice(c);
    // A suspended double buffer still counts here, while attribute 54 looks at doubleBuffering
    // alone.
    case 55: return num(c, d->doubleBuffering || d->doubleBufferSuspended ? 1 : 0);
    case 56: return num(c, x11_GetWindowAttr(d, 1));
    case 63: return num(c, gfx_MaskMode);
    case 64: return num(c, gfx_AlphaIntensity);
    case 107: return num(c, gfx_DrawPen);
    case 108: return num(c, pal_PaletteMode);
    case 109: return num(c, pal_DitherMode);
    // The draw-style pens belong to the style settings, which do not keep them yet.
    case 111: case 112: case 119: return num(c, 0);
    case 67: return num(c, d->input.width);
    case 68: return num(c, d->input.height);
    case 69: return num(c, d->layersOn);
    case 70: return num(c, d->input.orientation);
    case 71: return num(c, d->keyboardState);
    case 77: return num(c, d->density);
    case 102: return num(c, d->systemBars);
    case 101: return num(c, d->immersiveMode);
    case 78: return num(c, d->xdpi);
    case 79: return num(c, d->ydpi);
    // Monitors are numbered from 1 in the answer, so index 0 gives 1. The window's present
    // rectangle decides, not the monitor stored in the record.
    case 86: return num(c, 1 + disp_FindBestMonitor(d, d->input.x, d->input.y, d->input.width, d->input.height));
    case 87: vm_PushCString(vm, adapterName()); return 1;
    case 88: return pushId(vm, d->menu);
    case 89: return num(c, c.monitorCount);
    case 90: vm_PushCString(vm, d->xServer); return 1;
    case 92: return num(c, 0);
    case 93: return num(c, x11_GetWindowAttr(d, 8));
    case 94:
        for (int i = 0; i < 5; i++)
            vm_PushNumber(vm, 0);
        return 5;
    case 95: return num(c, d->bgpic ? sprite_CountOnScreen(d->bgpic) : 0);
    case 96: case 97: case 100: return num(c, systemScale());
    case 103: return num(c, c.pic.depth);
    case 104: return pushPalette(c);
    case 105:
        // 4294967295 (0xFFFFFFFF) stands for no transparent pen, whether the picture has no pens
        // or the pen is negative. It is written as a double because it exceeds int32_t.
        return num(c, c.pic.pens && c.pic.transparentPen >= 0 ? double(c.pic.transparentPen) : 4294967295.0);
    case 106: return pushCycles(c);
    case 120:
        // The stored smoothing setting is only reported while one of the two scaling modes is on.
        return num(c, d->input.autoScale || d->input.layerScale ? d->smoothScale : 0);
    case 121: return num(c, (d->extraFlags & DISPXF_SCALESWITCH) ? 1 : 0);
    default: return ERR_UNKNOWNATTR;
    }
}

}  // namespace

int32_t disp_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id)
{
    // Attribute numbers end at 128; larger ones are refused before anything is looked up.
    if (attribute < 0 || attribute > 128)
        return ERR_UNKNOWNATTR;
    DisplayRecord *d;
    // An id with both parts zero asks for the current display; any other id must be found by
    // disp_FindDisplay, whose error is passed on.
    if (!id->id && !id->handle) {
        d = disp_GetCurrentDisplay();
        if (!d) {
            err_SetNumberArg(0);
            return ERR_FINDDISPLAY;
        }
    } else if (int32_t err = disp_FindDisplay(id, &d)) {
        return err;
    }
    // Picture and monitor start zeroed, so with an empty monitor list attributes 28 and 29 answer
    // 0.
    AttrContext c{vm, d, {}, {}, 0};
    bgpic_GetInfo(d->bgpic, &c.pic);
    const DisplayMonitor *list;
    c.monitorCount = disp_GetMonitorList(d, &list);
    if (c.monitorCount > 0) {
        // A monitor index outside the list falls back to the first: index 2 with two monitors
        // becomes 0.
        int32_t m = d->monitor >= 0 && d->monitor < c.monitorCount ? d->monitor : 0;
        c.monitor = list[m];
    }
    return answer(c, attribute);
}
