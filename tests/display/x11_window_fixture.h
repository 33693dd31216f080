// Display windows on real X servers: display records built by the test, opened through the X11
// back end, read back with the X tools and with an independent client connection.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "display/disp.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/os_pixmap.h"
#include "support/xserver.h"

namespace mvtest {

class X11WindowTest : public ::testing::Test {
protected:
    std::string savedDisplay;
    bool hadDisplay = false;
    std::vector<DisplayRecord *> displays;
    AppletSettings *settings = nullptr;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        hadDisplay = d != nullptr;
        savedDisplay = d ? d : "";
        os_SetDisplayFormat(-1);
        x11_SetNoPointerPolling(1);
        ASSERT_EQ(disp_StartList(), 0);
        settings = new (os_Alloc(sizeof(AppletSettings), 1)) AppletSettings{};
        apl_InitSettings(settings);
    }

    void TearDown() override
    {
        for (DisplayRecord *d : displays)
            x11_CloseWindow(d);
        *disp_DisplayListHead() = nullptr;
        for (DisplayRecord *d : displays) {
            x11_FreeWindowRecord(d);
            os_DestroyMutex(&d->pendingRefreshLock);
            os_Free(d);
        }
        displays.clear();
        x11_Shutdown();
        x11_SetExtensionFileNames(nullptr);
        x11_SetNoPointerPolling(0);
        os_SetDisplayFormat(-1);
        apl_FreeSettings(settings, 0);
        if (hadDisplay)
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // A display of the list with a window record, not open yet.
    DisplayRecord *Make(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags = 0)
    {
        ObjectId id{int32_t(displays.size() + 1), nullptr};
        DisplayRecord *d = disp_NewDisplayRecord(&id);
        EXPECT_NE(d, nullptr);
        EXPECT_EQ(x11_AllocWindowRecord(nullptr, d), 0);
        d->input.x = x;
        d->input.y = y;
        d->input.width = width;
        d->input.height = height;
        d->flags = flags;
        disp_LinkDisplay(d);
        displays.push_back(d);
        return d;
    }

    static X11Window *Win(DisplayRecord *d) { return reinterpret_cast<X11Window *>(d->input.platformHandle); }
    static std::string Id(DisplayRecord *d) { return std::to_string(Win(d)->window); }
};

// A client of its own on the server, as another program would see the windows.
struct Peer {
    Display *display = nullptr;
    explicit Peer(const std::string &name) { display = XOpenDisplay(name.c_str()); }
    ~Peer()
    {
        if (display)
            XCloseDisplay(display);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
};

}  // namespace mvtest
