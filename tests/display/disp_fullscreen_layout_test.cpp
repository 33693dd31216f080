// Full screens beyond the first monitor while another full screen changes the screen mode: on
// X.Org's dummy driver with two outputs, the desktop layout is changed between the two halves
// (as a desktop that arranges its monitors anew would), and the windows must follow their
// monitor.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "display/disp_open.h"
#include "x11_window_fixture.h"

namespace {

class FullscreenLayout : public mvtest::X11WindowTest {
protected:
    mvtest::XServer x;
    mvtest::TempDir dir;

    void Start()
    {
        std::string why;
        if (!x.StartTwoOutputs(dir / "xorg.log", &why)) {
            if (x.pid < 0)
                GTEST_SKIP() << why;
            FAIL() << why;
        }
        x.MakeDefault();
        ASSERT_EQ(x11_Init(), 0);
    }

    // An open window of the size at x, y (desktop coordinates) on the 0-based monitor.
    DisplayRecord *OpenOn(int32_t monitor, int32_t px, int32_t py, int32_t w, int32_t h)
    {
        DisplayRecord *d = Make(px, py, w, h, DISPF_BORDERLESS | DISPF_FIXED);
        d->monitor = monitor;
        EXPECT_EQ(x11_OpenWindow(d, 0, nullptr, nullptr), 0);
        d->input.state = DISPSTATE_OPEN;
        return d;
    }

    // Where the server has the window on the root.
    std::pair<int, int> Placed(DisplayRecord *d)
    {
        mvtest::Peer peer(x.name);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(peer.display, Win(d)->window, DefaultRootWindow(peer.display), 0, 0, &rx, &ry, &child);
        return {rx, ry};
    }
};

TEST_F(FullscreenLayout, FullScreensOnLaterMonitorsFollowTheirMonitor)
{
    Start();
    if (IsSkipped() || HasFatalFailure())
        return;
    // The display whose full screen changes the mode, on the first monitor, with its backfill.
    DisplayRecord *opener = OpenOn(0, 0, 0, 1920, 1080);
    opener->input.fullscreen = 1;
    DisplayRecord *ownBackfill = OpenOn(1, 1920, 0, 100, 100);
    ownBackfill->backfillDisplay = 1;
    ownBackfill->servedDisplay = opener;
    opener->backfillDisplayRecord = ownBackfill;
    // Full screens of every kind on the second monitor, and the backfill of one of them.
    DisplayRecord *full = OpenOn(1, 1920 + 210, 115, 1500, 850);
    full->input.fullscreen = 1;
    full->fullscreenModeSwitch = 1;
    DisplayRecord *fake = OpenOn(1, 1920 + 20, 30, 200, 100);
    fake->fakeFullscreen = 1;
    DisplayRecord *scaled = OpenOn(1, 1920, 0, 300, 200);
    scaled->fullscreenScale = 1;
    DisplayRecord *othersBackfill = OpenOn(1, 1920, 0, 1920, 1080);
    othersBackfill->backfillDisplay = 1;
    othersBackfill->servedDisplay = full;
    // Neither a window on the second monitor nor a full screen on the first moves.
    DisplayRecord *window = OpenOn(1, 1920 + 400, 300, 200, 100);
    DisplayRecord *firstMonitor = OpenOn(0, 50, 60, 200, 100);
    firstMonitor->fakeFullscreen = 1;

    disp_AnchorFullscreensToMonitors(opener);
    EXPECT_EQ(full->input.x, 210);
    EXPECT_EQ(full->input.y, 115);
    EXPECT_EQ(othersBackfill->input.x, 0);
    EXPECT_EQ(window->input.x, 1920 + 400);
    EXPECT_EQ(ownBackfill->input.x, 1920);

    int status = 0;
    const std::string out = x.Run("xrandr --output DUMMY1 --pos 2000x100 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    disp_ReturnFullscreensToDesktop(opener);

    struct Case {
        const char *what;
        DisplayRecord *d;
        int x, y;
    } cases[] = {
        {"mode-switch full screen", full, 2000 + 210, 100 + 115},
        {"fake full screen", fake, 2000 + 20, 100 + 30},
        {"full-screen scale", scaled, 2000, 100},
        {"another full screen's backfill", othersBackfill, 2000, 100},
        {"window", window, 1920 + 400, 300},
        {"the opener's own backfill", ownBackfill, 1920, 0},
        {"full screen on the first monitor", firstMonitor, 50, 60},
        {"the opener", opener, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d->input.x, c.x) << c.what;
        EXPECT_EQ(c.d->input.y, c.y) << c.what;
        EXPECT_EQ(c.d->monitorRelativeX | c.d->monitorRelativeY, 0u) << c.what;
        EXPECT_EQ(Placed(c.d), std::make_pair(c.x, c.y)) << c.what;
    }
}

// A closed display keeps its place: only windows that stand in full screen follow.
TEST_F(FullscreenLayout, ClosedDisplaysKeepTheirPlace)
{
    Start();
    if (IsSkipped() || HasFatalFailure())
        return;
    DisplayRecord *opener = OpenOn(0, 0, 0, 1920, 1080);
    DisplayRecord *closed = Make(DISP_CENTER, DISP_CENTER, 300, 200);
    closed->monitor = 1;
    closed->fullscreenScale = 1;
    closed->monitorRelativeX = 1;
    disp_AnchorFullscreensToMonitors(opener);
    disp_ReturnFullscreensToDesktop(opener);
    EXPECT_EQ(closed->input.x, DISP_CENTER);
    // Still to be placed on its monitor when it opens.
    EXPECT_EQ(closed->monitorRelativeX, 1u);
}

}  // namespace
