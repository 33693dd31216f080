// The test program's window: what reaches it through disp_RefreshRect and disp_BlitToWindow is
// recorded with a copy of the pixels shown, so that the layers' tests count window updates and
// compare what the window got without an X server. The real window output is tested with the
// display library.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/gfx_types.h"

namespace layertest {

struct WindowUpdate {
    EngineBitmap *source;  // the bitmap shown (pixels, else pens)
    int32_t dx, dy, width, height;
    std::vector<uint32_t> pixels;  // the rectangle as shown, row by row (colours of pens via palette)
};

extern std::vector<WindowUpdate> windowUpdates;

}  // namespace layertest
