// Private to the graphics core's sources: locks and pixel accesses released when the scope ends,
// so that every path out of a drawing function lets go of what it took.
#pragma once

#include <cstdint>

#include "gfx/gfx_bitmap.h"

namespace gfx_scoped {

// A plane lock; an absent bitmap counts as held.
struct PlaneLock {
    uint8_t *pixels = nullptr;
    int32_t bytesPerRow = 0;
    uintptr_t token = 0;
    bool ok = true;
    PlaneLock(EngineBitmap *bm, uint32_t forWrite)
    {
        if (!bm)
            return;
        token = gfx_LockBitmap(bm, &pixels, &bytesPerRow, forWrite);
        ok = token != 0;
    }
    ~PlaneLock()
    {
        if (token)
            gfx_UnlockBitmap(token);
    }
    PlaneLock(const PlaneLock &) = delete;
    PlaneLock &operator=(const PlaneLock &) = delete;
};

// Pixel access; an absent bitmap is not ok.
struct Access {
    PixelAccess a{};
    bool ok = false;
    Access(EngineBitmap *bm, uint32_t flags)
    {
        if (bm)
            ok = gfx_BeginPixelAccess(bm, flags, &a) != 0;
    }
    ~Access()
    {
        if (ok)
            gfx_EndPixelAccess(&a);
    }
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;
};

// Several plane locks taken one after another, released in reverse order when the scope ends.
template <int32_t N>
struct PlaneLocks {
    uintptr_t tokens[N]{};
    int32_t count = 0;
    PlaneLocks() = default;
    ~PlaneLocks()
    {
        for (int32_t i = count; i-- > 0;)
            gfx_UnlockBitmap(tokens[i]);
    }
    bool lock(EngineBitmap *bm, uint8_t **pixels, int32_t *bytesPerRow, uint32_t forWrite)
    {
        const uintptr_t t = count < N ? gfx_LockBitmap(bm, pixels, bytesPerRow, forWrite) : 0;
        if (!t)
            return false;
        tokens[count++] = t;
        return true;
    }
    PlaneLocks(const PlaneLocks &) = delete;
    PlaneLocks &operator=(const PlaneLocks &) = delete;
};

// A pixel access the caller begins into `a` when it needs one; ended if it began.
struct AccessSlot {
    PixelAccess a{};
    AccessSlot() = default;
    ~AccessSlot()
    {
        if (a.token)
            gfx_EndPixelAccess(&a);
    }
    AccessSlot(const AccessSlot &) = delete;
    AccessSlot &operator=(const AccessSlot &) = delete;
};

}  // namespace gfx_scoped
