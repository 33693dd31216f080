// The image loaders are not built yet: no handle exists that holds anything, so counting its
// references has nothing to do, and no loader recognises a file. The issue that builds the image
// loaders replaces this file.
#include "image/img.h"

void img_AddRef(ImageHandle *) {}

void img_Release(ImageHandle *) {}

int32_t img_QueryImageInfo(const char *, const char *, const char *, const UserTag *, ImageInfo *info)
{
    *info = ImageInfo{};
    info->format = IMGFMT_UNKNOWN;
    return 0;
}
