// CreateDisplay: the record, its option table and its own background picture.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "core/applet/apl.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "display/disp.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/disp_refresh.h"
#include "display/menu/menu.h"
#include "display/x11/x11_conn.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_gradient.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal_standard.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Turns an option table into a display: the record gets its defaults, the options are parsed over
// them, scaling and full-screen settings are worked out, and a picture is made if none was given.
// The option parser also serves changes to an existing display, where creating is 0. The new
// record is linked only when the steps that can fail are done, so an error before that just has to
// discard it.
constexpr int32_t kNative = -110000;
constexpr int32_t kErrAllocImage = 1675;

struct ModeName {
    const char *name;
    int32_t mode;
};
// No mode is 0, because disp_ModeFromName returns 0 for an unknown name. disp_CreateDisplayCommand
// tests 7 and 8 by number, so entries can be reordered but not renumbered.
constexpr ModeName kModes[] = {
    {"windowed", 1},       {"fullscreen", 2},     {"fullscreenscale", 7},  {"ask", 3},
    {"askauto", 12},       {"asklayers", 13},     {"fakefullscreen", 6},   {"moderequester", 4},
    {"systemscale", 8},    {"__modeswitch", 9},   {"autofullscreen", 10},  {"layerfullscreen", 11},
};

// The position matters: disp_ReadModeOptions stores the index plus one, so "texture" becomes 3 and
// 0 stays free for an unknown name. Its loop has a fixed bound of 4.
constexpr const char *kBackfillKinds[] = {"color", "gradient", "texture", "picture"};

struct FlagKey {
    const char *key;
    uint32_t bit;
    bool extra;
};
// A value other than 0 sets the bit, 0 clears it and an absent key leaves it alone, which is what
// a change needs. Keys that must also record that they were given, such as "smoothscale", are
// handled one by one in disp_ParseDisplayOptions and do not belong here.
constexpr FlagKey kFlagKeys[] = {
    {"borderless", DISPF_BORDERLESS, false},        {"sizeable", DISPF_SIZEABLE, false},
    {"fixed", DISPF_FIXED, false},                  {"nohide", DISPF_NOHIDE, false},
    {"nomodeswitch", DISPF_NOMODESWITCH, false},    {"active", DISPF_ACTIVE, false},
    {"hidepointer", DISPF_HIDEPOINTER, false},      {"usequartz", DISPF_USEQUARTZ, false},
    {"noclose", DISPF_NOCLOSE, false},              {"fitscale", DISPF_FITSCALE, false},
    {"keepscreenon", DISPF_KEEPSCREENON, false},    {"hidefromtaskbar", DISPF_HIDEFROMTASKBAR, false},
    {"hideoptionsmenu", DISPF_HIDEOPTIONSMENU, false}, {"nohardwarescale", DISPF_NOHARDWARESCALE, false},
    {"disableblanker", DISPF_DISABLEBLANKER, false}, {"rememberposition", DISPF_REMEMBERPOSITION, false},
    {"maximized", DISPF_MAXIMIZED, false},          {"traprmb", DISPF_TRAPRMB, false},
    {"noscaleengine", DISPF_NOSCALEENGINE, false},  {"nativeunits", DISPF_NATIVEUNITS, false},
    {"noliveresize", DISPF_NOLIVERESIZE, false},    {"alwaysontop", DISPF_ALWAYSONTOP, false},
    {"singlemenu", DISPF_SINGLEMENU, false},        {"nocyclermenu", DISPXF_NOCYCLERMENU, true},
    {"softwarerenderer", DISPXF_SOFTWARERENDERER, true}, {"vsync", DISPXF_VSYNC, true},
    {"backdrop", DISPXF_BACKDROP, true},
};

// Pushes t[key]; true when it is not nil (the value stays pushed either way).
bool pushField(VMState *L, int32_t t, const char *key)
{
    vm_PushCString(L, key);
    // The pushed key moves relative indices by one, so a table at -1 is now found at -2.
    vm_GetTable(L, t < 0 ? t - 1 : t);
    return vm_Type(L, -1) != VT_NIL;
}

int32_t absIndex(VMState *L, int32_t index)
{
    return index < 0 ? vm_GetTop(L) + index + 1 : index;
}

int32_t monitorSize(DisplayRecord *d, int32_t *w, int32_t *h)
{
    int32_t x, y;
    return disp_GetMonitorGeometry(d, d->monitor, &x, &y, w, h);
}

// A region list: up to the record's 64 regions; the rest of a longer table is not read.
int32_t readRegions(VMState *L, int32_t t, const char *key, DisplayRegion *regions, DisplayRegion *unscaled,
                    uint32_t *count, uint32_t *given)
{
    if (!pushField(L, t, key)) {
        vm_Pop(L, 1);
        return 0;
    }
    const int32_t list = vm_GetTop(L);
    if (vm_Type(L, list) != VT_TABLE) {
        vm_Pop(L, 1);
        err_SetStringArg(key);
        return ERR_TABEXPECTED;
    }
    uint32_t n = 0;
    // Goes through 0, 1, 2 and so on until the first gap after index 0 or until the record is
    // full. n counts stored regions and i table slots, so a list from 1 to 3 ends with n at 3 and
    // i at 4.
    for (int32_t i = 0; n < uint32_t(DISP_MAXREGIONS); i++) {
        vm_RawGetIndex(L, list, i);
        if (vm_Type(L, -1) == VT_NIL) {
            vm_Pop(L, 1);
            if (i == 0)
                continue;  // lists may start at 0 or at 1
            break;
        }
        const int32_t r = vm_GetTop(L);
        if (vm_Type(L, r) != VT_TABLE) {
            // Both the entry and the list are on the stack here; once the entry has been read,
            // only the list is left to pop.
            vm_Pop(L, 2);
            err_SetStringArg(key);
            return ERR_TABEXPECTED;
        }
        // A region without a type keeps 14, the one type the check below accepts. Position and
        // size have no such default: all four keys must be there.
        DisplayRegion reg{14, 0, 0, 0, 0};
        uint32_t fx = 0, fy = 0, fw = 0, fh = 0;
        aux_GetIntegerField(L, r, "type", &reg.type, nullptr);
        aux_GetIntegerField(L, r, "x", &reg.x, &fx);
        aux_GetIntegerField(L, r, "y", &reg.y, &fy);
        aux_GetIntegerField(L, r, "width", &reg.width, &fw);
        aux_GetIntegerField(L, r, "height", &reg.height, &fh);
        vm_Pop(L, 1);
        if (!fx || !fy || !fw || !fh) {
            vm_Pop(L, 1);
            return ERR_MISSINGPARAMTR;
        }
        if (reg.type != 14 || reg.x < 0 || reg.y < 0 || reg.width < 1 || reg.height < 1) {
            vm_Pop(L, 1);
            return ERR_WRONGUSAGE;
        }
        regions[n] = reg;
        unscaled[n] = reg;
        n++;
    }
    // The results are written only after the whole list was good. An empty list gives count 0 with
    // given 1, which differs from a missing key.
    vm_Pop(L, 1);
    *count = n;
    *given = 1;
    return 0;
}

// "scalewidth" / "scaleheight": a size, NATIVE or "nn%" of the display size.
int32_t readScaleSize(VMState *L, int32_t t, DisplayRecord *d, const char *key, int32_t reference, bool isWidth,
                      int32_t *out)
{
    int32_t v = 0;
    uint32_t found = 0;
    aux_GetIntOrPercentField(L, t, key, 1, &v, &found);
    if (!found)
        return 0;
    if (v == 0)
        return ERR_WRONGUSAGE;
    // Percentages arrive as negative numbers and kNative is negative too, so kNative has to be
    // tested first.
    if (v == kNative) {
        int32_t w = 0, h = 0;
        if (int32_t e = monitorSize(d, &w, &h))
            return e;
        v = isWidth ? w : h;
    } else if (v < 0) {
        // -50 with a reference of 640 gives 320. The product is formed in 64 bits so that a large
        // size cannot overflow it.
        v = int32_t(int64_t(reference) * -v / 100);
    }
    *out = v;
    return 0;
}

}  // namespace

int32_t disp_ModeFromName(const char *name)
{
    for (const ModeName &m : kModes)
        if (strcasecmp(m.name, name) == 0)
            return m.mode;
    return 0;
}

const char *disp_ModeName(int32_t mode)
{
    for (const ModeName &m : kModes)
        if (m.mode == mode)
            return m.name;
    return "(not found)";
}

int32_t disp_GetMonitorGeometry(DisplayRecord *display, int32_t monitor, int32_t *x, int32_t *y, int32_t *width,
                                int32_t *height)
{
    const DisplayMonitor *list = nullptr;
    const int32_t count = disp_GetMonitorList(display, &list);
    // A monitor that is gone (or never was) is an error, not the first one: a full screen or a
    // desktop grab must not quietly land on another monitor.
    if (count < 1 || !list || monitor < 0 || monitor >= count)
        return ERR_GETMONITORINFO;
    const DisplayMonitor &m = list[monitor];
    // Each out pointer may be null; only the values asked for are written, and none on error.
    if (x)
        *x = m.x;
    if (y)
        *y = m.y;
    if (width)
        *width = m.width;
    if (height)
        *height = m.height;
    return 0;
}

// Fills d->mode from the table and leaves settings without a key as they were, so the defaults
// must be set before. It also uses d->monitor, which disp_ParseDisplayOptions sets, so that has to
// run first. An error can leave d->mode partly filled; disp_CreateDisplayCommand then discards the
// record.
int32_t disp_ReadModeOptions(VMState *L, DisplayRecord *d, int32_t t)
{
    t = absIndex(L, t);
    char name[64];
    uint32_t found = 0;
    aux_GetStringField(L, t, "mode", name, sizeof name, &found);
    if (found) {
        const int32_t mode = disp_ModeFromName(name);
        if (!mode)
            return ERR_WRONGUSAGE;
        d->mode.mode = mode;
    }
    aux_GetIntegerField(L, t, "scrwidth", &d->mode.screenWidth, nullptr);
    aux_GetIntegerField(L, t, "scrheight", &d->mode.screenHeight, nullptr);
    aux_GetIntegerField(L, t, "scrdepth", &d->mode.screenDepth, nullptr);
    aux_GetUnsignedField(L, t, "desktop", &d->mode.desktop, nullptr);
    if (d->mode.screenWidth == kNative || d->mode.screenHeight == kNative) {
        int32_t w = 0, h = 0;
        if (int32_t e = monitorSize(d, &w, &h))
            return e;
        if (d->mode.screenWidth == kNative)
            d->mode.screenWidth = w;
        if (d->mode.screenHeight == kNative)
            d->mode.screenHeight = h;
    }
    if (!pushField(L, t, "backfill")) {
        vm_Pop(L, 1);
        return 0;
    }
    const int32_t b = vm_GetTop(L);
    if (vm_Type(L, b) != VT_TABLE) {
        vm_Pop(L, 1);
        err_SetStringArg("backfill");
        return ERR_TABEXPECTED;
    }
    BackfillSpec &bf = d->mode.backfill;
    found = 0;
    aux_GetStringField(L, b, "type", name, sizeof name, &found);
    if (found) {
        int32_t kind = 0;
        for (int32_t i = 0; i < 4; i++)
            if (strcasecmp(name, kBackfillKinds[i]) == 0)
                kind = i + 1;
        if (!kind) {
            vm_Pop(L, 1);
            return ERR_WRONGUSAGE;
        }
        bf.kind = uint32_t(kind);
    }
    uint32_t u;
    if (aux_GetUnsignedField(L, b, "color", &u, nullptr))
        bf.startColor = int32_t(u);
    // The order decides: if both "color" and "startcolor" are given, this second read overwrites
    // the first.
    if (aux_GetUnsignedField(L, b, "startcolor", &u, nullptr))
        bf.startColor = int32_t(u);
    if (aux_GetUnsignedField(L, b, "endcolor", &u, nullptr))
        bf.endColor = int32_t(u);
    aux_GetIntegerField(L, b, "x", &bf.pictureX, nullptr);
    aux_GetIntegerField(L, b, "y", &bf.pictureY, nullptr);
    aux_GetIntegerField(L, b, "brush", &bf.brushId, nullptr);
    aux_GetUnsignedField(L, b, "scalepicture", &bf.scalePicture, nullptr);
    aux_GetUnsignedField(L, b, "hidetitlebar", &bf.hideTitleBar, nullptr);
    aux_GetUnsignedField(L, b, "smoothscale", &bf.smoothScale, nullptr);
    aux_GetStringField(L, b, "brushfile", bf.file, sizeof bf.file, nullptr);
    vm_Pop(L, 1);
    return 0;
}

// Reads the options that creation and change have in common. With creating at 0, d is a working
// copy that already holds the display's state, width and height apply even beside a picture, and
// the fill keys are left to the caller. An error returns with d partly filled, so the caller must
// discard it or work on a copy. The order inside matters: monitor, picture, sizes, then scaled
// sizes, with later ones relying on earlier ones.
int32_t disp_ParseDisplayOptions(VMState *L, DisplayRecord *d, int32_t t, uint32_t creating)
{
    t = absIndex(L, t);
    if (int32_t e = readRegions(L, t, "dragregion", d->dragRegions, d->unscaledDragRegions, &d->dragCount,
                                &d->dragGiven))
        return e;
    if (int32_t e = readRegions(L, t, "sizeregion", d->sizeRegions, d->unscaledSizeRegions, &d->sizeCount,
                                &d->sizeGiven))
        return e;
    for (const FlagKey &f : kFlagKeys) {
        int32_t v;
        if (aux_GetIntegerField(L, t, f.key, &v, nullptr)) {
            uint32_t &word = f.extra ? d->extraFlags : d->flags;
            word = v ? word | f.bit : word & ~f.bit;
        }
    }
    int32_t v;
    if (aux_GetIntegerField(L, t, "smoothscale", &v, nullptr)) {
        d->flags = v ? d->flags | DISPF_SMOOTHSCALE : d->flags & ~DISPF_SMOOTHSCALE;
        // Remembers that the key was there at all; a given 0 and a missing key would otherwise
        // look the same.
        d->extraFlags |= DISPXF_SMOOTHGIVEN;
    }
    if (aux_GetIntegerField(L, t, "keepproportions", &v, nullptr)) {
        d->flags = v ? d->flags | DISPF_KEEPPROPORTIONS : d->flags & ~DISPF_KEEPPROPORTIONS;
        d->extraFlags |= DISPXF_KEEPPROPGIVEN;
    }
    if (aux_GetIntegerField(L, t, "scaleswitch", &v, nullptr)) {
        d->extraFlags = v ? d->extraFlags | DISPXF_SCALESWITCH : d->extraFlags & ~DISPXF_SCALESWITCH;
        d->extraFlags |= DISPXF_SCALESWITCHGIVEN;
    }
    uint32_t xFound = 0, yFound = 0;
    aux_GetIntegerField(L, t, "x", &d->input.x, &xFound);
    aux_GetIntegerField(L, t, "y", &d->input.y, &yFound);
    // The monitor comes before the sizes so that NATIVE and scaled sizes read the right one.
    int32_t monitor = 0;
    uint32_t monitorFound = 0;
    aux_GetIntegerField(L, t, "monitor", &monitor, &monitorFound);
    if (monitorFound) {
        const DisplayMonitor *list = nullptr;
        // The first monitor always exists, even before a server is reachable.
        const int32_t count = std::max(disp_GetMonitorList(d, &list), 1);
        if (monitor < 1 || monitor > count)
            return ERR_MONITORRANGE;
        d->monitor = monitor - 1;
        // When an existing display is sent to a monitor, its old coordinates may belong to another
        // one, so an axis without a given position is centred and marked as relative.
        if (!creating) {
            if (!xFound) {
                d->input.x = DISP_CENTER;
                d->monitorRelativeX = 1;
            }
            if (!yFound) {
                d->input.y = DISP_CENTER;
                d->monitorRelativeY = 1;
            }
        }
    }
    if (aux_GetIntegerField(L, t, "scalemode", &v, nullptr)) {
        switch (v) {
        case 0:
            d->flags &= ~(DISPF_SCALEAUTO | DISPF_SCALELAYER);
            d->scaledWidth = d->scaledHeight = 0;
            d->marginLeft = d->marginTop = d->marginRight = d->marginBottom = 0;
            break;
        case 1: d->flags |= DISPF_SCALEAUTO; break;
        case 2: d->flags |= DISPF_SCALELAYER; break;
        default: return ERR_WRONGUSAGE;
        }
    }
    aux_GetIntegerField(L, t, "orientation", &d->input.orientation, nullptr);
    aux_GetIntegerField(L, t, "immersivemode", &d->immersiveMode, nullptr);
    if (int32_t e = menu_ReadDisplayOption(L, d, t))
        return e;

    ObjectId bg{};
    uint32_t bgFound = 0, ownFound = 0;
    // "__bgpic" takes precedence over "bgpic" and makes the display the owner of the picture. One
    // named with "bgpic" is not owned, so disp_ApplyDisplayAttributes does not free it when
    // another picture replaces it.
    aux_GetObjectIdField(L, t, "__bgpic", &bg, &ownFound);
    if (ownFound) {
        BGPicNode *node = nullptr;
        if (int32_t e = bgpic_FindBGPic(L, &bg, &node, 0))
            return e;
        d->bgpic = node;
        d->ownBGPic = 1;
    } else {
        aux_GetObjectIdField(L, t, "bgpic", &bg, &bgFound);
        if (bgFound) {
            BGPicNode *node = nullptr;
            if (int32_t e = bgpic_FindBGPic(L, &bg, &node, 0))
                return e;
            // A picture can be on one display at a time. The second test lets a change name the
            // picture that this display already shows.
            if (bgpic_IsShownOnDisplay(node) && node != d->bgpic)
                return ERR_MULTIBGPIC;
            d->bgpic = node;
            d->ownBGPic = 0;
        }
    }
    if (d->bgpic && (bgFound || ownFound)) {
        d->input.width = d->bgpic->target.sourceWidth;
        d->input.height = d->bgpic->target.sourceHeight;
    }
    // At creation a given picture fixes the size, and width and height are ignored. In a change
    // they ask for a new size of the picture.
    if (!d->bgpic || !creating) {
        for (int i = 0; i < 2; i++) {
            const char *key = i ? "height" : "width";
            int32_t &size = i ? d->input.height : d->input.width;
            uint32_t found = 0;
            int32_t s = 0;
            aux_GetIntegerField(L, t, key, &s, &found);
            if (!found)
                continue;
            if (s == kNative) {
                int32_t w = 0, h = 0;
                if (int32_t e = monitorSize(d, &w, &h))
                    return e;
                s = i ? h : w;
            }
            if (s < 1)
                return ERR_WRONGUSAGE;
            size = s;
        }
    }
    // Percentages refer to the width and height settled above, which is why scaled sizes are read
    // this late.
    if (int32_t e = readScaleSize(L, t, d, "scalewidth", d->input.width, true, &d->scaledWidth))
        return e;
    if (int32_t e = readScaleSize(L, t, d, "scaleheight", d->input.height, false, &d->scaledHeight))
        return e;
    // Only a display that gets a picture of its own needs fill settings at creation. In a change
    // the fill keys are read by readFill, which also notes whether anything changed.
    if (creating && !d->bgpic) {
        if (aux_GetIntegerField(L, t, "fillstyle", &v, nullptr)) {
            if (v < FILLCOLOR || v > FILLTEXTURE)
                return ERR_WRONGUSAGE;
            d->fillStyle = v;
        }
        aux_GetUnsignedField(L, t, "color", &d->fillColor, nullptr);
        if (d->fillStyle == FILLGRADIENT)
            if (int32_t e = gfx_ParseGradientTags(L, t, &d->gradient, 0, 0))
                return e;
        if (d->fillStyle == FILLTEXTURE) {
            ObjectId tb{};
            if (aux_GetObjectIdField(L, t, "texturebrush", &tb, nullptr))
                d->textureBrush = tb;
            aux_GetIntegerField(L, t, "texturex", &d->textureX, nullptr);
            aux_GetIntegerField(L, t, "texturey", &d->textureY, nullptr);
        }
    }
    aux_GetStringField(L, t, "title", d->title, sizeof d->title, nullptr);
    aux_GetStringField(L, t, "xserver", d->xServer, sizeof d->xServer, nullptr);
    // These switches are derived from the flags, so code that alters a scale flag afterwards has
    // to derive them again, as disp_CreateDisplayCommand does.
    d->input.autoScale = (d->flags & DISPF_SCALEAUTO) != 0;
    d->input.layerScale = (d->flags & DISPF_SCALELAYER) != 0;
    d->smoothScale = (d->flags & DISPF_SMOOTHSCALE) != 0;
    return 0;
}

namespace {

// The palette of a palette display: from the "palette" option, else from the texture brush.
struct PaletteChoice {
    uint32_t given;      // "palette" was in the options
    ObjectId id;
    int32_t fillPen;     // "fillpen"
};

// The picture of a display made while the script runs: the fill rendered into loaded pixels, as
// pictures are loaded, then built into bitmaps through the same late build, which every reader of
// a display's picture can rely on having happened. A desktop display's picture is the grabbed
// desktop, so it is only cleared.
int32_t makeLoadedPicture(VMState *L, DisplayRecord *d, ObjectId *id, BackgroundFill *fill, BGPicNode **node)
{
    const int32_t w = d->input.width, h = d->input.height;
    ImageHandle *image = img_CreateImage(IMGKIND_BUFFER, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, w, h,
                                         nullptr, nullptr, nullptr);
    if (!image)
        return kErrAllocImage;
    auto *words = static_cast<uint32_t *>(img_GetPixels(image));
    int32_t e = 0;
    if (d->mode.desktop)
        std::memset(words, 0, size_t(w) * size_t(h) * sizeof(uint32_t));
    else
        e = bgpic_RenderBackgroundFill(L, fill, nullptr, w, h, nullptr, words, 0);
    if (!e)
        e = bgpic_AllocNode(id, IMAGETYPE_RASTER, w, h, w, image, nullptr, nullptr, -1, nullptr, nullptr, nullptr, 24,
                            nullptr, fill, nullptr, 0, "", node);
    if (e) {
        // No node has taken the image yet, so it and any texture copy in the fill are released
        // here.
        img_Release(image);
        bgpic_FreeFillTexture(fill);
        return e;
    }
    if ((e = bgpic_BuildPendingBitmaps(L, *node)) != 0) {
        // From here on the node holds the image and the fill, so deleting the node replaces the
        // separate releases, and the caller gets null.
        bgpic_DeleteBGPic(L, *node);
        *node = nullptr;
    }
    return e;
}

// The display's own picture at its size, filled with its fill; on a palette display a pen plane
// with its colour table.
int32_t makeOwnBGPic(VMState *L, DisplayRecord *d, uint32_t scriptRunning, const PaletteChoice &palette)
{
    const int32_t w = d->input.width, h = d->input.height;
    BrushNode *brush = nullptr;
    if (d->fillStyle == FILLTEXTURE)
        if (int32_t e = brush_FindBrush(L, &d->textureBrush, &brush, 0))
            return e;
    const bool penTexture = brush && brush->bitmaps.pens;
    // A palette display comes either from the option or from a texture brush that has pens; where
    // both supply colours, the option wins.
    const bool paletteMode = palette.given || penTexture;
    uint32_t colours[256] = {};
    int32_t depth = 24, pen = 0, transparentPen = -1;
    if (paletteMode) {
        if (d->mode.desktop)
            return ERR_DISPLAYDESKTOPPAL;
        if (palette.given) {
            if (int32_t e = pal_ResolvePaletteArg(&palette.id, colours, palette.fillPen, 1, 0, &depth, &pen,
                                                  &transparentPen, nullptr, nullptr))
                return e;
            // Brush pens have to fit the palette: a brush of depth 8 with a palette of depth 4 is
            // refused, since pens above 15 would have no colour.
            if (penTexture && brush->depth > depth)
                return ERR_DEPTHMISMATCH;
        } else {
            depth = brush->depth;
            if (brush->bitmaps.palette)
                std::memcpy(colours, brush->bitmaps.palette, sizeof colours);
        }
        // Pens can show a plain colour or a texture that is itself made of pens; gradients and
        // textures without pens are refused.
        if (d->fillStyle != FILLCOLOR && !(d->fillStyle == FILLTEXTURE && penTexture))
            return ERR_PALETTEFILL;
    }
    ObjectId id{0, d};
    // With a running script, a numbered display 1 gets picture 1, and an existing picture 1 gives
    // way to it. A desktop display refuses instead if such a picture is found.
    if (scriptRunning && d->header.id == 1 && !d->header.handle) {
        id = ObjectId{1, nullptr};
        if (d->mode.desktop) {
            BGPicNode *old = nullptr;
            if (bgpic_FindBGPic(L, &id, &old, LOOKUP_KEPTALIVE) == 0 && old)
                return ERR_DISPLAYDESKTOP;
        }
        bgpic_FreeBGPic(L, &id, 0);
    }
    BackgroundFill fill{};
    fill.kind = d->fillStyle == 0 ? uint32_t(FILLCOLOR) : uint32_t(d->fillStyle);
    fill.colour = d->fillColor;
    fill.gradient = d->gradient;
    fill.textureBrush = d->textureBrush;
    fill.textureX = d->textureX;
    fill.textureY = d->textureY;
    fill.fillOnly = 1;
    BGPicNode *node = nullptr;
    // Four ways to the picture: a plain pen, loaded pixels while a script runs, a plain colour
    // without a running script, and a bitmap rendered here for the rest, such as pen textures, or
    // gradients and the desktop when no script runs.
    if (paletteMode && d->fillStyle == FILLCOLOR) {
        if (int32_t e = bgpic_CreateFilledBGPic(&id, w, h, uint32_t(pen), colours, depth, -1, nullptr, 0, &node))
            return e;
        // The record's fill colour becomes the pen number, since a palette picture is filled by
        // pen and not by colour value.
        d->fillColor = uint32_t(pen);
    } else if (!paletteMode && scriptRunning) {
        if (int32_t e = makeLoadedPicture(L, d, &id, &fill, &node))
            return e;
    } else if (!paletteMode && fill.kind == FILLCOLOR && !d->mode.desktop) {
        if (int32_t e = bgpic_CreateFilledBGPic(&id, w, h, d->fillColor, nullptr, 24, -1, nullptr, 0, &node))
            return e;
    } else {
        EngineBitmap *pixels = nullptr, *pens = nullptr;
        uint32_t *table = nullptr;
        if (paletteMode) {
            pens = gfx_AllocPenPlane(w, h, 1);
            if (!pens)
                return ERR_ALLOCCHUNKY;
            table = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
            if (!table) {
                gfx_FreePenPlane(pens);
                return ERR_MEM;
            }
            std::memcpy(table, colours, sizeof colours);
        } else {
            pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
            if (!pixels)
                return ERR_BITMAP;
        }
        // The picture of a desktop display is the grabbed desktop; nothing to fill.
        int32_t e = d->mode.desktop ? 0 : bgpic_RenderBackgroundFill(L, &fill, pixels, w, h, pens, nullptr, 0);
        if (!e)
            e = bgpic_AllocNode(&id, IMAGETYPE_RASTER, w, h, w, nullptr, pixels, nullptr, -1, nullptr, nullptr, pens,
                                depth, table, &fill, nullptr, 0, "", &node);
        if (e) {
            // The node was not made, so bitmaps, table and texture copy still belong to this
            // function. Whichever of pixels and pens was not allocated is null.
            gfx_FreeBitmapSet(&pixels, nullptr, nullptr, &pens, &table);
            bgpic_FreeFillTexture(&fill);
            return e;
        }
    }
    d->bgpic = node;
    d->ownBGPic = 1;
    d->palettePicture = paletteMode ? 1 : 0;
    return 0;
}

// For a record that has not been linked yet. The contents go first, then the lock, then the memory
// that holds both. Nothing is unlinked here, so it must not be used after disp_LinkDisplay.
void discard(VMState *L, DisplayRecord *d)
{
    disp_FreeDisplayContents(L, d, 0);
    os_DestroyMutex(&d->pendingRefreshLock);
    os_Free(d);
}

}  // namespace

int32_t disp_CreateDisplayCommand(VMState *L)
{
    ObjectId id{};
    aux_CheckObjectId(&id, L, 1);
    const bool automatic = vm_Type(L, 1) == VT_NIL;
    const bool hasOptions = vm_GetTop(L) >= 2 && vm_Type(L, 2) != VT_NIL;
    if (hasOptions)
        aux_CheckTable(L, 2);
    // A display that already has this id is freed before the new one is made, so if creation fails
    // afterwards the old one is gone as well.
    if (!automatic)
        if (int32_t e = disp_FreeDisplay(L, &id, 0))
            return e;
    // An automatic id pairs number 0 with a handle that is not null; the script later gets the
    // record's address to name the display.
    const ObjectId newId = automatic ? ObjectId{0, reinterpret_cast<void *>(1)} : id;
    DisplayRecord *d = disp_NewDisplayRecord(&newId);
    if (!d)
        return ERR_MEM;
    d->fillStyle = FILLCOLOR;
    gfx_InitGradient(&d->gradient, 0);
    d->mode.mode = 1;
    apl_InitBackfillSpec(&d->mode.backfill);
    d->menu = nullptr;
    const uint32_t scriptRunning = plr_Run.scriptRunning;
    double factor = 1.0;
    uint32_t factorGiven = 0;
    PaletteChoice palette{};
    if (hasOptions) {
        int32_t e = disp_ParseDisplayOptions(L, d, 2, 1);
        int32_t v;
        // Each step runs only while e is 0, so the first error is the one returned after the
        // single cleanup below.
        if (!e && aux_GetIntegerField(L, 2, "hidden", &v, nullptr) && v)
            d->flags |= DISPF_HIDDEN;
        if (!e && aux_GetIntegerField(L, 2, "layers", &v, nullptr) && v)
            d->flags |= DISPF_LAYERS;
        if (!e)
            aux_GetNumberField(L, 2, "scalefactor", &factor, &factorGiven);
        if (!e) {
            aux_GetIntegerField(L, 2, "fillpen", &palette.fillPen, nullptr);
            aux_GetObjectIdField(L, 2, "palette", &palette.id, &palette.given);
        }
        if (!e) {
            int32_t a = 0, b = 0;
            aux_GetIntegerField(L, 2, "__backfill", &a, nullptr);
            aux_GetIntegerField(L, 2, "__resourcemonitor", &b, nullptr);
            d->backfillDisplay = a != 0;
            d->resourceMonitor = b != 0;
            if (a || b)
                d->flags |= DISPF_HIDEFROMTASKBAR;
            aux_GetIntegerField(L, 2, "__restorewidth", &d->restoreWidth, nullptr);
            aux_GetIntegerField(L, 2, "__restoreheight", &d->restoreHeight, nullptr);
            char *placement = nullptr;
            uint32_t length = 0, found = 0;
            aux_GetStringFieldAlloc(L, 2, "__placement", &placement, &length, 0, &found);
            if (found) {
                d->placementData = placement;
                d->placementLength = length;
            }
        }
        if (!e)
            e = disp_ReadModeOptions(L, d, 2);
        if (!e)
            e = aux_GetUserTags(L, 2, "usertags", nullptr, &d->userTags);
        if (e) {
            discard(L, d);
            return e;
        }
    }
    // scriptScale keeps the script's own factor and effectiveScale the product with the system's:
    // a "scalefactor" of 1.5 on a system scale of 2 gives 1.5 and 3.
    d->scriptScale = factor;
    if (d->mode.mode == 8) {
        double system = 1.0;
        os_GetSystemScale(&system);
        factor *= system;
        d->mode.mode = 1;
        d->input.systemScale = 1;
    }
    d->effectiveScale = factor;
    if (factor != 1.0 || factorGiven)
        d->input.systemScale = 1;
    if (factor != 1.0) {
        // 640 by 480 with a factor of 1.5 gives 960 by 720, replacing any scaled size from the
        // options; fractions are cut off.
        d->scaledWidth = int32_t(d->input.width * factor);
        d->scaledHeight = int32_t(d->input.height * factor);
        if (!(d->flags & DISPF_SCALELAYER))
            d->flags |= DISPF_SCALEAUTO;
    }
    disp_ApplySystemScale(d, &d->input.x, &d->input.y);
    // Negative values are percentages of the display's size: -50 with a width of 640 gives 320.
    if (d->restoreWidth < 0)
        d->restoreWidth = int32_t(int64_t(d->input.width) * -d->restoreWidth / 100);
    if (d->restoreHeight < 0)
        d->restoreHeight = int32_t(int64_t(d->input.height) * -d->restoreHeight / 100);
    if (d->mode.desktop) {
        int32_t mx, my, mw, mh;
        if (disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh)) {
            discard(L, d);
            return ERR_GETMONITORINFO;
        }
        // The picture will hold the whole monitor, so the monitor's size replaces the one from the
        // options before the picture is made.
        d->input.width = mw;
        d->input.height = mh;
    }
    // After the scale factor: full-screen scale puts the scaled size at the monitor's.
    d->input.autoScale = (d->flags & DISPF_SCALEAUTO) != 0;
    d->input.layerScale = (d->flags & DISPF_SCALELAYER) != 0;
    if (d->mode.mode == 7)
        if (int32_t e = disp_PrepareFullscreenScale(L, d, 0, d->input.layerScale)) {
            discard(L, d);
            return e;
        }
    d->input.autoScale = (d->flags & DISPF_SCALEAUTO) != 0;
    d->input.layerScale = (d->flags & DISPF_SCALELAYER) != 0;
    if (d->input.layerScale || (d->flags & DISPF_LAYERS))
        d->layersOn = 1;
    if (!d->input.autoScale && !d->input.layerScale) {
        d->scaledWidth = d->scaledHeight = 0;
        d->marginLeft = d->marginTop = d->marginRight = d->marginBottom = 0;
    }
    if (!d->bgpic)
        if (int32_t e = makeOwnBGPic(L, d, scriptRunning, palette)) {
            d->bgpic = nullptr;
            discard(L, d);
            return e;
        }
    // Until here the size fields held the unscaled size, at which the picture was made. The
    // factors are taken from it before the window size overwrites it: 960 over 640 gives 1.5.
    // Doing this before makeOwnBGPic would create the picture at the scaled size.
    if ((d->input.autoScale || d->input.layerScale) && d->scaledWidth > 0 && d->scaledHeight > 0) {
        d->input.scaleX = double(d->scaledWidth) / d->input.width;
        d->input.scaleY = double(d->scaledHeight) / d->input.height;
        d->input.width = d->scaledWidth;
        d->input.height = d->scaledHeight;
    }
    d->cursorX = d->cursorY = 0;
    d->tabCount = 0;
    d->textMarginLeft = 0;
    d->textMarginRight = d->bgpic->target.sourceWidth - 1;
    if (!gfx_GetDisplayAdapter())
        if (int32_t e = x11_AllocWindowRecord(L, d)) {
            discard(L, d);
            return e;
        }
    if (!scriptRunning)
        if (int32_t e = disp_PrepareBuffers(L, d)) {
            discard(L, d);
            return e;
        }
    // Linked only after the steps that can fail, so other code does not meet a half-made display
    // and discard has nothing to unlink.
    disp_LinkDisplay(d);
    if (automatic) {
        // The script gave no id for an automatic display, so it needs this address to refer to it;
        // a display with a given id returns no value.
        vm_PushLightUserdata(L, d);
        return 1;
    }
    return 0;
}
