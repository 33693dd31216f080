// The X11 event pump on an X server of its own (Xvfb): how fast it turns queued key events into
// input events beside a bare Xlib loop over the same events (XNextEvent and XLookupString, the
// least any client does), and how long a key made with XTEST takes to reach a script handler,
// beside the wake-up latency of the event system alone (bench_evt_latency's BM_WakeToCallback).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "core/applet/apl.h"
#include "core/events/evt_dispatch.h"
#include "core/events/evt_queue.h"
#include "core/os/os.h"
#include "gfx/os_pixmap.h"
#include "display/disp.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "../tests/support/xserver.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

constexpr int kEvents = 10000;

// One server, one focused window of the back end and a client of its own that types.
struct Bench {
    mvtest::XServer x;
    DisplayRecord *display = nullptr;
    AppletSettings *settings = nullptr;
    Display *typist = nullptr;
    Mutex *queueMutex = nullptr;
    KeyCode key = 0;
    bool ready = false;

    Bench()
    {
        if (!x.Start(24, 1280, 1024))
            return;
        x.MakeDefault();
        os_SetDisplayFormat(-1);
        os_PlatformInit();
        evt_InitThreadMessages();
        queueMutex = os_CreateMutex();
        evt_SetInputQueueMutex(queueMutex);
        evt_SetEventsEnabled(1);
        evt_SetEventTimeout(-1);
        x11_SetNoPointerPolling(1);
        if (disp_StartList() != 0)
            return;
        settings = new (os_Alloc(sizeof(AppletSettings), 1)) AppletSettings{};
        apl_InitSettings(settings);
        if (x11_Init() != 0)
            return;
        ObjectId id{1, nullptr};
        display = disp_NewDisplayRecord(&id);
        if (!display || x11_AllocWindowRecord(nullptr, display) != 0)
            return;
        display->input.x = 0;
        display->input.y = 0;
        display->input.width = 320;
        display->input.height = 200;
        disp_LinkDisplay(display);
        if (x11_OpenWindow(display, 1, nullptr, nullptr) != 0)
            return;
        display->input.state = DISPSTATE_OPEN;
        typist = XOpenDisplay(x.name.c_str());
        if (!typist)
            return;
        key = XKeysymToKeycode(typist, 'k');
        XSetInputFocus(typist, Win()->window, RevertToParent, CurrentTime);
        XSync(typist, False);
        Drain();
        ready = key != 0;
    }
    ~Bench()
    {
        if (typist)
            XCloseDisplay(typist);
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
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
        evt_SetInputQueueMutex(nullptr);
        if (queueMutex)
            os_FreeMutex(queueMutex);
    }

    X11Window *Win() const { return reinterpret_cast<X11Window *>(display->input.platformHandle); }

    // Everything the server holds for the window, handled and dropped.
    void Drain()
    {
        for (int i = 0; i < 5; ++i) {
            XSync(Win()->display, False);
            uint32_t code = 0;
            x11_HandleEvents(nullptr, 2, 0, &code);
        }
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    }

    // kEvents key events (presses and releases) read into the window's Xlib queue.
    void Queue()
    {
        for (int i = 0; i < kEvents / 2; ++i) {
            XTestFakeKeyEvent(typist, key, True, CurrentTime);
            XTestFakeKeyEvent(typist, key, False, CurrentTime);
        }
        XSync(typist, False);
        // Until the last one has come: a round trip reads what arrived before it.
        while (XEventsQueued(Win()->display, QueuedAlready) < kEvents)
            XSync(Win()->display, False);
    }
};

Bench *bench()
{
    static Bench b;
    return &b;
}

// The peers' loops stand apart so that an instruction profile (valgrind's callgrind with
// --toggle-collect) can count them alone, as it counts x11_HandleEvents.
__attribute__((noinline)) int bareLoop(Display *dpy)
{
    int keys = 0;
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == KeyPress || ev.type == KeyRelease) {
            char buf[10];
            KeySym sym;
            XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
            keys += sym != NoSymbol;
        }
    }
    return keys;
}

__attribute__((noinline)) int textLoop(Display *dpy, XIC ic)
{
    int chars = 0;
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == KeyPress || ev.type == KeyRelease) {
            char buf[10];
            KeySym sym;
            XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
            if (ev.type == KeyPress && !XFilterEvent(&ev, None)) {
                wchar_t text[16];
                Status status;
                chars += XwcLookupString(ic, &ev.xkey, text, 16, &sym, &status);
            }
        }
    }
    return chars;
}

void BM_PumpKeyEvents(benchmark::State &state)
{
    Bench *b = bench();
    if (!b->ready) {
        state.SkipWithError("no window: Xvfb or the X11 back end failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        b->Queue();
        state.ResumeTiming();
        while (XEventsQueued(b->Win()->display, QueuedAlready) > 0) {
            uint32_t code = 0;
            x11_HandleEvents(nullptr, 2, 0, &code);
        }
        state.PauseTiming();
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}
BENCHMARK(BM_PumpKeyEvents)->Unit(benchmark::kMillisecond);

void BM_BareXlibKeyEvents(benchmark::State &state)
{
    Bench *b = bench();
    if (!b->ready) {
        state.SkipWithError("no window: Xvfb or the X11 back end failed");
        return;
    }
    Display *dpy = b->Win()->display;
    for (auto _ : state) {
        state.PauseTiming();
        b->Queue();
        state.ResumeTiming();
        benchmark::DoNotOptimize(bareLoop(dpy));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}
BENCHMARK(BM_BareXlibKeyEvents)->Unit(benchmark::kMillisecond);

// The same with the text every typing client asks its input method for: what the pump does
// beyond this is its own work (codes, states, the queued events).
void BM_XlibKeyEventsWithText(benchmark::State &state)
{
    Bench *b = bench();
    if (!b->ready || !b->Win()->inputContext) {
        state.SkipWithError("no window or no input method");
        return;
    }
    Display *dpy = b->Win()->display;
    XIC ic = b->Win()->inputContext;
    for (auto _ : state) {
        state.PauseTiming();
        b->Queue();
        state.ResumeTiming();
        benchmark::DoNotOptimize(textLoop(dpy, ic));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}
BENCHMARK(BM_XlibKeyEventsWithText)->Unit(benchmark::kMillisecond);

// ---- nothing queued ----

// What the line hook pays for the pump while no event waits, beside the XPending that any
// client pays to learn that.
void BM_PumpNothingQueued(benchmark::State &state)
{
    Bench *b = bench();
    if (!b->ready) {
        state.SkipWithError("no window: Xvfb or the X11 back end failed");
        return;
    }
    b->Drain();
    for (auto _ : state) {
        uint32_t code = 0;
        benchmark::DoNotOptimize(x11_HandleEvents(nullptr, 2, 0, &code));
    }
}
BENCHMARK(BM_PumpNothingQueued)->Unit(benchmark::kMicrosecond);

void BM_BareXPending(benchmark::State &state)
{
    Bench *b = bench();
    if (!b->ready) {
        state.SkipWithError("no window: Xvfb or the X11 back end failed");
        return;
    }
    b->Drain();
    Display *dpy = b->Win()->display;
    for (auto _ : state)
        benchmark::DoNotOptimize(XPending(dpy));
}
BENCHMARK(BM_BareXPending)->Unit(benchmark::kMicrosecond);

// ---- a key to the script's handler ----

std::atomic<int64_t> g_sent{0};
std::atomic<int> g_go{0};
std::atomic<int> g_quit{0};
int64_t g_received = 0;

int32_t hostCall(VMState *, PendingCallback *, const EvtMessage *, uint32_t)
{
    g_received = nowNs();
    return 0;
}
int32_t hostCheck(VMState *, PendingCallback *)
{
    return 0;
}
int32_t hostTop(VMState *)
{
    return 0;
}
const EvtScriptHost kHost = {hostCall, hostCheck, nullptr, hostTop};

void BM_XTestKeyToHandler(benchmark::State &state)
{
    Bench *b = bench();
    if (!b->ready) {
        state.SkipWithError("no window: Xvfb or the X11 back end failed");
        return;
    }
    evt_SetScriptHost(&kHost);
    evt_SetStartTime(os_GetSeconds(0));
    b->display->input.handlers[0] = HandlerPair{1, -1};  // onkeydown
    Display *typist = XOpenDisplay(b->x.name.c_str());
    const KeyCode key = b->key;
    g_quit = 0;
    std::thread sender([&] {
        for (;;) {
            while (!g_go.exchange(0)) {
                if (g_quit.load())
                    return;
                std::this_thread::yield();
            }
            g_sent = nowNs();
            XTestFakeKeyEvent(typist, key, True, CurrentTime);
            XFlush(typist);
        }
    });
    for (auto _ : state) {
        g_go = 1;
        evt_ProcessEvents(nullptr, 0);
        state.SetIterationTime(static_cast<double>(g_received - g_sent.load()) / 1e9);
        // The release, outside the measure.
        state.PauseTiming();
        XTestFakeKeyEvent(b->typist, key, False, CurrentTime);
        XSync(b->typist, False);
        b->Drain();
        state.ResumeTiming();
    }
    g_quit = 1;
    sender.join();
    XCloseDisplay(typist);
    b->display->input.handlers[0] = HandlerPair{-1, -1};
    evt_SetScriptHost(nullptr);
}
BENCHMARK(BM_XTestKeyToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
