// One window of the player's own X11 back end on an X server of its own (Xvfb), opened the way
// the display library opens display 1, its pointer-poll thread included: for the benches that
// measure what a window costs.
#pragma once

#include <new>

#include "core/applet/apl.h"
#include "core/events/evt_hosts.h"
#include "core/os/os.h"
#include "display/disp.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/os_pixmap.h"
#include "../tests/support/xserver.h"

namespace bench {

struct Window {
    mvtest::XServer x;
    DisplayRecord *display = nullptr;
    AppletSettings *settings = nullptr;
    bool open = false;

    // markOpen: the record also says the display is open and shown, as the display library
    // marks it once its window is up.
    explicit Window(bool markOpen)
    {
        if (!x.Start(24, 1280, 1024))
            return;
        x.MakeDefault();
        os_SetDisplayFormat(-1);
        if (disp_StartList() != 0)
            return;
        settings = new (os_Alloc(sizeof(AppletSettings), 1)) AppletSettings{};
        apl_InitSettings(settings);
        if (x11_Init() != 0)
            return;
        ObjectId id{1, nullptr};
        display = disp_NewDisplayRecord(&id);
        if (display == nullptr || x11_AllocWindowRecord(nullptr, display) != 0)
            return;
        display->input.x = 0;
        display->input.y = 0;
        display->input.width = 640;
        display->input.height = 480;
        disp_LinkDisplay(display);
        open = x11_OpenWindow(display, 1, nullptr, nullptr) == 0;
        if (markOpen)
            display->input.state = DISPSTATE_OPEN;
    }
    ~Window()
    {
        if (display) {
            x11_CloseWindow(display);
            *disp_DisplayListHead() = nullptr;
            x11_FreeWindowRecord(display);
            os_DestroyMutex(&display->pendingRefreshLock);
            os_Free(display);
        }
        x11_Shutdown();
        if (settings)
            apl_FreeSettings(settings, 0);
        evt_SetDisplayLayer(nullptr);
    }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;
};

}  // namespace bench
