// Windows of displays: resolving the display mode, opening and closing the window, and the
// displays that open at start-up.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/applet/app_lib.h"
#include "core/applet/apl.h"
#include "core/events/evt_handlers.h"
#include "core/events/evt_queue.h"
#include "display/desktop/clip.h"
#include "core/os/os.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "display/disp.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/disp_adapter.h"
#include "display/disp_refresh.h"
#include "display/disp_snapshot.h"
#include "display/menu/menu.h"
#include "display/input/ptr_pointer.h"
#include "video/vid_display.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "display/requester/req.h"
#include "core/player/plr_runtags.h"
#include "gfx/graphics_lib.h"
#include "display/x11.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_position.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include <cstdio>
#include "vm/vm.h"

namespace {

// Halves go up for either sign: 2.5 gives 3 and -2.5 gives -2. std::lround would give -3 for the
// latter.
int32_t roundHalf(double v)
{
    return int32_t(std::floor(v + 0.5));
}

// The screen mode of the monitor the full screen switched.
void restoreScreenMode(DisplayRecord *d)
{
    // The display may have moved to another monitor since the switch, so returnMonitor takes the
    // place of its monitor for the length of the call.
    const int32_t monitor = d->monitor;
    d->monitor = d->returnMonitor;
    x11_RestoreScreenMode(d);
    d->monitor = monitor;
}

// The flags an adapter hands back from OpenDisplay that the display takes over.
void takeAdapterFlags(DisplayRecord *d, uint32_t flags)
{
    struct Pair {
        uint32_t window;
        uint32_t display;
        bool extra;
    };
    constexpr Pair pairs[] = {
        {DWF_BORDERLESS, DISPF_BORDERLESS, false},       {DWF_SIZEABLE, DISPF_SIZEABLE, false},
        {DWF_FIXED, DISPF_FIXED, false},                 {DWF_NOHIDE, DISPF_NOHIDE, false},
        {DWF_NOCLOSE, DISPF_NOCLOSE, false},             {DWF_DISABLEBLANKER, DISPF_DISABLEBLANKER, false},
        {DWF_ALWAYSONTOP, DISPF_ALWAYSONTOP, false},     {DWF_TRAPRMB, DISPF_TRAPRMB, false},
        {DWF_BACKDROP, DISPXF_BACKDROP, true},
    };
    // A flag missing from the adapter's answer is cleared, not left alone, so the display ends up
    // with what the adapter really opened. The extra field sends the backdrop flag to extraFlags
    // instead of flags.
    for (const Pair &p : pairs) {
        uint32_t &word = p.extra ? d->extraFlags : d->flags;
        word = (flags & p.window) ? word | p.display : word & ~p.display;
    }
    d->input.fullscreen = (flags & DWF_FULLSCREEN) ? 1 : 0;
}

// The platform window: through the adapter, else through the X11 back end with the shape of a
// transparent picture.
int32_t openPlatformWindow(VMState *vm, DisplayRecord *d, uint32_t activate)
{
    if (gfx_GetDisplayAdapter()) {
        uint32_t flags = 0;
        if (int32_t e = disp_AdapterOpenDisplay(vm, d, &flags))
            return e;
        takeAdapterFlags(d, flags);
        return 0;
    }
    const int32_t w = d->input.width, h = d->input.height;
    // The refused size goes into the message as text, such as 5000x4000.
    if (!x11_CanUseDisplaySize(d)) {
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", w, h);
        err_SetStringArg(size);
        return ERR_DISPLAYSIZE;
    }
    // The mask is looked for in three places: the display's own shape mask, one built from the
    // picture's pens, and the mask of the shown picture. The alpha channel has two, the display's
    // own and then the picture's.
    EngineBitmap *mask = nullptr, *alpha = d->shapeAlpha;
    if (d->bgpic && bgpic_IsTransparent(d->bgpic)) {
        RenderTarget &t = d->bgpic->target;
        mask = d->shapeMask;
        if (!mask && t.source.pens && d->bgpic->transparentColor >= 0) {
            // Only the mask of the pen plane is kept: the pixels come from the picture's own set.
            EngineBitmap *pixels = nullptr, *built = nullptr;
            if (gfx_PensToPixelBitmap(t.source.pens, 0, 0, t.sourceWidth, t.sourceHeight, d->bgpic->transparentColor,
                                      1, t.palette, &pixels, &built, nullptr) == 0) {
                gfx_FreePixelBitmap(pixels);
                // Kept in the record, so the next opening uses it again and
                // disp_FreeDisplayContents frees it.
                d->shapeMask = built;
                mask = built;
            }
        }
        // Also reached when the conversion from pens failed, which is not treated as an error.
        if (!mask)
            mask = t.shown.mask;
        if (!alpha)
            alpha = t.shown.alpha;
    }
    if (int32_t e = x11_OpenWindow(d, activate, mask, alpha))
        return e;
    // The counterpart of vid_SuspendOnDisplay in disp_CloseWindow.
    vid_ResumeOnDisplay(vm, d);
    d->windowHasAlpha = alpha != nullptr;
    return 0;
}

}  // namespace

// The scaled copy of a region list: both corners are scaled and rounded, so a region keeps the
// pixels its first and last pixel land on.
void disp_ScaleRegions(const DisplayRegion *from, DisplayRegion *to, uint32_t count, double fx, double fy)
{
    for (uint32_t i = 0; i < count; i++) {
        const DisplayRegion &r = from[i];
        DisplayRegion &s = to[i];
        s.type = r.type;
        s.x = roundHalf(r.x * fx);
        // The width follows from the two rounded ends, so x has to be set first. For x 10, width 5
        // and factor 1.5 the left end is 15, the last pixel 14 lands on 21, and the width is 21 +
        // 1 - 15 = 7.
        s.width = roundHalf((r.x + r.width - 1) * fx) + 1 - s.x;
        s.y = roundHalf(r.y * fy);
        s.height = roundHalf((r.y + r.height - 1) * fy) + 1 - s.y;
    }
}

// Cuts regions at the right and lower window edges and keeps them at least one pixel in size. In a
// window 100 wide, x 90 with width 20 becomes width 10, and x 120 with width 10 becomes x 99 with
// width 1. Negative positions are not moved.
void disp_ClampRegions(DisplayRegion *regions, uint32_t count, int32_t width, int32_t height)
{
    for (uint32_t i = 0; i < count; i++) {
        DisplayRegion &r = regions[i];
        r.width = std::min(r.width, width - r.x);
        r.height = std::min(r.height, height - r.y);
        r.x = std::min(r.x, width - 1);
        r.y = std::min(r.y, height - 1);
        r.width = std::max(r.width, 1);
        r.height = std::max(r.height, 1);
    }
}

// Makes the window for a display whose mode, size and buffers are already settled: it fixes
// borders, regions and position, creates the platform window, then restores what depends on one,
// such as hardware brushes, menu, clipboard watch and pointer. disp_OpenDisplay calls it last and
// undoes its own preparations when it fails.
int32_t disp_OpenWindow(VMState *vm, DisplayRecord *d, uint32_t activate, uint32_t realize)
{
    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    // Connecting first means that an unreachable server is reported with its own error and not as
    // missing monitor information.
    if (!adapter) {
        X11Connection *c = nullptr;
        if (int32_t e = x11_OpenConnection(d->xServer, &c))
            return e;
    }
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    if (disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
        return ERR_GETMONITORINFO;
    // Has to precede disp_DetermineBorders, so that the sizes are asked for a borderless window.
    if (d->bgpic && bgpic_IsTransparent(d->bgpic))
        d->flags |= DISPF_BORDERLESS;
    if (int32_t e = disp_DetermineBorders(d))
        return e;
    // The scaled regions are worked out anew from the unscaled ones, so rounding errors do not add
    // up over repeated openings.
    if ((d->input.autoScale || d->input.layerScale) && d->scaledWidth > 0 && d->scaledHeight > 0) {
        disp_ScaleRegions(d->unscaledDragRegions, d->dragRegions, d->dragCount, d->input.scaleX, d->input.scaleY);
        disp_ScaleRegions(d->unscaledSizeRegions, d->sizeRegions, d->sizeCount, d->input.scaleX, d->input.scaleY);
    }
    // On the first monitor its origin is added in any case. On later ones that happens only for a
    // coordinate marked as relative: with an origin at x 1920, a resolved 100 becomes 2020 when
    // relative and stays 100 when not.
    int32_t offsetX = mx, offsetY = my;
    if (d->monitor > 0) {
        offsetX = d->monitorRelativeX ? mx : 0;
        offsetY = d->monitorRelativeY ? my : 0;
    }
    // Used up here, because the position computed below already includes the origin; left set, the
    // next opening would add it again.
    d->monitorRelativeX = d->monitorRelativeY = 0;
    const int32_t w = d->input.width, h = d->input.height;
    // Special positions such as DISP_CENTER become coordinates here. The size passed includes the
    // borders, so the framed window is what gets placed.
    d->input.x = gfx_ResolveXPosition(d->input.x, d->borderWidth + w, mw, 0.0) + offsetX;
    d->input.y = gfx_ResolveYPosition(d->input.y, d->borderHeight + h, mh, 0.0) + offsetY;
    // Without drag regions of its own the display gets a strip of 15 rows across the top.
    if (d->dragCount == 0) {
        d->dragRegions[0] = DisplayRegion{14, 0, 0, w, 15};
        d->dragCount = 1;
    }
    // The default sizing region is the lower right corner, 10 by 10 pixels: at 630, 470 in a
    // 640x480 window.
    if (d->sizeCount == 0) {
        d->sizeRegions[0] = DisplayRegion{14, w - 10, h - 10, 10, 10};
        d->sizeCount = 1;
    }
    disp_ClampRegions(d->dragRegions, d->dragCount, w, h);
    disp_ClampRegions(d->sizeRegions, d->sizeCount, w, h);
    if (int32_t e = openPlatformWindow(vm, d, activate))
        return e;
    // Work that needs an existing window. Double buffering that disp_CloseWindow suspended for a
    // reopening starts again here, and the two fields swap back.
    if (realize) {
        brush_RealizeHardwareBrushes(d);
        if (adapter && (d->adapterDoubleBuffer || d->doubleBufferSuspended) && adapter->BeginDoubleBuffer) {
            adapter->BeginDoubleBuffer(disp_AdapterHandle(d), 0);
            d->adapterDoubleBuffer = 1;
            d->doubleBufferSuspended = 0;
        }
    }
    // Set once the platform window exists, since the steps below work on an open display.
    d->input.active = activate;
    d->input.state = DISPSTATE_OPEN;
    if (int32_t e = menu_WindowOpened(d))
        return e;
    if (!adapter)
        if (int32_t e = x11_UpdateEventMask(d))
            return e;
    // The clipboard is watched only if the display has a function for the event; -1 means none is
    // set.
    if (HandlerPair *h = nullptr; !adapter && evt_FindHandlerByName("clipboardchange", d, &h) == 0 && h->function != -1)
        if (int32_t e = clip_SetChangeWatch(d))
            return e;
    // The first match decides: the hide flag while the display counts as full screen, then a
    // pointer hidden earlier, then the display's own pointer, and otherwise the pointer is shown.
    if ((d->flags & DISPF_HIDEPOINTER) && disp_CountsAsFullscreen(d))
        ptr_ShowHide(d, 0);
    else if (d->pointerHidden)
        ptr_ShowHide(d, 0);
    else if (auto *p = static_cast<PointerNode *>(d->pointer))
        ptr_ApplyPointer(d, p->platformCursor, p->kind);
    else
        ptr_ShowHide(d, 1);
    // The new window has no contents yet, so everything is drawn regardless of what changed.
    disp_RefreshAll(vm, d, REFRESH_FORCE);
    os_GetTimeVal(&d->lastVWait);
    return 0;
}

namespace {

// The window's place and size into the "__placement" table of the applet's preferences, under
// the display's id, so that the next run opens the window where the user left it.
void rememberPlacement(VMState *L, DisplayRecord *d)
{
    // Tables and values pile up on the VM stack below; setting this height again at the end
    // removes them together.
    const int32_t top = vm_GetTop(L);
    vm_NewTable(L);
    const int32_t prefs = vm_GetTop(L);
    // The existing preferences are read first, because the whole table is written back and other
    // entries would otherwise be lost.
    apl_ReadPrefs(L, prefs, "default", nullptr);
    vm_PushCString(L, "__placement");
    vm_GetTable(L, prefs);
    // A missing entry, or one that is not a table, is replaced by an empty table.
    if (vm_Type(L, -1) != VT_TABLE) {
        vm_Pop(L, 1);
        vm_NewTable(L);
    }
    const int32_t placement = vm_GetTop(L);
    vm_NewTable(L);
    // A full screen stores just active as 0, so its size and position are not taken for those of a
    // window.
    const bool windowed = !d->input.fullscreen && !d->fakeFullscreen;
    aux_SetIntegerField(L, "active", windowed ? 1 : 0);
    if (windowed) {
        // For a scaled display, width and height are the picture's unscaled size, while scalewidth
        // and scaleheight hold the scaled size with the margins. A 320-wide picture shown at 640
        // without margins stores width 320 and scalewidth 640.
        const bool scaled = (d->input.autoScale || d->input.layerScale) && d->scaledWidth > 0;
        aux_SetIntegerField(L, "x", d->input.x);
        aux_SetIntegerField(L, "y", d->input.y);
        aux_SetIntegerField(L, "width", scaled && d->bgpic ? d->bgpic->target.sourceWidth : d->input.width);
        aux_SetIntegerField(L, "height", scaled && d->bgpic ? d->bgpic->target.sourceHeight : d->input.height);
        aux_SetNumberField(L, "scalefactor", d->scriptScale);
        aux_SetIntegerField(L, "scalewidth", d->marginLeft + d->scaledWidth + d->marginRight);
        aux_SetIntegerField(L, "scaleheight", d->marginTop + d->scaledHeight + d->marginBottom);
        aux_SetIntegerField(L, "autoscale", d->input.autoScale ? 1 : 0);
        aux_SetIntegerField(L, "layerscale", d->input.layerScale ? 1 : 0);
        aux_SetIntegerField(L, "sizeable", (d->flags & DISPF_SIZEABLE) ? 1 : 0);
        vm_PushCString(L, "osdata");
        vm_PushStringLen(L, d->placementData ? static_cast<const char *>(d->placementData) : "",
                         d->placementData ? d->placementLength : 0);
        vm_SetTable(L, -3);
    }
    // The number is the key, which is why disp_CloseWindow skips displays identified by a handle.
    vm_RawSetIndex(L, placement, d->header.id);
    vm_PushCString(L, "__placement");
    vm_PushValue(L, placement);
    vm_SetTable(L, prefs);
    // For reopening within the same run: disp_OpenDisplay compares these with the current size.
    d->restoreWidth = d->input.width;
    d->restoreHeight = d->input.height;
    // Closing goes on when the preferences cannot be written (an applet without an identifier).
    apl_WritePrefs(L, prefs, "default", nullptr);
    vm_SetTop(L, top);
}

}  // namespace

// Closes the window but keeps the record, so that it can be opened again. The close mode decides
// what survives: brushes for a reopening, the switched screen mode with DISPCLOSE_KEEPSCREEN. When
// given, other is the record whose window is closed, while the remaining state is taken from d.
int32_t disp_CloseWindow(VMState *vm, DisplayRecord *d, DisplayRecord *other, uint32_t closeMode)
{
    DisplayRecord *w = other ? other : d;
    // A failed snapshot only costs the states; the window still closes. A window made again for
    // another menu (the old record names the old one) has no states to carry over.
    if ((closeMode & DISPCLOSE_SAVEMENU) && d->menu && (!other || other->menu == d->menu))
        menu_SaveItemStates(d);
    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    if (closeMode & DISPCLOSE_REOPEN) {
        if (adapter && (d->adapterDoubleBuffer || d->doubleBufferSuspended) && adapter->EndDoubleBuffer) {
            adapter->EndDoubleBuffer(disp_AdapterHandle(d), 0);
            // Begun again when the window is made again.
            d->doubleBufferSuspended = 1;
            d->adapterDoubleBuffer = 0;
        }
        // The brushes outlive the window and are realized again by disp_OpenWindow. The other
        // branch frees them, since no reopening is announced.
        brush_DetachHardwareBrushes(d);
    } else {
        brush_FreeDisplayBrushes(vm, d);
    }
    if (adapter) {
        if (adapter->CloseDisplay)
            if (int32_t e = adapter->CloseDisplay(disp_AdapterHandle(w)))
                return e;
        w->input.platformHandle = 0;
    } else {
        vid_SuspendOnDisplay(vm, d);
        x11_CloseWindow(w);
        // Frees the backfill and gives the monitor its mode back. With DISPCLOSE_KEEPSCREEN the
        // mode stays for the next window to take over. A backfill display is left out, as it
        // switches no mode itself.
        if (!(closeMode & DISPCLOSE_KEEPSCREEN) && !d->backfillDisplay &&
            (d->input.fullscreen || d->fakeFullscreen || d->backfillDisplayRecord)) {
            disp_FreeBackfillObjects(vm, d);
            restoreScreenMode(d);
        } else if (closeMode & DISPCLOSE_FREEBACKFILL) {
            disp_FreeBackfillObjects(vm, d);
        }
    }
    // Must run before the fields below are cleared, because rememberPlacement reads the
    // full-screen state to tell whether the window's place is worth storing.
    if ((d->flags & DISPF_REMEMBERPOSITION) && !d->header.handle && vm)
        rememberPlacement(vm, d);
    disp_ResetInputState(d);
    // When the screen is kept, fullscreenModeSwitch stays set. It tells disp_OpenDisplay that a
    // switched mode is still to be taken over or undone.
    if (!(closeMode & DISPCLOSE_KEEPSCREEN)) {
        d->fullscreenModeSwitch = 0;
        d->fakeFullscreen = 0;
    }
    d->input.fullscreen = 0;
    d->input.state = DISPSTATE_CLOSED;
    d->input.active = 0;
    return 0;
}

namespace {

// The mode requester: the monitor's screen modes, the first one the display fits in chosen at
// first; the choice becomes the full screen's size.
int32_t askScreenMode(VMState *vm, DisplayRecord *d)
{
    DisplayModeInfo *modes = nullptr;
    int32_t count = 0;
    if (int32_t e = disp_GetDisplayModes(d, &modes, &count))
        return e;
    // The requester gets one block of text in which every entry ends with a zero byte and one more
    // zero byte ends the list, as in 640x480, zero, 800x600, zero, zero.
    std::string choices;
    int32_t active = -1;
    for (int32_t i = 0; i < count; i++) {
        char line[32];
        std::snprintf(line, sizeof line, "%dx%d", modes[i].width, modes[i].height);
        choices.append(line);
        choices.push_back('\0');
        // The modes are sorted by width, then height, so the first that fits is the narrowest. For
        // a 700x500 display and the modes 640x480, 800x600 and 1024x768 this is index 1; if none
        // fits, the first entry is preselected.
        if (active < 0 && modes[i].width >= d->input.width && modes[i].height >= d->input.height)
            active = i;
    }
    choices.push_back('\0');
    int32_t choice = -1;
    // The mode list counts as the script's own request (caller flag 1), unlike the mode question.
    int32_t e = req_DoListRequest(vm, d, d->title, "Please select desired display mode!", choices.data(),
                                  active < 0 ? 0 : active, &REQ_DEFAULT_GEOMETRY, 1, &choice);
    // An answer outside the list counts as the user giving up.
    if (!e && (choice < 0 || choice >= count))
        e = ERR_USERABORT;
    if (!e) {
        d->mode.screenWidth = modes[choice].width;
        d->mode.screenHeight = modes[choice].height;
        // Mode 2 is a full screen of the given size, so disp_OpenDisplay carries on as if the
        // script had named that size.
        d->mode.mode = 2;
    }
    os_Free(modes);
    return e;
}

// The display mode after the asking modes, the automatic full screens and desktop displays.
int32_t resolveMode(VMState *vm, DisplayRecord *d)
{
    // Turns the modes that ask or abbreviate into ones disp_OpenDisplay can carry out. Mode 12,
    // for example, asks; the first button makes it 10, and the block further down turns 10 into 7
    // with proportions and smoothing switched on.
    const int32_t mode = d->mode.mode;
    if (mode == 3 || mode == 12 || mode == 13) {
        int32_t choice = 0;
        const char *buttons = mode == 3 ? "Full screen (best fit)|Windowed|Full screen (manual select)|Cancel"
                                        : "Full screen|Windowed|Cancel";
        if (int32_t e = req_DoSystemRequest(vm, d, d->title, "Please select desired display mode!", buttons, 0, 0,
                                            &choice))
            return e;
        switch (choice) {
        case 1: d->mode.mode = mode == 3 ? 2 : mode == 12 ? 10 : 11; break;
        case 2: d->mode.mode = 1; break;
        // Only the question for mode 3 has a manual selection as its third button. For the others,
        // as for any remaining answer, the request counts as cancelled.
        case 3:
            if (mode == 3) {
                d->mode.mode = 4;
                break;
            }
            [[fallthrough]];
        default: return ERR_USERABORT;
        }
    }
    // The defaults for proportions and smoothing apply only where they were not given explicitly.
    // Mode 11 differs from 10 in also scaling layers.
    if (d->mode.mode == 10 || d->mode.mode == 11) {
        if (!(d->extraFlags & DISPXF_KEEPPROPGIVEN))
            d->flags |= DISPF_KEEPPROPORTIONS;
        if (!(d->extraFlags & DISPXF_SMOOTHGIVEN))
            d->flags |= DISPF_SMOOTHSCALE;
        if (d->mode.mode == 11) {
            d->flags |= DISPF_SCALELAYER;
            d->input.layerScale = 1;
        }
        d->mode.mode = 7;
    }
    // Comes after the question, whose third button may have just chosen mode 4.
    if (d->mode.mode == 4)
        if (int32_t e = askScreenMode(vm, d))
            return e;
    // A desktop display is an ordinary window in mode 1 with a fixed set of flags; of its own
    // flags two are kept. Adapters and scaling are refused before anything is changed.
    if (d->mode.desktop) {
        if (gfx_GetDisplayAdapter())
            return ERR_DISPLAYADAPTERSUPPORT;
        if (d->input.autoScale || d->input.layerScale)
            return ERR_DDAUTOSCALE;
        d->mode.mode = 1;
        d->flags = (d->flags & (DISPF_DISABLEBLANKER | DISPF_USEQUARTZ)) | 0x40042D;
    }
    return 0;
}

// The window of a full screen: borderless and fixed; the screen size defaults to the framed
// window, and a framed window too large for it loses its frame.
int32_t prepareFullscreen(DisplayRecord *d, int32_t monitorWidth, int32_t monitorHeight)
{
    // For a 640x480 window with borders of 8 and 30 pixels in all, the default screen is 648x510.
    // On a 640x480 monitor the framed window does not fit but the bare one does, so the screen
    // becomes 640x480.
    const int32_t w = d->input.width, h = d->input.height;
    if (d->mode.screenWidth <= 0 || d->mode.screenHeight <= 0) {
        if (int32_t e = disp_DetermineBorders(d))
            return e;
        const int32_t ow = w + d->borderWidth, oh = h + d->borderHeight;
        if (d->mode.screenWidth <= 0)
            d->mode.screenWidth = ow;
        if (d->mode.screenHeight <= 0)
            d->mode.screenHeight = oh;
    }
    const int32_t sw = d->mode.screenWidth, sh = d->mode.screenHeight;
    // Applies to a size given by the caller too. If even the bare window is larger than the screen
    // size, that size is left as it is.
    if ((w + d->borderWidth > sw || h + d->borderHeight > sh || w + d->borderWidth > monitorWidth ||
         h + d->borderHeight > monitorHeight) &&
        w <= sw && h <= sh) {
        d->mode.screenWidth = w;
        d->mode.screenHeight = h;
    }
    d->flags = (d->flags | DISPF_BORDERLESS | DISPF_FIXED) & ~DISPF_SIZEABLE;
    return 0;
}

}  // namespace

namespace {

// Into (full-screen scale off) or out of full-screen scale through the attribute path; leaving
// gives back the scaling the display had before.
int32_t switchFullscreenScale(VMState *vm, DisplayRecord *d, uint32_t layers)
{
    // Read before disp_PrepareFullscreenScale, which works on the same record; the saved scaling
    // flags are picked up early for the same reason.
    const bool leaving = d->fullscreenScale != 0;
    const uint32_t scaling = d->flags & (DISPF_SCALEAUTO | DISPF_SCALELAYER);
    const uint32_t saved = d->savedFlags & (DISPF_SCALEAUTO | DISPF_SCALELAYER);
    const int32_t top = vm_GetTop(vm);
    if (int32_t e = disp_PrepareFullscreenScale(vm, d, 1, layers))
        return e;
    // The stack top names the attributes that the preparing call left there. The old height is set
    // again whether applying them succeeds or fails.
    const int32_t e = disp_ApplyDisplayAttributes(vm, vm_GetTop(vm), d, 0);
    vm_SetTop(vm, top);
    if (e)
        return e;
    if (leaving) {
        // Both scaling flags are removed before the saved ones are put in, so a flag that
        // full-screen scale added does not survive. The two input fields are then brought in line
        // with the flags.
        d->flags = (d->flags & ~(DISPF_SCALEAUTO | DISPF_SCALELAYER)) | saved;
        d->input.autoScale = (d->flags & DISPF_SCALEAUTO) != 0;
        d->input.layerScale = (d->flags & DISPF_SCALELAYER) != 0;
        d->mode.mode = 1;
    } else {
        (void)scaling;
        d->mode.mode = 7;
    }
    return 0;
}

}  // namespace

// Stores left and top singly, but width and height as sums of both sides: 4 left and 4 right give
// a borderWidth of 8. An adapter without the function counts as having no borders. An error leaves
// the earlier values.
int32_t disp_DetermineBorders(DisplayRecord *d)
{
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
        int32_t left = 0, right = 0, top = 0, bottom = 0;
        if (a->DetermineBorderSizes)
            if (int32_t e = a->DetermineBorderSizes(disp_GetAdapterFlags(d), &left, &right, &top, &bottom))
                return e;
        d->borderLeft = left;
        d->borderTop = top;
        d->borderWidth = left + right;
        d->borderHeight = top + bottom;
    } else if (int32_t e = x11_GetBorderSizes(d)) {
        return e;
    }
    d->bordersKnown = 1;
    return 0;
}

// Opens a closed display or, with DISPOPEN_MODECHANGE, moves an open one between window and full
// screen. It settles the mode, closes the old window, switches the screen, prepares buffers and
// backfill, and then calls disp_OpenWindow. Full-screen scale on an open window leaves early
// through switchFullscreenScale.
int32_t disp_OpenDisplay(VMState *vm, DisplayRecord *d, uint32_t openFlags)
{
    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    // For a mode change the caller has already set the mode, so nothing is asked.
    if (!(openFlags & DISPOPEN_MODECHANGE))
        if (int32_t e = resolveMode(vm, d))
            return e;
    // A display set to switch by scaling turns a request for mode 2 into mode 7, or back into a
    // window if it is scaled already.
    if ((d->extraFlags & DISPXF_SCALESWITCH) && !(openFlags & DISPOPEN_PLAIN) && d->mode.mode == 2) {
        if (d->fullscreenScale) {
            d->mode.mode = 1;
        } else {
            d->mode.mode = 7;
            if (!(d->extraFlags & DISPXF_KEEPPROPGIVEN))
                d->flags |= DISPF_KEEPPROPORTIONS;
            if (!(d->extraFlags & DISPXF_SMOOTHGIVEN))
                d->flags |= DISPF_SMOOTHSCALE;
        }
    }
    if (openFlags & DISPOPEN_KEEPPROP)
        d->flags |= DISPF_KEEPPROPORTIONS;
    if (openFlags & DISPOPEN_SMOOTH) {
        d->flags |= DISPF_SMOOTHSCALE;
        d->smoothScale = 1;
    }
    // Full-screen scale is the open window changed through its attributes, not a window of its own.
    if (d->mode.mode == 7 || (d->fullscreenScale && (openFlags & DISPOPEN_MODECHANGE))) {
        const uint32_t layers = (openFlags & DISPOPEN_LAYERSCALE) ? 1 : 0;
        // With no window yet, the scaled size is prepared in the record and the window then opens
        // as an ordinary one in mode 1.
        if (d->mode.mode == 7 && d->input.state == DISPSTATE_CLOSED) {
            if (!d->fullscreenScale)
                if (int32_t e = disp_PrepareFullscreenScale(vm, d, 0, layers))
                    return e;
            d->mode.mode = 1;
        } else if (d->mode.mode == 7) {
            // Already in full-screen scale, so there is nothing to change.
            if (d->fullscreenScale)
                return 0;
            // A display that has switched the monitor's mode has to return to a window first.
            if (d->fullscreenModeSwitch)
                return ERR_WRONGUSAGE;
            return switchFullscreenScale(vm, d, layers);
        } else {
            // Reached on a mode change away from full-screen scale; the only way out is back to a
            // window.
            if (d->mode.mode != 1)
                return ERR_WRONGUSAGE;
            return switchFullscreenScale(vm, d, 0);
        }
    }
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    // Mode 6 fills the role of a full screen without changing the monitor's mode; modes 2 and 9
    // switch it.
    const bool fake = d->mode.mode == 6;
    const bool full = d->mode.mode == 2 || d->mode.mode == 9;
    if ((openFlags & DISPOPEN_MODECHANGE) && d->input.state != DISPSTATE_CLOSED) {
        if (full) {
            // A full screen already at the requested size keeps its window.
            if (d->input.fullscreen && disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh) == 0 &&
                d->mode.screenWidth == mw && d->mode.screenHeight == mh)
                return 0;
            if (!(openFlags & DISPOPEN_MONITORGIVEN))
                d->monitor = disp_FindMonitorOfWindow(d);
        } else if (!fake && !d->input.fullscreen && !d->fakeFullscreen) {
            // An open window asked to become a window needs no work.
            return 0;
        }
    }
    if (full || fake) {
        if (disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
            return ERR_GETMONITORINFO;
        const bool scaled = (d->input.autoScale || d->input.layerScale) && d->scaledWidth > 0;
        // Takes the monitor's own size before prepareFullscreen would derive one from the window.
        if (full && (d->flags & DISPF_FITSCALE) && scaled && (d->mode.screenWidth <= 0 || d->mode.screenHeight <= 0)) {
            d->mode.screenWidth = mw;
            d->mode.screenHeight = mh;
        }
    }
    // Copied before the full-screen flags are added, as this is what goes into savedFlags;
    // otherwise leaving would bring back a borderless window. The old state is noted too, because
    // disp_CloseWindow clears input.fullscreen.
    const uint32_t flagsBefore = d->flags;
    const bool wasFull = d->input.fullscreen || d->fakeFullscreen;
    if (fake)
        d->flags = (d->flags | DISPF_BORDERLESS | DISPF_FIXED) & ~DISPF_SIZEABLE;
    if (full)
        if (int32_t e = prepareFullscreen(d, mw, mh))
            return e;
    BackfillSpec backfill = d->mode.backfill;
    // Leaving out backfill displays also ends the recursion, since the backfill is opened through
    // this same function further down.
    const bool withBackfill = (full || fake) && !adapter && !d->mode.desktop && !(d->flags & DISPF_NOBACKFILL) &&
                              !d->backfillDisplay;
    // With no backfill described, a default of kind 1 with start color 0 is used.
    if (withBackfill && backfill.kind == 0) {
        apl_InitBackfillSpec(&backfill);
        backfill.kind = 1;
        backfill.startColor = 0;
        backfill.hideTitleBar = 1;
    }
    // Checked while the old window is still open, so a refusal leaves it as it was.
    if (full && !adapter)
        if (int32_t e = disp_CheckMonitorFree(d))
            return e;
    if ((openFlags & DISPOPEN_MODECHANGE) && d->input.state != DISPSTATE_CLOSED) {
        // Moving to a new monitor gives the old one its mode back. Otherwise the mode is kept, so
        // that going from one full screen to another does not pass through the desktop's mode.
        const uint32_t mode = (openFlags & DISPOPEN_NEWMONITOR) ? DISPCLOSE_REOPEN | DISPCLOSE_SAVEMENU
                                                               : DISPCLOSE_REOPEN | DISPCLOSE_KEEPSCREEN | DISPCLOSE_SAVEMENU;
        if (int32_t e = disp_CloseWindow(vm, d, nullptr, mode))
            return e;
        disp_FreeBackfillObjects(vm, d);
    }
    bool switched = false;
    // A backfill display only shows what its full screen switched; it changes no mode itself.
    const bool modeChanges = !adapter && !d->backfillDisplay && (full || d->fullscreenModeSwitch);
    // Paired with disp_ReturnFullscreensToDesktop, called after the window has opened or by undo.
    if (modeChanges)
        disp_AnchorFullscreensToMonitors(d);
    // Every failure from here on has to leave through this function, which takes back the
    // backfill, the screen mode, the anchoring and the full-screen fields, and returns the error
    // it was given.
    auto undo = [&](int32_t e) {
        disp_FreeBackfillObjects(vm, d);
        // Also the mode an earlier full screen of this display left for this one to take over.
        if ((switched || d->fullscreenModeSwitch) && !adapter && !d->backfillDisplay)
            restoreScreenMode(d);
        if (modeChanges)
            disp_ReturnFullscreensToDesktop(d);
        d->fullscreenModeSwitch = 0;
        d->fakeFullscreen = 0;
        d->input.fullscreen = 0;
        return e;
    };
    if (full) {
        if (!adapter) {
            // The fields below are set only after the switch succeeded. returnMonitor records
            // which monitor restoreScreenMode has to give back, even if the display moves later.
            if (int32_t e = x11_SwitchScreenMode(d, d->mode.screenWidth, d->mode.screenHeight))
                return undo(e);
            switched = true;
            d->returnMonitor = d->monitor;
            d->fullscreenModeSwitch = 1;
        }
        d->input.fullscreen = 1;
    } else if (d->fullscreenModeSwitch && !adapter && !d->backfillDisplay) {
        x11_RestoreScreenMode(d);
        d->fullscreenModeSwitch = 0;
        d->input.fullscreen = 0;
    }
    if (!d->backfillDisplay)
        d->fakeFullscreen = fake ? 1 : 0;
    // The first display at start-up rebuilds the buffers of all displays; later ones prepare their
    // own only if they have no back buffer.
    if (openFlags & DISPOPEN_STARTUP)
        disp_RebuildAllBuffers(vm, 0, d, 0);
    else if (!d->backBuffer.pixels && !d->backBuffer.pens)
        if (int32_t e = disp_PrepareBuffers(vm, d))
            return undo(e);
    if (openFlags & DISPOPEN_MODECHANGE) {
        // The window's place and flags are kept once on the way into full screen and come back
        // on the way out.
        if (full || fake) {
            // Going from one kind of full screen to another must not overwrite the window's place
            // with that of the first full screen.
            if (!d->savedKept) {
                d->savedX = d->input.x;
                d->savedY = d->input.y;
                d->savedFlags = flagsBefore;
                d->savedExtraFlags = d->extraFlags;
                d->savedKept = 1;
            }
        } else if (wasFull) {
            // A display that started as a full screen has no saved place; it returns centered and
            // may have a frame again.
            if (d->savedKept) {
                d->input.x = d->savedX;
                d->input.y = d->savedY;
                d->flags = d->savedFlags;
                d->savedKept = 0;
            } else {
                d->flags &= ~(DISPF_BORDERLESS | DISPF_FIXED);
                d->input.x = d->input.y = DISP_CENTER;
            }
            d->input.active = 1;
        }
    }
    if (full || fake) {
        // A full screen stands in the middle of its monitor, whatever place the window had.
        d->input.x = d->input.y = DISP_CENTER;
        // Makes disp_OpenWindow add the monitor's origin, so that the center is that of this
        // monitor and not of the first.
        d->monitorRelativeX = d->monitorRelativeY = 1;
        d->input.active = 1;
    }
    if (withBackfill) {
        // Made and opened ahead of the full screen's own window. A failure of either step undoes
        // the full screen as well.
        if (int32_t e = disp_MakeBackfillDisplay(vm, d, &backfill))
            return undo(e);
        auto *b = static_cast<DisplayRecord *>(d->backfillDisplayRecord);
        if (int32_t e = disp_OpenDisplay(vm, b, DISPOPEN_PLAIN))
            return undo(e);
    }
    const bool scaled = (d->input.autoScale || d->input.layerScale) && d->scaledWidth > 0;
    // Scaled displays are left out, as their window size follows from the scaling.
    // DISPGEO_NOWINDOW is passed because the window does not exist yet, and the posted event
    // reports the changed size.
    if (!full && !fake && !scaled && d->restoreWidth > 0 && d->restoreHeight > 0 &&
        (d->restoreWidth != d->input.width || d->restoreHeight != d->input.height)) {
        // The window comes back at the size the user left it.
        if (int32_t e = disp_SetDisplayGeometry(vm, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, d->restoreWidth,
                                                d->restoreHeight, d->smoothScale, 0, 0, DISPGEO_NOWINDOW))
            return undo(e);
        evt_PostInputEvent(d, IEV_SIZEWINDOW, d->input.width, d->input.height, 0, nullptr);
    }
    // Grabbed before the window exists, which would otherwise cover what it is to show.
    if (d->mode.desktop)
        if (int32_t e = disp_GrabDesktopPicture(d))
            return undo(e);
    if (int32_t e = disp_OpenWindow(vm, d, d->input.active, 1))
        return undo(e);
    if (modeChanges)
        disp_ReturnFullscreensToDesktop(d);
    return 0;
}

// Prepares the buffers of every display that has a picture. The pixel format is detected first,
// because the bitmaps are built in it; without a given display the current one serves for that.
void disp_RebuildAllBuffers(VMState *vm, uint32_t, DisplayRecord *display, uint32_t)
{
    if (!gfx_GetDisplayAdapter())
        x11_DetectPixelFormat(display ? display : disp_GetCurrentDisplay());
    // Objects loaded before the first window have no bitmaps in the display's format yet.
    if (vm)
        gfx_RebuildObjectBitmaps(vm);
    plr_SetRunTags(vm, RUNTAG_QUIET, 1u, 0u);
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        if (d->bgpic)
            disp_PrepareBuffers(vm, d);
    }
}

// The shorter way to close, used when displays are freed: unlike disp_CloseWindow it stores no
// placement and saves no menu states.
void disp_CloseDisplayWindow(VMState *vm, DisplayRecord *d, uint32_t mode)
{
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
        if (a->CloseDisplay && d->input.platformHandle)
            a->CloseDisplay(disp_AdapterHandle(d));
        // Clearing the handle keeps a second call from closing the adapter's window again.
        d->input.platformHandle = 0;
        d->input.state = DISPSTATE_CLOSED;
        return;
    }
    x11_CloseDisplayWindow(vm, d, mode);
    // A monitor must not stay in the full screen's mode once its window is gone.
    if (d->fullscreenModeSwitch && !d->backfillDisplay) {
        restoreScreenMode(d);
        d->fullscreenModeSwitch = 0;
    }
}

// An adapter without the function counts as success. The X11 call takes the opposite sense, so
// show is inverted for it.
int32_t disp_ShowHideWindow(DisplayRecord *d, uint32_t show)
{
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter())
        return a->ShowHideDisplay ? a->ShowHideDisplay(disp_AdapterHandle(d), show ? 1 : 0, 0) : 0;
    return x11_ShowHideWindow(d, show ? 0 : 1);
}

void disp_ActivateWindow(DisplayRecord *d, uint32_t activation)
{
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
        if (a->ActivateDisplay)
            a->ActivateDisplay(disp_AdapterHandle(d), int32_t(activation));
        return;
    }
    x11_ActivateWindow(d, activation);
}

// If ending the old display's selection fails, the old display stays current.
int32_t disp_SelectDisplay(VMState *vm, DisplayRecord *d, uint32_t noActivate)
{
    // Drawing into an object that the old display still has selected would otherwise go on
    // beside the new display; a double buffer keeps its own target.
    DisplayRecord *old = disp_GetCurrentDisplay();
    if (old && old->selection.targetType != SELTARGET_DISPLAY && old->selection.end && !old->innerSelection &&
        !old->doubleBuffering)
        if (int32_t e = old->selection.end(vm, old, 0))
            return e;
    disp_SetCurrentDisplay(d);
    if (!noActivate && d->input.state == DISPSTATE_OPEN)
        disp_ActivateWindow(d, 1);
    // A double buffer takes precedence over the picture as the place where drawing goes. A display
    // with neither leaves the output as it was.
    if (d->doubleBuffering && d->doubleBufferTarget)
        disp_SetCurrentOutput(d->doubleBufferTarget);
    else if (d->bgpic)
        disp_SetCurrentOutput(&d->bgpic->target);
    return 0;
}

// Opens the closed displays that are neither hidden nor backfills, in list order, and then chooses
// the current one. The first error ends the run, and displays opened before it stay open.
int32_t disp_OpenStartupDisplays(VMState *vm, uint32_t rebuild)
{
    if (!gfx_GetDisplayAdapter())
        if (int32_t e = x11_PrepareDisplays())
            return e;
    uint32_t opened = 0;
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        if (d->input.state != DISPSTATE_CLOSED || (d->flags & DISPF_HIDDEN) || d->backfillDisplay)
            continue;
        d->input.active = (d->flags & DISPF_ACTIVE) != 0;
        // Only the first one opened carries DISPOPEN_STARTUP, which rebuilds the buffers of all
        // displays at once.
        if (int32_t e = disp_OpenDisplay(vm, d, opened ? DISPOPEN_PLAIN : DISPOPEN_PLAIN | DISPOPEN_STARTUP))
            return e;
        opened++;
    }
    // Without an open window the buffers are still needed, so they are built here instead.
    if (!opened)
        disp_RebuildAllBuffers(vm, rebuild, nullptr, 0);
    // The first visible display marked active becomes current. If there is none and no display is
    // current yet, the one with number 1 is taken, if it exists.
    DisplayRecord *current = nullptr;
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        if ((d->flags & DISPF_ACTIVE) && !(d->flags & DISPF_HIDDEN) && !d->backfillDisplay) {
            current = d;
            break;
        }
    }
    if (current) {
        disp_SetCurrentDisplay(current);
        if (current->input.state == DISPSTATE_OPEN)
            disp_ActivateWindow(current, 1);
    } else if (!disp_GetCurrentDisplay()) {
        const ObjectId one{1, nullptr};
        DisplayRecord *d = nullptr;
        if (disp_FindDisplay(&one, &d) == 0)
            disp_SetCurrentDisplay(d);
    }
    if (DisplayRecord *d = disp_GetCurrentDisplay(); d && d->bgpic)
        disp_SetCurrentOutput(&d->bgpic->target);
    // Brushes are rebuilt last, after the openings or the rebuild above have dealt with the pixel
    // format.
    return brush_RebuildBitmaps(vm, 0, 0);
}

// A closed display, or an adapter that cannot tell, gives the last position noted in the record
// instead of a live one.
void disp_GetPointerPos(DisplayRecord *d, int32_t *x, int32_t *y)
{
    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    if (d->input.state == DISPSTATE_CLOSED || (adapter && !adapter->GetMousePos)) {
        *x = evt_LoadShared(d->lastPointerX);
        *y = evt_LoadShared(d->lastPointerY);
        return;
    }
    if (adapter) {
        adapter->GetMousePos(disp_AdapterHandle(d), x, y);
        return;
    }
    *x = x11_GetWindowAttr(d, 2);
    *y = x11_GetWindowAttr(d, 3);
}

// Builds the mask from the keys the X11 window notes as held. A closed display, a missing window
// or an adapter without the function gives the last value stored in the record.
uint32_t disp_GetQualifiers(DisplayRecord *d)
{
    if (d->input.state == DISPSTATE_CLOSED)
        return evt_LoadShared(d->lastQualifiers);
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter())
        return a->GetQualifiers ? a->GetQualifiers(disp_AdapterHandle(d)) : evt_LoadShared(d->lastQualifiers);
    auto *w = reinterpret_cast<X11Window *>(d->input.platformHandle);
    if (!w)
        return evt_LoadShared(d->lastQualifiers);
    // This bit is set even with no key held. With the left shift and right control keys down the
    // result is 0x80000000 + 0x00010000 + 0x00800000 = 0x80810000.
    uint32_t mask = 0x80000000u;
    const struct {
        uint32_t held;
        uint32_t bit;
    } keys[] = {
        {w->controlLeft, 0x00400000u}, {w->controlRight, 0x00800000u}, {w->altLeft, 0x00040000u},
        {w->altRight, 0x00080000u},    {w->shiftLeft, 0x00010000u},    {w->shiftRight, 0x00020000u},
        {w->superLeft, 0x00100000u},   {w->superRight, 0x00200000u},
    };
    for (const auto &k : keys)
        if (k.held)
            mask |= k.bit;
    return mask;
}
