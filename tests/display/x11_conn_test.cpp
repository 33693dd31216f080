// Connections to real X servers: pixel formats by screen depth, the system scale from Xft.dpi,
// shared and separate connections, frame extents with and without a window manager, the
// pointer-poll thread's wake messages, the extension loader and X errors that never end the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../core/capture.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/player/plr_startup.h"
#include "display/x11/x11_conn.h"
#include "gfx/gfx_types.h"
#include "gfx/os_pixmap.h"
#include "support/xserver.h"
#include "vm/err/err_codes.h"

using mvtest::XServer;

namespace {

class X11Connections : public ::testing::Test {
protected:
    std::string savedDisplay;
    bool hadDisplay = false;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        hadDisplay = d != nullptr;
        savedDisplay = d ? d : "";
        os_SetDisplayFormat(-1);
        x11_SetNoPointerPolling(1);
        if (os_GetWakeReadFd() < 0) {
            ASSERT_TRUE(os_CreateWakePipe(nullptr, nullptr));
        }
        DrainWakes(0);
    }
    void TearDown() override
    {
        x11_Shutdown();
        x11_SetExtensionFileNames(nullptr);
        x11_SetNoPointerPolling(0);
        os_SetDisplayFormat(-1);
        os_SetSystemScale(1.0);
        if (hadDisplay)
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // The kind-2 messages of that serial over a quiet pointer: waits (up to 3 s, the machine may
    // be loaded) for the first, then a little longer for any that follow.
    static int FirstWakes(uint64_t serial)
    {
        int n = 0;
        for (int i = 0; i < 60 && n == 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            n += DrainWakes(serial);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return n + DrainWakes(serial);
    }

    // Reads every waiting wake message; counts the kind-2 messages that carry that serial.
    static int DrainWakes(uint64_t serial)
    {
        int count = 0;
        int fd = os_GetWakeReadFd();
        pollfd p{fd, POLLIN, 0};
        while (fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            WakeMessage msgs[64];
            ssize_t n = read(fd, msgs, sizeof msgs);
            if (n <= 0)
                break;
            for (size_t i = 0; i < size_t(n) / sizeof(WakeMessage); i++)
                if (msgs[i].kind == WAKE_POINTER && msgs[i].value == serial)
                    count++;
        }
        return count;
    }

    static double Scale()
    {
        double s = 0;
        os_GetSystemScale(&s);
        return s;
    }
};

TEST_F(X11Connections, WithoutAServerOpeningFailsAndTheBackEndStillStarts)
{
    unsetenv("DISPLAY");
    ASSERT_EQ(x11_Init(), 0);
    EXPECT_EQ(Scale(), 1.0);
    X11Connection *c = reinterpret_cast<X11Connection *>(1);
    EXPECT_EQ(x11_OpenConnection(nullptr, &c), ERR_XDISPLAY);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(x11_FirstConnection(), nullptr);
    EXPECT_EQ(x11_DetectPixelFormat(nullptr), 0);
    EXPECT_EQ(os_GetDisplayFormat(), PIXFMT_NATIVE);
    pollfd fds[4];
    EXPECT_EQ(x11_AddServerFds(fds, 4), 0);
}

TEST_F(X11Connections, PixelFormatFollowsTheScreenDepth)
{
    struct Case {
        int depth;
        int32_t error;
        int32_t format;
    } cases[] = {
        {24, 0, PIXFMT_NATIVE},
        // RGB565 of a little-endian server lies low byte first.
        {16, 0, PIXFMT_RGB16_SWAP},
        {15, ERR_PIXELFORMAT, -1},
        {8, ERR_PIXELFORMAT, -1},
    };
    for (const Case &k : cases) {
        XServer x;
        ASSERT_TRUE(x.Start(k.depth, 320, 240)) << k.depth;
        x.MakeDefault();
        os_SetDisplayFormat(-1);
        ASSERT_EQ(x11_Init(), 0);
        X11Connection *c = nullptr;
        EXPECT_EQ(x11_OpenConnection(nullptr, &c), k.error) << k.depth;
        if (!k.error) {
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->pixelFormat, k.format) << k.depth;
            EXPECT_EQ(c->rootDepth, k.depth);
            EXPECT_EQ(x11_DetectPixelFormat(nullptr), 0);
            EXPECT_EQ(os_GetDisplayFormat(), k.format);
        } else {
            // The refused connection is not kept: asking again fails the same way.
            EXPECT_EQ(x11_FirstConnection(), nullptr);
            EXPECT_EQ(x11_OpenConnection(nullptr, &c), k.error);
            EXPECT_EQ(x11_DetectPixelFormat(nullptr), 0);
            EXPECT_EQ(os_GetDisplayFormat(), PIXFMT_NATIVE);
        }
        x11_Shutdown();
    }
}

TEST_F(X11Connections, ASecondServerOfAnotherFormatIsRefused)
{
    XServer first, second;
    ASSERT_TRUE(first.Start(24, 320, 240));
    ASSERT_TRUE(second.Start(16, 320, 240));
    first.MakeDefault();
    ASSERT_EQ(x11_Init(), 0);
    X11Connection *a = nullptr, *b = nullptr;
    ASSERT_EQ(x11_OpenConnection(nullptr, &a), 0);
    ASSERT_EQ(x11_DetectPixelFormat(nullptr), 0);
    EXPECT_EQ(x11_OpenConnection(second.name.c_str(), &b), ERR_PIXELFORMAT);
    EXPECT_EQ(x11_FirstConnection(), a);
    EXPECT_EQ(a->next, nullptr);
}

TEST_F(X11Connections, ConnectionsAreSharedPerServerAndTheirSocketsJoinTheWait)
{
    XServer first, second;
    ASSERT_TRUE(first.Start(24, 320, 240));
    ASSERT_TRUE(second.Start(24, 320, 240));
    first.MakeDefault();
    ASSERT_EQ(x11_Init(), 0);
    X11Connection *a = nullptr, *a2 = nullptr, *b = nullptr;
    ASSERT_EQ(x11_OpenConnection(nullptr, &a), 0);
    ASSERT_EQ(x11_OpenConnection("", &a2), 0);
    EXPECT_EQ(a, a2);
    ASSERT_EQ(x11_OpenConnection(second.name.c_str(), &b), 0);
    EXPECT_NE(a, b);
    EXPECT_STREQ(b->serverName, second.name.c_str());
    EXPECT_NE(a->socket, b->socket);
    pollfd fds[4];
    ASSERT_EQ(x11_AddServerFds(fds, 4), 2);
    EXPECT_EQ(fds[0].fd, a->socket);
    EXPECT_EQ(fds[1].fd, b->socket);
    EXPECT_EQ(x11_AddServerFds(fds, 1), 1);

    // An event on the second server's connection makes its socket readable for a wait.
    Atom atom = XInternAtom(b->display, "MV_TEST", False);
    XChangeProperty(b->display, b->root, atom, atom, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>("x"), 1);
    XSelectInput(b->display, b->root, PropertyChangeMask);
    XSync(b->display, False);
    second.Run("xprop -root -f MV_TEST 8s -set MV_TEST y");
    pollfd p{b->socket, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 3000), 1);

    // Both servers have a real ARGB visual. Cursors and the input method are made at their first
    // use, once per connection.
    for (X11Connection *c : {a, b}) {
        EXPECT_NE(c->argbVisual, nullptr);
        EXPECT_TRUE(c->complete);
        EXPECT_EQ(c->busyCursor, 0u);
        EXPECT_EQ(c->blankCursor, 0u);
        EXPECT_EQ(c->inputMethodOpened, 0u);
        EXPECT_EQ(c->inputMethod, nullptr);
        for (int32_t kind = X11CURSOR_RESIZE; kind <= X11CURSOR_BLANK; kind++) {
            const Cursor made = x11_ConnectionCursor(c, kind);
            EXPECT_NE(made, 0u) << kind;
            EXPECT_EQ(x11_ConnectionCursor(c, kind), made) << kind;
        }
        EXPECT_EQ(c->busyCursor, x11_ConnectionCursor(c, X11CURSOR_BUSY));
        EXPECT_EQ(c->resizeCursors[7], x11_ConnectionCursor(c, X11CURSOR_RESIZE + 7));
        XIM im = x11_ConnectionInputMethod(c);
        EXPECT_NE(im, nullptr) << "no input method of the fitting style";
        EXPECT_EQ(c->inputMethodOpened, 1u);
        EXPECT_EQ(x11_ConnectionInputMethod(c), im);
    }
    // A made cursor is a live resource of the server: a window takes it without an error.
    Window w = XCreateSimpleWindow(a->display, a->root, 0, 0, 10, 10, 0, 0, 0);
    x11_BeginErrorTrap(a->display);
    XDefineCursor(a->display, w, x11_ConnectionCursor(a, X11CURSOR_MOVE));
    EXPECT_EQ(x11_EndErrorTrap(a->display), 0);
    XDestroyWindow(a->display, w);
}

// The connection the system scale was read from is the one the default server's first window
// uses: one client of the server, not one that comes and goes before the other.
TEST_F(X11Connections, TheScaleIsReadOnTheConnectionTheFirstWindowUses)
{
    XServer x, other;
    ASSERT_TRUE(x.Start(24, 320, 240));
    ASSERT_TRUE(other.Start(24, 320, 240));
    x.MakeDefault();
    // The server's clients as its X-Resource extension counts them, less the one asking.
    auto clients = [&] {
        const std::string n = x.Run("/usr/bin/python3 -c 'from Xlib import display; from Xlib.ext import res; "
                                    "print(len(display.Display().res_query_clients().clients) - 1)'");
        return std::atoi(n.c_str());
    };
    const int alone = clients();
    ASSERT_EQ(x11_Init(), 0);
    EXPECT_EQ(clients(), alone + 1);
    X11Connection *c = nullptr;
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    EXPECT_EQ(clients(), alone + 1);
    EXPECT_STREQ(DisplayString(c->display), x.name.c_str());
    x11_Shutdown();
    EXPECT_EQ(clients(), alone);

    // A run without windows lets it go at shutdown; a default server that changed meanwhile gets
    // a connection of its own.
    ASSERT_EQ(x11_Init(), 0);
    EXPECT_EQ(clients(), alone + 1);
    other.MakeDefault();
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    EXPECT_STREQ(DisplayString(c->display), other.name.c_str());
    EXPECT_EQ(clients(), alone);
    x11_Shutdown();
}

TEST_F(X11Connections, SystemScaleComesFromXftDpi)
{
    XServer x;
    ASSERT_TRUE(x.Start(24, 320, 240));
    x.MakeDefault();
    ASSERT_EQ(x11_Init(), 0);
    EXPECT_EQ(Scale(), 1.0);
    x.Run("sh -c 'echo Xft.dpi: 144 | xrdb -nocpp -merge'");
    ASSERT_EQ(x11_Init(), 0);
    EXPECT_DOUBLE_EQ(Scale(), 1.5);
}

// The stand-in manager of tests/support/frame_extents_wm.py on a server: started, ready once the
// root names its check window, and killed by pid when it goes.
struct LateManager {
    pid_t pid = -1;
    bool Start(Display *peer, const std::string &display, int delayMs)
    {
        pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            const std::string delay = std::to_string(delayMs);
            execl("/usr/bin/python3", "python3", MV_SOURCE_DIR "/tests/support/frame_extents_wm.py", delay.c_str(),
                  "3", "5", "20", "7", static_cast<char *>(nullptr));
            _exit(127);
        }
        const Atom check = XInternAtom(peer, "_NET_SUPPORTING_WM_CHECK", False);
        for (int i = 0; pid > 0 && i < 400; i++) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            XGetWindowProperty(peer, DefaultRootWindow(peer), check, 0, 1, False, AnyPropertyType, &type, &format,
                               &count, &after, &data);
            if (data)
                XFree(data);
            if (type != None)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~LateManager()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST_F(X11Connections, FrameExtentsWaitOnlyForAManagerThatCanAnswer)
{
    XServer x;
    ASSERT_TRUE(x.Start(24, 640, 480));
    x.MakeDefault();
    Display *peer = XOpenDisplay(x.name.c_str());
    ASSERT_NE(peer, nullptr);
    const Window root = DefaultRootWindow(peer);
    const Atom check = XInternAtom(peer, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom supported = XInternAtom(peer, "_NET_SUPPORTED", False);
    const Atom request = XInternAtom(peer, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom state = XInternAtom(peer, "_NET_WM_STATE", False);
    // What the root announces: a check window or none, and _NET_SUPPORTED with or without the
    // request, or none. Only a manager that may answer is waited for, at most the bound.
    struct Case {
        const char *what;
        bool announced;
        int supportedList;  // 0 none, 1 without the request, 2 with it
        bool waits;
    } cases[] = {
        {"nothing announced", false, 0, false},
        {"a list without the request", true, 1, false},
        {"the request listed, nobody answers", true, 2, true},
        {"a manager without a list, nobody answers", true, 0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        XDeleteProperty(peer, root, check);
        XDeleteProperty(peer, root, supported);
        if (k.announced) {
            long self = long(root);
            XChangeProperty(peer, root, check, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&self), 1);
        }
        if (k.supportedList) {
            long list[2] = {long(state), long(request)};
            XChangeProperty(peer, root, supported, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(list), k.supportedList);
        }
        XSync(peer, False);
        // The best of three openings: a loaded machine only ever adds time.
        long best = 1L << 30;
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(x11_Init(), 0);
            X11Connection *c = nullptr;
            auto t0 = std::chrono::steady_clock::now();
            ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            best = std::min(best, long(ms.count()));
            EXPECT_EQ(c->frameLeft, 0);
            EXPECT_EQ(c->frameTop, 0);
            EXPECT_EQ(c->frameHorizontal, 0);
            EXPECT_EQ(c->frameVertical, 0);
            x11_Shutdown();
        }
        if (k.waits)
            EXPECT_GE(best, 100);
        else
            EXPECT_LT(best, 50);
    }
    XDeleteProperty(peer, root, check);
    XDeleteProperty(peer, root, supported);
    XSync(peer, False);

    // A manager that answers after the connection went to sleep on its socket: its extents are
    // read, the wait ending with the answer. A loaded machine may delay the stand-in past the
    // bound, so a few fresh connections get their chance.
    {
        LateManager late;
        ASSERT_TRUE(late.Start(peer, x.name, 15));
        X11Connection *c = nullptr;
        long waited = 0;
        for (int attempt = 0; attempt < 8 && (!c || c->frameLeft != 3); attempt++) {
            x11_Shutdown();
            ASSERT_EQ(x11_Init(), 0);
            auto t0 = std::chrono::steady_clock::now();
            ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
            waited = long(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        }
        EXPECT_GE(waited, 15);
        EXPECT_EQ(c->frameLeft, 3);
        EXPECT_EQ(c->frameTop, 20);
        EXPECT_EQ(c->frameHorizontal, 3 + 5);
        EXPECT_EQ(c->frameVertical, 20 + 7);
        x11_Shutdown();
    }
    XCloseDisplay(peer);
}

TEST_F(X11Connections, FrameExtentsOfARealWindowManager)
{
    XServer x;
    ASSERT_TRUE(x.Start(24, 640, 480));
    x.MakeDefault();
    X11Connection *c = nullptr;
    if (!x.StartWindowManager())
        GTEST_SKIP() << "openbox did not start";
    ASSERT_EQ(x11_Init(), 0);
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    // A mapped window of the window manager shows the same extents through xprop.
    Window w = XCreateSimpleWindow(c->display, c->root, 10, 10, 100, 100, 0, 0, 0);
    XMapWindow(c->display, w);
    XSync(c->display, False);
    std::string shown;
    for (int i = 0; i < 100 && shown.find("=") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        shown = x.Run("xprop -id " + std::to_string(w) + " _NET_FRAME_EXTENTS");
    }
    int l = 0, r = 0, t = 0, b = 0;
    ASSERT_EQ(std::sscanf(shown.c_str() + shown.find('=') + 1, " %d, %d, %d, %d", &l, &r, &t, &b), 4) << shown;
    int32_t left, top, horizontal, vertical;
    x11_GetFrameExtents(c->display, w, &left, &top, &horizontal, &vertical);
    EXPECT_EQ(left, l);
    EXPECT_EQ(top, t);
    EXPECT_EQ(horizontal, l + r);
    EXPECT_EQ(vertical, t + b);
    EXPECT_GT(vertical, 0);
    XDestroyWindow(c->display, w);
    XSync(c->display, False);
    // The probe at opening gives the window manager 0.1 s; on a loaded machine it may miss
    // that, so a few fresh connections get their chance.
    for (int attempt = 0; attempt < 5 && (c->frameTop != t || c->frameVertical != t + b); attempt++) {
        x11_Shutdown();
        ASSERT_EQ(x11_Init(), 0);
        ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    }
    EXPECT_EQ(c->frameLeft, l);
    EXPECT_EQ(c->frameTop, t);
    EXPECT_EQ(c->frameHorizontal, l + r);
    EXPECT_EQ(c->frameVertical, t + b);
    EXPECT_GT(c->frameVertical, 0);
}

TEST_F(X11Connections, PollThreadReportsMovesAtMostEveryTwentyMilliseconds)
{
    XServer x, other;
    ASSERT_TRUE(x.Start(24, 640, 480));
    ASSERT_TRUE(other.Start(24, 640, 480));
    x.MakeDefault();
    x11_SetNoPointerPolling(0);
    ASSERT_EQ(x11_Init(), 0);
    X11Connection *c = nullptr, *c2 = nullptr;
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    ASSERT_NE(c->pollThread, 0u);
    // Xvfb starts with the pointer in the middle of the screen: one message at once.
    EXPECT_EQ(FirstWakes(c->serial), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(DrainWakes(c->serial), 0);

    auto t0 = std::chrono::steady_clock::now();
    x.Run("sh -c 'for i in $(seq 1 60); do xdotool mousemove $((i*5)) $((i*3)); done'");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    int moves = DrainWakes(c->serial);
    EXPECT_GE(moves, 1);
    EXPECT_LE(moves, ms / 20 + 3) << "in " << ms << " ms";

    // A second server's thread names its own connection.
    ASSERT_EQ(x11_OpenConnection(other.name.c_str(), &c2), 0);
    EXPECT_EQ(FirstWakes(c2->serial), 1);
    EXPECT_NE(c2->serial, c->serial);
    x11_Shutdown();
    EXPECT_EQ(x11_FirstConnection(), nullptr);
}

// The watcher sleeps on the server's motion events; a warp over a window whose own client takes
// those events reaches nobody else, and is still seen, if later.
TEST_F(X11Connections, AWarpOverAnotherClientsMotionWindowIsStillSeen)
{
    XServer x;
    ASSERT_TRUE(x.Start(24, 640, 480));
    x.MakeDefault();
    Display *peer = XOpenDisplay(x.name.c_str());
    ASSERT_NE(peer, nullptr);
    Window cover = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 640, 480, 0, 0, 0);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_Motion);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(peer, cover, &mask, 1);
    XMapWindow(peer, cover);
    XSync(peer, False);
    x11_SetNoPointerPolling(0);
    ASSERT_EQ(x11_Init(), 0);
    X11Connection *c = nullptr;
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    EXPECT_EQ(FirstWakes(c->serial), 1);
    XWarpPointer(peer, None, DefaultRootWindow(peer), 0, 0, 0, 0, 17, 23);
    XSync(peer, False);
    int moves = 0;
    for (int i = 0; i < 40 && moves == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        moves += DrainWakes(c->serial);
    }
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(c->lastPointerX.load(), 17);
    EXPECT_EQ(c->lastPointerY.load(), 23);
    x11_Shutdown();
    XCloseDisplay(peer);
}

TEST_F(X11Connections, NoPointerPollingStartsNoThread)
{
    XServer x;
    ASSERT_TRUE(x.Start(24, 320, 240));
    x.MakeDefault();
    x11_SetNoPointerPolling(1);
    ASSERT_EQ(x11_Init(), 0);
    X11Connection *c = nullptr;
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    EXPECT_EQ(c->pollThread, 0u);
    x.Run("xdotool mousemove 10 10 mousemove 50 50");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(DrainWakes(c->serial), 0);
}

TEST_F(X11Connections, XErrorsReachTheHandlerAndTheCallerGoesOn)
{
    XServer x;
    ASSERT_TRUE(x.Start(24, 320, 240));
    x.MakeDefault();
    ASSERT_EQ(x11_Init(), 0);
    X11Connection *c = nullptr;
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    uint32_t before = x11_ErrorCount();
    x11_BeginErrorTrap(c->display);
    XMapWindow(c->display, 0x7FFFFFF);
    EXPECT_EQ(x11_EndErrorTrap(c->display), BadWindow);
    x11_BeginErrorTrap(c->display);
    // A window of depth 32 without a matching visual is a BadMatch.
    XSetWindowAttributes attrs{};
    XCreateWindow(c->display, c->root, 0, 0, 10, 10, 0, 32, InputOutput, CopyFromParent, 0, &attrs);
    EXPECT_EQ(x11_EndErrorTrap(c->display), BadMatch);
    EXPECT_EQ(x11_ErrorCount(), before + 2);
    // The connection still works.
    x11_BeginErrorTrap(c->display);
    XNoOp(c->display);
    EXPECT_EQ(x11_EndErrorTrap(c->display), 0);
}

TEST_F(X11Connections, ALostServerEndsTheRunWithoutLeavingTheProcess)
{
    XServer x;
    ASSERT_TRUE(x.Start(24, 320, 240));
    x.MakeDefault();
    x11_SetNoPointerPolling(0);
    ASSERT_EQ(x11_Init(), 0);
    X11Connection *c = nullptr;
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    evt_SetEndRequested(0);
    x.Stop();
    XSync(c->display, False);
    EXPECT_TRUE(c->broken);
    EXPECT_EQ(evt_EndRequested(), 1u);
    // A failure, not a quit: the run ends with the connection's error.
    EXPECT_EQ(evt_EndError(), ERR_XDISPLAY);
    evt_ClearEndError();
    evt_SetEndRequested(0);
    pollfd fds[2];
    EXPECT_EQ(x11_AddServerFds(fds, 2), 0);
    x11_Shutdown();
}

TEST_F(X11Connections, ExtensionLoaderWarnsAndSwitchesFeaturesOff)
{
    unsetenv("DISPLAY");
    ASSERT_EQ(x11_Init(), 0);
    const X11Extensions *e = x11_GetExtensions();
    EXPECT_NE(e->xfixes, nullptr);
    EXPECT_NE(e->xrandr, nullptr);
    EXPECT_EQ(e->randrUsable, 1u);
    EXPECT_NE(e->XFixesQueryVersion, nullptr);
    // The screen-saver and video-mode libraries wait for their first use.
    EXPECT_EQ(e->xss, nullptr);
    EXPECT_EQ(e->xvidmode, nullptr);
    EXPECT_EQ(x11_ScreenSaverExtension(), e);
    EXPECT_NE(e->XScreenSaverSuspend, nullptr);
    EXPECT_EQ(x11_VidModeExtension(), e);
    EXPECT_NE(e->XF86VidModeSetViewPort, nullptr);
    x11_Shutdown();

    // Libraries that lack the entry points: xfixes and vidmode warn for each, XRandR is off
    // without a word; a missing library switches its feature off.
    const char *names[4] = {"libXss.so.1", "libXss.so.1", "libXss.so.1", "libmv-missing.so.9"};
    x11_SetExtensionFileNames(names);
    StdoutCapture out;
    ASSERT_EQ(x11_Init(), 0);
    x11_ScreenSaverExtension();
    x11_VidModeExtension();
    std::string text = out.finish();
    EXPECT_NE(text.find("WARNING: Library function XFixesQueryVersion not found in xfixes_base!\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("WARNING: Library function XFixesSelectSelectionInput not found in xfixes_base!\n"),
              std::string::npos);
    EXPECT_EQ(text.find("xscrnsaver_base"), std::string::npos);
    EXPECT_EQ(text.find("XRR"), std::string::npos);
    EXPECT_EQ(text.find("xvidmode_base"), std::string::npos);
    EXPECT_EQ(e->randrUsable, 0u);
    EXPECT_EQ(e->xvidmode, nullptr);
    EXPECT_EQ(e->XF86VidModeQueryExtension, nullptr);
    EXPECT_NE(e->XScreenSaverQueryExtension, nullptr);
    x11_Shutdown();

    // A library that lacks its entry points warns when it is first needed, once.
    const char *lacking[4] = {nullptr, "libXfixes.so.3", nullptr, "libXfixes.so.3"};
    x11_SetExtensionFileNames(lacking);
    StdoutCapture late;
    ASSERT_EQ(x11_Init(), 0);
    EXPECT_EQ(late.finish(), "");
    StdoutCapture first;
    x11_ScreenSaverExtension();
    x11_ScreenSaverExtension();
    x11_VidModeExtension();
    EXPECT_EQ(first.finish(), "WARNING: Library function XScreenSaverQueryExtension not found in xscrnsaver_base!\n"
                              "WARNING: Library function XScreenSaverQueryVersion not found in xscrnsaver_base!\n"
                              "WARNING: Library function XScreenSaverSuspend not found in xscrnsaver_base!\n"
                              "WARNING: Library function XF86VidModeQueryExtension not found in xvidmode_base!\n"
                              "WARNING: Library function XF86VidModeGetAllModeLines not found in xvidmode_base!\n"
                              "WARNING: Library function XF86VidModeSwitchToMode not found in xvidmode_base!\n"
                              "WARNING: Library function XF86VidModeSetViewPort not found in xvidmode_base!\n");
}

TEST_F(X11Connections, FormatThirtyTwoPropertiesAreLongs)
{
    long longs[3] = {1, 0xFFFFFFFFL, 7};
    uint32_t words[3];
    x11_LongsToWords(reinterpret_cast<const unsigned char *>(longs), 3, words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    EXPECT_EQ(words[2], 7u);
    long back[3];
    x11_WordsToLongs(words, 3, back);
    EXPECT_EQ(back[1], long(0xFFFFFFFFu));
}

}  // namespace

namespace {

// Inside a private mount namespace whose copy of one extension library is /dev/null, the back
// end starts without that library's features. The parent test starts this one in such a
// namespace; on its own it has nothing to check.
TEST(X11HiddenLibrary, InsideTheNamespace)
{
    const char *hidden = std::getenv("MV_X11_HIDDEN_LIBRARY");
    if (!hidden)
        GTEST_SKIP() << "runs inside the namespace only";
    unsetenv("DISPLAY");
    ASSERT_EQ(x11_Init(), 0);
    const X11Extensions *e = x11_GetExtensions();
    std::string which = hidden;
    EXPECT_EQ(e->xfixes == nullptr, which == "libXfixes.so.3");
    EXPECT_EQ(e->xrandr == nullptr, which == "libXrandr.so.2");
    EXPECT_EQ(e->randrUsable, which == "libXrandr.so.2" ? 0u : 1u);
    EXPECT_EQ(e->XFixesSetWindowShapeRegion == nullptr, which == "libXfixes.so.3");
    x11_Shutdown();
}

TEST(X11HiddenLibrary, AHiddenLibrarySwitchesItsFeatureOff)
{
    int status = 0;
    bool started = false;
    mvtest::run("unshare -m true", &status, &started);
    if (!started || status != 0)
        GTEST_SKIP() << "no private mount namespaces here";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    for (const char *lib : {"libXfixes.so.3", "libXrandr.so.2"}) {
        std::string real = mvtest::run(std::string("readlink -f $(/sbin/ldconfig -p | awk '/") + lib +
                                       " .*x86-64/ {print $NF; exit}')");
        while (!real.empty() && real.back() == '\n')
            real.pop_back();
        if (real.empty())
            real = mvtest::run(std::string("readlink -f /usr/lib/*/") + lib);
        while (!real.empty() && real.back() == '\n')
            real.pop_back();
        ASSERT_FALSE(real.empty()) << lib;
        std::string cmd = "unshare -m sh -c 'mount --bind /dev/null " + real + " && MV_X11_HIDDEN_LIBRARY=" + lib +
                          " exec " + self + " --gtest_filter=X11HiddenLibrary.InsideTheNamespace' >/dev/null 2>&1";
        mvtest::run(cmd, &status);
        EXPECT_EQ(status, 0) << lib;
    }
}

}  // namespace
