// The pixel services the graphics core offers plug-ins through their graphics table
// (PluginGfxTable, plugins/plug_api.h): locking engine bitmaps by their inner bitmap, reading
// them out as ARGB, blitting, filling and plotting into raw pixel buffers, reducing ARGB pixels
// to pens and saving pixels through the image writers. Options come as PluginTag lists. Plug-ins
// are native code in the process: the services refuse what is cheap to see is wrong (sizes of 0
// or less, row lengths too short for the rectangle, NULL where a pointer is needed) and trust
// the rest.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"
#include "plugins/plug_api.h"

// Slot 16: BeginPixelAccess on an inner bitmap (what BitmapAttr 11 gives); tag 1 non-zero locks
// read only. The record receives the pixels, pixels per row, format, bytes per pixel, width and
// height. A token, or 0 when the bitmap cannot be locked.
uintptr_t gfx_PluginLockBitmap(void *bitmap, uintptr_t unused, BitmapLockInfo *info, const PluginTag *tags);
// Slot 17: ends the access of a token of slot 16 (0 does nothing).
void gfx_PluginUnlockBitmap(uintptr_t token);
// Slot 26: the adapter's GetBitMapAttr when it owns the bitmaps; otherwise attribute 0 is the
// width and 1 the height of a software bitmap, anything else 0.
intptr_t gfx_GetRawBitmapAttr(void *bitmap, int32_t attribute, uintptr_t unused, uintptr_t extra);
// Slot 25: a rectangle of an inner bitmap (with an inner mask and alpha channel, or NULL) as ARGB
// words the caller frees with os_Free (slot 7), or NULL. Tags 1 x, 2 y, 3 width and 4 height (0:
// the bitmap's), 5 non-zero for a pen plane, 6 its palette, 7 its transparent pen (-1). A
// rectangle outside the bitmap or its planes gives NULL.
uint32_t *gfx_PluginReadARGB(void *bitmap, void *mask, void *alpha, const PluginTag *tags);

// Slot 21: a rectangle between raw buffers of 4-byte pixels: copied, through the mask's set bits,
// or blended through the alpha bytes (at the source position). Tag 1 is a Rect that cuts the
// destination rectangle; the source origin moves with the destination's. 1 when the request was
// carried out (an empty cut draws nothing), 0 for a request refused without drawing.
int32_t gfx_PluginBlitPixels(const void *source, void *destination, const PluginBlitRequest *request, uintptr_t unused,
                             const PluginTag *tags);
// Slots 22 and 23: a rectangle or one pixel of a raw buffer in the colour's low 24 bits, with its
// top byte as opacity when flags bit 0 is set. Tags: 1 PixelFormat (default the engine's own), 2
// row length in pixels (required), 3 a clip Rect. Only 4-byte formats change. 1 carried out, 0
// refused.
int32_t gfx_PluginFillRect(void *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                           uint32_t flags, const PluginTag *tags);
int32_t gfx_PluginWritePixel(void *pixels, int32_t x, int32_t y, uint32_t color, uint32_t flags,
                             const PluginTag *tags);

// Slot 37: width x height ARGB words reduced to pens at depth 8 (width bytes per row into pens)
// by img_QuantizeImage: 2^colorBits colours chosen, or mapped onto the request's palette for
// depths up to 8. Flags bit 0 dithers, bit 1 copies the palette used into the request's. Tag 1 is
// the transparent colour (-1). 1 on success, 0 on failure.
int32_t gfx_PluginRemapToPens(const uint32_t *argb, uint8_t *pens, PluginPenRequest *request, uint32_t flags,
                              const PluginTag *tags);
// Slot 36: width x height pixels written to the destination file in an image format by
// img_WriteImageFile: ARGB words, or with tag 3 (a palette) pens of width bytes per row. Tags 1
// quality (90), 2 depth (32; true colour exactly at 32), 4 transparent colour (-1), 5 and 6 handed
// to the writer (file adapter and user tags). 1 on success, 0 on failure or when the format
// cannot hold such pixels.
int32_t gfx_PluginSaveImage(const char *destination, const void *pixels, int32_t width, int32_t height,
                            int32_t format, uintptr_t unused, const PluginTag *tags);

// Puts the services into their slots of a graphics table (the other slots are left as they are).
void gfx_FillPluginGfxSlots(PluginGfxTable *table);

// Test tooling: the image writer behind slot 36 (NULL: img_WriteImageFile again). Same arguments.
using GfxImageWriter = int32_t (*)(int32_t format, const uint32_t *argb, int32_t width, int32_t height,
                                   const char *filename, const char *adapter, const struct UserTag *userTags,
                                   int32_t transparentPen, EngineBitmap *penPlane, const uint32_t *palette,
                                   int32_t depth, uint32_t hasAlpha, int32_t quality);
void gfx_SetPluginImageWriter(GfxImageWriter writer);
