// The display library's commands that change displays after they were made and list the
// monitors and their modes.
#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_geometry.h"
#include "gfx/gfx_position.h"
#include "image/bgpic/bgpic.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// A placeholder for a width or height that means the monitor's own size. It is negative, so it has
// to be replaced before sizes are checked against 1.
constexpr int32_t kNative = -110000;

// The current display, ERR_WRONGUSAGE while there is none.
int32_t currentDisplay(DisplayRecord **out)
{
    *out = disp_GetCurrentDisplay();
    // On failure *out is NULL, so callers return the error before they touch the record.
    return *out ? 0 : ERR_WRONGUSAGE;
}

// Converts to int32_t by cutting the fraction and clamping: 3.9 gives 3, -3.9 gives -3 and 3e9
// gives INT32_MAX. A plain cast of a value out of range is undefined in C++.
int32_t truncated(double v)
{
    // NaN is the one value that differs from itself; it would pass both range tests below and
    // reach the cast.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

}  // namespace

// ChangeDisplaySize(width, height [, smooth or {x, y, smooth}])
int display_ChangeDisplaySize(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    DisplayRecord *d = nullptr;
    if (int32_t e = currentDisplay(&d))
        return e;
    // The background picture is required because its scaled size is the base for percentages and
    // for keeping the aspect ratio.
    if (!d->bgpic)
        return ERR_WRONGUSAGE;
    // The borders are determined once, before the geometry call that comes at the end.
    if (!d->bordersKnown)
        if (int32_t e = disp_DetermineBorders(d))
            return e;
    const int32_t bw = d->bgpic->target.scaledWidth, bh = d->bgpic->target.scaledHeight;
    // Percentages refer to the picture's current scaled size, so 50% of a width of 640 gives 320.
    int32_t width = truncated(aux_CheckSizeOrPercent(L, 1, bw, 1, nullptr));
    int32_t height = truncated(aux_CheckSizeOrPercent(L, 2, bh, 1, nullptr));
    // The monitor is queried only when a side asks for its size. This comes before the aspect
    // step, so that a kept side is worked out from a real number and not from the placeholder.
    if (width == kNative || height == kNative) {
        int32_t mx = 0, my = 0, mw = 0, mh = 0;
        if (int32_t e = disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
            return e;
        if (width == kNative)
            width = mw;
        if (height == kNative)
            height = mh;
    }
    if (width == GFX_KEEPASPRAT || height == GFX_KEEPASPRAT)
        if (int32_t e = gfx_ApplyKeepAspect(bw, bh, &width, &height))
            return e;
    // By now the placeholders are replaced, so whatever is still below 1 is a bad size from the
    // script.
    if (width < 1 || height < 1)
        return ERR_WRONGUSAGE;
    // Without a third argument the display keeps its present smooth setting and is placed at the
    // centre. A table can change position and smoothing; a plain number changes only the
    // smoothing.
    uint32_t smooth = d->smoothScale;
    int32_t x = DISP_CENTER, y = DISP_CENTER;
    if (vm_GetTop(L) >= 3 && vm_Type(L, 3) == VT_TABLE) {
        disp_ReadPositionArg(L, 3, "x", d, &x);
        disp_ReadPositionArg(L, 3, "y", d, &y);
        int32_t s = 0;
        if (aux_GetIntegerField(L, 3, "smooth", &s, nullptr))
            smooth = s != 0;
    } else if (vm_GetTop(L) >= 3) {
        smooth = aux_CheckNumber(L, 3) != 0;
    }
    // A closed display has no window to resize, so the extra flag limits the change to its record.
    uint32_t flags = d->input.state != DISPSTATE_CLOSED ? DISPGEO_SIZE : DISPGEO_SIZE | DISPGEO_NOWINDOW;
    if (d->input.systemScale)
        flags |= DISPGEO_LOGICAL;
    if (int32_t e = disp_SetDisplayGeometry(L, d, x, y, width, height, smooth, 0, 0, flags))
        return e;
    // The mark is cleared only after the new geometry was accepted; a failed call leaves it alone.
    d->savedKept = 0;
    return 0;
}

// SetDisplayAttributes(table)
int display_SetDisplayAttributes(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    aux_CheckTable(L, 1);
    DisplayRecord *d = nullptr;
    if (int32_t e = currentDisplay(&d))
        return e;
    d->savedKept = 0;
    // The first 1 is the stack index of the attribute table that was checked above.
    return disp_ApplyDisplayAttributes(L, 1, d, 0);
}

namespace {

// Returns true only for a field that is there and not 0. Missing and 0 both give false, and a
// caller that has to tell them apart passes found; others pass NULL.
bool fieldOn(VMState *L, int32_t t, const char *key, uint32_t *found)
{
    int32_t v = 0;
    uint32_t f = 0;
    aux_GetIntegerField(L, t, key, &v, &f);
    if (found)
        *found = f;
    return f && v != 0;
}

}  // namespace

// ChangeDisplayMode(mode [, width, height] [, options])
int display_ChangeDisplayMode(VMState *L)
{
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    const int32_t mode = aux_CheckInteger(L, 1);
    DisplayRecord *d = nullptr;
    if (int32_t e = currentDisplay(&d))
        return e;
    if (d->input.state == DISPSTATE_CLOSED)
        return ERR_CLOSEDDISPLAY;
    // Mode 9 toggles between window and full screen and ignores the remaining arguments. The
    // current size becomes the screen size, so a 640x480 window in mode 1 goes to mode 2 at
    // 640x480, and the next call returns it to mode 1.
    if (mode == 9) {
        d->mode.screenWidth = d->input.width;
        d->mode.screenHeight = d->input.height;
        d->mode.mode = d->input.fullscreen || d->mode.mode == 2 ? 1 : 2;
        return disp_OpenDisplay(L, d, DISPOPEN_MODECHANGE);
    }
    if (mode != 1 && mode != 2 && mode != 7)
        return ERR_WRONGUSAGE;
    const bool fullscreenNow = d->input.fullscreen != 0;
    const int32_t currentMode = d->mode.mode;
    // Asking for the current mode does nothing, except for mode 2, where the call may bring a new
    // screen size or monitor.
    if (mode == currentMode && mode != 2)
        return 0;
    int32_t table = 0;
    const int32_t top = vm_GetTop(L);
    // Options may stand second or fourth. A nil in fourth place counts as no options.
    if (top >= 2 && vm_Type(L, 2) == VT_TABLE)
        table = 2;
    else if (top >= 4 && vm_Type(L, 4) != VT_NIL) {
        aux_CheckTable(L, 4);
        table = 4;
    }
    uint32_t openFlags = DISPOPEN_PLAIN | DISPOPEN_MODECHANGE;
    // The current size is the default, so a missing width or height keeps that side.
    int32_t width = d->input.width, height = d->input.height;
    if (table) {
        aux_GetIntegerField(L, table, "width", &width, nullptr);
        aux_GetIntegerField(L, table, "height", &height, nullptr);
        if (fieldOn(L, table, "layerscale", nullptr))
            openFlags |= DISPOPEN_LAYERSCALE;
        if (fieldOn(L, table, "keepproportions", nullptr))
            openFlags |= DISPOPEN_KEEPPROP;
        if (fieldOn(L, table, "smoothscale", nullptr))
            openFlags |= DISPOPEN_SMOOTH;
        int32_t monitor = 0;
        uint32_t monitorFound = 0;
        aux_GetIntegerField(L, table, "monitor", &monitor, &monitorFound);
        if (monitorFound) {
            // The first monitor always exists, even before a server is reachable.
            const int32_t count = std::max(disp_CountMonitors(d), 1);
            if (monitor < 1 || monitor > count)
                return ERR_MONITORRANGE;
            if (monitor - 1 != d->monitor) {
                // Coming from full screen, the old monitor is remembered before the next lines
                // overwrite it.
                if (fullscreenNow) {
                    d->returnMonitor = d->monitor;
                    openFlags |= DISPOPEN_NEWMONITOR;
                }
                d->monitor = monitor - 1;
                d->input.x = d->input.y = DISP_CENTER;
                d->monitorRelativeX = d->monitorRelativeY = 1;
            }
            // This flag is set even if the given monitor is the one already in use.
            openFlags |= DISPOPEN_MONITORGIVEN;
        }
        if (int32_t e = disp_ReadModeOptions(L, d, table))
            return e;
    } else if (mode == 2) {
        if (top >= 2 && vm_Type(L, 2) != VT_NIL)
            width = aux_CheckInteger(L, 2);
        if (top >= 3 && vm_Type(L, 3) != VT_NIL)
            height = aux_CheckInteger(L, 3);
    }
    // Only mode 2 has a screen size of its own; the other modes skip these checks and leave the
    // stored one unchanged.
    if (mode == 2) {
        if (width == kNative || height == kNative) {
            int32_t mx = 0, my = 0, mw = 0, mh = 0;
            if (int32_t e = disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
                return e;
            if (width == kNative)
                width = mw;
            if (height == kNative)
                height = mh;
        }
        // The screen must hold the whole display: for a display of 800x600, 1024x768 passes and
        // 640x480 is refused.
        if (width < 1 || height < 1 || width < d->input.width || height < d->input.height)
            return ERR_WRONGUSAGE;
        d->mode.screenWidth = width;
        d->mode.screenHeight = height;
    }
    if (table) {
        // A missing option leaves the flag as it is; a given 0 clears it.
        uint32_t found = 0;
        const bool on = fieldOn(L, table, "nobackfill", &found);
        if (found)
            d->flags = on ? d->flags | DISPF_NOBACKFILL : d->flags & ~DISPF_NOBACKFILL;
    }
    // Leaving a scaled full screen takes this branch too: the new mode is then 1 or 2, but
    // fullscreenScale is still set.
    if (mode == 7 || d->fullscreenScale) {
        // Full-screen scale keeps the window: in from a window, out only towards one, never from a
        // full screen with a mode switch. A refusal leaves the display's mode as it was.
        const int32_t before = d->mode.mode;
        d->mode.mode = mode;
        const int32_t e = disp_OpenDisplay(L, d, openFlags);
        if (e)
            d->mode.mode = before;
        return e;
    }
    d->mode.mode = mode;
    return disp_OpenDisplay(L, d, openFlags);
}

// GetMonitors()
int display_GetMonitors(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    DisplayRecord *d = disp_GetCurrentDisplay();
    const DisplayMonitor *list = nullptr;
    const int32_t count = disp_GetMonitorList(d, &list);
    // An empty or missing list becomes an error and not an empty table.
    if (count < 1 || !list)
        return disp_MonitorListError(d);
    vm_NewTable(L);
    for (int32_t i = 0; i < count; i++) {
        vm_NewTable(L);
        aux_SetIntegerField(L, "x", list[i].x);
        aux_SetIntegerField(L, "y", list[i].y);
        aux_SetIntegerField(L, "width", list[i].width);
        aux_SetIntegerField(L, "height", list[i].height);
        // The inner table is on top and the result table just below it, hence -2. Indices start at
        // 0, so the monitor that scripts call 1 is found at index 0.
        vm_RawSetIndex(L, -2, i);
    }
    return 1;
}

// GetDisplayModes([monitor])
int display_GetDisplayModes(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    const int32_t monitor = aux_OptInteger(L, 1, 1);
    DisplayRecord *d = disp_GetCurrentDisplay();
    const int32_t count = disp_CountMonitors(d);
    // The upper limit can be tested only when the count is known. With no count, a monitor of 1 or
    // more falls through to the next check, which reports why there is no list.
    if (monitor < 1 || (count > 0 && monitor > count))
        return ERR_MONITORRANGE;
    if (count < 1)
        return disp_MonitorListError(d);
    DisplayModeInfo *modes = nullptr;
    int32_t n = 0;
    int32_t e = 0;
    if (d) {
        // The back ends read the monitor of the display.
        const int32_t saved = d->monitor;
        d->monitor = monitor - 1;
        e = disp_GetDisplayModes(d, &modes, &n);
        // The display's own monitor is put back before the error is looked at, so a failed query
        // does not leave the display on another monitor.
        d->monitor = saved;
    } else {
        // Without a current display a temporary record carries the monitor number to the query. It
        // is freed before the error check, so it does not leak on failure.
        auto *scratch = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
        if (!scratch)
            return ERR_MEM;
        scratch->monitor = monitor - 1;
        e = disp_GetDisplayModes(scratch, &modes, &n);
        os_Free(scratch);
    }
    if (e)
        return e;
    vm_NewTable(L);
    for (int32_t i = 0; i < n; i++) {
        vm_NewTable(L);
        aux_SetIntegerField(L, "width", modes[i].width);
        aux_SetIntegerField(L, "height", modes[i].height);
        vm_RawSetIndex(L, -2, i);
    }
    // The table holds its own copies of the sizes, so the list from the query can be freed here.
    os_Free(modes);
    return 1;
}

