// The event registry: the sources of the subsystems above the core are polled in the
// dispatcher's fixed order whatever order they registered in, an empty slot answers as a
// subsystem with nothing to report, and each registered entry is called where the event system
// needs that service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_handlers.h"
#include "core/events/evt_registry.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_linehook.h"
#include "display/menu/menu.h"
#include "evt_fixture.h"
#include "plugins/plug.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// What the test subsystems and the script were asked to do, in order.
std::vector<std::string> g_log;

// Each polled fake puts this count in its log entry, so the log shows not just the order of the
// polls but how much earlier steps had already queued when the poll came.
std::string pendingNote()
{
    return std::to_string(evt_CountPendingCallbacks()) + " pending";
}

// Walks the queue from its head and copies each action name into a string, so the result does not
// depend on the callbacks living on.
std::vector<std::string> pendingActions()
{
    std::vector<std::string> out;
    for (PendingCallback *p = evt_FirstPendingCallback(); p; p = p->next)
        out.push_back(p->action);
    return out;
}

// Takes the place of the VM when a callback runs: the call is logged and reported as successful
// with 0, and no function is looked up. That is why the tests can use arbitrary numbers as handler
// functions.
struct Script {
    static int32_t call(VMState *, PendingCallback *cb, const EvtMessage *msg, uint32_t)
    {
        std::string entry = std::string("call ") + cb->action;
        // Only a message with a "program" field gets a suffix, so a finished program logs "call
        // RunFinished prog" while a music callback logs plain "call OnMusicEnd". The text is taken
        // by its stated length.
        if (const EvtField *f = evt_FindField(msg, "program"))
            entry += " " + std::string(f->text, f->length);
        g_log.push_back(entry);
        return 0;
    }
    static int32_t check(VMState *, PendingCallback *) { return 0; }
    static void unref(VMState *, int32_t) {}
    static int32_t top(VMState *) { return 0; }
};
const EvtScriptHost kScript = {Script::call, Script::check, Script::unref, Script::top};

// The host tables hold plain function pointers with no context argument, so what a test wants the
// fake to answer has to sit in static members. SetUp puts them back, since they outlive a single
// test.
struct Sound {
    static inline int32_t samples = 0;
    static int32_t musicNeedingData(ObjectId *music, int32_t *count)
    {
        // The count is taken at the moment of the poll, before the dispatcher can queue anything
        // for the answer given below.
        g_log.push_back("poll music, " + pendingNote());
        *music = ObjectId{4, nullptr};
        *count = 2;
        // The dispatcher carries this value into the callback's value1 and the count set above
        // into value2, which the first test checks with 512 and 2.
        return samples;
    }
    static int32_t setMusicEnded(ObjectId *music)
    {
        g_log.push_back("music " + std::to_string(music->id) + " ended");
        return 0;
    }
    static void setInMusicCallback(uint32_t flag) { g_log.push_back("in music callback " + std::to_string(flag)); }
    static void setEndEventWanted(const char *name, uint32_t on)
    {
        g_log.push_back(std::string("sound wants ") + name + " " + std::to_string(on));
    }
    static void releaseFinishedChannels() { g_log.push_back("release channels"); }
};
const EvtSoundHost kSound = {Sound::musicNeedingData, Sound::setMusicEnded, Sound::setInMusicCallback,
                             Sound::setEndEventWanted, Sound::releaseFinishedChannels};

struct Video {
    static void setEndEventWanted(const char *name, uint32_t on)
    {
        g_log.push_back(std::string("video wants ") + name + " " + std::to_string(on));
    }
};
const EvtVideoHost kVideo = {Video::setEndEventWanted};

// One UDP object with data waiting.
struct Network {
    // Serves as an address alone: the test compares it with the object of the queued callback, and
    // its value is not read.
    static inline int udp = 0;
    static void *firstUdp()
    {
        g_log.push_back("poll network, " + pendingNote());
        return &udp;
    }
    // Answers null whatever object it is given, so the one from firstUdp has no successor.
    static void *none(void *) { return nullptr; }
    static int32_t hasData(void *) { return 1; }
};
// The entries left null must not be reached. The one test that registers this table sets no
// network handler besides GH_ONRECEIVEUDPDATA.
const EvtNetworkHost kNetwork = {Network::firstUdp, Network::none, nullptr, nullptr, nullptr, nullptr,
                                 Network::hasData, nullptr, nullptr, nullptr};

struct Programs {
    static inline uint32_t report = 1;
    // Fills three fields and leaves the rest, such as userdata, as the caller prepared them.
    static void info(void *, EvtProgramInfo *out)
    {
        out->program = "prog";
        out->args = "-x";
        out->reportFinished = report;
    }
    static void freeProgram(VMState *, void *) { g_log.push_back("free program"); }
};
const EvtProgramHost kPrograms = {Programs::info, Programs::freeProgram};

struct Ports {
    static int32_t load()
    {
        g_log.push_back("load bus");
        return 0;
    }
    static void unload() { g_log.push_back("unload bus"); }
    static int32_t create(const char *name)
    {
        g_log.push_back(std::string("create ") + name);
        return 0;
    }
    static void freePort() { g_log.push_back("free port"); }
    static int32_t send(const char *port, const char *text)
    {
        g_log.push_back(std::string("send ") + port + " " + text);
        return 0;
    }
};
const EvtPortHost kPorts = {Ports::load, Ports::unload, Ports::create, Ports::freePort, Ports::send};

// Logs the hook kind and both arguments as decimal numbers and gives the same answer to each kind
// of hook. A handle of 0x1234 therefore reads 4660 in the log.
struct Plugins {
    static inline uint32_t answer = 0;
    static uint32_t callHooks(VMState *, uint32_t kind, uintptr_t a, uintptr_t b)
    {
        g_log.push_back("hook " + std::to_string(kind) + " " + std::to_string(a) + " " + std::to_string(b));
        return answer;
    }
};
const EvtPluginHost kPlugins = {Plugins::callHooks};

// Whether the wake-up pipe exists when the dialog layer's steps run.
struct Dialogs {
    // A negative descriptor means there is no pipe. Asking at the time of the call lets the log
    // prove where in the platform's start and shutdown the dialog steps sit.
    static std::string pipe() { return os_GetWakeReadFd() >= 0 ? "pipe open" : "no pipe"; }
    static int32_t load()
    {
        g_log.push_back("load dialogs, " + pipe());
        return 0;
    }
    static void unload() { g_log.push_back("unload dialogs, " + pipe()); }
};
const EvtDialogHost kDialogs = {Dialogs::load, Dialogs::unload};

// Gives each test an event engine with no handlers set, a logging script host, one fake display
// and empty subsystem slots. A test registers just the hosts it is about, and TearDown empties the
// slots again so nothing leaks into the next test.
class EventRegistry : public EventEngine {
protected:
    void SetUp() override
    {
        EventEngine::SetUp();
        evt_SetScriptHost(&kScript);
        evt_ResetGlobalHandlers();
        evt_SetStartTime(os_GetSeconds(0));
        g_log.clear();
        Sound::samples = 0;
        Programs::report = 1;
        Plugins::answer = 0;
        // A function of -1 stands for no handler, so the display starts with no interest in any
        // event.
        for (HandlerPair &p : display_.in.handlers)
            p = HandlerPair{-1, -1};
        // The selection in the empty-slot test and the drop-file hook both refer to the display by
        // this handle.
        display_.in.platformHandle = 0x1234;
        FakeDisplays::head = &display_;
    }
    // Empties each slot whether or not the test filled it. The script host is removed after the
    // pending callbacks and global handlers are gone, so its unref entry is still in place while
    // they are released.
    void TearDown() override
    {
        evt_UnregisterHost<EvtSoundHost>();
        evt_UnregisterHost<EvtVideoHost>();
        evt_UnregisterHost<EvtNetworkHost>();
        evt_UnregisterHost<EvtProgramHost>();
        evt_UnregisterHost<EvtPortHost>();
        evt_UnregisterHost<EvtPluginHost>();
        evt_UnregisterHost<EvtDialogHost>();
        aux_SetEventServices(nullptr);
        evt_SetEndRequestedWord(nullptr);
        evt_FreePendingCallbacks(nullptr);
        evt_ResetGlobalHandlers();
        evt_SetScriptHost(nullptr);
        EventEngine::TearDown();
    }
    // Writes the slot directly, without evt_FinishHandlerChanges, so no subsystem is told of the
    // change unless the test makes that call itself. Passing -1 empties the slot.
    static void handle(uint32_t slot, int32_t fn) { *evt_GetGlobalHandler(slot) = HandlerPair{fn, -1}; }
    DisplayRecord *disp() { return asRecord(&display_); }

    FakeDisplay display_;
};

// Network registers before sound here, yet music has to be polled first. Two further events,
// waiting before the dispatch, show where the polls fall among the other steps.
TEST_F(EventRegistry, SourcesArePolledOnTheirStepsWhateverOrderTheyRegisteredIn)
{
    evt_RegisterHost(&kNetwork);
    evt_RegisterHost(&kSound);
    Sound::samples = 512;
    handle(GH_FILLMUSICBUFFER, 1);
    handle(GH_ONUSERMESSAGE, 2);
    handle(GH_ONRECEIVEUDPDATA, 3);
    display_.in.handlers[3] = HandlerPair{4, -1};  // closewindow
    // Step 3's thread message and step 8's input event were there before either source was polled.
    char *payload = static_cast<char *>(os_Alloc(8, 1));
    // Five bytes make two strings back to back: "x" with its terminator, then "hi" with its
    // terminator. The block comes from os_Alloc and goes along with the message; the test does not
    // free it.
    std::memcpy(payload, "x\0hi", 5);
    ObjectId message{0, payload};
    evt_PostThreadMessage(TMSG_USERMESSAGE, &message, 0, 0, 0, 0);
    evt_PostInputEvent(disp(), IEV_CLOSEWINDOW, 0, 0, 0, nullptr);

    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    // Music is polled with an empty queue. FillMusicBuffer and then OnUserMessage are queued,
    // which makes the 2 seen by the network poll, and the close event follows after that.
    EXPECT_EQ(g_log, (std::vector<std::string>{"poll music, 0 pending", "poll network, 2 pending"}));
    EXPECT_EQ(pendingActions(),
              (std::vector<std::string>{"FillMusicBuffer", "OnUserMessage", "OnReceiveUDPData", "CloseWindow"}));
    PendingCallback *fill = evt_FirstPendingCallback();
    EXPECT_EQ(fill->id.id, 4);
    EXPECT_EQ(fill->value1, 512);
    EXPECT_EQ(fill->value2, 2);
    // The third callback in the queue is the UDP one, and it must carry the very object that
    // firstUdp returned.
    EXPECT_EQ(fill->next->next->object, &Network::udp);
}

TEST_F(EventRegistry, EmptySlotsAnswerAsASubsystemWithNothingToReport)
{
    // With these handlers set the dispatcher has a reason to ask for music and network events, so
    // an empty queue afterwards is due to the empty slots and not to a lack of interest.
    for (uint32_t slot : {GH_FILLMUSICBUFFER, GH_ONRECEIVEUDPDATA, GH_ONCONNECT, GH_ONRECEIVEDATA, GH_ONDISCONNECT})
        handle(slot, 1);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
    EXPECT_EQ(os_PollDevices(nullptr), 0);

    // Message ports fail as without the message bus, and the error names its library.
    int32_t (*const attempts[])() = {
        [] { return evt_CreatePort("mvport"); },
        [] { return evt_SendPortMessage("mvport", "hello"); },
    };
    for (auto attempt : attempts) {
        // Plants an old argument first, so the check below passes only if the failing call itself
        // wrote the library name.
        err_SetStringArg("from before");
        EXPECT_EQ(attempt(), ERR_OPENLIB);
        EXPECT_STREQ(err_Words().stringArg, "libdbus-1.so.3");
    }

    // A selection a display adapter reports posts nothing without the menu library.
    intptr_t selection[3] = {0x1234, 0, 2};
    // The selection names the fixture's own display by its handle, so the display is there to be
    // found and the missing menu host is what keeps the queue empty.
    EXPECT_EQ(evt_PostPluginEvent(nullptr, PLUGEVT_MENUSELECT, selection), 0);
    EXPECT_TRUE(queuedKinds().empty());

    // A record without a program runner is reported, and names nothing.
    int program = 0;
    // Left uninitialised: the three values checked below have to be written by evt_GetProgramInfo
    // even though no host is there to fill them.
    EvtProgramInfo info;
    evt_GetProgramInfo(&program, &info);
    EXPECT_EQ(info.reportFinished, 1u);
    EXPECT_EQ(info.program, nullptr);
    EXPECT_EQ(info.userdata, -1);

    // The line hook finds no plug-in hook to stop it.
    plr_InstallVMServices(nullptr);
    // Starts at a value the hook would not leave, so the 0 below shows that the hook wrote its
    // result.
    uint32_t result = 9;
    EXPECT_EQ(plr_LineHook(nullptr, nullptr, &result), 0);
    EXPECT_EQ(result, 0u);
}

// Runs callbacks directly, without the dispatcher, and checks what the sound host is told before
// and after the script's function.
TEST_F(EventRegistry, SoundHearsOfItsCallbacksAsTheyRun)
{
    evt_RegisterHost(&kSound);
    struct Case {
        uint32_t kind;
        const char *action;
        uint32_t flags;
        std::vector<std::string> log;
    };
    // The music flag must be up for exactly the length of the call, hence 1 before and 0 after it.
    // OnMusicEnd and OnSampleEnd share one kind, so the action name is what decides whether the
    // music is marked as ended.
    const Case cases[] = {
        {CBK_FILLMUSICBUFFER, "FillMusicBuffer", 0,
         {"in music callback 1", "call FillMusicBuffer", "in music callback 0"}},
        {CBK_MEDIAEND, "OnMusicEnd", 0, {"music 4 ended", "call OnMusicEnd"}},
        {CBK_MEDIAEND, "OnMusicEnd", 1, {"call OnMusicEnd"}},  // its music was freed meanwhile
        {CBK_MEDIAEND, "OnSampleEnd", 0, {"call OnSampleEnd"}},
    };
    for (const Case &c : cases) {
        // A fresh callback is cleared for each case, so no field carries over from the one before.
        PendingCallback cb;
        evt_ClearTemplate(&cb);
        cb.kind = c.kind;
        std::strcpy(cb.action, c.action);
        cb.function = 5;
        cb.id = ObjectId{4, nullptr};
        cb.flags = c.flags;
        g_log.clear();
        EXPECT_EQ(evt_InvokeCallback(nullptr, &cb, 1, 1), 0) << c.action;
        EXPECT_EQ(g_log, c.log) << c.action;
    }
}

TEST_F(EventRegistry, EndEventInterestGoesToTheSubsystemWhoseEventsTheyAre)
{
    evt_RegisterHost(&kVideo);
    evt_RegisterHost(&kSound);
    struct Step {
        uint32_t slot;
        int32_t function;
        std::vector<std::string> told;
    };
    // The steps build on each other, as handlers stay set from one to the next. A change to one of
    // the three sound slots reports all three, so the onsampleloop step repeats onmusicend 1 from
    // the first step. The user message slot belongs to neither host and tells nobody.
    const Step steps[] = {
        {GH_ONMUSICEND, 7, {"sound wants onsampleloop 0", "sound wants onsampleend 0", "sound wants onmusicend 1"}},
        {GH_ONVIDEOEND, 8, {"video wants onvideoend 1"}},
        {GH_ONMUSICEND, 7, {}},  // the same function again is no change
        {GH_ONSAMPLELOOP, 9, {"sound wants onsampleloop 1", "sound wants onsampleend 0", "sound wants onmusicend 1"}},
        {GH_ONUSERMESSAGE, 10, {}},
        {GH_ONVIDEOEND, -1, {"video wants onvideoend 0"}},
    };
    for (const Step &s : steps) {
        EvtHandlerSnapshot before;
        // Has to be taken before the slot is written, because evt_FinishHandlerChanges finds the
        // changes by comparing the current handlers with this copy.
        evt_SnapshotHandlers(nullptr, &before);
        handle(s.slot, s.function);
        g_log.clear();
        ASSERT_EQ(evt_FinishHandlerChanges(nullptr, nullptr, &before), 0);
        EXPECT_EQ(g_log, s.told) << evt_GlobalHandlerNames[s.slot].name;
    }
}

// The record must be freed exactly once: after the callback that reports it, or already at
// dispatch when no callback is queued.
TEST_F(EventRegistry, AProgramRecordGoesBackOnceNoCallbackNeedsIt)
{
    evt_RegisterHost(&kPrograms);
    struct Case {
        int32_t handler;
        uint32_t report;
        std::vector<std::string> atDispatch;
        std::vector<std::string> afterRun;
    };
    // With a handler and reporting on, dispatch logs nothing and the free follows the call. If
    // either is missing, the free comes at dispatch and running the empty queue logs nothing.
    const Case cases[] = {
        {5, 1, {}, {"call RunFinished prog", "free program"}},
        {5, 0, {"free program"}, {}},  // reporting switched off for it
        {-1, 1, {"free program"}, {}},
    };
    for (const Case &c : cases) {
        handle(GH_RUNFINISHED, c.handler);
        Programs::report = c.report;
        // Only the address matters. The fake logs the free without touching the object, so a local
        // variable will do.
        int program = 0;
        ObjectId id{0, &program};
        evt_PostThreadMessage(TMSG_RUNFINISHED, &id, 0, 0, 0, 0);
        g_log.clear();
        ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
        EXPECT_EQ(g_log, c.atDispatch);
        g_log.clear();
        ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
        EXPECT_EQ(g_log, c.afterRun);
    }
}

TEST_F(EventRegistry, MessagePortsComeAndGoWithTheEventLibrary)
{
    evt_RegisterHost(&kPorts);
    // The library is shut down and started again with the ports registered, so one log covers both
    // directions. The port has to be freed before the bus it lives on is unloaded.
    evt_FreeAll(nullptr);
    ASSERT_EQ(evt_InitEngine(nullptr), 0);
    EXPECT_EQ(evt_CreatePort("mvport"), 0);
    EXPECT_EQ(evt_SendPortMessage("other", "quit"), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"free port", "unload bus", "load bus", "create mvport", "send other quit"}));
}

TEST_F(EventRegistry, TheDevicePollAndThePlatformStepsCallTheirSubsystems)
{
    evt_RegisterHost(&kSound);
    EXPECT_EQ(os_PollDevices(nullptr), 0);
    EXPECT_EQ(g_log, std::vector<std::string>{"release channels"});

    // The dialog libraries go while the platform still stands, and come once it stands again.
    evt_RegisterHost(&kDialogs);
    g_log.clear();
    // Init follows at once, which leaves the platform standing for TearDown. An open pipe in both
    // log entries means that unloading precedes the pipe's closing and loading follows its
    // creation.
    os_PlatformShutdown();
    ASSERT_EQ(os_PlatformInit(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"unload dialogs, pipe open", "load dialogs, pipe open"}));
}

// Covers two hook kinds: kind 1 for the line hook, whose nonzero answer becomes the script's
// result, and kind 4 for the drop-file switch of a display adapter.
TEST_F(EventRegistry, ThePluginHostIsOfferedTheLinesAndADisplayAdaptersDropSwitch)
{
    evt_RegisterHost(&kPlugins);
    plr_InstallVMServices(nullptr);
    uint32_t result = 9;
    EXPECT_EQ(plr_LineHook(nullptr, nullptr, &result), 0);
    EXPECT_EQ(result, 0u);
    Plugins::answer = 1234;  // a hook's answer stops the script with it
    EXPECT_EQ(plr_LineHook(nullptr, nullptr, &result), 1);
    EXPECT_EQ(result, 1234u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"hook 1 0 0", "hook 1 0 0"}));

    // A plug-in registered after the VM services were installed is heard as well; one gone is not.
    evt_UnregisterHost<EvtPluginHost>();
    // The services are not installed again from here on, so the single entry logged below proves
    // that the slot is looked up at each line and not once at installation.
    g_log.clear();
    EXPECT_EQ(plr_LineHook(nullptr, nullptr, &result), 0);
    evt_RegisterHost(&kPlugins);
    Plugins::answer = 0;
    EXPECT_EQ(plr_LineHook(nullptr, nullptr, &result), 0);
    EXPECT_EQ(g_log, std::vector<std::string>{"hook 1 0 0"});

    FakeDisplays::adapter = 1;
    g_log.clear();
    EvtHandlerSnapshot before;
    evt_SnapshotHandlers(disp(), &before);
    display_.in.handlers[17] = HandlerPair{8, -1};  // ondropfile
    ASSERT_EQ(evt_FinishHandlerChanges(nullptr, disp(), &before), 0);
    // Kind 4 carries the display's handle, 0x1234 or 4660 in decimal, and 1 because the drop
    // handler has just been set.
    EXPECT_EQ(g_log, std::vector<std::string>{"hook 4 4660 1"});
}

// Uses a real VM state and the real menu library instead of the fixture, since the library itself
// must fill and empty the slot.
TEST(MenuLibrarySlot, IsHeldFromTheLibrarysStartToItsFreeAll)
{
    VMState *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    vm_RegisterConstants(L, "menu", menu_GetConstants(), 0);
    // menu_InitLibrary is called with the globals table on top of the stack; the stack is emptied
    // again afterwards.
    vm_PushValue(L, VM_GLOBALSINDEX);
    ASSERT_EQ(menu_InitLibrary(L), 0);
    vm_SetTop(L, 0);
    const EvtMenuHost *menus = evt_Host<EvtMenuHost>();
    ASSERT_NE(menus, nullptr);
    EXPECT_EQ(menus->postSelect, menu_PostSelectEvent);
    // Takes the state as its argument, so it has to run before vm_CloseState.
    menu_FreeAll(L);
    EXPECT_EQ(evt_Host<EvtMenuHost>(), nullptr);
    vm_CloseState(L);
    plr_FreeLibraryRegistry();
    obj_FreeTypeRegistry();
}

}  // namespace
