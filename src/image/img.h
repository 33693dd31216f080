// The image loaders' shared handle of a loaded picture, as other subsystems hold it: a counted
// reference that the image cache keeps and hands out.
#pragma once

struct ImageHandle;

// Raises the handle's reference count; NULL is ignored.
void img_AddRef(ImageHandle *handle);
// Drops one reference; the last one frees the picture. NULL is ignored.
void img_Release(ImageHandle *handle);
