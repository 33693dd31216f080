// The image loaders are not built yet: no handle exists that holds anything, so counting its
// references has nothing to do. The issue that builds the image loaders replaces this file.
#include "image/img.h"

void img_AddRef(ImageHandle *) {}

void img_Release(ImageHandle *) {}
