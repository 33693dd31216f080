// Whole band wipes at 1280 x 720 onto a window of a private Xvfb, beside a bare Xlib XPutImage +
// XSync of the full window (the peer of x11_refresh): a step should cost no more than one put of
// the window, however many bands it draws.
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
#include "fx/fx.h"
#include "fx/renderers/fx_bands.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_target.h"
#include "gfx/os_pixmap.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/bgpic/bgpic.h"
#include "bench_x11window.h"
#include "support/xserver.h"

namespace {

using benchwin::TheScreen;
using benchwin::Window;
using benchwin::WindowOf;

constexpr int32_t kW = 1280, kH = 720;

// One whole effect a run: set-up and every step onto the window; the counter is the time a step.
void RunEffect(benchmark::State &state, int32_t effect, TransitionRenderer render)
{
    Window &win = WindowOf(kW, kH);
    if (!win.open) {
        state.SkipWithError("no window");
        return;
    }
    static EngineBitmap *fresh = nullptr;
    if (!fresh) {
        fresh = gfx_AllocPixelBitmap(kW, kH, 0, nullptr);
        gfx_FillBitmapRect(fresh, 0, 0, kW, kH, 0x3366CC);
    }
    win.display->selection.targetType = SELTARGET_DISPLAY;
    disp_SetCurrentDisplay(win.display);
    disp_SetCurrentOutput(&win.picture.target);
    Display *dpy = win.Record()->display;
    int64_t steps = 0;
    for (auto _ : state) {
        TransitionContext ctx{};
        ctx.kind = FXKIND_BGPIC;
        ctx.effect = effect;
        ctx.step = FX_NORMALSPEED;
        ctx.parameter = FX_RANDOMPARAMETER;
        ctx.width = kW;
        ctx.height = kH;
        ctx.targetWidth = kW;
        ctx.targetHeight = kH;
        ctx.newPixels = fresh;
        ctx.transparentPen = -1;
        ctx.blitFlags = BLIT_DRAWBUFFER;
        render(&ctx, nullptr);
        ctx.phase = 1;
        uint32_t done = 0;
        while (!done) {
            render(&ctx, &done);
            XSync(dpy, False);
        }
        steps += ctx.stepIndex;
        os_Free(ctx.state);
    }
    state.counters["per_step"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate |
                                                                      benchmark::Counter::kInvert);
}

void BM_HStripes2(benchmark::State &state) { RunEffect(state, FX_HSTRIPES2, fx_RenderHStripes); }
void BM_HBlinds16(benchmark::State &state) { RunEffect(state, FX_HBLINDS16, fx_RenderHBlinds); }
void BM_VCloseCurtain(benchmark::State &state) { RunEffect(state, FX_VCLOSECURTAIN, fx_RenderVCloseCurtain); }

// The whole window put by hand: one XImage over the bitmap, made once.
void BM_BareXPutImage(benchmark::State &state)
{
    Window &win = WindowOf(kW, kH);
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
        XPutImage(r->display, r->window, r->gc, image, 0, 0, 0, 0, unsigned(kW), unsigned(kH));
        XSync(r->display, False);
    }
    image->data = nullptr;
    XDestroyImage(image);
    gfx_EndPixelAccess(&a);
}

}  // namespace

BENCHMARK(BM_HStripes2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HBlinds16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VCloseCurtain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareXPutImage)->Unit(benchmark::kMicrosecond)->UseRealTime();
