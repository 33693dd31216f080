// A whole window refreshed through the player's refresh path (disp_RefreshRect, the X11 image
// output, XSync) beside a bare Xlib loop of XPutImage + XSync of the same pixels into the same
// window of the same Xvfb: what the refresh path adds on top of the server's own cost.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

namespace {

// One server for the program, one open window of each size.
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

Screen &TheScreen()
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

Window &WindowOf(int32_t w, int32_t h)
{
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Window>> windows;
    auto &slot = windows[{w, h}];
    if (!slot)
        slot = std::make_unique<Window>(w, h);
    return *slot;
}

void BM_RefreshRect(benchmark::State &state)
{
    const auto w = int32_t(state.range(0)), h = int32_t(state.range(1));
    Window &win = WindowOf(w, h);
    if (!win.open) {
        state.SkipWithError("no window");
        return;
    }
    Display *dpy = win.Record()->display;
    for (auto _ : state) {
        disp_RefreshRect(win.display->backBuffer.pixels, 0, 0, win.display, 0, 0, w, h, nullptr, nullptr,
                         REFRESH_SCALED);
        XSync(dpy, False);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}

// The same pixels put by hand: one XImage over the bitmap, made once.
void BM_BareXPutImage(benchmark::State &state)
{
    const auto w = int32_t(state.range(0)), h = int32_t(state.range(1));
    Window &win = WindowOf(w, h);
    if (!win.open) {
        state.SkipWithError("no window");
        return;
    }
    X11Window *r = win.Record();
    PixelAccess a{};
    if (!gfx_BeginPixelAccess(win.display->backBuffer.pixels, PIXACCESS_READONLY, &a)) {
        state.SkipWithError("no pixels");
        return;
    }
    XImage *image = XCreateImage(r->display, r->visual, unsigned(r->depth), ZPixmap, 0,
                                 reinterpret_cast<char *>(a.pixels), unsigned(a.width), unsigned(a.height), 32,
                                 a.pixelsPerRow * 4);
    for (auto _ : state) {
        XPutImage(r->display, r->window, r->gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XSync(r->display, False);
    }
    image->data = nullptr;
    XDestroyImage(image);
    gfx_EndPixelAccess(&a);
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}

}  // namespace

BENCHMARK(BM_RefreshRect)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareXPutImage)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
