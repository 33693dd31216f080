// Timer and IPC adapters: plug-ins that take over the timing of intervals and timeouts, or the
// message ports. Their entry points are words of a plug-in record the test fills itself.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/player/plr_startup.h"
#include "evt_lib_fixture.h"
#include "plugins/plug.h"

using namespace evtlibtest;

namespace {

// Drives the event library's timer and IPC adapter hooks with plain word arrays standing in for
// plug-ins. The fixture puts the capability in word 0 and the addresses of the fake entry points
// in the words the library calls through; a test opens the install window, installs a record and
// runs commands from generated listings. The fakes append what they are asked to static logs, and
// the tests compare those logs with the codes the commands return and the notes the handlers
// leave. The logs outlive a test, so SetUp resets them.
constexpr int kWords = 268;

// ---- a timer adapter ------------------------------------------------------------------------

struct TimerLog {
    static inline std::vector<std::pair<int32_t, uint32_t>> registered;  // (ms, oneShot)
    static inline std::vector<uintptr_t> freed;
    static inline uintptr_t next = 100;
    static inline bool refuse = false;
};

uintptr_t FakeRegisterTimer(VMState *, int32_t ms, uint32_t oneShot)
{
    // A zero handle means the timer was refused; setinterval and changeinterval are expected to
    // answer it with ERR_TIMER. Nothing is logged in that case.
    if (TimerLog::refuse)
        return 0;
    TimerLog::registered.push_back({ms, oneShot});
    // Handles count up from 100 in each test, so the first timer registered is 100 and the second
    // 101. The tests rely on this when they fire or look for a handle.
    return TimerLog::next++;
}

void FakeFreeTimer(uintptr_t handle)
{
    TimerLog::freed.push_back(handle);
}

// ---- an IPC adapter -------------------------------------------------------------------------

struct IpcLog {
    static inline std::vector<std::string> calls;
    static inline int ports = 0;
};

// Only the addresses in this array matter: a port is a pointer to one of its elements, and
// FakeFreePort gets the port's number back by subtracting the start of the array.
char g_portTokens[8];

void *FakeCreatePort(const char *name, uintptr_t)
{
    // Logged before the refusal below, so a failed creation shows up in the log as well.
    IpcLog::calls.push_back(std::string("create ") + name);
    if (std::strcmp(name, "busy") == 0)
        return nullptr;
    return &g_portTokens[IpcLog::ports++ % 8];
}

void FakeFreePort(void *port)
{
    IpcLog::calls.push_back("free " + std::to_string(static_cast<char *>(port) - g_portTokens));
}

int32_t FakeSendMessage(const char *port, const char *text, uint32_t size, uintptr_t)
{
    IpcLog::calls.push_back(std::string("send ") + port + " [" + text + "] " + std::to_string(size));
    // Zero reports failure: a message to "gone" is logged but not delivered, which the command
    // turns into ERR_SENDMESSAGE.
    return std::strcmp(port, "gone") != 0;
}

// The command's code through the code-returning call; arguments are listing operands, "fn"
// for the handler that notes its message table.
std::string CallListing(const std::string &command, const std::vector<std::string> &args)
{
    std::ostringstream s;
    s << "function main\n  getglobal r0, \"" << command << "\"\n";
    for (size_t i = 0; i < args.size(); i++) {
        // r0 holds the command itself, so argument i goes into register i + 1.
        int r = static_cast<int>(i) + 1;
        if (args[i] == "fn")
            s << "  closure r" << r << ", handler\n";
        else if (args[i] == "nil")
            s << "  loadnil r" << r << ", r" << r << "\n";
        else
            s << "  loadconst r" << r << ", " << args[i] << "\n";
    }
    // Keeping all results leaves the command's code at stack index 1 and its own results from
    // index 2 on, which is where the tests read the value of getattribute.
    s << "  callcode r0, args=" << args.size() << ", results=all\n";
    s << "  return r0, values=top\n" << kNoteHandler << "end\n";
    return s.str();
}

class Adapters : public EventLibrary {
protected:
    void SetUp() override
    {
        EventLibrary::SetUp();
        TimerLog::registered.clear();
        TimerLog::freed.clear();
        TimerLog::next = 100;
        TimerLog::refuse = false;
        IpcLog::calls.clear();
        IpcLog::ports = 0;
        std::memset(timer_, 0, sizeof timer_);
        timer_[0] = PLUGINCAPS_TIMERADAPTER;
        timer_[196] = reinterpret_cast<uintptr_t>(&FakeRegisterTimer);
        timer_[197] = reinterpret_cast<uintptr_t>(&FakeFreeTimer);
        std::memset(ipc_, 0, sizeof ipc_);
        ipc_[0] = PLUGINCAPS_IPCADAPTER;
        ipc_[247] = reinterpret_cast<uintptr_t>(&FakeCreatePort);
        ipc_[248] = reinterpret_cast<uintptr_t>(&FakeFreePort);
        ipc_[249] = reinterpret_cast<uintptr_t>(&FakeSendMessage);
    }
    void TearDown() override
    {
        plr_SetCanInstallAdapter(0);
        EventLibrary::TearDown();
    }

    int Call(const std::string &command, const std::vector<std::string> &args)
    {
        int raised = Run(CallListing(command, args));
        EXPECT_EQ(raised, 0) << command << ": " << aux_test::ErrorText(raised);
        // The expectation above does not stop the test, so a raised error or an empty stack yields
        // -1 here instead of a number read from a stack without a code.
        return raised || vm_GetTop(L) < 1 ? -1 : static_cast<int>(vm_ToNumber(L, 1));
    }

    PluginBase *Timer() { return reinterpret_cast<PluginBase *>(timer_); }
    PluginBase *Ipc() { return reinterpret_cast<PluginBase *>(ipc_); }

    // The elements are as wide as a pointer, so a function address fits in one word. The highest
    // index filled is 249, within the 268 words.
    uintptr_t timer_[kWords];
    uintptr_t ipc_[kWords];
};

TEST_F(Adapters, InstallingNeedsTheCapabilityAndTheOpenWindowAndRespectsAnExclusiveOne)
{
    uintptr_t other[kWords] = {};
    other[0] = PLUGINCAPS_FILEADAPTER;
    PluginBase *none = reinterpret_cast<PluginBase *>(other);

    plr_SetCanInstallAdapter(0);
    // The capability is checked before the window: a record of the wrong kind gives ERR_WRONGUSAGE
    // even while installing is closed, and a fitting one gives ERR_SETADAPTER.
    EXPECT_EQ(evt_SetTimerAdapter(none, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(evt_SetIPCAdapter(none, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(evt_SetTimerAdapter(Timer(), 0), ERR_SETADAPTER);
    EXPECT_EQ(evt_SetIPCAdapter(Ipc(), 0), ERR_SETADAPTER);
    EXPECT_EQ(evt_GetTimerAdapter(), nullptr);
    EXPECT_EQ(evt_GetIPCAdapter(), nullptr);

    plr_SetCanInstallAdapter(1);
    // Flag 1 makes the installation exclusive, so even the same record is turned away further
    // down.
    EXPECT_EQ(evt_SetTimerAdapter(Timer(), 1), 0);
    EXPECT_EQ(evt_GetTimerAdapter(), Timer());
    EXPECT_EQ(evt_GetTimerAdapterFlags(), 1u);
    // The first holds the place exclusively.
    EXPECT_EQ(evt_SetTimerAdapter(Timer(), 0), ERR_SETADAPTER);

    EXPECT_EQ(evt_SetIPCAdapter(Ipc(), 0), 0);
    EXPECT_EQ(evt_SetIPCAdapter(Ipc(), 2), 0);  // not exclusive: a later one may replace it
    EXPECT_EQ(evt_GetIPCAdapterFlags(), 2u);
}

TEST_F(Adapters, TheTimerAdapterTimesIntervalsAndTimeoutsAndRunsTheirCallbacksAtOnce)
{
    plr_SetCanInstallAdapter(1);
    ASSERT_EQ(evt_SetTimerAdapter(Timer(), 0), 0);

    ASSERT_EQ(Call("setinterval", {"1", "fn", "500"}), 0);
    ASSERT_EQ(Call("settimeout", {"2", "fn", "300"}), 0);
    ASSERT_EQ(TimerLog::registered.size(), 2u);
    // The second member is the one-shot flag: 0 for the repeating interval, 1 for the timeout.
    EXPECT_EQ(TimerLog::registered[0], std::make_pair(500, 0u));
    EXPECT_EQ(TimerLog::registered[1], std::make_pair(300, 1u));
    // With the adapter in place no platform timer is started beside it.
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);

    // The interval runs each time its timer expires, not queued.
    EXPECT_EQ(evt_FireAdapterTimer(L, 100), 0);
    EXPECT_EQ(evt_FireAdapterTimer(L, 100), 0);
    ASSERT_EQ(Notes::list.size(), 2u);
    EXPECT_EQ(Notes::list[0].fields["action"], "Interval");
    EXPECT_EQ(Notes::list[0].fields["id"], "1");
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);

    // The timeout runs once and is gone with its timer.
    EXPECT_EQ(evt_FireAdapterTimer(L, 101), 0);
    ASSERT_EQ(Notes::list.size(), 3u);
    EXPECT_EQ(Notes::list[2].fields["action"], "Timeout");
    EXPECT_EQ(Notes::list[2].fields["id"], "2");
    // The library frees the one-shot handle itself after firing. Handle 100 is absent because the
    // interval still needs it.
    EXPECT_EQ(TimerLog::freed, std::vector<uintptr_t>{101});
    EXPECT_EQ(evt_FireAdapterTimer(L, 101), 0);
    EXPECT_EQ(Notes::list.size(), 3u);
    EXPECT_EQ(Call("cleartimeout", {"2"}), ERR_FINDTIMEOUT);

    // A handle nobody owns does nothing.
    EXPECT_EQ(evt_FireAdapterTimer(L, 555), 0);
    EXPECT_EQ(Notes::list.size(), 3u);

    // Nothing runs while the player shuts down.
    evt_SetShuttingDown(1);
    // Interval 1 still owns handle 100, so it is the shutdown flag that keeps the note count at 3.
    EXPECT_EQ(evt_FireAdapterTimer(L, 100), 0);
    evt_SetShuttingDown(0);
    EXPECT_EQ(Notes::list.size(), 3u);
}

TEST_F(Adapters, ChangingAndClearingGoThroughTheTimerAdapter)
{
    plr_SetCanInstallAdapter(1);
    ASSERT_EQ(evt_SetTimerAdapter(Timer(), 0), 0);
    ASSERT_EQ(Call("setinterval", {"4", "fn", "500"}), 0);  // handle 100

    EXPECT_EQ(Call("changeinterval", {"4", "900"}), 0);  // a new timer, the old one freed
    ASSERT_EQ(TimerLog::registered.size(), 2u);
    EXPECT_EQ(TimerLog::registered[1], std::make_pair(900, 0u));
    EXPECT_EQ(TimerLog::freed, std::vector<uintptr_t>{100});
    EXPECT_EQ(Call("getattribute", {"41", "4", "14"}), 0);
    EXPECT_EQ(Render(L, 2), "900");
    // The interval now answers to the new handle 101.
    EXPECT_EQ(evt_FireAdapterTimer(L, 101), 0);
    EXPECT_EQ(Notes::list.size(), 1u);

    // A timer the adapter refuses keeps the old one.
    TimerLog::refuse = true;
    // The refusal must leave both the period of 900 and timer 101 as they were; the getattribute
    // call and the last check on the freed handles show this.
    EXPECT_EQ(Call("changeinterval", {"4", "50"}), ERR_TIMER);
    EXPECT_EQ(Call("getattribute", {"41", "4", "14"}), 0);
    EXPECT_EQ(Render(L, 2), "900");
    EXPECT_EQ(Call("setinterval", {"5", "fn", "10"}), ERR_TIMER);
    // A setinterval that got no timer leaves no interval 5 behind.
    EXPECT_EQ(Call("clearinterval", {"5"}), ERR_FINDINTERVAL);
    TimerLog::refuse = false;

    EXPECT_EQ(Call("clearinterval", {"4"}), 0);
    // 100 was freed by the change of period and 101 by clearing, each once.
    EXPECT_EQ(TimerLog::freed, (std::vector<uintptr_t>{100, 101}));
}

TEST_F(Adapters, AnIntervalMadeBeforeTheAdapterKeepsItsPlatformTimer)
{
    ASSERT_EQ(Call("setinterval", {"6", "fn", "10000"}), 0);
    ASSERT_EQ(tmr_CountPlatformTimers(), 1u);
    plr_SetCanInstallAdapter(1);
    ASSERT_EQ(evt_SetTimerAdapter(Timer(), 0), 0);
    ASSERT_EQ(Call("setinterval", {"7", "fn", "500"}), 0);  // on the adapter
    EXPECT_EQ(TimerLog::registered.size(), 1u);
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);

    // An interval stays with the kind of timer it was created on, so this change goes to the
    // platform timer although an adapter is now installed.
    EXPECT_EQ(Call("changeinterval", {"6", "2000"}), 0);
    EXPECT_EQ(TimerLog::registered.size(), 1u);  // the adapter is not asked for it
    EXPECT_EQ(Call("clearinterval", {"6"}), 0);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
    EXPECT_TRUE(TimerLog::freed.empty());
    EXPECT_EQ(Call("clearinterval", {"7"}), 0);
    // Handle 100 belongs to interval 7, the first one the adapter registered; clearing interval 6
    // passed nothing to the adapter.
    EXPECT_EQ(TimerLog::freed, std::vector<uintptr_t>{100});
}

TEST_F(Adapters, MessagePortsGoThroughTheIPCAdapter)
{
    plr_SetCanInstallAdapter(1);
    ASSERT_EQ(evt_SetIPCAdapter(Ipc(), 0), 0);

    EXPECT_EQ(Call("createport", {"\"first\""}), 0);
    EXPECT_EQ(Call("createport", {"\"second\""}), 0);  // the earlier port goes first
    EXPECT_EQ(Call("createport", {"\"busy\""}), ERR_CREATEPORT);
    EXPECT_EQ(aux_test::ErrorText(ERR_CREATEPORT), "Could not create message port!");
    // The old port is freed before the new one is requested. A refused creation therefore costs
    // the old port too: "free 1" comes before "create busy".
    EXPECT_EQ(IpcLog::calls,
              (std::vector<std::string>{"create first", "free 0", "create second", "free 1", "create busy"}));

    IpcLog::calls.clear();
    EXPECT_EQ(Call("sendmessage", {"\"peer\"", "\"quit\"", "\"a b\"", "7"}), 0);
    EXPECT_EQ(Call("sendmessage", {"\"gone\"", "\"ping\""}), ERR_SENDMESSAGE);
    EXPECT_EQ(aux_test::ErrorText(ERR_SENDMESSAGE), "Error sending message!");
    ASSERT_EQ(IpcLog::calls.size(), 2u);
    // The command word is sent bare, while each argument is quoted, the number 7 included. The
    // size counts the terminating zero: 4 + 1 + 5 + 1 + 3 = 14 characters make 15, and "ping"
    // makes 5.
    EXPECT_EQ(IpcLog::calls[0], "send peer [quit \"a b\" \"7\"] 15");
    EXPECT_EQ(IpcLog::calls[1], "send gone [ping] 5");
}

}  // namespace
