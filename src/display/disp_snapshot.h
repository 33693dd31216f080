// Pictures of what is on the screen: the one screen grab that snapshots, desktop grabs and
// desktop displays share, and the SaveSnapshot and GrabDesktop commands.
#pragma once

#include <cstdint>

struct DisplayRecord;
struct EngineBitmap;
struct VMState;

// A new pixel bitmap of a rectangle of the desktop (desktop coordinates) through the display
// adapter's screen grab when it has one, else the X11 back end's. 0, ERR_GRABSCREEN, or the
// error of making the bitmap from the adapter's pixels; *out is NULL on failure.
int32_t disp_GrabScreenPixels(DisplayRecord *display, int32_t x, int32_t y, int32_t width, int32_t height,
                              uintptr_t zero1, uintptr_t zero2, EngineBitmap **out);
// A desktop display's picture becomes the desktop of its monitor: 0 or the grab's error.
int32_t disp_GrabDesktopPicture(DisplayRecord *display);

// SaveSnapshot(file [, mode [, format [, options]]])
int disp_CmdSaveSnapshot(VMState *L);
// GrabDesktop(id [, rectangle])
int disp_CmdGrabDesktop(VMState *L);
