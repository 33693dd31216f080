// The X11 back end's display windows (creating, showing, moving, titling and closing the
// top-level window of a display, its input grab and the screen saver), the monitors and screen
// modes of a server, and the desktop grab.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "display/x11/x11_conn.h"

struct DisplayRecord;
struct EngineBitmap;

// ---- windows ----

// Creates and maps the display's window. activate raises it and gives it the focus; mask (a
// 1-bit plane) or alpha (an 8-bit plane) of the display's size shape the window, alpha also
// makes it a 32-bit window composed with that alpha. 0 or an error; nothing is left behind on
// failure.
int32_t x11_OpenWindow(DisplayRecord *display, uint32_t activate, EngineBitmap *mask, EngineBitmap *alpha);
// Destroys the window and what was made for it; the connection stays. Safe on a closed record.
void x11_CloseWindow(DisplayRecord *display);
// Iconifies (hide non-zero) or shows the window; nothing for a mode-switched full screen. 0.
int32_t x11_ShowHideWindow(DisplayRecord *display, uint32_t hide);
void x11_ActivateWindow(DisplayRecord *display, uint32_t raise);
void x11_MoveResizeWindow(DisplayRecord *display);
// WM_NORMAL_HINTS with these XSizeHints flags: position the display's x, y, minimum and maximum
// size its width and height.
void x11_SetSizeHints(DisplayRecord *display, long flags);
void x11_SetWindowTitle(DisplayRecord *display);
// The frame sizes into the display's border fields (zeros for a borderless display): 0, or the
// error of opening the connection.
int32_t x11_GetBorderSizes(DisplayRecord *display);
void x11_GrabInput(X11Window *window);
// Waits until the window's MapNotify is queued (it stays queued for the event pump), then until
// the window is viewable; gives up after about two seconds. 1 when viewable, else 0.
int32_t x11_WaitForMap(X11Window *window);
// Suspends (enable 0) or restores (1) the screen saver; a request equal to the current state does
// nothing.
void x11_SetScreenSaver(X11Window *window, uint32_t enable);
// Shutdown of the connections: closes the windows still open and lets go of the event tick.
void x11_ForgetWindows();
// The current screen-saver state word (1 enabled).
uint32_t x11_ScreenSaverState();

// The shape of a window: the rectangles of the set pixels of a 1-bit mask (isMask) or of the
// non-zero bytes of an alpha plane. false when the plane cannot be locked.
bool x11_ShapeRectangles(EngineBitmap *plane, bool isMask, int32_t width, int32_t height, std::vector<XRectangle> *out);

// The event mask of an open display window.
constexpr long X11_WINDOW_EVENT_MASK = 0x163A07F;

// ---- monitors, modes, desktop ----

struct MonitorNode {
    MonitorNode *next;
    int32_t x, y, width, height;
};

struct ScreenModeEntry {
    int32_t width;
    int32_t height;
    int32_t refresh;
    uint32_t current;
    unsigned long modeId;  // RRMode
};

// The monitors of the display's server (the default server without a display), in root
// coordinates: a new list (free it with x11_FreeMonitors), NULL when the server cannot be reached
// or memory runs out.
MonitorNode *x11_GetMonitors(DisplayRecord *display);
void x11_FreeMonitors(MonitorNode *list);
// Without an array: how many entries to allocate; with one: fills it and returns how many.
int32_t x11_GetScreenModes(DisplayRecord *display, ScreenModeEntry *array);
// Switches the display's monitor to the smallest mode of at least width x height: 0 or an error.
int32_t x11_SwitchScreenMode(DisplayRecord *display, int32_t width, int32_t height);
// 1 when the CRTC of the display's monitor now uses the mode, else 0.
int32_t x11_SetCrtcMode(DisplayRecord *display, unsigned long modeId, uint32_t save);
// Puts back the mode saved by the first switch. 0.
int32_t x11_RestoreScreenMode(DisplayRecord *display);
// A pixel bitmap of the root window's rectangle (root coordinates); the part outside the root
// stays black. NULL when nothing of it lies on the root or on failure.
EngineBitmap *x11_GrabDesktop(DisplayRecord *display, int32_t x, int32_t y, int32_t width, int32_t height);

// The refresh rate of a mode in whole hertz (truncated); 0 when either total is 0.
int32_t x11_ModeRefresh(unsigned long dotClock, unsigned hTotal, unsigned vTotal);
// The mode chooser: the index of the smallest entry of at least width x height (of equal sizes
// the first), -1 when none fits.
int32_t x11_ChooseMode(const int32_t *sizes, int32_t count, int32_t width, int32_t height);
