// The display library's script binding: the command table, the constants and thin handlers.
#include "display/display_lib.h"
#include <algorithm>

#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/disp_dbuf.h"
#include "display/disp_declared.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/disp_refresh.h"
#include "display/disp_snapshot.h"
#include "display/x11/x11_conn.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_position.h"
#include "display/x11/x11_window.h"
#include "video/vid_display.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// FreeDisplay(id)
int FreeDisplay(VMState *L)
{
    // The state that aux_CheckArgs returns replaces L, and the handler reads its arguments from
    // that one. The first two numbers are the least and greatest argument counts, here exactly
    // one.
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    return disp_FreeDisplay(L, &id, 1);
}

// A flag of RefreshDisplay's options: set when the field is there and above 0.
uint32_t optionFlag(VMState *L, const char *key, uint32_t flag)
{
    // The key is looked up in the table at stack index 1, so this helper works only for commands
    // whose options are their first argument.
    vm_PushCString(L, key);
    vm_GetTable(L, 1);
    uint32_t on = 0;
    // A missing field reads as nil and leaves the flag clear without a type check. A field that is
    // there must pass as a number, and 0 or a negative value also means off.
    if (vm_Type(L, -1) != VT_NIL)
        on = aux_CheckNumberField(L, -1, key) > 0 ? flag : 0;
    // The looked-up value is popped again because RefreshDisplay calls this five times in a row
    // and the stack must not grow with each option.
    vm_Pop(L, 1);
    return on;
}

// BeginRefresh([force])
int BeginRefresh(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // Without an argument the default 0 means no forcing. Unlike the options of RefreshDisplay, a
    // negative number counts as on here, since the test is for being different from 0.
    const uint32_t force = aux_OptNumber(L, 1, 0) != 0;
    return disp_BeginRefresh(L, force);
}

// EndRefresh()
int EndRefresh(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return disp_EndRefresh(L);
}

// RefreshDisplay([options])
int RefreshDisplay(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    uint32_t flags = 0;
    // An explicit nil is treated like a missing argument and gives flags of 0; any other value
    // that is not a table is left to aux_CheckTable.
    if (vm_GetTop(L) >= 1 && vm_Type(L, 1) != VT_NIL) {
        aux_CheckTable(L, 1);
        // Each helper call yields either its own flag or 0, so the results can be joined with a
        // bitwise or in any order.
        flags = optionFlag(L, "forcerefresh", REFRESH_FORCE) | optionFlag(L, "forcevideo", REFRESH_FORCEVIDEO) |
                optionFlag(L, "novideo", REFRESH_NOVIDEO) | optionFlag(L, "skipclip", REFRESH_SKIPCLIP) |
                optionFlag(L, "skipsats", REFRESH_SKIPSATS);
    }
    return disp_RefreshDisplay(L, flags);
}

// Cls([colour])
int Cls(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // Without an argument the colour is 0. The cast keeps the bit pattern of a negative integer,
    // so -1 becomes 0xFFFFFFFF.
    const auto color = uint32_t(aux_OptInteger(L, 1, 0));
    return disp_Cls(L, color);
}

// BeginDoubleBuffer([manual])
int BeginDoubleBuffer(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    const uint32_t manual = aux_OptNumber(L, 1, 0) != 0;
    return disp_BeginDoubleBuffer(L, manual);
}

// Flip([sync])
int Flip(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // The default differs from the other switches: a plain Flip() passes 1, and a script has to
    // give 0 to turn sync off.
    const uint32_t sync = aux_OptNumber(L, 1, 1) != 0;
    return disp_Flip(L, sync);
}

// EndDoubleBuffer()
int EndDoubleBuffer(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return disp_EndDoubleBuffer(L, disp_GetCurrentDisplay());
}

// VWait()
int VWait(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return disp_VWait(L, 0);
}

// EnableVWait()
int EnableVWait(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // The switch works the other way round from the command's name: 0 stands for waiting enabled,
    // and DisableVWait stores 1.
    disp_SetVWaitSwitch(0);
    return 0;
}

// DisableVWait()
int DisableVWait(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    disp_SetVWaitSwitch(1);
    return 0;
}

// SetFPSLimit(fps)
int SetFPSLimit(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    disp_SetFPSLimit(aux_CheckInteger(L, 1));
    return 0;
}

// fps = GetFPSLimit()
int GetFPSLimit(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // A handler returns the number of results it left on the stack, so the one pushed number goes
    // with a return of 1. Commands without results return 0, and errors travel through the same
    // int as ERR_ codes.
    vm_PushNumber(L, disp_GetFPSLimit());
    return 1;
}

// id = CreateDisplay(id [, options])
int CreateDisplay(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    // Only the argument count is checked here; the id and the options are still on the stack for
    // disp_CreateDisplayCommand to read.
    return disp_CreateDisplayCommand(L);
}

// The display of the id at index (absent: the current one): 0 or the lookup's error.
int32_t displayArg(VMState *L, int32_t index, DisplayRecord **out)
{
    // Falling back to the current display matters for ShowDisplay, whose id is optional; the other
    // callers demand at least one argument. The test is on the argument count, so an explicit nil
    // is not absent and goes on to the id check.
    if (vm_GetTop(L) < index) {
        *out = disp_GetCurrentDisplay();
        // With no current display *out is NULL, and the error keeps callers from using it.
        return *out ? 0 : ERR_WRONGUSAGE;
    }
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return disp_FindDisplay(&id, out);
}

// OpenDisplay(id [, noselect or options])
int OpenDisplay(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    DisplayRecord *d = nullptr;
    if (int32_t e = displayArg(L, 1, &d))
        return e;
    // A minimized display is refused as well as an open one, because both already have a state
    // other than closed.
    if (d->input.state != DISPSTATE_CLOSED)
        return ERR_WRONGUSAGE;
    uint32_t noselect = 0;
    // The second argument has two forms: a table of options, or a plain number that is the
    // noselect switch itself.
    if (vm_GetTop(L) >= 2 && vm_Type(L, 2) == VT_TABLE) {
        int32_t v = 0;
        if (aux_GetIntegerField(L, 2, "noselect", &v, nullptr))
            noselect = v != 0;
        // The server name is stored before the monitor list is requested, so that request is made
        // for a display that already carries its new xServer.
        aux_GetStringField(L, 2, "xserver", d->xServer, sizeof d->xServer, nullptr);
        // The separate found flag tells a missing monitor field from a given 0. Missing keeps the
        // display's monitor, while 0 is out of range.
        uint32_t found = 0;
        int32_t monitor = 0;
        aux_GetIntegerField(L, 2, "monitor", &monitor, &found);
        if (found) {
            const DisplayMonitor *list = nullptr;
            // The first monitor always exists, even before a server is reachable.
            const int32_t count = std::max(disp_GetMonitorList(d, &list), 1);
            // Scripts count monitors from 1 and the record counts from 0, so monitor 2 is stored
            // as 1. When the list comes back empty the count is still 1, so monitor 1 passes and
            // monitor 2 gives ERR_MONITORRANGE.
            if (monitor < 1 || monitor > count)
                return ERR_MONITORRANGE;
            // The position is reset to the centre only when the monitor really changes; naming the
            // monitor the display is already on keeps its position.
            if (monitor - 1 != d->monitor) {
                d->monitor = monitor - 1;
                d->input.x = d->input.y = DISP_CENTER;
                d->monitorRelativeX = d->monitorRelativeY = 1;
            }
        }
        if (int32_t e = disp_ReadModeOptions(L, d, 2))
            return e;
        // The position is read after the monitor so that given coordinates win over the centring
        // above. With monitor = 2 and x = 10 on a display of monitor 1, x ends as 10 and y stays
        // DISP_CENTER. A given coordinate is marked as relative to the monitor.
        uint32_t fx = 0, fy = 0;
        aux_GetIntegerField(L, 2, "x", &d->input.x, &fx);
        aux_GetIntegerField(L, 2, "y", &d->input.y, &fy);
        if (fx)
            d->monitorRelativeX = 1;
        if (fy)
            d->monitorRelativeY = 1;
    } else if (vm_GetTop(L) >= 2) {
        noselect = aux_CheckNumber(L, 2) != 0;
    }
    // The active mark is set before the window is opened, so disp_OpenDisplay already sees it in
    // the record.
    if (d->flags & DISPF_ACTIVE)
        d->input.active = 1;
    if (int32_t e = disp_OpenDisplay(L, d, DISPOPEN_PLAIN))
        return e;
    // The display is selected only after it opened without error. The 1 is the argument that
    // SelectDisplay fills from its noactivate switch.
    if (!noselect)
        return disp_SelectDisplay(L, d, 1);
    return 0;
}

// CloseDisplay(id)
int CloseDisplay(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    DisplayRecord *d = nullptr;
    if (int32_t e = displayArg(L, 1, &d))
        return e;
    // An open or a minimized display can be closed; closing one twice is an error.
    if (d->input.state == DISPSTATE_CLOSED)
        return ERR_WRONGUSAGE;
    // The two checks that follow run before anything is torn down, so a refusal leaves the display
    // as it was.
    if (vid_IsVideoOnDisplay(d, 0, 1))
        return ERR_VIDATTACHED;
    // A suspended double buffer counts like a running one: the script has to end it before the
    // window may go.
    if (d->adapterDoubleBuffer || d->doubleBufferSuspended)
        return ERR_HWDBFREEDISP;
    return disp_CloseWindow(L, d, nullptr, DISPCLOSE_FREEBACKFILL | DISPCLOSE_SAVEMENU | 16);
}

// ShowDisplay()
int ShowDisplay(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    DisplayRecord *d = nullptr;
    if (int32_t e = displayArg(L, 1, &d))
        return e;
    // This undoes HideDisplay, which leaves a display in the minimized state; an open or closed
    // display is refused.
    if (d->input.state != DISPSTATE_MINIMIZED)
        return ERR_WRONGUSAGE;
    if (int32_t e = disp_ShowHideWindow(d, 1))
        return e;
    // The record changes only after the window call succeeded, so after a failure the display
    // still counts as minimized and the command can be repeated.
    d->input.active = 1;
    d->input.state = DISPSTATE_OPEN;
    return 0;
}

// HideDisplay([unused])
int HideDisplay(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // The optional argument is accepted but not read: the command works on the current display,
    // where ShowDisplay can also take an id.
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || d->input.state != DISPSTATE_OPEN)
        return ERR_WRONGUSAGE;
    if (int32_t e = disp_ShowHideWindow(d, 0))
        return e;
    // As in ShowDisplay, state and active mark follow the window only once it was hidden without
    // error.
    d->input.state = DISPSTATE_MINIMIZED;
    d->input.active = 0;
    return 0;
}

// ActivateDisplay(id [, flag])
int ActivateDisplay(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    DisplayRecord *d = nullptr;
    if (int32_t e = displayArg(L, 1, &d))
        return e;
    const uint32_t flag = aux_OptNumber(L, 2, 0) != 0;
    // A closed display has no window to activate, but a minimized one passes this check.
    if (d->input.state == DISPSTATE_CLOSED)
        return ERR_CLOSEDDISPLAY;
    // The flag is inverted on its way: without it the window call gets 1, with a nonzero flag it
    // gets 0.
    disp_ActivateWindow(d, flag ? 0 : 1);
    return 0;
}

// SelectDisplay(id [, noactivate])
int SelectDisplay(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    DisplayRecord *d = nullptr;
    if (int32_t e = displayArg(L, 1, &d))
        return e;
    const uint32_t noActivate = aux_OptNumber(L, 2, 0) != 0;
    return disp_SelectDisplay(L, d, noActivate);
}

// MoveDisplay(x, y)
int MoveDisplay(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    int32_t x = aux_CheckInteger(L, 1), y = aux_CheckInteger(L, 2);
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_WRONGUSAGE;
    // The script's coordinates are converted before they are resolved below, so that they are in
    // the same units as the window and monitor sizes.
    disp_ApplySystemScale(d, &x, &y);
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    if (int32_t e = disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
        return e;
    // The position is resolved within the monitor, using the window's size with its borders, and
    // then shifted by the monitor's origin. On a monitor that starts at x 1920, a resolved 100 is
    // stored as 2020.
    d->input.x = gfx_ResolveXPosition(x, d->borderWidth + d->input.width, mw, 0.0) + mx;
    d->input.y = gfx_ResolveYPosition(y, d->borderHeight + d->input.height, mh, 0.0) + my;
    d->savedKept = 0;
    // The stored position now includes the monitor's origin. Left set, these marks would declare a
    // desktop coordinate to be relative to the monitor.
    d->monitorRelativeX = d->monitorRelativeY = 0;
    // For a closed display only the record changes. A minimized display has a window and is moved
    // as well.
    if (d->input.state != DISPSTATE_CLOSED) {
        if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
            // When an adapter is present X11 is not touched: an adapter without this function
            // leaves the window where it is and the command still returns 0.
            if (a->SizeMoveDisplay)
                return a->SizeMoveDisplay(disp_AdapterHandle(d), d->input.x, d->input.y, 0, 0, 0, 0);
        } else {
            x11_MoveResizeWindow(d);
        }
    }
    return 0;
}

// SetTitle(title)
int SetTitle(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *title = aux_CheckString(L, 1, nullptr);
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_WRONGUSAGE;
    // The title goes into the record first, limited to the size of its buffer. A closed display
    // thus keeps it, and the window calls below get the stored copy instead of the script's
    // string.
    util_StrCopy(d->title, sizeof d->title, title);
    if (d->input.state != DISPSTATE_CLOSED) {
        // The choice is the same as in MoveDisplay: an adapter takes precedence over X11, and its
        // missing function is not an error.
        if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
            if (a->SetDisplayTitle)
                a->SetDisplayTitle(disp_AdapterHandle(d), d->title);
        } else {
            x11_SetWindowTitle(d);
        }
    }
    return 0;
}

// SetSubtitle(...)
int SetSubtitle(VMState *L)
{
    // The argument count is still checked, so a call with two arguments fails there and not with
    // the unsupported-feature error.
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    return ERR_UNSUPPORTEDFEAT;
}

// The numbers are what scripts pass and receive, so they have to agree with the C++ side:
// display_ChangeDisplayMode, for one, compares its mode with the literal values 1, 2, 7 and 9.
// Values are unique only within a family; DISPLAY and ATTRCURSORX are both 21. The row with a null
// name ends the table and has to stay last.
const ConstantRow kConstants[] = {
    {"DISPLAY", nullptr, 21},
    {"DOUBLEBUFFER", nullptr, 38},
    {"ATTRWIDTH", nullptr, 0},
    {"ATTRHEIGHT", nullptr, 1},
    {"ATTRMAXWIDTH", nullptr, 2},
    {"ATTRMAXHEIGHT", nullptr, 3},
    {"ATTRBGPIC", nullptr, 4},
    {"ATTRLAYERS", nullptr, 6},
    {"ATTRXPOS", nullptr, 7},
    {"ATTRYPOS", nullptr, 8},
    {"ATTRCURSORX", nullptr, 21},
    {"ATTRCURSORY", nullptr, 22},
    {"ATTRBORDERLEFT", nullptr, 24},
    {"ATTRBORDERTOP", nullptr, 25},
    {"ATTRBORDERRIGHT", nullptr, 26},
    {"ATTRBORDERBOTTOM", nullptr, 27},
    {"ATTRHOSTWIDTH", nullptr, 28},
    {"ATTRHOSTHEIGHT", nullptr, 29},
    {"ATTRPOINTER", nullptr, 38},
    {"ATTRSTATE", nullptr, 40},
    {"ATTRACTIVE", nullptr, 41},
    {"ATTRMODE", nullptr, 42},
    {"ATTRSCALEMODE", nullptr, 43},
    {"ATTRSCALEWIDTH", nullptr, 44},
    {"ATTRSCALEHEIGHT", nullptr, 45},
    {"ATTRBORDERLESS", nullptr, 46},
    {"ATTRFIXED", nullptr, 47},
    {"ATTRSIZEABLE", nullptr, 48},
    {"ATTRNOHIDE", nullptr, 49},
    {"ATTRNOMODESWITCH", nullptr, 50},
    {"ATTRTITLE", nullptr, 51},
    {"ATTRMARGINLEFT", nullptr, 52},
    {"ATTRMARGINRIGHT", nullptr, 53},
    {"ATTROUTPUTDEVICE", nullptr, 54},
    {"ATTRDOUBLEBUFFER", nullptr, 55},
    {"ATTRHOSTDEPTH", nullptr, 56},
    {"ATTRNOCLOSE", nullptr, 61},
    {"ATTRMASKMODE", nullptr, 63},
    {"ATTRALPHAINTENSITY", nullptr, 64},
    {"ATTRRAWWIDTH", nullptr, 67},
    {"ATTRRAWHEIGHT", nullptr, 68},
    {"ATTRLAYERSON", nullptr, 69},
    {"ATTRORIENTATION", nullptr, 70},
    {"ATTRKEYBOARD", nullptr, 71},
    {"ATTRDENSITY", nullptr, 77},
    {"ATTRXDPI", nullptr, 78},
    {"ATTRYDPI", nullptr, 79},
    {"ATTRMONITOR", nullptr, 86},
    {"ATTRADAPTER", nullptr, 87},
    {"ATTRMENU", nullptr, 88},
    {"ATTRHOSTMONITORS", nullptr, 89},
    {"ATTRXSERVER", nullptr, 90},
    {"ATTRMAXIMIZED", nullptr, 92},
    {"ATTRHOSTTITLEBARHEIGHT", nullptr, 93},
    {"ATTRHOSTTASKBAR", nullptr, 94},
    {"ATTRSPRITES", nullptr, 95},
    {"ATTRHOSTSCALEX", nullptr, 96},
    {"ATTRHOSTSCALEY", nullptr, 97},
    {"ATTRHOSTSCALE", nullptr, 100},
    {"ATTRIMMERSIVEMODE", nullptr, 101},
    {"ATTRSYSTEMBARS", nullptr, 102},
    {"ATTRDEPTH", nullptr, 103},
    {"ATTRPALETTE", nullptr, 104},
    {"ATTRTRANSPARENTPEN", nullptr, 105},
    {"ATTRCYCLE", nullptr, 106},
    {"ATTRPEN", nullptr, 107},
    {"ATTRPALETTEMODE", nullptr, 108},
    {"ATTRDITHERMODE", nullptr, 109},
    {"ATTRSHADOWPEN", nullptr, 111},
    {"ATTRBORDERPEN", nullptr, 112},
    {"ATTRBULLETPEN", nullptr, 119},
    {"ATTRINTERPOLATE", nullptr, 120},
    {"ATTRSCALESWITCH", nullptr, 121},
    {"SNAPWINDOW", nullptr, 0},
    {"SNAPDISPLAY", nullptr, 1},
    {"SNAPDESKTOP", nullptr, 2},
    {"DISPSTATE_OPEN", nullptr, 1},
    {"DISPSTATE_CLOSED", nullptr, 0},
    {"DISPSTATE_MINIMIZED", nullptr, 2},
    {"DISPMODE_FULLSCREEN", nullptr, 2},
    {"DISPMODE_FULLSCREENSCALE", nullptr, 7},
    {"DISPMODE_WINDOWED", nullptr, 1},
    {"DISPMODE_ASK", nullptr, 3},
    {"DISPMODE_ASKAUTO", nullptr, 12},
    {"DISPMODE_ASKLAYERS", nullptr, 13},
    {"DISPMODE_MODEREQUESTER", nullptr, 4},
    {"DISPMODE_FAKEFULLSCREEN", nullptr, 6},
    {"DISPMODE_SYSTEMSCALE", nullptr, 8},
    {"DISPMODE_MODESWITCH", nullptr, 9},
    {"SCALEMODE_NONE", nullptr, 0},
    {"SCALEMODE_AUTO", nullptr, 1},
    {"SCALEMODE_LAYER", nullptr, 2},
    {"KEEPPOSITION", nullptr, 100000},
    {"ORIENTATION_NONE", nullptr, 0},
    {"ORIENTATION_PORTRAIT", nullptr, 1},
    {"ORIENTATION_LANDSCAPE", nullptr, 3},
    {"ORIENTATION_PORTRAITREV", nullptr, 2},
    {"ORIENTATION_LANDSCAPEREV", nullptr, 4},
    {"DENSITY_NONE", nullptr, 0},
    {"DENSITY_LOW", nullptr, 1},
    {"DENSITY_MEDIUM", nullptr, 2},
    {"DENSITY_HIGH", nullptr, 3},
    {"IMMERSIVE_NONE", nullptr, 0},
    {"IMMERSIVE_NORMAL", nullptr, 1},
    {"IMMERSIVE_LEANBACK", nullptr, 2},
    {"IMMERSIVE_STICKY", nullptr, 3},
    {nullptr, nullptr, 0},
};

}  // namespace

// The commands of the library; the rows of creating, opening, refreshing and changing displays
// join as those parts are built.
CommandRow display_Commands[] = {
    {"CreateDisplay", CreateDisplay},
    {"OpenDisplay", OpenDisplay},
    {"CloseDisplay", CloseDisplay},
    {"ShowDisplay", ShowDisplay},
    {"HideDisplay", HideDisplay},
    {"ActivateDisplay", ActivateDisplay},
    {"SelectDisplay", SelectDisplay},
    {"MoveDisplay", MoveDisplay},
    {"SetTitle", SetTitle},
    {"SetSubtitle", SetSubtitle},
    {"FreeDisplay", FreeDisplay},
    {"BeginRefresh", BeginRefresh},
    {"EndRefresh", EndRefresh},
    {"RefreshDisplay", RefreshDisplay},
    {"Cls", Cls},
    {"BeginDoubleBuffer", BeginDoubleBuffer},
    {"Flip", Flip},
    {"EndDoubleBuffer", EndDoubleBuffer},
    {"VWait", VWait},
    {"EnableVWait", EnableVWait},
    {"DisableVWait", DisableVWait},
    {"SetFPSLimit", SetFPSLimit},
    {"GetFPSLimit", GetFPSLimit},
    {"SaveSnapshot", disp_CmdSaveSnapshot},
    {"GrabDesktop", disp_CmdGrabDesktop},
    {"ChangeDisplaySize", display_ChangeDisplaySize},
    {"SetDisplayAttributes", display_SetDisplayAttributes},
    {"ChangeDisplayMode", display_ChangeDisplayMode},
    {"GetMonitors", display_GetMonitors},
    {"GetDisplayModes", display_GetDisplayModes},
    {nullptr, nullptr},
};

// The table is static, so the pointer stays valid for the whole run and is not the caller's to
// free.
const ConstantRow *display_GetConstants()
{
    return kConstants;
}

// Brings the library up step by step and stops at the first error, returning its code. The X11
// side and the display list come first, so no command is registered if either of them fails. Steps
// already done are not undone here.
int32_t display_Init(VMState *L)
{
    if (int32_t err = x11_Init())
        return err;
    if (int32_t err = disp_StartList())
        return err;
    disp_RegisterAppletHooks();
    aux_RegisterCommands(L, nullptr, display_Commands, 0);
    // This ties the OBJ_DISPLAY type to the head of the display list and to disp_GetAttribute, so
    // disp_StartList has to run before it.
    if (int32_t err = obj_RegisterType(OBJ_DISPLAY, "Displays", disp_DisplayListHead(), disp_GetAttribute, nullptr,
                                       nullptr))
        return err;
    // The same command table is passed a second time, now to go with the library's name.
    return plr_RegisterLibraryName(display_Commands, "display");
}
