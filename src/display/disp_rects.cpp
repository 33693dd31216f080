// The display's lists of rectangles waiting to be redrawn.
#include <cstring>

#include "core/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"

void disp_AddRectToList(DirtyRectList *list, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t grow)
{
    if (!list)
        return;
    if (list->count >= list->capacity) {
        // A list that is full already stands for a refresh of everything; without room to grow
        // that is what it goes on meaning.
        if (!grow || list->capacity > INT32_MAX - DISP_MAXDIRTYRECTS)
            return;
        const int32_t capacity = list->capacity + DISP_MAXDIRTYRECTS;
        const uint64_t bytes = uint64_t(capacity) * sizeof(DirtyRect);
        if (bytes > UINT32_MAX)
            return;
        auto *entries = static_cast<DirtyRect *>(os_Alloc(uint32_t(bytes), 0));
        if (!entries)
            return;
        if (list->count > 0)
            std::memcpy(entries, list->entries, size_t(list->count) * sizeof(DirtyRect));
        os_Free(list->entries);
        list->entries = entries;
        list->capacity = capacity;
    }
    DirtyRect &r = list->entries[list->count++];
    r.x1 = x;
    r.y1 = y;
    r.x2 = int32_t(int64_t(x) + width - 1);
    r.y2 = int32_t(int64_t(y) + height - 1);
}
