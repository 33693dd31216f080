// Mouse pointers on X11: full-colour cursors through libXcursor, loaded at run time, and the
// window's cursor, hiding and warping.
#pragma once

#include <cstdint>

struct DisplayRecord;
struct X11Connection;

// One link of a custom image's chain: the first holds the Xcursor image, each further one the
// cursor made from it on one X server connection.
struct CursorImageRecord {
    CursorImageRecord *next;
    X11Connection *connection;  // NULL in the first record
    void *image;                // XcursorImage, first record only
    unsigned long cursor;       // 0 in the first record
};

// Readies libXcursor: the first x11_XcursorLoaded (the first custom image) opens it, with a
// warning for each entry point it lacks. Closing is x11_UnloadXcursor.
void x11_LoadXcursor();
void x11_UnloadXcursor();
bool x11_XcursorLoaded();
// Tests: the library name to open (NULL: "libXcursor.so.1"); takes effect at the next load.
void x11_SetXcursorLibraryName(const char *name);

// A new chain for width x height ARGB pixels with the hot spot: 0, ERR_XCURSOR without the
// library, ERR_MEM.
int32_t x11_CreateCursorImage(const uint32_t *argb, int32_t width, int32_t height, int32_t hotX, int32_t hotY,
                              CursorImageRecord **out);
void x11_FreeCursorImage(CursorImageRecord *chain);
// Kind 0 the parent's cursor, 1 the busy cursor, 2 the chain's cursor on the window's connection.
void x11_SetCursor(DisplayRecord *display, CursorImageRecord *chain, int32_t kind);
void x11_HidePointer(DisplayRecord *display);
void x11_ShowPointer(DisplayRecord *display);
// Window coordinates.
void x11_WarpPointer(DisplayRecord *display, int32_t x, int32_t y);
// How many cursors the chain made (one per X server it was shown on).
int32_t x11_CursorImageCount(const CursorImageRecord *chain);
