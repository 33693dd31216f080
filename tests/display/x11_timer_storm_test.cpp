// Intervals in a storm with a display window open on a real X server: 2,000 intervals of 1 ms
// beside a script that runs lines while the window system's pump takes its turns. Every interval
// still reports once a check however many of its periods passed, in the order the intervals
// were made, and the kernel timer behind them is set at most once a millisecond.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/events/evt_lib_fixture.h"
#include "core/events/evt_timer.h"
#include "display/disp.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/os_pixmap.h"
#include "support/xserver.h"

namespace {

// fired(userdata): the handlers' reports, in the order they ran.
std::vector<int32_t> g_fired;
int FiredNative(VMState *L)
{
    g_fired.push_back(int32_t(vm_ToNumber(L, 1)));
    return 0;
}

class TimerStormWithWindow : public evtlibtest::EventLibrary {
protected:
    mvtest::XServer x;
    DisplayRecord *display = nullptr;
    AppletSettings *settings = nullptr;
    std::string savedDisplay;
    bool hadDisplay = false;

    void SetUp() override
    {
        EventLibrary::SetUp();
        if (HasFatalFailure())
            return;
        g_fired.clear();
        mvtest::SetGlobalFunction(L, "fired", FiredNative);
        const char *d = std::getenv("DISPLAY");
        hadDisplay = d != nullptr;
        savedDisplay = d ? d : "";
        ASSERT_TRUE(x.Start(24, 640, 480));
        x.MakeDefault();
        os_SetDisplayFormat(-1);
        x11_SetNoPointerPolling(1);
        ASSERT_EQ(disp_StartList(), 0);
        settings = new (os_Alloc(sizeof(AppletSettings), 1)) AppletSettings{};
        apl_InitSettings(settings);
        ASSERT_EQ(x11_Init(), 0);
        ObjectId id{1, nullptr};
        display = disp_NewDisplayRecord(&id);
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(x11_AllocWindowRecord(nullptr, display), 0);
        display->input.width = 320;
        display->input.height = 240;
        disp_LinkDisplay(display);
        ASSERT_EQ(x11_OpenWindow(display, 1, nullptr, nullptr), 0);
        display->input.state = DISPSTATE_OPEN;
    }

    void TearDown() override
    {
        if (display) {
            x11_CloseWindow(display);
            *disp_DisplayListHead() = nullptr;
            x11_FreeWindowRecord(display);
            os_DestroyMutex(&display->pendingRefreshLock);
            os_Free(display);
        }
        x11_Shutdown();
        x11_SetNoPointerPolling(0);
        os_SetDisplayFormat(-1);
        if (settings)
            apl_FreeSettings(settings, 0);
        EventLibrary::TearDown();
        if (hadDisplay)
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
        x.Stop();
    }
};

// Intervals 1 .. count of 1 ms, each with its number as userdata; the handler reports it.
std::string MakeIntervals(int count)
{
    return R"(
function main
  loadconst r10, 0
  loadconst r11, )" + std::to_string(count) + R"(
  loadconst r12, 1
  jump made
make:
  getglobal r0, "setinterval"
  move r1, r10
  closure r2, handler
  loadconst r3, 1
  move r4, r10
  call r0, args=4, results=0
made:
  forstep r10, make
  return
  function handler params=1
    getglobal r1, "fired"
    getindex r2, r0, "userdata"
    call r1, args=1, results=0
    return
  end
end
)";
}

// Busy lines for the seconds given, then CheckEvents.
std::string BusyThenCheck(double seconds)
{
    return "function main\n" + evtlibtest::BusyLines(seconds, "busy") +
           "  getglobal r0, \"checkevents\"\n"
           "  call r0, args=0, results=0\n"
           "  return\nend\n";
}

TEST_F(TimerStormWithWindow, EveryIntervalReportsOnceACheckInTheOrderTheyWereMade)
{
    constexpr int kCount = 2000;
    ASSERT_NE(evt_TickUsers() & (1u << EVT_TICK_DISPLAY), 0u) << "the window's pump is not ticking";
    RunOk(MakeIntervals(kCount));
    ASSERT_EQ(tmr_CountPlatformTimers(), uint32_t(kCount));

    std::vector<int32_t> inOrder;
    for (int i = 1; i <= kCount; i++)
        inOrder.push_back(i);
    const uint64_t arms = tmr_KernelTimerArms();
    const auto start = std::chrono::steady_clock::now();
    // A long busy stretch first (hundreds of periods each), then short ones of a few periods:
    // each check gets one report of every interval, never more, never fewer.
    const double stretches[] = {0.3, 0.005, 0.005, 0.02, 0.005};
    for (double seconds : stretches) {
        g_fired.clear();
        RunOk(BusyThenCheck(seconds));
        ASSERT_EQ(g_fired, inOrder) << "after " << seconds << " s busy";
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(double(tmr_KernelTimerArms() - arms), ms + 2);
}

}  // namespace
