// A declared display becomes a CreateDisplay call, so that the applet's displays and the
// script's go through one path and their errors read alike.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/applet/apl.h"
#include "core/applet/app_lib.h"
#include "core/player/plr_context.h"
#include "core/player/plr_runtags.h"
#include "display/disp.h"
#include "display/disp_declared.h"
#include "display/disp_open.h"
#include "gfx/gfx_style.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace {

void setInt(VMState *L, const char *key, int32_t v)
{
    aux_SetIntegerField(L, key, v);
}

// Expects the option table on the stack top and leaves it there. With no regions the key stays out
// of the table altogether.
void pushRegions(VMState *L, const char *key, const DisplayRegion *regions, uint32_t count)
{
    if (count == 0)
        return;
    vm_PushCString(L, key);
    vm_NewTable(L);
    // The second bound keeps the loop inside the fixed array even if the count is larger.
    for (uint32_t i = 0; i < count && i < uint32_t(DISP_MAXREGIONS); i++) {
        vm_NewTable(L);
        setInt(L, "type", regions[i].type);
        setInt(L, "x", regions[i].x);
        setInt(L, "y", regions[i].y);
        setInt(L, "width", regions[i].width);
        setInt(L, "height", regions[i].height);
        // The region's table is on top with the list right below it, hence -2. The list is indexed
        // from 0, so three regions get the keys 0, 1 and 2.
        vm_RawSetIndex(L, -2, int32_t(i));
    }
    vm_SetTable(L, -3);
}

struct FlagName {
    const char *key;
    uint32_t bit;
};
// The flags a declaration carries as keys of their own; scaling, smoothing and proportions have
// rules of their own below.
constexpr FlagName kDeclaredFlags[] = {
    {"borderless", DISPF_BORDERLESS},       {"sizeable", DISPF_SIZEABLE},
    {"fixed", DISPF_FIXED},                 {"nomodeswitch", DISPF_NOMODESWITCH},
    {"hidepointer", DISPF_HIDEPOINTER},     {"nohide", DISPF_NOHIDE},
    {"usequartz", DISPF_USEQUARTZ},         {"noclose", DISPF_NOCLOSE},
    {"fitscale", DISPF_FITSCALE},           {"noliveresize", DISPF_NOLIVERESIZE},
    {"keepscreenon", DISPF_KEEPSCREENON},   {"hidefromtaskbar", DISPF_HIDEFROMTASKBAR},
    {"hideoptionsmenu", DISPF_HIDEOPTIONSMENU}, {"nohardwarescale", DISPF_NOHARDWARESCALE},
    {"alwaysontop", DISPF_ALWAYSONTOP},     {"singlemenu", DISPF_SINGLEMENU},
    {"disableblanker", DISPF_DISABLEBLANKER}, {"rememberposition", DISPF_REMEMBERPOSITION},
    {"maximized", DISPF_MAXIMIZED},         {"traprmb", DISPF_TRAPRMB},
    {"noscaleengine", DISPF_NOSCALEENGINE}, {"nativeunits", DISPF_NATIVEUNITS},
};
// These bits belong to extraFlags and must not be tested against flags, where the same bit can
// mean something else.
constexpr FlagName kDeclaredExtraFlags[] = {
    {"nocyclermenu", DISPXF_NOCYCLERMENU},
    {"softwarerenderer", DISPXF_SOFTWARERENDERER},
    {"vsync", DISPXF_VSYNC},
    {"backdrop", DISPXF_BACKDROP},
};

constexpr size_t kMaxPlacementData = 4096;

// Indexed by the backfill kind, so the order must follow the kind numbers that
// disp_ReadBackfillSpec reads; buildTable checks the range before it looks a name up.
const char *const kBackfillKindNames[] = {"", "color", "gradient", "texture", "picture"};

// The option table of the description on the stack top.
void buildTable(VMState *L, const DisplayDesc &dd, uint32_t id, uint32_t bgpic1, uint32_t plugin)
{
    vm_NewTable(L);
    aux_SetStringField(L, "title", dd.title);
    setInt(L, "x", dd.x);
    setInt(L, "y", dd.y);
    // Scaling values that change nothing are left out, so that CreateDisplay sees them as not
    // given.
    if (dd.scaleFactor != 1.0)
        aux_SetNumberField(L, "scalefactor", dd.scaleFactor);
    if (dd.scaleWidth)
        setInt(L, "scalewidth", dd.scaleWidth);
    if (dd.scaleHeight)
        setInt(L, "scaleheight", dd.scaleHeight);
    setInt(L, "active", (dd.flags & DISPDESC_FLAG_ACTIVE) ? 1 : 0);
    // A display with a background picture gets no size or fill keys. The record's own picture goes
    // first: with the flag set and bgpic 5 the option is 5, while display 1 without the flag gets
    // picture 1 when bgpic1 is set.
    if ((dd.flags & DISPDESC_FLAG_BGPIC) || (id == 1 && bgpic1)) {
        setInt(L, "bgpic", (dd.flags & DISPDESC_FLAG_BGPIC) ? dd.bgpic : 1);
    } else {
        setInt(L, "width", dd.width);
        setInt(L, "height", dd.height);
        setInt(L, "fillstyle", dd.fillStyle);
        if (dd.fillStyle == FILLGRADIENT) {
            gfx_PushGradientFields(L, "gradient", &dd.gradient);
        } else if (dd.fillStyle == FILLTEXTURE) {
            setInt(L, "texturebrush", dd.textureBrush);
            setInt(L, "texturex", dd.textureX);
            setInt(L, "texturey", dd.textureY);
        } else {
            aux_SetUnsignedField(L, "color", dd.color);
        }
    }
    // A plug-in can hide the display but not show one that is declared hidden.
    if ((dd.flags & DISPDESC_FLAG_HIDDEN) || (plugin & DISP_PLUGINREQ_HIDE))
        setInt(L, "hidden", 1);
    for (const FlagName &f : kDeclaredFlags)
        if (dd.flags & f.bit)
            setInt(L, f.key, 1);
    for (const FlagName &f : kDeclaredExtraFlags)
        if (dd.extraFlags & f.bit)
            setInt(L, f.key, 1);
    if (dd.flags & DISPF_SCALEAUTO)
        setInt(L, "scalemode", 1);
    // Writes the same key as the line before, so layer scaling wins when both bits are set.
    if (dd.flags & DISPF_SCALELAYER)
        setInt(L, "scalemode", 2);
    // There are three outcomes: 1 when the flag is set or a plug-in asks for smoothing, 0 when the
    // declaration gave the option as off, and no key at all when nobody mentioned it. The next two
    // options keep "off" and "not given" apart in the same way.
    if (dd.flags & DISPF_SMOOTHSCALE)
        setInt(L, "smoothscale", 1);
    else if ((dd.extraFlags & DISPXF_SMOOTHGIVEN) || (plugin & DISP_PLUGINREQ_SMOOTHSCALE))
        setInt(L, "smoothscale", (plugin & DISP_PLUGINREQ_SMOOTHSCALE) ? 1 : 0);
    if ((dd.flags & DISPF_KEEPPROPORTIONS) || (dd.extraFlags & DISPXF_KEEPPROPGIVEN))
        setInt(L, "keepproportions", (dd.flags & DISPF_KEEPPROPORTIONS) ? 1 : 0);
    if (dd.extraFlags & (DISPXF_SCALESWITCH | DISPXF_SCALESWITCHGIVEN))
        setInt(L, "scaleswitch", (dd.extraFlags & DISPXF_SCALESWITCH) ? 1 : 0);
    if (dd.xServer[0])
        aux_SetStringField(L, "xserver", dd.xServer);
    pushRegions(L, "dragregion", dd.dragRegions, dd.dragCount);
    pushRegions(L, "sizeregion", dd.sizeRegions, dd.sizeCount);
    setInt(L, "orientation", dd.orientation);
    setInt(L, "immersivemode", dd.immersiveMode);
    // The description counts monitors from 0 and the option from 1, so 0 becomes 1.
    setInt(L, "monitor", dd.monitor + 1);
    if (dd.menu != -1)
        setInt(L, "menu", dd.menu);
    // The fill pen goes along only with a palette; palette 0 leaves both keys out.
    if (dd.palette) {
        setInt(L, "palette", dd.palette);
        setInt(L, "fillpen", dd.fillPen);
    }
    // The plug-in request outranks the mode of the description, including one that came from the
    // command line.
    aux_SetStringField(L, "mode", (plugin & DISP_PLUGINREQ_SYSTEMSCALE) ? "systemscale" : disp_ModeName(dd.mode.mode));
    setInt(L, "scrwidth", dd.mode.screenWidth);
    setInt(L, "scrheight", dd.mode.screenHeight);
    setInt(L, "scrdepth", dd.mode.screenDepth);
    setInt(L, "desktop", int32_t(dd.mode.desktop));
    if (dd.restoreWidth)
        setInt(L, "__restorewidth", dd.restoreWidth);
    if (dd.restoreHeight)
        setInt(L, "__restoreheight", dd.restoreHeight);
    const BackfillSpec &bf = dd.mode.backfill;
    // The backfill table is written even when the kind is 0, because hidetitlebar applies without
    // a backfill too. Key and table stay on the stack until the vm_SetTable at the end takes them
    // both, so each step between must leave the stack level.
    vm_PushCString(L, "backfill");
    vm_NewTable(L);
    setInt(L, "hidetitlebar", int32_t(bf.hideTitleBar));
    if (bf.kind != 0) {
        // The check keeps a kind above 4 from reading past the end of the names.
        aux_SetStringField(L, "type", bf.kind <= 4 ? kBackfillKindNames[bf.kind] : "");
        // -1 stands for no colour.
        setInt(L, "color", bf.startColor);
        setInt(L, "startcolor", bf.startColor);
        setInt(L, "endcolor", bf.endColor);
        setInt(L, "x", bf.pictureX);
        setInt(L, "y", bf.pictureY);
        setInt(L, "brush", bf.brushId);
        setInt(L, "scalepicture", int32_t(bf.scalePicture));
        setInt(L, "smoothscale", int32_t(bf.smoothScale));
        aux_SetStringField(L, "brushfile", bf.file);
    }
    vm_SetTable(L, -3);
}

// Like pushRegions, this needs the option table on the stack top. Each tag becomes a string field
// when it has a string, else a number field; tags without a name are skipped because they have no
// key.
void pushUserTags(VMState *L, const UserTag *tags)
{
    if (!tags)
        return;
    vm_PushCString(L, "usertags");
    vm_NewTable(L);
    for (const UserTag *t = tags; t; t = t->next) {
        if (!t->name)
            continue;
        vm_PushCString(L, t->name);
        // The stored size is passed along, so a string with zero bytes in it is not cut short.
        if (t->string)
            vm_PushStringLen(L, t->string, t->size);
        else
            vm_PushNumber(L, t->number);
        vm_SetTable(L, -3);
    }
    vm_SetTable(L, -3);
}

// The placement a run before stored for the display replaces the declared one when the window
// was left windowed with the same scaling and sizing. Values are only carried into the option
// table, whose own checks apply to them like to the script's.
void applyPlacement(VMState *L, DisplayDesc *dd, uint32_t id, std::string *osdata)
{
    // Every way out goes back to this height, so the caller finds its stack unchanged whether or
    // not a placement was used.
    const int32_t top = vm_GetTop(L);
    vm_NewTable(L);
    const int32_t prefs = vm_GetTop(L);
    // Preferences that cannot be read are no error: the display just keeps its declared placement.
    if (apl_ReadPrefs(L, prefs, "default", nullptr) != 0) {
        vm_SetTop(L, top);
        return;
    }
    vm_PushCString(L, "__placement");
    vm_GetTable(L, prefs);
    if (vm_Type(L, -1) != VT_TABLE) {
        vm_SetTop(L, top);
        return;
    }
    // Stored placements are kept by display id, so changing an id in the applet loses the stored
    // entry.
    vm_RawGetIndex(L, -1, int32_t(id));
    const int32_t entry = vm_GetTop(L);
    if (vm_Type(L, entry) != VT_TABLE) {
        vm_SetTop(L, top);
        return;
    }
    // Leaves *out alone when the key is missing or is no number, so callers can preset a default.
    // The value is popped in both cases.
    auto number = [&](const char *key, double *out) {
        vm_PushCString(L, key);
        vm_GetTable(L, entry);
        const bool ok = vm_Type(L, -1) == VT_NUMBER;
        if (ok)
            *out = vm_ToNumber(L, -1);
        vm_Pop(L, 1);
        return ok;
    };
    auto integer = [&](const char *key, int32_t *out) {
        double v;
        // The range test comes before the cast because converting a double outside int32_t is
        // undefined. It is written as a negated "inside" test so that NaN, which fails every
        // comparison, is refused too. 10.7 passes and becomes 10.
        if (!number(key, &v) || !(v >= -2147483648.0 && v <= 2147483647.0))
            return false;
        *out = int32_t(v);
        return true;
    };
    // The defaults make an incomplete entry fail the test below: active stays 0, and -1 equals
    // neither 0 nor 1.
    int32_t active = 0, autoscale = -1, layerscale = -1, sizeable = -1;
    integer("active", &active);
    integer("autoscale", &autoscale);
    integer("layerscale", &layerscale);
    integer("sizeable", &sizeable);
    const bool declaredLayer = (dd->flags & DISPF_SCALELAYER) != 0;
    bool declaredAuto = (dd->flags & DISPF_SCALEAUTO) != 0;
    // Mode 8 with neither scaling bit counts as auto scaling here, so its entry must have
    // autoscale 1 and layerscale 0 to match.
    if (!declaredAuto && !declaredLayer && dd->mode.mode == 8)
        declaredAuto = true;
    if (!active || autoscale != (declaredAuto ? 1 : 0) || layerscale != (declaredLayer ? 1 : 0) ||
        sizeable != ((dd->flags & DISPF_SIZEABLE) ? 1 : 0)) {
        vm_SetTop(L, top);
        return;
    }
    // A missing or unusable value leaves that one field as declared. The stored size goes into the
    // restore fields, which reach CreateDisplay as __restorewidth and __restoreheight; the
    // declared width and height are still passed beside them.
    integer("x", &dd->x);
    integer("y", &dd->y);
    integer("width", &dd->restoreWidth);
    integer("height", &dd->restoreHeight);
    integer("scalewidth", &dd->scaleWidth);
    integer("scaleheight", &dd->scaleHeight);
    double factor;
    // Zero, negative, infinite and NaN factors are refused, and the declared factor remains.
    if (number("scalefactor", &factor) && std::isfinite(factor) && factor > 0)
        dd->scaleFactor = factor;
    vm_PushCString(L, "osdata");
    vm_GetTable(L, entry);
    if (vm_Type(L, -1) == VT_STRING) {
        // The data is the platform's own; a file that grew it beyond reason keeps none.
        const size_t length = vm_StringLength(L, -1);
        if (length <= kMaxPlacementData)
            osdata->assign(vm_ToString(L, -1), length);
    }
    // Applies to every accepted entry, even one without x or y: the option table then says monitor
    // 1 and carries no fitscale key.
    dd->monitor = 0;
    dd->flags &= ~DISPF_FITSCALE;
    vm_SetTop(L, top);
}

}  // namespace

int32_t disp_CreateDeclaredDisplay(VMState *L, PlayerContext *ctx, DeclaredObject *obj, uint32_t bgpic1Declared,
                                   uint32_t pluginFlags)
{
    const auto *declared = static_cast<const DisplayDesc *>(obj->typeData);
    // A declaration without a description is skipped and counts as success.
    if (!declared)
        return 0;
    // applyPlacement writes into this copy, so the declaration itself stays as it was loaded.
    auto desc = std::make_unique<DisplayDesc>(*declared);
    DisplayDesc *dd = desc.get();
    std::string osdata;
    // Modes 6 and 7 and a player set to override placements ignore what was stored. A missing
    // context does not block it.
    if ((dd->flags & DISPF_REMEMBERPOSITION) && !(ctx && ctx->overridePlacement) && dd->mode.mode != 6 &&
        dd->mode.mode != 7)
        applyPlacement(L, dd, obj->id, &osdata);
    plr_SetRunTags(L, RUNTAG_QUIET, 1u, 0u);
    // Function name and line are set before the call, so an error raised inside it already names
    // CreateDisplay and the line of the declaration.
    util_StrCopy(err_Words().currentFunction, sizeof err_Words().currentFunction, "CreateDisplay");
    vm_Words().currentLine = int32_t(obj->line);
    const int32_t top = vm_GetTop(L);
    // The stack is built in call order: the function, the id, then the option table, which make up
    // the two arguments of vm_Call. Whatever is added from here on must leave the option table on
    // top.
    vm_PushCString(L, "createdisplay");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, obj->id);
    buildTable(L, *dd, obj->id, bgpic1Declared, pluginFlags);
    if (!osdata.empty()) {
        vm_PushCString(L, "__placement");
        vm_PushStringLen(L, osdata.data(), osdata.size());
        vm_SetTable(L, -3);
    }
    pushUserTags(L, obj->tags);
    // CreateDisplay answers its refusals with a code; it is the declaration's error.
    const int32_t e = vm_Call(L, 2, 0);
    // Drops anything the call left behind, on success and on failure alike.
    vm_SetTop(L, top);
    if (e == 0) {
        // Clears the context, so that a later error is not reported under CreateDisplay.
        util_StrCopy(err_Words().currentFunction, sizeof err_Words().currentFunction, "----");
        return 0;
    }
    // The error reads as the script's call at the declaration's line.
    plr_SetRunTags(L, RUNTAG_LINEINFO, 1u, 0u);
    // Set again so that the declaration's line holds whatever the call did to it.
    vm_Words().currentLine = int32_t(obj->line);
    return e;
}
