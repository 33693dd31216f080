// The icon library's services to the other subsystems: icon pictures as window code and plug-ins
// exchange them, the application's own images, and the pictures of icon objects.
#pragma once

#include <cstdint>

struct VMState;

// One picture of an icon as window code and plug-ins exchange it (a plug-in interface layout).
struct IconImage {
    void *pixels;             // ARGB words, or one pen a byte when extra holds a palette
    int32_t width, height;
    uint32_t flags;           // ICONIMG_*
    uint32_t *extra;          // the palette (256 ARGB entries) of a pen image
    int32_t transparentColour;  // the transparent pen of a pen image, else -1
    uint32_t depth;           // 32, or the pen depth
};

enum IconImageFlags : uint32_t {
    ICONIMG_STANDARD = 1,
    ICONIMG_SELECTED = 2,
    ICONIMG_OPAQUE = 4,
    ICONIMG_OWNSEXTRA = 8,
};

// An element of an image list: the record between its next pointer and one reserved word (0).
struct IconImageNode {
    IconImageNode *next;
    IconImage image;
    uintptr_t reserved;
};

// Frees the pixels, the palette when the record owns it (flag 8), and nothing else.
void icon_FreeIconImagePixels(IconImage *image);
// Frees every element of a list with its pixels; NULL is ignored.
void icon_FreeImageList(IconImageNode *list);
// The application's own icon image of exactly that size with depth 32, NULL when it has none.
const IconImage *icon_FindApplicationImage(int32_t width, int32_t height);

struct ObjectId;
// The picture of entry number entry (from 1) of the icon object: its normal or selected image.
// 0 with the image (borrowed), the lookup's error, or ERR_ICONENTRY for no such entry.
int32_t icon_GetIconImage(VMState *vm, const ObjectId *id, int32_t entry, uint32_t selected, const IconImage **out);
