// The platform's pixel storage behind engine pixel bitmaps when no display adapter owns bitmaps,
// and the screen facts that go with it.
#pragma once

#include <cstdint>

struct EngineBitmap;
struct PixelAccess;

// The storage of a kind-0 engine bitmap. The first word is 0, the kind of a pixel bitmap, so that
// code holding only the inner pointer can tell a pixmap from a plane.
struct PlatformPixmap {
    int32_t zero;
    int32_t width, height;
    uint8_t *pixels;
    int32_t bytesPerRow;    // the width rounded up to 4 pixels, times the bytes per pixel
    int32_t bytesPerPixel;
    int32_t format;         // a PixelFormat
    uint32_t video;         // made by the platform's video-bitmap hook
};

// The display format setting: the screen's PixelFormat, -1 until the X11 back end or the
// display-adapter installer writes it.
void os_SetDisplayFormat(int32_t format);
int32_t os_GetDisplayFormat();

// A new pixmap, NULL when memory runs out. Flag 8 asks the platform's video hook first (which
// makes none here). New pixmaps are 32-bit: the display format setting when that is a 32-bit
// format, else the engine's own layout, since the software loops draw only 4-byte pixels; the X11
// back end converts when it shows them. The pixels are not cleared. *hasAlpha receives flag bit
// 0 and *isVideo the video flag, where given.
PlatformPixmap *os_AllocPlatformPixmap(int32_t width, int32_t height, uint32_t flags, uint32_t *hasAlpha,
                                       uint32_t *isVideo, void *argument);
// A pixmap around pixels already made in its own layout (PIXFMT_NATIVE words, rows of the width
// rounded up to 4 pixels, os_Alloc memory), which it owns from then on and frees as its own: a
// decoded picture becomes a bitmap without a second buffer or a copy. NULL, the pixels still the
// caller's, when the display format makes pixmaps of another format or memory runs out.
PlatformPixmap *os_AdoptPlatformPixmap(int32_t width, int32_t height, uint8_t *pixels);
void os_FreePlatformPixmap(PlatformPixmap *pixmap);
// Fills the access (pixels, token 1, format, bytes per pixel, pixels per row, width, height) and
// returns 1; sets the token to 0 and returns 0 for no pixmap or a video pixmap.
int32_t os_LockPlatformPixmap(PlatformPixmap *pixmap, PixelAccess *access);
void os_UnlockPlatformPixmap(PlatformPixmap *pixmap, PixelAccess *access);
// BitmapAttr 12 (format), 14 (pixel pointer) and 6 (pixels per row) of the pixmap behind a
// pixel bitmap; any other code 0.
uintptr_t os_GetPlatformPixmapAttr(const EngineBitmap *bitmap, uint32_t attr);
// 32 while the display format is unset, else its bits per pixel.
int32_t os_GetScreenDepth();
// 0 unless a display adapter with video bitmaps is installed; then gfx_QueryAdapterCaps.
uint32_t os_QueryAdapterCaps(uint32_t requested);
