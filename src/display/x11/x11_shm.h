// Window output through shared memory (the MIT-SHM extension, opened at run time from libXext):
// rows of pixels go to the server in a segment it reads itself instead of through the socket.
// Only a server on this machine (a Unix-domain connection) that offers the extension and accepts
// the segment takes this path; every other connection keeps the socket.
#pragma once

#include <cstdint>

struct X11Window;

// Puts width x height pixels (bytesPerPixel each, rows bytesPerRow apart from rows, the first
// pixel of the rectangle) at (dx, dy) of the window as a ZPixmap of that depth and pad, byteOrder
// -1 for the server's. Each part is waited for (ShmCompletion) before the call returns, so the
// caller may draw into its pixels again at once. false, with nothing drawn, when the connection
// cannot take shared-memory output; the caller then puts the pixels through the socket.
bool x11_ShmPutRows(X11Window *window, int32_t depth, int32_t pad, int byteOrder, const uint8_t *rows,
                    int64_t bytesPerRow, int32_t bytesPerPixel, int32_t dx, int32_t dy, int32_t width, int32_t height);

// What the shared path did since the start: puts sent through a segment, attaches the server
// refused, and the segments this process holds now.
struct X11ShmStats {
    uint32_t puts;
    uint32_t refusals;
    uint32_t segments;
};
X11ShmStats x11_GetShmStats();

// Test builds: enabled 0 keeps every put on the socket (1 the default); attachFault 1 makes the
// attaches that follow name a segment the server cannot have, as a sandboxed server refuses one.
void x11_SetShmEnabled(uint32_t enabled);
void x11_SetShmAttachFault(uint32_t attachFault);
