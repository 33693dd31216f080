// The X11 event pump on a real X server: a window of the back end, input made with XTEST from a
// client of its own (as a user's keyboard and mouse would), and the input events the pump posted.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/events/evt_queue.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_events.h"
#include "display/x11/x11_window.h"
#include "x11_window_fixture.h"

namespace mvtest {

// One posted event as the tests compare it.
struct Posted {
    uint32_t kind;
    int32_t a, b, c;
    bool operator==(const Posted &o) const { return kind == o.kind && a == o.a && b == o.b && c == o.c; }
};

inline std::ostream &operator<<(std::ostream &os, const Posted &p)
{
    return os << "{" << p.kind << "," << p.a << "," << p.b << "," << p.c << "}";
}

class X11PumpTest : public X11WindowTest {
protected:
    XServer x;
    Display *peer = nullptr;
    Mutex *queueMutex = nullptr;

    void SetUp() override
    {
        X11WindowTest::SetUp();
        ASSERT_EQ(os_PlatformInit(), 0);
        queueMutex = os_CreateMutex();
        evt_SetInputQueueMutex(queueMutex);
        evt_SetEventsEnabled(1);
        evt_SetEventTimeout(-1);
        evt_SetQuitKeys(0, 0, 1);
        evt_SetEndRequested(0);
        x11_SetEventsLeftOver(0);
    }

    void TearDown() override
    {
        if (peer)
            XCloseDisplay(peer);
        peer = nullptr;
        X11WindowTest::TearDown();
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
        evt_SetEventsEnabled(0);
        evt_SetInputQueueMutex(nullptr);
        os_FreeMutex(queueMutex);
        evt_SetQuitKeys(0, 0, 1);
        evt_SetEndRequested(0);
        x11_SetEventTrace(nullptr);
        x11_SetEventsLeftOver(0);
        os_PlatformShutdown();
        x.Stop();
    }

    void Start(bool wm = false)
    {
        ASSERT_TRUE(x.Start(24, 1280, 1024));
        x.MakeDefault();
        if (wm) {
            ASSERT_TRUE(x.StartWindowManager());
        }
        ASSERT_EQ(x11_Init(), 0);
        peer = XOpenDisplay(x.name.c_str());
        ASSERT_NE(peer, nullptr);
    }

    // An open, focused window of the back end.
    DisplayRecord *Open(int32_t x0, int32_t y0, int32_t w, int32_t h, uint32_t flags = 0)
    {
        DisplayRecord *d = Make(x0, y0, w, h, flags);
        EXPECT_EQ(x11_OpenWindow(d, 1, nullptr, nullptr), 0);
        d->input.state = DISPSTATE_OPEN;
        return d;
    }

    // Runs the pump until the condition holds or about three seconds passed.
    bool PumpUntil(const std::function<bool()> &done, int ms = 3000)
    {
        XSync(peer, False);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            uint32_t code = 0;
            x11_HandleEvents(nullptr, 2, 0, &code);
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Pumps until what the server holds for us has come through: a round trip of the peer, then
    // the pump while the back end's own connection still reads events.
    void Settle(int rounds = 20)
    {
        XSync(peer, False);
        for (int i = 0; i < rounds; ++i) {
            XSync(Win(displays[0])->display, False);
            uint32_t code = 0;
            x11_HandleEvents(nullptr, 2, 0, &code);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static std::vector<Posted> Queued(bool take = true)
    {
        std::vector<Posted> out;
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next)
            out.push_back({e->kind, e->a, e->b, e->c});
        evt_UnlockInputQueue();
        if (take)
            evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
        return out;
    }

    static std::vector<Posted> OfKinds(const std::vector<Posted> &all, std::initializer_list<uint32_t> kinds)
    {
        std::vector<Posted> out;
        for (const Posted &p : all)
            for (uint32_t k : kinds)
                if (p.kind == k)
                    out.push_back(p);
        return out;
    }

    void Key(KeySym sym, bool press)
    {
        KeyCode code = XKeysymToKeycode(peer, sym);
        ASSERT_NE(code, 0) << "no key for keysym " << sym;
        XTestFakeKeyEvent(peer, code, press, CurrentTime);
    }

    void Tap(KeySym sym)
    {
        Key(sym, true);
        Key(sym, false);
    }

    void MovePointer(int32_t rx, int32_t ry) { XTestFakeMotionEvent(peer, 0, rx, ry, CurrentTime); }
    void Button(unsigned button, bool press) { XTestFakeButtonEvent(peer, button, press, CurrentTime); }

    // Where the window's top-left pixel lies on the root.
    void RootOrigin(DisplayRecord *d, int *rx, int *ry)
    {
        Window child;
        XTranslateCoordinates(peer, Win(d)->window, DefaultRootWindow(peer), 0, 0, rx, ry, &child);
    }
};

}  // namespace mvtest
