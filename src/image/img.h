// The image loaders' handle of a loaded picture and the one loading pipeline every brush,
// background picture, animation frame, icon and palette picture goes through.
//
// An ImageHandle is a counted reference: it holds the pixels as 32-bit words 0xAARRGGBB (or
// one-byte pens for a palette load), remembers which loader made them and, for vector images,
// can render the picture again at any size.
#pragma once

#include <cstdint>

#include "formats/image/fmt.h"

struct ImageHandle;
struct UserTag;
struct VMState;
struct PluginBase;
struct PluginTag;
struct LoadedImageInfo;
struct BackgroundFill;
struct BitmapSet;

// What the loaders tell of a file without reading its pixels.
struct ImageInfo {
    int32_t format;  // ImageFormat
    int32_t width, height, depth;
    int32_t alpha;
    int32_t vector;
    int32_t transparency;
};

// The load flags (the flags word of ImageLoadOptions). The readers see the same word: the names
// differ but the bits line up (IMGLOAD_PALETTE is the readers' FMTREAD_PENS, IMGLOAD_DECODERPENS
// their FMTREAD_PALETTE, IMGLOAD_PALETTEONLY their FMTREAD_NOPIXELS).
enum ImageLoadFlags : uint32_t {
    IMGLOAD_ALPHA = 0x1,
    IMGLOAD_TRANSPARENCY = 0x2,
    IMGLOAD_PALETTE = 0x4,
    IMGLOAD_DECODERFLAG = 0x8,
    IMGLOAD_ALPHAOPTIONAL = 0x10,
    IMGLOAD_KEEPALPHAPLANE = 0x20,
    IMGLOAD_DECODERVALUE = 0x40,
    IMGLOAD_PROBE = 0x80,
    IMGLOAD_DECODERPENS = 0x100,
    IMGLOAD_NOPLUGINS = 0x200,
    IMGLOAD_PALETTEONLY = 0x400,
    IMGLOAD_TRANSPARENCYOPTIONAL = 0x1000,
    IMGLOAD_PACKROWS = 0x2000,
};

// Handle kinds.
enum ImageHandleKind : uint32_t {
    IMGKIND_BUFFER = 0,    // an own pixel buffer
    IMGKIND_BUILTIN = 1,   // a built-in (or native) decode
    IMGKIND_CALLBACKS = 2, // a plug-in's image or host callbacks
    IMGKIND_ANIMFRAME = 3, // an animation-stream frame
    IMGKIND_SCRIPT = 4,    // a script-rendered image
};

using ImgCloseFn = void (*)(void *loaderHandle);
using ImgFreeAttachedFn = void (*)(void *data);
using ImgGetImageFn = uint32_t *(*)(void *loaderHandle, LoadedImageInfo *info);
using ImgFreeImageFn = void (*)(void *loaderHandle);
using ImgTransformImageFn = int32_t (*)(void *loaderHandle, const double *transform, int32_t width, int32_t height);
using ImgRenderBitmapsFn = int32_t (*)(void *loaderHandle, const double *matrix, EngineBitmap **pixelBitmap,
                                       EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **penPlane,
                                       int32_t *width, int32_t *height);
using ImgCloneLoaderFn = void *(*)(void *loaderHandle);
using ImgFreeCloneFn = void (*)(void *unused, void *cloneHandle);
// Makes a fill-only vector object again at a new size (no pixels are given).
using ImgRebuildFn = int32_t (*)(VMState *vm, const uint32_t *pixels, const BackgroundFill *fill,
                                 int32_t transparentColour, int32_t width, int32_t height, int32_t pixelsPerRow,
                                 EngineBitmap **pixelBitmap, EngineBitmap **mask, EngineBitmap **alpha,
                                 EngineBitmap **penPlane);

struct ImageHandle {
    PluginBase *loader;          // the image plug-in that loaded it; NULL for built-ins and host kinds
    void *loaderHandle;          // the plug-in's image, the DecodedImage, or the producer's handle
    void *pixels;                // loaded pixels (words, or pens of a palette load)
    void *scaledPixels;          // a scaled copy made at load time
    void *packedPixels;          // a copy with rows packed to the width
    void *attachedData;
    void *cloneHandle;
    uint32_t kind;               // ImageHandleKind
    int32_t refCount;
    PluginBase *owner;           // the plug-in a handle made through the plug-in interface belongs to
    ImgCloseFn close;
    ImgFreeAttachedFn freeAttached;
    ImgGetImageFn getImage;
    ImgFreeImageFn freeImage;
    ImgTransformImageFn transformImage;
    ImgRenderBitmapsFn renderBitmaps;
    int32_t naturalWidth;
    int32_t naturalHeight;
    ImgCloneLoaderFn cloneLoader;
    ImgFreeCloneFn freeClone;
    uint32_t isVector;           // the loader reported a vector image
};

// Loads a picture through the loader list of the options (NULL: a zeroed private record). Every
// out pointer may be NULL; without a handle pointer the handle is released again. 0 or an error
// code with the file name as its argument.
int32_t img_LoadImage(const char *name, ImageLoadOptions *options, ImageHandle **handle, int32_t *width,
                      int32_t *height, int32_t *pixelsPerRow, int32_t *isVector);

// Raises the handle's reference count; NULL is ignored.
void img_AddRef(ImageHandle *handle);
// Drops one reference; the last one frees the picture. NULL is ignored.
void img_Release(ImageHandle *handle);

// The row-packed copy when there is one, else the scaled copy, else the loaded pixels.
void *img_GetPixels(ImageHandle *handle);
void img_GetNaturalSize(ImageHandle *handle, int32_t *width, int32_t *height);
// The bitmaps of the handle's ARGB words (width, height and pixels per row as the load gave
// them), as gfx_CreateBitmapsFromARGB makes them without a video bitmap. Words the handle owns
// whose rows already have the pixel bitmap's layout go over to it instead of being copied; the
// handle then keeps no pixels (img_GetPixels gives NULL). A large picture becomes a bitmap
// without a second buffer the system has to clear and fill.
int32_t img_CreateBitmaps(ImageHandle *handle, int32_t transparentColor, int32_t width, int32_t height,
                          int32_t pixelsPerRow, uint32_t flags, struct EngineBitmap **outPixels,
                          struct EngineBitmap **outMask, struct EngineBitmap **alphaSlot);
uint32_t img_GetKind(ImageHandle *handle);
void img_SetLoaderHandle(ImageHandle *handle, void *loaderHandle);
void img_AttachData(ImageHandle *handle, void *data, ImgFreeAttachedFn freeAttached);

// Kind 0 allocates an uninitialised width x height word buffer; other kinds store the callbacks
// and the natural size. NULL when out of memory.
ImageHandle *img_CreateImage(uint32_t kind, void *loaderHandle, ImgGetImageFn getImage, ImgFreeImageFn freeImage,
                             ImgTransformImageFn transformImage, ImgRenderBitmapsFn renderBitmaps, ImgCloseFn close,
                             int32_t width, int32_t height, ImgCloneLoaderFn cloneLoader, ImgFreeCloneFn freeClone,
                             PluginBase *owner);
// A copy of a kind 2 and up handle without pixel buffers, or NULL.
ImageHandle *img_CloneImage(ImageHandle *handle, uint32_t cloneAlways);

// Renders a vector image at the matrix (four doubles) shifted by x, y into width x height. With a
// pixels pointer the raw words are handed out (and nothing else); otherwise bitmaps are made.
int32_t img_RenderVectorImage(VMState *vm, ImageHandle *handle, const double *matrix, double x, double y,
                              int32_t width, int32_t height, const BackgroundFill *fill, uint32_t **pixels,
                              EngineBitmap **pixelBitmap, EngineBitmap **mask, EngineBitmap **alpha,
                              EngineBitmap **penPlane, int32_t *pixelsPerRow);

// An object's image made again at a new size: raster sets scaled, vector handles rendered again
// over the fill, fill-only vector objects rebuilt by the callback. The image type is an ImageType
// (IMAGETYPE_RASTER or IMAGETYPE_VECTOR). 0 or an error code.
int32_t img_RescaleImage(VMState *vm, int32_t imageType, const BitmapSet *bitmaps, int32_t width, int32_t height,
                         ImageHandle *handle, const BackgroundFill *fill, int32_t newWidth, int32_t newHeight,
                         uint32_t smooth, ImgRebuildFn rebuild, BitmapSet *outputs);

// 1 when a loader recognised the file (loader and adapter lists NULL: the player's defaults),
// with what it told; 0 otherwise. No pixels are decoded.
int32_t img_QueryImageInfo(const char *file, const char *loaders, const char *adapters, const UserTag *tags,
                           ImageInfo *info);

// The tags of img_LoadImagePixels.
enum ImagePixelsTag : uintptr_t {
    IMGPIXTAG_KEEPARGB = 1,
    IMGPIXTAG_SCALE = 2,    // pointer to a double
    IMGPIXTAG_SMOOTH = 3,
    IMGPIXTAG_ADAPTER = 4,
    IMGPIXTAG_LOADERS = 5,
};

// Services for plug-ins. The probe tries the built-in readers, then the native one: 1 or 0.
int32_t img_ProbeBuiltinImage(const char *name, int32_t *width, int32_t *height, int32_t *hasAlpha);
// Tags: 1 keep ARGB order, 2 pointer to a scale factor (<= 0 gives NULL), 3 smooth, 4 adapter
// list, 5 loader list ("inbuilt" by default). The pixels come back as bytes R, G, B, A unless
// tag 1 is given, rows packed; img_GetPixels reads them, img_Release frees them.
ImageHandle *img_LoadImagePixels(const char *name, const PluginTag *tags, int32_t *width, int32_t *height,
                                 int32_t *hasAlpha);

// The name the caller gave for a load whose plug-in was handed a rewritten chunk name; NULL
// outside such a load.
const char *img_GetCallerFileName();

// Library start and shutdown.
int32_t imageio_Init(VMState *vm);
void img_Shutdown(VMState *vm);
