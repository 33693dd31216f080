// The display's lists of rectangles waiting to be redrawn.
#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_target.h"

namespace {

// The x1 of an entry that was merged into another.
constexpr int32_t DISP_MERGEDRECT = 100000;

}  // namespace

// Stores inclusive corners, not sizes. The entry that takes the last free slot also makes count
// equal to capacity, so from then on the list counts as full.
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
        // Worked out in 64 bits because os_Alloc takes a 32-bit size, and a wrapped product would
        // give an array too small for its capacity.
        const uint64_t bytes = uint64_t(capacity) * sizeof(DirtyRect);
        if (bytes > UINT32_MAX)
            return;
        // The old array is freed only after the copy, so a failed allocation leaves the list as it
        // was.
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
    // x = 10 with width = 5 gives x2 = 14. The sum is made in 64 bits so that it cannot overflow
    // halfway.
    r.x2 = int32_t(int64_t(x) + width - 1);
    r.y2 = int32_t(int64_t(y) + height - 1);
}

void disp_MergeRects(DirtyRectList *list)
{
    if (!list || !list->entries)
        return;
    const int32_t n = list->count;
    for (int32_t i = 0; i < n; i++) {
        DirtyRect &a = list->entries[i];
        for (int32_t j = 0; j < n; j++) {
            if (j == i)
                continue;
            DirtyRect &b = list->entries[j];
            // Merged entries carry x1 100000: they neither overlap nor touch a box on the screen.
            const bool overlap = gfx_BoxesOverlap(a.x1, a.y1, a.x2, a.y2, b.x1, b.y1, b.x2, b.y2);
            // A difference of 1 between inclusive edges means no gap: 0 to 9 and 10 to 19 touch
            // (10 - 9 = 1), while 11 to 19 leaves column 10 free and stays separate.
            const bool touch = int64_t(b.x1) - a.x2 <= 1 && int64_t(a.x1) - b.x2 <= 1 &&
                               int64_t(b.y1) - a.y2 <= 1 && int64_t(a.y1) - b.y2 <= 1;
            if (!overlap && !touch)
                continue;
            // The box grows at once, so later entries are tested against the larger one: 0 to 9
            // takes in 10 to 19 and then also reaches 20 to 29.
            a.x1 = std::min(a.x1, b.x1);
            a.y1 = std::min(a.y1, b.y1);
            a.x2 = std::max(a.x2, b.x2);
            a.y2 = std::max(a.y2, b.y2);
            // Only x1 is overwritten and count stays the same, so every reader of the list has to
            // skip such entries.
            b.x1 = DISP_MERGEDRECT;
        }
    }
}

void disp_RedrawRectList(VMState *vm, DirtyRectList *list)
{
    if (!list || !list->entries)
        return;
    disp_MergeRects(list);
    for (int32_t i = 0; i < list->count; i++) {
        const DirtyRect &r = list->entries[i];
        if (r.x1 == DISP_MERGEDRECT)
            continue;
        // Turns inclusive corners back into sizes: 10 to 14 gives 14 - 10 + 1 = 5.
        gfx_RefreshDisplayRect(vm, r.x1, r.y1, int32_t(int64_t(r.x2) - r.x1 + 1), int32_t(int64_t(r.y2) - r.y1 + 1),
                               0);
    }
}

void disp_AddDirtyRect(DirtyRectList *, int32_t x, int32_t y, int32_t width, int32_t height)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || width <= 0 || height <= 0)
        return;
    DirtyRectList &list = d->dirty;
    const RenderTarget *output = disp_GetCurrentOutput();
    // A rectangle covering the whole output makes all others pointless, so the list is marked
    // full.
    if (output && x <= 0 && y <= 0 && int64_t(x) + width >= output->sourceWidth &&
        int64_t(y) + height >= output->sourceHeight) {
        list.count = list.capacity;
        return;
    }
    // Not growing is fine here, since a list that runs full already leads to a refresh of
    // everything.
    disp_AddRectToList(&list, x, y, width, height, 0);
}
