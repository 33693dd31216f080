// The X11 back end's connections to X servers, the per-display window record, the optional X
// extension libraries and the back-end hooks the display library calls where a display adapter
// would do work.
#pragma once

#include <poll.h>
#include <pthread.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/xf86vmode.h>

#include <atomic>
#include <cstdint>

#include "display/disp.h"

struct VMState;
struct EngineBitmap;
struct WakeMessage;

enum : int32_t { X11_MAXMONITORS = 32 };

// The monitors the back end knows (filled when displays open); count 0 while none is known.
struct X11MonitorList {
    DisplayMonitor monitors[X11_MAXMONITORS];
    int32_t count;
};

// One connection to an X server. Displays on the default server share one; a display whose
// xserver option names another server gets its own.
struct X11Connection {
    X11Connection *next;
    char serverName[256];        // empty for the default server
    Display *display;
    int32_t screen;
    int32_t socket;
    Window root;
    Visual *argbVisual;          // 32-bit TrueColor with 8 bits a channel, NULL when none
    XVisualInfo *argbVisualList;
    Colormap argbColormap;
    XIM inputMethod;
    int32_t rootDepth;
    int32_t pixelFormat;         // the engine format matching the server, -1 none
    int32_t frameLeft, frameTop, frameHorizontal, frameVertical;
    int32_t xfixesEventBase;
    int32_t xfixesMajor, xfixesMinor;
    uint32_t cursorOverridden;
    Cursor busyCursor, moveCursor, blankCursor;  // made on first use (x11_ConnectionCursor), 0 until then
    Cursor resizeCursors[8];
    uint32_t inputMethodOpened;  // the input method was asked for (x11_ConnectionInputMethod)
    uint32_t vidModePresent;
    uint32_t randrOk;
    pthread_t pollThread;        // 0 when none runs
    std::atomic<uint32_t> stopPolling;
    int32_t pollWake[2] = {-1, -1};  // the poll thread sleeps on the read end; shutdown writes the other
    std::atomic<int32_t> lastPointerX, lastPointerY;
    int64_t lastPoke;            // when the main thread last told the watcher of motion (ms)
    uint64_t serial;             // what the poll thread's wake messages carry
    uint32_t complete;           // every step of opening ran (a failed format check stops early)
    uint32_t broken;             // the server went away
    X11MonitorList monitors;
};

// The platform handle of a display on X11.
struct X11Window {
    X11Connection *connection;
    Display *display;
    Visual *visual;
    int32_t screen;
    Window window;
    Window root;
    GC gc;
    XIC inputContext;
    uint32_t inputContextTried;  // x11_OpenInputContext ran for this window
    uint32_t inputFocus;         // a FocusIn came with no FocusOut after it
    unsigned long shapeRegion;
    int32_t depth;
    EngineBitmap *alphaPlane;
    EngineBitmap *composeBitmap;
    uint32_t refreshNeeded;
    Atom wmDeleteWindow;
    Atom xdndEnter, xdndLeave, xdndPosition, xdndStatus, xdndDrop, xdndSelection, xdndFinished,
        xdndActionCopy, xdndTypeList;
    Atom dropType;
    Atom atomPrimary, atomClipboard, atomTargets, atomXclipOut, atomTextPlain, atomUtf8String, atomImagePng,
        atomIncr, atomUriList;
    Atom netWmState, netWmStateHidden;
    Window dropSource;
    uint32_t closeRequested;
    int32_t lastKey;
    int32_t modeRequest;
    uint32_t mapped;
    uint32_t controlLeft, controlRight, altLeft, altRight, shiftLeft, shiftRight, superLeft, superRight;
    uint32_t sizePending;
    int32_t pendingWidth, pendingHeight;
    uint32_t moving, resizing;
    int32_t pressX, pressY;
    int32_t startX, startY;
    int32_t resizeEdge;
    uint32_t shownOnce;
    int32_t startLeft, startTop, startRight, startBottom;
    int32_t grabOffsetX, grabOffsetY;
    Cursor currentCursor;
    uint32_t ownedClipboardKind;
    void *ownedClipboardData;
    uint32_t ownedClipboardLength;
    void *transferData;
    uint32_t transferLength;
    uint32_t transferReading;
    Atom transferType;
    void *transferResult;
    int32_t transferError;
    uint32_t transferIncr;
    uint32_t inputGrabbed;
    XF86VidModeModeInfo savedModeLine;  // hdisplay 0: nothing saved
    unsigned long savedCrtcMode;
    int32_t savedSaverTimeout, savedSaverInterval, savedSaverBlanking, savedSaverExposures;
    char className[256];
    char instanceName[256];
};

// ---- start and end of the back end ----

// Reads the system scale factor ("Xft.dpi") and opens the optional extension libraries that
// opening a window needs (XFixes, XRandR); always 0. The connection the scale is read from is
// kept for the default server's first x11_OpenConnection.
int32_t x11_Init();
// Closes every connection (joining its poll thread) and the extension libraries.
void x11_Shutdown();
// Puts the player's X error handlers back after a toolkit installed its own; errors of the
// toolkit's connection (may be NULL) still go to the toolkit's handlers.
void x11_ReclaimErrorHandlers(Display *toolkitDisplay);

// ---- connections ----

// The connection for a server name (NULL or "" the default one), opened on first use: 0,
// ERR_MEM, ERR_XDISPLAY, ERR_PIXELFORMAT or ERR_THREAD.
int32_t x11_OpenConnection(const char *serverName, X11Connection **out);
// Sets the display pixel format to the format of the display's server; the native word when
// the server cannot be reached. Always 0.
int32_t x11_DetectPixelFormat(DisplayRecord *display);
// The head of the connection list.
X11Connection *x11_FirstConnection();

// The connection's shared cursors, made at their first use (None on a lost server).
enum X11CursorKind : int32_t {
    X11CURSOR_RESIZE = 0,  // + the edge of x11_GetRegionEdge, 0-7
    X11CURSOR_BUSY = 8,
    X11CURSOR_MOVE = 9,
    X11CURSOR_BLANK = 10,
};
Cursor x11_ConnectionCursor(X11Connection *connection, int32_t kind);
// The connection's input method, opened at the first call (parsing the locale's compose table
// takes a while, and a run may never translate a key): NULL when the locale has none that fits.
XIM x11_ConnectionInputMethod(X11Connection *connection);
// The window's input context, made at the first key that gives text: the connection's input
// method opens then, and the context gets the keyboard focus when the window has it. Once per
// opened window; nothing without an input method.
void x11_OpenInputContext(X11Window *window);
// Adds the socket of every connection to a poll set: writes up to max entries, returns how many.
int32_t x11_AddServerFds(pollfd *fds, int32_t max);
// 1 when XRandR 1.3 or later serves the connection.
int32_t x11_CheckRandR(X11Connection *connection);

// ---- window records ----

int32_t x11_AllocWindowRecord(VMState *vm, DisplayRecord *display);
void x11_FreeWindowRecord(DisplayRecord *display);
// Closes the display's window (mode: the caller's close mode); nothing without one.
void x11_CloseDisplayWindow(VMState *vm, DisplayRecord *display, uint32_t mode);

// The monitor list of the server the display's window lives on (the default server without a
// display).
X11MonitorList *x11_GetMonitorList(DisplayRecord *display);
// The X11 window record of a display; NULL without a window, and while a display adapter is
// installed, whose handles only the adapter can read.
X11Window *x11_WindowOf(DisplayRecord *display);

// ---- properties and errors ----

// The window's _NET_FRAME_EXTENTS as left, top, left + right, top + bottom; zeros unless the
// property holds exactly four 32-bit cardinals.
void x11_GetFrameExtents(Display *display, Window window, int32_t *left, int32_t *top, int32_t *horizontal,
                         int32_t *vertical);
// Format-32 properties are arrays of long on LP64 hosts: these convert them to and from 32-bit
// words (count from nitems).
void x11_LongsToWords(const unsigned char *data, unsigned long nitems, uint32_t *out);
void x11_WordsToLongs(const uint32_t *words, unsigned long count, long *out);

// An error trap around requests that may fail: begin syncs and clears the recorded error, end
// syncs and returns the X error code that arrived in between (0 none).
void x11_BeginErrorTrap(Display *display);
int32_t x11_EndErrorTrap(Display *display);
// The last X error code the handler recorded (0 none), and the count of all.
int32_t x11_LastError();
uint32_t x11_ErrorCount();

// ---- optional libraries ----

struct X11Extensions {
    void *xfixes, *xss, *xrandr, *xvidmode;
    uint32_t randrUsable;
    int (*XFixesQueryVersion)(Display *, int *, int *);
    int (*XFixesQueryExtension)(Display *, int *, int *);
    unsigned long (*XFixesCreateRegion)(Display *, XRectangle *, int);
    void (*XFixesDestroyRegion)(Display *, unsigned long);
    void (*XFixesUnionRegion)(Display *, unsigned long, unsigned long, unsigned long);
    void (*XFixesSetWindowShapeRegion)(Display *, Window, int, int, int, unsigned long);
    void (*XFixesSelectSelectionInput)(Display *, Window, Atom, unsigned long);
    int (*XScreenSaverQueryExtension)(Display *, int *, int *);
    int (*XScreenSaverQueryVersion)(Display *, int *, int *);
    void (*XScreenSaverSuspend)(Display *, int);
    void *(*XRRGetScreenResourcesCurrent)(Display *, Window);
    void *(*XRRGetOutputInfo)(Display *, void *, unsigned long);
    void *(*XRRGetCrtcInfo)(Display *, void *, unsigned long);
    void (*XRRFreeScreenResources)(void *);
    void (*XRRFreeOutputInfo)(void *);
    void (*XRRFreeCrtcInfo)(void *);
    void *(*XRRGetScreenResources)(Display *, Window);
    int (*XRRSetCrtcConfig)(Display *, void *, unsigned long, unsigned long, int, int, unsigned long, int,
                            unsigned long *, int);
    int (*XRRQueryExtension)(Display *, int *, int *);
    int (*XRRQueryVersion)(Display *, int *, int *);
    int (*XF86VidModeQueryExtension)(Display *, int *, int *);
    int (*XF86VidModeGetAllModeLines)(Display *, int, int *, void ***);
    int (*XF86VidModeSwitchToMode)(Display *, int, void *);
    int (*XF86VidModeSetViewPort)(Display *, int, int, int);
};
const X11Extensions *x11_GetExtensions();
// The same record after libXss, or libXxf86vm, was opened on first use (once; warnings for missing
// entry points are printed then).
const X11Extensions *x11_ScreenSaverExtension();
const X11Extensions *x11_VidModeExtension();
// Test builds point the loader at other library files (NULL: the system's names).
void x11_SetExtensionFileNames(const char *const names[4]);

// ---- hooks where a display adapter would work ----

int32_t x11_PrepareDisplays();
int32_t x11_CanUseDisplaySize(DisplayRecord *display);
int32_t x11_UpdateEventMask(DisplayRecord *display);
void x11_UpdateRegions(DisplayRecord *display);
void x11_ResetInputState(DisplayRecord *display);
int32_t x11_BeginDoubleBuffer(DisplayRecord *display);
int32_t x11_EndDoubleBuffer(DisplayRecord *display);
int32_t x11_Flip(DisplayRecord *display);
void x11_GetRefreshBounds(DisplayRecord *display, int32_t *width, int32_t *height);

// ---- the event pump ----

// Moves the display's window to the display's x and y.
void x11_MoveWindow(DisplayRecord *display);
// Which edge a size region resizes from (0 top left, 1 bottom left, 2 top right, 3 bottom right,
// 4 left, 5 right, 6 top, 7 bottom) for a press at x, y; sets the pointer's distance to the edges
// that move (the other offset keeps its value).
int32_t x11_GetRegionEdge(DisplayRecord *display, int32_t x, int32_t y, const DisplayRegion *region, int32_t *offsetX,
                          int32_t *offsetY);

// Waits for the next event of the X servers or the wake-up pipe, no longer than the earliest
// timer deadline: 0 or an error.
int32_t x11_WaitEvents(VMState *vm, uint32_t argument);
// Handles what arrived; non-zero asks the caller to stop (an end was requested).
int32_t x11_HandleEvents(VMState *vm, uint32_t argument, uint32_t ignored, uint32_t *result);

// ---- the pointer-poll thread ----

// Thread body: watches the pointer on its own connection to the server every 20 ms and posts a
// wake message of kind 2 carrying the connection's serial when it moved. Closing the connection
// wakes it from its sleep.
void *x11_PointerPollThread(void *connection);
// A poll thread's wake message: the first active display on that connection saw the pointer move.
void x11_NotePointerPoll(const WakeMessage *msg);
// The main thread saw the pointer move over one of its windows: the watcher looks now.
void x11_PokePointerWatch(X11Connection *c);
// The connection whose poll thread sent that serial, NULL when none.
X11Connection *x11_ConnectionBySerial(uintptr_t serial);
// Test builds and the NOMOUSEHOOK option switch polling off for connections opened afterwards.
void x11_SetNoPointerPolling(uint32_t on);
