// Engine bitmaps: allocating, freeing, locking, querying and touching single pixels of the four
// kinds. With a display adapter that owns bitmaps (flags 0x20) every call goes to the adapter;
// otherwise masks, alpha channels and pen planes are RawBitmaps made here and pixel bitmaps are
// platform pixmaps (gfx/os_pixmap.h). Nothing outside this module looks inside a handle.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// Flags of gfx_AllocPixelBitmap.
enum PixelBitmapFlags : uint32_t {
    PIXBM_ALPHA = 1,    // the pixels carry alpha
    PIXBM_VIDEO = 8,    // make a video bitmap
    PIXBM_16 = 16,      // passed on to the adapter's video-bitmap maker
    PIXBM_WRAP = 32,    // wrap the caller's PIXFMT_NATIVE buffer given as the argument
};

// Flags of gfx_BeginPixelAccess.
enum PixelAccessFlags : uint32_t {
    PIXACCESS_READONLY = 1,
    PIXACCESS_INNER = 2,  // the first argument is an inner bitmap (BitmapAttr 11), not a handle
};

// Attribute codes of gfx_GetBitmapAttr.
enum BitmapAttr : uint32_t {
    BMATTR_WIDTH = 0,
    BMATTR_DEPTH = 1,          // display layer: 32
    BMATTR_POINTERX = 2,       // display layer: the pointer in the window
    BMATTR_POINTERY = 3,
    BMATTR_4 = 4,              // display layer: 16
    BMATTR_5 = 5,              // display layer: 16
    BMATTR_PIXELSPERROW = 6,
    BMATTR_HEIGHT = 7,
    BMATTR_8 = 8,              // display layer: 0
    BMATTR_VIDEO = 9,
    BMATTR_HASALPHA = 10,
    BMATTR_INNER = 11,
    BMATTR_FORMAT = 12,
    BMATTR_EMULATEDVIDEO = 13,
    BMATTR_PIXELPTR = 14,      // of a platform pixmap
    BMATTR_BYTESPERROW = 15,   // of a platform pixmap
};

// The record gfx_AllocVideoBitmap reads (eleven words).
struct VideoBitmapDesc {
    void *source;               // an ARGB buffer (raw) or a pixel EngineBitmap
    EngineBitmap *mask;
    EngineBitmap *alpha;
    uint32_t raw;               // 1: source is an ARGB buffer
    int32_t width, height;      // scale or transform size
    int32_t smoothing;
    const double *matrix;       // 2 x 2, four doubles
    uint32_t transform;
    uint32_t scale;
    struct DisplayRecord *display;  // the display the video bitmap is for, or NULL
};

// ---------------------------------------------------------------------------------------------
// Allocation: a new handle, or NULL with nothing left allocated.

EngineBitmap *gfx_AllocPixelBitmap(int32_t width, int32_t height, uint32_t flags, void *argument);
// A software pixel bitmap that takes over pixels already in its own layout (PIXFMT_NATIVE words,
// rows of the width rounded up to 4 pixels, os_Alloc memory) and frees them with itself. NULL,
// the pixels still the caller's, where bitmaps are made otherwise (an adapter that owns them, a
// display format other than the native one) or memory runs out: the caller then copies.
EngineBitmap *gfx_AdoptPixelBitmap(int32_t width, int32_t height, uint32_t *pixels);
// buffer (with its bytes per row) is wrapped, not copied; without one new rows of 4-byte multiples
// are made, zeroed when clear is set.
EngineBitmap *gfx_AllocAlpha(int32_t width, int32_t height, uint32_t clear, void *buffer, int32_t bytesPerRow);
// Rows of whole 16-bit words: of the friend's pixels per row when a friend is given, else of the
// width.
EngineBitmap *gfx_AllocMask(EngineBitmap *friendBitmap, int32_t width, int32_t height, uint32_t clear,
                            void *buffer, int32_t bytesPerRow);
EngineBitmap *gfx_AllocPenPlane(int32_t width, int32_t height, uint32_t clear);
// A pen plane (pens set) or a pixel bitmap into its slot, the other slot NULL: 0, ERR_BITMAP or
// ERR_ALLOCCHUNKY.
int32_t gfx_AllocPixelsOrPens(int32_t width, int32_t height, uint32_t pens, EngineBitmap **pixels,
                              EngineBitmap **pensOut);
// A new alpha channel with the same bytes, or NULL.
EngineBitmap *gfx_CloneAlpha(EngineBitmap *alpha, int32_t width, int32_t height);

// ---------------------------------------------------------------------------------------------
// Freeing (a NULL handle is not allowed; gfx_FreeBitmapSet takes NULL slots)

void gfx_FreePixelBitmap(EngineBitmap *bitmap);
void gfx_FreeAlpha(EngineBitmap *bitmap);
void gfx_FreeMask(EngineBitmap *bitmap);
void gfx_FreePenPlane(EngineBitmap *bitmap);
// Frees what each given slot holds, in this order, and clears the slot; any pointer may be NULL.
void gfx_FreeBitmapSet(EngineBitmap **pixels, EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens,
                       uint32_t **palette);
// The five slots of a set.
void gfx_FreeBitmapSetSlots(BitmapSet *set);

// ---------------------------------------------------------------------------------------------
// Locking planes

// A token (0 on failure) and the plane's pixels and bytes per row (either output may be NULL).
// Pixel bitmaps cannot be locked here without an adapter: they go through gfx_BeginPixelAccess.
uintptr_t gfx_LockBitmap(EngineBitmap *bitmap, uint8_t **pixels, int32_t *bytesPerRow, uint32_t forWrite);
void gfx_UnlockBitmap(uintptr_t token);
// Locks the mask when there is one, else the alpha channel: true when that lock held, or when
// neither exists (token 0, pixel outputs NULL).
bool gfx_LockMaskOrAlpha(EngineBitmap *mask, EngineBitmap *alpha, uint8_t **maskPixels, int32_t *maskBytesPerRow,
                         uint8_t **alphaPixels, int32_t *alphaBytesPerRow, uint32_t forWrite, uintptr_t *token);

// ---------------------------------------------------------------------------------------------
// Pixel access to any kind

// Fills the access and returns its token, 0 on failure. A handle of kind 1-3 fills only the pixels,
// token, row length and plane flag (the caller knows the layout from the kind).
uintptr_t gfx_BeginPixelAccess(void *bitmap, uint32_t flags, PixelAccess *access);
void gfx_EndPixelAccess(PixelAccess *access);

// ---------------------------------------------------------------------------------------------
// Queries and small operations

// The answer for one BitmapAttr; codes 0, 6, 7, 9-15 of NULL and codes above 15 give 0.
uintptr_t gfx_GetBitmapAttr(const EngineBitmap *bitmap, uint32_t attr);
void *gfx_GetBitmapInner(const EngineBitmap *bitmap);
// Points a wrapped bitmap at another buffer.
void gfx_SetWrappedPixels(EngineBitmap *bitmap, void *buffer);
bool gfx_IsPenPlane(const EngineBitmap *bitmap);
// A video bitmap that lives in the adapter (BitmapAttr 9 set, 13 clear), not an emulated one.
bool gfx_IsRealVideoBitmap(const EngineBitmap *bitmap);
// Non-zero when the bitmap now has alpha (video bitmaps only).
uint32_t gfx_EnableBitmapAlpha(EngineBitmap *bitmap);
// A mask's bit (1 or 0), or a pixel's colour 0x00RRGGBB; 0 when the lock fails.
uint32_t gfx_ReadPixel(EngineBitmap *bitmap, int32_t x, int32_t y, uint32_t maskFlag);
// A mask: value is a MaskMode. A pixel bitmap: value is a colour.
void gfx_WritePixel(EngineBitmap *bitmap, int32_t x, int32_t y, uint32_t value, uint32_t maskFlag);

// ---------------------------------------------------------------------------------------------
// Video bitmaps

// The adapter's video bitmap for a description, or NULL; *hasAlpha is 1 when it was made with
// alpha.
void *gfx_AllocVideoBitmap(int32_t width, int32_t height, uint32_t flags, uint32_t *hasAlpha,
                           const VideoBitmapDesc *desc);
// A whole pixel bitmap as ARGB words, the alpha byte from the mask (set 255, clear 0), else from
// the alpha channel, else 255; NULL when it cannot be allocated or locked. The caller frees it.
uint32_t *gfx_BitmapToARGB(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, int32_t width,
                           int32_t height);
// The platform's video-bitmap hooks: there are none on this platform (0, nothing).
int32_t gfx_PlatformAllocVideoBitmap(struct PlatformPixmap *pixmap, int32_t width, int32_t height, uint32_t flags,
                                     void *argument);
void gfx_PlatformFreeVideoBitmap(struct PlatformPixmap *pixmap);
