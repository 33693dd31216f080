// Icon image records and lists as the window code and plug-ins exchange them.
#include "core/os/os.h"
#include "image/icon.h"

void icon_FreeIconImagePixels(IconImage *image)
{
    if (!image)
        return;
    os_Free(image->pixels);
    image->pixels = nullptr;
    if (image->flags & ICONIMG_OWNSEXTRA)
        os_Free(image->extra);
    image->extra = nullptr;
}

void icon_FreeImageList(IconImageNode *list)
{
    while (list) {
        IconImageNode *next = list->next;
        icon_FreeIconImagePixels(&list->image);
        os_Free(list);
        list = next;
    }
}
