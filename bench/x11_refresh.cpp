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
#include "bench_x11window.h"
#include "support/xserver.h"

namespace {

using benchwin::TheScreen;
using benchwin::Window;
using benchwin::WindowOf;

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
