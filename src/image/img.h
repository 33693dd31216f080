// The image loaders' shared handle of a loaded picture, as other subsystems hold it: a counted
// reference that the image cache keeps and hands out.
#pragma once

#include <cstdint>

struct ImageHandle;
struct UserTag;

// IsPicture's formats.
enum ImageFormat : int32_t {
    IMGFMT_BMP = 0,
    IMGFMT_PNG = 1,
    IMGFMT_JPEG = 2,
    IMGFMT_GIF = 3,
    IMGFMT_ILBM = 4,
    IMGFMT_TIFF = 5,
    IMGFMT_NATIVE = 6,
    IMGFMT_PLUGIN = 7,
    IMGFMT_UNKNOWN = 8,
};

// What the loaders tell of a file without reading its pixels.
struct ImageInfo {
    int32_t format;  // ImageFormat
    int32_t width, height, depth;
    int32_t alpha;
    int32_t vector;
    int32_t transparency;
};

// Raises the handle's reference count; NULL is ignored.
void img_AddRef(ImageHandle *handle);
// Drops one reference; the last one frees the picture. NULL is ignored.
void img_Release(ImageHandle *handle);
// 1 when a loader recognised the file (loader and adapter lists NULL: the player's defaults),
// with what it told; 0 otherwise.
int32_t img_QueryImageInfo(const char *file, const char *loaders, const char *adapters, const UserTag *tags,
                           ImageInfo *info);
