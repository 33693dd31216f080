// The event tick beside a script: held by a user, it raises attention every millisecond while the
// script runs lines; while no line runs (the script waits) it sleeps instead of raising a tick
// nobody serves, and the first line after the wait still pumps at once.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/events/evt_lib_fixture.h"
#include "vm/vm_debug.h"

using namespace evtlibtest;

namespace {

using Clock = std::chrono::steady_clock;

// The display layer's pump as the line hook calls it (flags 1): the lines it was called before.
struct LinePump {
    static inline std::vector<int> lines;
    static inline int32_t (*headless)(VMState *, uint32_t, uint32_t, uint32_t *) = nullptr;
    static int32_t handle(VMState *vm, uint32_t flags, uint32_t arg, uint32_t *result)
    {
        if (flags & 1) {
            DebugRecord ar{};
            lines.push_back(vm && vm_GetStack(vm, 0, &ar) && vm_GetInfo(vm, "l", &ar) ? ar.currentLine : -3);
        }
        return headless(vm, flags, arg, result);
    }
};

// The voluntary context switches of the tick thread so far, -1 when it is not found: how often
// it went to sleep, read from the system's own count.
long TickThreadSwitches()
{
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    long switches = -1;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name != "tick")
            continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches = std::stol(line.substr(24));
    }
    closedir(dir);
    return switches;
}

// Until the tick sleeps on a tick it raised and nobody served (a sleep that a line already
// ended, before the thread woke, does not count).
bool WaitUntilParked(int ms)
{
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!evt_TickParked() || !(__atomic_load_n(&vm_Words().attention, __ATOMIC_SEQ_CST) & VM_ATTN_TICK)) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// step(): what a wait does to the tick, without lines running: returns once the tick stopped
// (1) or after two seconds (0), and notes where the pump's calls stood.
size_t g_stepMark = 0;
int StepAsideNative(VMState *L)
{
    vm_PushNumber(L, WaitUntilParked(2000) ? 1 : 0);
    g_stepMark = LinePump::lines.size();
    return 1;
}

class EventTick : public EventLibrary {
protected:
    void SetUp() override
    {
        EventLibrary::SetUp();
        LinePump::lines.clear();
        LinePump::headless = layer_.handleEvents;
        layer_.handleEvents = LinePump::handle;
        evt_SetDisplayLayer(&layer_);
        mvtest::SetGlobalFunction(L, "stepaside", StepAsideNative);
        RunOk("return\n");
        evt_AcquireTick(EVT_TICK_TEST);
        LinePump::lines.clear();
    }
    void TearDown() override
    {
        evt_ReleaseTick(EVT_TICK_TEST);
        EventLibrary::TearDown();
    }
};

TEST_F(EventTick, WhileNoLineRunsTheTickSleepsAndTheFirstLineAfterwardsPumps)
{
    RunOk("function main\n" + BusyLines(0.1, "before") + R"(
  .line 6
  getglobal r0, "stepaside"
  call r0, args=0, results=1
  .line 7
  setglobal r0, "stopped"
)" + BusyLines(0.2, "after") + "  return\nend\n");
    EXPECT_EQ(Global("stopped"), "1");
    // The tick ran while the script ran lines.
    EXPECT_GE(g_stepMark, 3u);
    // The tick left raised while the script stood aside is served by the very next line.
    ASSERT_GT(LinePump::lines.size(), g_stepMark);
    EXPECT_EQ(LinePump::lines[g_stepMark], 7);
    // And it ticks again afterwards.
    EXPECT_GE(LinePump::lines.size() - g_stepMark, 3u);
}

TEST_F(EventTick, ASleepingTickStaysAsleepUntilALineRuns)
{
    // Nothing serves the tick here: it stops after its first unserved tick.
    ASSERT_TRUE(WaitUntilParked(2000));
    long before = TickThreadSwitches();
    ASSERT_GE(before, 0) << "no tick thread";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Two hundred milliseconds of a running tick would be two hundred sleeps.
    EXPECT_LE(TickThreadSwitches() - before, 1);
    EXPECT_EQ(evt_TickParked(), 1u);

    // One line serves the tick: the thread wakes, ticks again, and stops again when nobody
    // serves that tick.
    const long asleep = TickThreadSwitches();
    RunOk("  .line 1\n  loadconst r0, 1\n  return\n");
    EXPECT_GE(LinePump::lines.size(), 1u);
    auto until = Clock::now() + std::chrono::seconds(2);
    while (TickThreadSwitches() < asleep + 2 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(TickThreadSwitches(), asleep + 2);
    EXPECT_TRUE(WaitUntilParked(2000));

    // Without users it leaves the word alone (once a tick already on its way is served).
    evt_ReleaseTick(EVT_TICK_TEST);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RunOk("  .line 1\n  loadconst r0, 1\n  return\n");
    LinePump::lines.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RunOk("  .line 1\n  loadconst r0, 1\n  return\n");
    EXPECT_TRUE(LinePump::lines.empty());
    evt_AcquireTick(EVT_TICK_TEST);
}

}  // namespace
