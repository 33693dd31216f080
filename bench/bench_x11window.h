// A private Xvfb for the benches that draw into windows of a given size, and open windows of the
// player on it, one of each size, showing a BGPic whose every pixel differs from its neighbours.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <memory>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_target.h"
#include "gfx/os_pixmap.h"
#include "image/bgpic/bgpic.h"
#include "support/xserver.h"

namespace benchwin {

// One server for the program.
struct Screen {
    mvtest::XServer x;
    bool ready = false;
    Screen()
    {
        if (!x.Start(24, 2048, 1200))
            return;
        x.MakeDefault();
        os_SetDisplayFormat(-1);
        x11_SetNoPointerPolling(1);
        ready = disp_StartList() == 0 && x11_Init() == 0;
    }
};

inline Screen &TheScreen()
{
    static Screen s;
    return s;
}

struct Window {
    BGPicNode picture{};
    DisplayRecord *display = nullptr;
    bool open = false;

    Window(int32_t w, int32_t h)
    {
        if (!TheScreen().ready)
            return;
        EngineBitmap *pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        if (!pixels)
            return;
        // A picture whose every pixel differs from its neighbours.
        PixelAccess a{};
        if (gfx_BeginPixelAccess(pixels, 0, &a)) {
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++)
                    reinterpret_cast<uint32_t *>(a.pixels)[int64_t(y) * a.pixelsPerRow + x] =
                        uint32_t(x * 2654435761u ^ y * 40503u);
            gfx_EndPixelAccess(&a);
        }
        gfx_InitRenderTarget(&picture.target, OBJ_BGPIC, &picture, 0, nullptr, pixels, nullptr, nullptr, nullptr, w, h,
                             24, 1);
        const ObjectId id{1, nullptr};
        display = disp_NewDisplayRecord(&id);
        if (!display || x11_AllocWindowRecord(nullptr, display) != 0)
            return;
        display->input.x = 0;
        display->input.y = 0;
        display->input.width = w;
        display->input.height = h;
        display->flags = DISPF_BORDERLESS;
        display->bgpic = &picture;
        if (disp_AllocBuffers(display, &picture) != 0 || x11_OpenWindow(display, 0, nullptr, nullptr) != 0)
            return;
        display->input.state = DISPSTATE_OPEN;
        open = true;
    }

    X11Window *Record() const { return reinterpret_cast<X11Window *>(display->input.platformHandle); }
};

inline Window &WindowOf(int32_t w, int32_t h)
{
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Window>> windows;
    auto &slot = windows[{w, h}];
    if (!slot)
        slot = std::make_unique<Window>(w, h);
    return *slot;
}

}  // namespace benchwin
