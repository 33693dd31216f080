// Full screens: the backfill that paints the monitor around a full-screen or fake full-screen
// window, the internal display that shows it, and the rule of one full screen per monitor.
#include <cstring>

#include "core/player/plr_context.h"
#include "core/player/plr_runtags.h"
#include "display/disp.h"
#include "display/disp_open.h"
#include "display/x11.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_style.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Calls the global command with the nargs values on top of the stack. The command may raise:
// the call is protected so that a half-made backfill can still be taken down.
int32_t callGlobal(VMState *L, const char *name, int nargs, int nresults)
{
    vm_PushCString(L, name);
    vm_GetTable(L, VM_GLOBALSINDEX);
    // The function was pushed last, but a call expects it beneath its arguments, so it is moved
    // down. With nargs 2 the insert goes to index -3: nil, table, function becomes function, nil,
    // table.
    vm_Insert(L, -(nargs + 1));
    plr_EnterErrorTrap();
    const int32_t e = vm_PCall(L, nargs, nresults, 0);
    plr_LeaveErrorTrap();
    return e;
}

// The brush of a texture or picture backfill: loaded from its file, else a copy of the named
// brush, scaled to the monitor when asked. The id goes into the display's backfill fields.
int32_t makeBackfillBrush(VMState *L, DisplayRecord *d, const BackfillSpec *bf, int32_t mw, int32_t mh,
                          BrushNode **out)
{
    const int32_t top = vm_GetTop(L);
    int32_t e = 0;
    if (bf->file[0]) {
        uint32_t quiet = 0;
        // The caller's quiet setting is read first and written back right after the load, before
        // the result is checked, so a failed load does not leave the tag at 1.
        plr_GetRunTags(L, RUNTAG_QUIET, &quiet, 0u);
        plr_SetRunTags(L, RUNTAG_QUIET, 1u, 0u);
        vm_PushNil(L);
        vm_PushCString(L, bf->file);
        int nargs = 2;
        // A transparency of -1 means none was given, and loadbrush then gets two arguments. The
        // cast through uint32_t passes the bits as a non-negative number, so 0xFFFFFF arrives as
        // 16777215.
        if (bf->kind == 4 && bf->transparency != -1) {
            vm_PushNumber(L, double(uint32_t(bf->transparency)));
            nargs = 3;
        }
        e = callGlobal(L, "loadbrush", nargs, 1);
        plr_SetRunTags(L, RUNTAG_QUIET, quiet, 0u);
    } else {
        vm_PushNumber(L, bf->brushId);
        vm_PushNil(L);
        e = callGlobal(L, "copybrush", 2, 1);
    }
    if (e) {
        vm_SetTop(L, top);
        return e;
    }
    void *handle = vm_ToUserdata(L, -1);
    vm_SetTop(L, top);
    if (!handle)
        return ERR_WRONGUSAGE;
    // The brush is recorded in the display before scaling. If scalebrush fails, the error goes
    // back to disp_MakeBackfillDisplay, whose disp_FreeBackfillObjects finds the brush here and
    // frees it.
    d->backfillBrushId = ObjectId{0, handle};
    d->backfillBrush = handle;
    if (bf->kind == 4 && bf->scalePicture) {
        vm_PushLightUserdata(L, handle);
        vm_PushNumber(L, mw);
        vm_PushNumber(L, mh);
        vm_PushNumber(L, bf->smoothScale ? 1 : 0);
        if ((e = callGlobal(L, "scalebrush", 4, 0)) != 0) {
            vm_SetTop(L, top);
            return e;
        }
    }
    return brush_FindBrush(L, &d->backfillBrushId, out, 0);
}

}  // namespace

// Paints the fill into a new bitmap, lays the picture over it for kind 4 and wraps the bitmap in a
// background picture stored in the display. On failure the bitmap is freed here, but a brush
// already made stays recorded, so the caller must follow an error with disp_FreeBackfillObjects.
int32_t disp_RenderBackfill(VMState *L, DisplayRecord *d, const BackfillSpec *bf, int32_t *titleBarHeight)
{
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    if (disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
        return ERR_GETMONITORINFO;
    // The bar's height comes off the bitmap and is handed back so that the window can start below
    // it: on a 1080 high monitor with a bar of 30, the bitmap is 1050 high and the window's y is
    // 30.
    const int32_t bar = bf->hideTitleBar ? 0 : x11_GetWindowAttr(d, 8);
    *titleBarHeight = bar;
    const int32_t w = mw, h = mh - bar;
    if (w < 1 || h < 1)
        return ERR_GETMONITORINFO;
    BrushNode *brush = nullptr;
    if (bf->kind == 3 || bf->kind == 4)
        if (int32_t e = makeBackfillBrush(L, d, bf, mw, mh, &brush))
            return e;
    EngineBitmap *pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    if (!pixels)
        return ERR_BITMAP;
    BackgroundFill fill{};
    gfx_InitGradient(&fill.gradient, 0);
    // Kind 4 also comes through the gradient and colour branches, so its picture lies on one of
    // them. For both colours -1 means not given: without an end colour the fill is plain, and a
    // missing start colour becomes 0, black.
    if (bf->kind == 3) {
        fill.kind = FILLTEXTURE;
        fill.textureBrush = d->backfillBrushId;
    } else if (bf->endColor != -1) {
        fill.kind = FILLGRADIENT;
        fill.gradient.startColor = bf->startColor == -1 ? 0 : uint32_t(bf->startColor);
        fill.gradient.endColor = uint32_t(bf->endColor);
    } else {
        fill.kind = FILLCOLOR;
        fill.colour = bf->startColor == -1 ? 0 : uint32_t(bf->startColor) & 0xFFFFFF;
    }
    int32_t e = bgpic_RenderBackgroundFill(L, &fill, pixels, w, h, nullptr, nullptr, 0);
    bgpic_FreeFillTexture(&fill);
    if (e) {
        gfx_FreePixelBitmap(pixels);
        return e;
    }
    if (bf->kind == 4 && brush && brush->bitmaps.pixels) {
        const int32_t px = gfx_ResolveXPosition(bf->pictureX, brush->width, w, 0.0);
        const int32_t py = gfx_ResolveYPosition(bf->pictureY, brush->height, h, 0.0);
        if ((e = gfx_Blit(L, brush->bitmaps.pixels, 0, 0, pixels, nullptr, nullptr, 0, px, py, brush->width,
                          brush->height, brush->width, brush->height, w, h,
                          BLIT_EXPLICIT | BLIT_NOREGION | BLIT_NOSPRITES, brush->bitmaps.mask, brush->bitmaps.alpha,
                          nullptr, nullptr, -1, -1, -1, -1, nullptr, nullptr))) {
            gfx_FreePixelBitmap(pixels);
            return e;
        }
    }
    ObjectId id{0, d};
    BGPicNode *node = nullptr;
    e = bgpic_AllocNode(&id, IMAGETYPE_RASTER, w, h, w, nullptr, pixels, nullptr, -1, nullptr, nullptr, nullptr, 24,
                        nullptr, nullptr, nullptr, 0, "", &node);
    if (e) {
        // Until the node exists the bitmap still belongs to this function; after success the node
        // holds it and it is not freed here.
        gfx_FreePixelBitmap(pixels);
        return e;
    }
    d->backfillBGPicId = id;
    d->backfillBGPic = node;
    return 0;
}

// Hands the rendered picture to a borderless display made through the script command
// createdisplay, then links the two records both ways: backfillDisplayRecord in the full screen,
// servedDisplay in the backfill. A failure at either stage frees what was made.
int32_t disp_MakeBackfillDisplay(VMState *L, DisplayRecord *d, const BackfillSpec *bf)
{
    int32_t bar = 0;
    if (int32_t e = disp_RenderBackfill(L, d, bf, &bar)) {
        disp_FreeBackfillObjects(L, d);
        return e;
    }
    const int32_t top = vm_GetTop(L);
    vm_PushNil(L);
    vm_NewTable(L);
    aux_SetIntegerField(L, "y", bar);
    aux_SetIntegerField(L, "borderless", 1);
    aux_SetIntegerField(L, "fixed", 1);
    vm_PushCString(L, "__bgpic");
    vm_PushLightUserdata(L, d->backfillBGPicId.handle);
    vm_SetTable(L, -3);
    aux_SetIntegerField(L, "hidepointer", 1);
    // Records count monitors from 0 and the command from 1, so record value 1 is passed as 2.
    aux_SetIntegerField(L, "monitor", d->monitor + 1);
    aux_SetIntegerField(L, "__backfill", 1);
    vm_PushCString(L, "xserver");
    vm_PushCString(L, d->xServer);
    vm_SetTable(L, -3);
    int32_t e = callGlobal(L, "createdisplay", 2, 1);
    void *made = e ? nullptr : vm_ToUserdata(L, -1);
    vm_SetTop(L, top);
    if (!e && !made)
        e = ERR_WRONGUSAGE;
    if (e) {
        disp_FreeBackfillObjects(L, d);
        return e;
    }
    auto *b = static_cast<DisplayRecord *>(made);
    // The display now owns the picture; it goes with the display.
    d->backfillBGPic = nullptr;
    d->backfillBGPicId = ObjectId{};
    d->backfillDisplayId = ObjectId{0, made};
    d->backfillDisplayRecord = b;
    b->fullscreenModeSwitch = d->fullscreenModeSwitch;
    b->fakeFullscreen = d->fakeFullscreen;
    b->servedDisplay = d;
    // A made display keeps desktop coordinates; the backfill belongs on its full screen's monitor.
    b->monitorRelativeX = b->monitorRelativeY = 1;
    return 0;
}

// Takes down whatever part of a backfill exists, so a second call finds nothing to do. The picture
// field is empty once a display has taken the picture over, which keeps it from being freed twice.
// Each id is copied and its fields cleared before the free call, so code reached from that call no
// longer sees the object.
void disp_FreeBackfillObjects(VMState *L, DisplayRecord *d)
{
    if (d->backfillDisplayRecord) {
        const ObjectId id = d->backfillDisplayId;
        d->backfillDisplayRecord = nullptr;
        d->backfillDisplayId = ObjectId{};
        disp_FreeDisplay(L, &id, 0);
    }
    if (d->backfillBGPic) {
        const ObjectId id = d->backfillBGPicId;
        d->backfillBGPic = nullptr;
        d->backfillBGPicId = ObjectId{};
        bgpic_FreeBGPic(L, &id, 0);
    }
    if (d->backfillBrush) {
        const ObjectId id = d->backfillBrushId;
        d->backfillBrush = nullptr;
        d->backfillBrushId = ObjectId{};
        brush_FreeBrush(L, &id, 0);
    }
}

// Walks the display list for another open display in full screen on d's monitor. Backfills are
// passed over, since they accompany a full screen instead of being one.
int32_t disp_CheckMonitorFree(DisplayRecord *d)
{
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *o = reinterpret_cast<DisplayRecord *>(n);
        if (o == d || o->backfillDisplay || o->input.state == DISPSTATE_CLOSED)
            continue;
        if (o->input.fullscreen && o->monitor == d->monitor) {
            err_SetNumberArg(d->monitor + 1);
            return ERR_MONITORFULLSCREEN;
        }
    }
    return 0;
}

namespace {

// The open full screens (backfill displays of other full screens included) that stand on a
// monitor beyond the first and are not the opener's own.
bool standsOnLaterMonitor(const DisplayRecord *o, const DisplayRecord *d)
{
    if (o == d || o == d->backfillDisplayRecord || o->monitor <= 0 || o->input.state == DISPSTATE_CLOSED)
        return false;
    return o->input.fullscreen || o->fullscreenModeSwitch || o->fakeFullscreen || o->fullscreenScale ||
           (o->backfillDisplay && o->servedDisplay);
}

}  // namespace

// Turns desktop positions into monitor-relative ones: with a monitor whose origin is 1920, 0, a
// full screen at x 1920 becomes x 0 with both relative flags set. disp_ReturnFullscreensToDesktop
// is the inverse. A monitor that cannot be read leaves its display unchanged.
void disp_AnchorFullscreensToMonitors(DisplayRecord *d)
{
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *o = reinterpret_cast<DisplayRecord *>(n);
        if (!standsOnLaterMonitor(o, d))
            continue;
        int32_t mx = 0, my = 0, mw = 0, mh = 0;
        if (disp_GetMonitorGeometry(o, o->monitor, &mx, &my, &mw, &mh))
            continue;
        o->input.x -= mx;
        o->input.y -= my;
        o->monitorRelativeX = o->monitorRelativeY = 1;
    }
}

void disp_ReturnFullscreensToDesktop(DisplayRecord *d)
{
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *o = reinterpret_cast<DisplayRecord *>(n);
        if (!standsOnLaterMonitor(o, d) || !(o->monitorRelativeX || o->monitorRelativeY))
            continue;
        int32_t mx = 0, my = 0, mw = 0, mh = 0;
        // A monitor that cannot be read now leaves the place relative, as the next opening
        // reads it, and the window where it is.
        if (disp_GetMonitorGeometry(o, o->monitor, &mx, &my, &mw, &mh))
            continue;
        // The axes are tested separately because either flag may be set alone; an axis that is not
        // relative is a desktop coordinate already and must not get the origin added.
        if (o->monitorRelativeX)
            o->input.x += mx;
        if (o->monitorRelativeY)
            o->input.y += my;
        o->monitorRelativeX = o->monitorRelativeY = 0;
        x11_MoveResizeWindow(o);
    }
}
