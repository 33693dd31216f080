// Connections to real X servers: pixel formats by screen depth, the system scale from Xft.dpi,
// shared and separate connections, frame extents with and without a window manager, the
// pointer-poll thread's wake messages, the extension loader and X errors that never end the run.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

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

    // Both servers have a real ARGB visual, cursors and an input method of the fitting style.
    for (X11Connection *c : {a, b}) {
        EXPECT_NE(c->argbVisual, nullptr);
        EXPECT_NE(c->busyCursor, 0u);
        EXPECT_NE(c->blankCursor, 0u);
        for (Cursor k : c->resizeCursors)
            EXPECT_NE(k, 0u);
        EXPECT_TRUE(c->complete);
    }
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

TEST_F(X11Connections, FrameExtentsWithoutAndWithAWindowManager)
{
    XServer x;
    ASSERT_TRUE(x.Start(24, 640, 480));
    x.MakeDefault();
    ASSERT_EQ(x11_Init(), 0);
    X11Connection *c = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 100);
    EXPECT_EQ(c->frameLeft, 0);
    EXPECT_EQ(c->frameTop, 0);
    EXPECT_EQ(c->frameHorizontal, 0);
    EXPECT_EQ(c->frameVertical, 0);
    x11_Shutdown();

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
    EXPECT_NE(e->XScreenSaverSuspend, nullptr);
    EXPECT_NE(e->XF86VidModeSetViewPort, nullptr);
    x11_Shutdown();

    // Libraries that lack the entry points: xfixes and vidmode warn for each, XRandR is off
    // without a word; a missing library switches its feature off.
    const char *names[4] = {"libXss.so.1", "libXss.so.1", "libXss.so.1", "libmv-missing.so.9"};
    x11_SetExtensionFileNames(names);
    StdoutCapture out;
    ASSERT_EQ(x11_Init(), 0);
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
