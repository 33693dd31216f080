// The pointer as a window opens: "hidepointer" hides it only over a display that counts as full
// screen (a full-screen kind, or a borderless window of its monitor's size); read back as the
// cursor image the server shows over the window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <dlfcn.h>

#include "display/disp_open.h"
#include "refresh_fixture.h"
#include "vm/vm.h"

namespace {

// Opened as the back end opens it.
XFixesCursorImage *CursorImage(Display *dpy)
{
    static auto get = reinterpret_cast<XFixesCursorImage *(*)(Display *)>(
        dlsym(dlopen("libXfixes.so.3", RTLD_LAZY), "XFixesGetCursorImage"));
    return get ? get(dpy) : nullptr;
}

class OpenPointer : public mvtest::RefreshTest {
protected:
    VMState *L = nullptr;
    void SetUp() override
    {
        RefreshTest::SetUp();
        if (!UseServer())
            GTEST_SKIP() << "no Xvfb";
        L = vm_OpenState();
    }
    void TearDown() override
    {
        if (L)
            vm_CloseState(L);
        RefreshTest::TearDown();
    }
};

TEST_F(OpenPointer, HidePointerOnlyWhereTheDisplayCountsAsFullScreen)
{
    struct Case {
        const char *what;
        int32_t width, height;
        uint32_t flags;
        uint32_t fake;
        bool blank;
    } cases[] = {
        {"a framed window", 200, 100, DISPF_HIDEPOINTER, 0, false},
        {"a borderless window smaller than the monitor", 200, 100, DISPF_HIDEPOINTER | DISPF_BORDERLESS, 0, false},
        {"a borderless window of the monitor's size", 1280, 1024, DISPF_HIDEPOINTER | DISPF_BORDERLESS, 0, true},
        {"a fake full screen", 200, 100, DISPF_HIDEPOINTER | DISPF_BORDERLESS, 1, true},
        {"no hidepointer", 1280, 1024, DISPF_BORDERLESS, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mvtest::Picture *p = MakePicture(c.width, c.height, 0x102030);
        DisplayRecord *d = MakeDisplay(p, 0, 0, 0, 0, false);
        d->flags = c.flags;
        d->fakeFullscreen = c.fake;
        d->input.x = d->input.y = 0;
        ASSERT_EQ(disp_OpenWindow(L, d, 1, 0), 0);
        Sync(d);
        ASSERT_TRUE(x11_WaitForMap(Win(d)));
        XWarpPointer(peer, None, Win(d)->window, 0, 0, 0, 0, 20, 20);
        XSync(peer, False);
        XFixesCursorImage *image = CursorImage(peer);
        ASSERT_NE(image, nullptr);
        bool blank = true;
        for (int i = 0; i < image->width * image->height; i++)
            blank &= (image->pixels[i] >> 24) == 0;
        XFree(image);
        EXPECT_EQ(blank, c.blank);
        x11_CloseWindow(d);
        d->input.state = DISPSTATE_CLOSED;
    }
}

}  // namespace
