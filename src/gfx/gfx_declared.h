// The graphics core's part in preloading: declared pictures, brushes, anims and sprites realised
// through their load commands, the image cache they share, and declared palettes.
#pragma once

#include <cstdint>

#include "gfx/gfx_style.h"

struct VMState;
struct AppletSettings;
struct DeclaredObject;
struct EngineBitmap;
struct ImageHandle;
struct DisplayDesc;
struct DisplayModeSpec;
struct FileHandle;

// The description a declared brush, anim or sprite carries as its type data (eighteen 32-bit
// words, read big-endian from the applet by the image readers).
struct DeclaredImageDesc {
    int32_t width, height, x, y;
    int32_t frames, fpr;
    int32_t globalAlpha;
    int32_t cache;        // "__cache": store the loaded picture in the image cache
    int32_t cacheAlpha;   // "__cachealpha": store its alpha channel too
    int32_t cachedLoad;   // "__cachedload": take the picture from the image cache
    int32_t fromDisk, hardware, skipLoopFrames, deinterlace;
    int32_t scaleWidth, scaleHeight, smoothScale;
    int32_t display;
};

// Declaration flags (DeclaredObject::extra2) that the image cache compares.
constexpr uint32_t DECLIMG_LOADALPHA = 1;
constexpr uint32_t DECLIMG_LOADTRANSPARENCY = 2;
constexpr uint32_t DECLIMG_LOADPALETTE = 4;
constexpr uint32_t DECLIMG_TRANSPARENTPEN = 8;  // the pen is bits 24-31 of the flags

// The fill options a declared BGPic carries as its type data.
struct DeclaredBGPicDesc {
    int32_t fillStyle;  // FILLNONE .. FILLTEXTURE
    uint32_t fillColor;
    int32_t fillPen;
    Gradient gradient;
    int32_t textureBrush, textureX, textureY;
    int32_t scaleWidth, scaleHeight, smoothScale;
};

// Reads six big-endian i16 of an applet, widened with their sign, into width, height, frames,
// fpr, x and y (the order anims and sprites store them in): 0 or ERR_READ.
int32_t gfx_ReadDeclaredFrameGeometry(FileHandle *file, DeclaredImageDesc *desc);
// Hangs a copy of a type part on the declaration, in place of any it had: 0 or ERR_MEM (the
// declaration keeps what it had).
int32_t gfx_AttachDeclaredTypeData(DeclaredObject *obj, const void *data, uint32_t size);
// Installs the applet parser's readers of declared BGPics, brushes, anims and sprites.
void gfx_InstallDeclaredImageReaders();
// Lends the applet container the rows of declared BGPics, brushes, anims and sprites (their
// readers and load commands) and the image cache service (core/apl_hooks.h): at the graphics
// library's start, until gfx_Shutdown.
void gfx_RegisterAppletHooks();
void gfx_UnregisterAppletHooks();

// Calls the load command of a declared image (LoadBGPic, LoadBrush, LoadAnim, LoadSprite; looked
// up lower-cased among the globals) with the declaration's id, the file argument and an option
// table built from the declaration. *release is cleared when the object keeps reading the
// applet's data after the call (an anim read from disk out of the applet). The error of the
// call, 0 on success.
int32_t gfx_CallDeclaredImageCommand(VMState *L, const char *command, const char *fileArg, DeclaredObject *obj,
                                     uint32_t *release);
// The description every display starts from: "Marivelle", 640 x 480 centred, scale 1.0, colour
// fill with the initial gradient, orientation 0, no menu, and the initial mode record.
void gfx_InitDisplayDesc(DisplayDesc *desc);
// Zeroed, windowed (mode 1), with the initial backfill.
void gfx_InitDisplayOverride(DisplayModeSpec *mode);

// Flags declared images that load the same file with the same options, so that the first one
// fills the image cache and the later ones take it from there.
void gfx_FlagSharedDeclaredImages(AppletSettings *settings);
// Releases every entry of the image cache.
void gfx_FreeImageCache();

// The longest file name the cache keeps; longer names are not cached.
constexpr uint32_t GFX_CACHE_NAMESIZE = 1024;
constexpr uint32_t GFX_CACHE_FORMATSIZE = 256;

// Adds a loaded picture: the alpha channel, palette (256 colours) and cycle table (count entries
// of 6 bytes) are copied, the handle gains a reference. 0, ERR_ALLOCALPHA or ERR_MEM (nothing is
// kept then); a file name too long to keep is not cached and gives 0.
int32_t gfx_AddImageCacheEntry(const char *fileName, int32_t width, int32_t height, int32_t value1,
                               ImageHandle *handle, EngineBitmap *alpha, const uint32_t *palette, int32_t value2,
                               int32_t value3, int32_t value4, const void *cycleTable, int32_t cycleCount,
                               int32_t value5, const char *formatName);
// Finds an entry by file name without regard to case: 0, ERR_CACHEERROR (no entry, or alpha
// wanted and none kept) or ERR_MEM. The caller owns what it receives: a new handle reference, the
// alpha channel (when wanted, else *alpha is NULL), the palette (os_Alloc'd, NULL without one)
// and, when cycleTable is not NULL, the cycle table (os_Alloc'd, NULL without entries).
// formatName (may be NULL) receives up to GFX_CACHE_FORMATSIZE bytes.
int32_t gfx_FindImageCacheEntry(const char *fileName, uint32_t wantAlpha, int32_t *width, int32_t *height,
                                int32_t *value1, ImageHandle **handle, EngineBitmap **alpha, uint32_t **palette,
                                int32_t *value2, int32_t *value3, int32_t *value4, void **cycleTable,
                                int32_t *cycleCount, int32_t *value5, char *formatName);
// The number of entries (for tests and diagnostics).
int32_t gfx_ImageCacheCount();

// The graphics core's part of shutdown: the image cache and the library's buffers.
void gfx_Shutdown(VMState *L);

// Realises a declared palette (type 21) through CreatePalette.
int32_t pal_CreateDeclaredPalette(VMState *L, DeclaredObject *obj);
