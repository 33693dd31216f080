// Where an event's words and payload come from when it becomes a callback: the wheel keeps the
// pointer position it was posted with, and a user message from a plug-in is read only within
// the bytes the plug-in handed over.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_interval.h"
#include "evt_fixture.h"
#include "vm/err/err_codes.h"

namespace {

// Values are copied out of the message while the handler call lasts, so a test can still look at
// them after the runner has returned.
struct Seen {
    std::string action;
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
};

// Plays the script side. The host table holds plain function pointers with no context argument, so
// the record has to be static, and SetUp must empty it or one test would see the calls of another.
struct Recorder {
    static inline std::vector<Seen> calls;
    static int32_t call(VMState *, PendingCallback *, const EvtMessage *msg, uint32_t)
    {
        Seen s;
        for (uint32_t i = 0; i < msg->count; ++i) {
            // Only numbers and strings are kept; a field of another type is skipped, so object ids
            // cannot be checked through this recorder.
            const EvtField &f = msg->fields[i];
            if (f.type == EVTF_NUMBER)
                s.numbers[f.key] = f.number;
            else if (f.type == EVTF_STRING)
                s.texts[f.key] = std::string(f.text, f.length);
        }
        // operator[] gives an empty string when the message has no action, so a missing action
        // shows up as a failed comparison and not as an exception.
        s.action = s.texts["action"];
        calls.push_back(s);
        return 0;
    }
    static int32_t pushCheckResult(VMState *, PendingCallback *) { return 0; }
    static void unref(VMState *, int32_t) {}
    static int32_t getTop(VMState *) { return 0; }
};

const EvtScriptHost kRecorder = {Recorder::call, Recorder::pushCheckResult, Recorder::unref, Recorder::getTop};

class DispatchEdges : public EventEngine {
protected:
    void SetUp() override
    {
        EventEngine::SetUp();
        evt_SetScriptHost(&kRecorder);
        Recorder::calls.clear();
        evt_ResetGlobalHandlers();
        // A function of -1 stands for no handler. With each slot emptied, only the slot a test
        // fills can lead to a callback.
        for (HandlerPair &p : display_.in.handlers)
            p = HandlerPair{-1, -1};
        display_.in.platformHandle = 0x77;
        FakeDisplays::head = &display_;
    }
    // The recorder stays installed until the queue and the handler table are emptied, so a
    // reference released on the way still has a host to go to.
    void TearDown() override
    {
        evt_FreePendingCallbacks(nullptr);
        evt_ResetGlobalHandlers();
        evt_SetScriptHost(nullptr);
        EventEngine::TearDown();
    }
    // Dispatching only queues callbacks; the second call hands them to the recorder. A failed
    // ASSERT leaves just this helper, not the test, so the callers check the number of recorded
    // calls afterwards.
    void runAll()
    {
        ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
        ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    }
    DisplayRecord *disp() { return asRecord(&display_); }
    FakeDisplay display_;
};

struct WheelCase {
    uint32_t kind;
    uint32_t slot;
    const char *action;
};

class WheelPosition : public DispatchEdges, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(WheelPosition, TheCallbackGetsThePointWhereTheWheelTurned)
{
    const WheelCase &c = GetParam();
    display_.in.handlers[c.slot] = HandlerPair{4, -1};
    // 1 means the event was queued. The two coordinates differ, so swapping them would be noticed.
    ASSERT_EQ(evt_PostInputEvent(disp(), c.kind, 120, 45, 0, nullptr), 1);
    runAll();
    ASSERT_EQ(Recorder::calls.size(), 1u);
    const Seen &s = Recorder::calls[0];
    EXPECT_EQ(s.action, c.action);
    EXPECT_EQ(s.numbers.at("x"), 120);
    EXPECT_EQ(s.numbers.at("y"), 45);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WheelPosition,
                         ::testing::Values(WheelCase{IEV_WHEELUP, 15, "OnWheelUp"},
                                           WheelCase{IEV_WHEELDOWN, 14, "OnWheelDown"}));

TEST_F(DispatchEdges, PeekStillPlacesOnlyTheWordsTheKindNames)
{
    // The copy handed out keeps to its rule; only the dispatcher reads the wheel's point.
    ASSERT_EQ(evt_PostInputEvent(disp(), IEV_WHEELUP, 120, 45, 9, nullptr), 1);
    evt_LockInputQueue();
    InputEventInfo info;
    // The event was posted with 120, 45 and 9, none of them zero, so three zeros prove that no
    // word was placed for this kind.
    ASSERT_EQ(evt_PeekInputEvent(nullptr, 0, &info, 0), 1u);
    evt_UnlockInputQueue();
    EXPECT_EQ(info.a, 0);
    EXPECT_EQ(info.b, 0);
    EXPECT_EQ(info.c, 0);
}

struct MessageCase {
    const char *name;
    std::string bytes;  // exactly what the plug-in hands over, counted by the length
    const char *command;
    const char *rawargs;
    double argc;
};

class PluginUserMessage : public DispatchEdges, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(PluginUserMessage, IsReadOnlyWithinTheBytesHandedOver)
{
    const MessageCase &c = GetParam();
    evt_GetGlobalHandler(GH_ONUSERMESSAGE)->function = 8;
    // A buffer of exactly the counted length, so reading past it is caught.
    std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
    intptr_t words[2] = {reinterpret_cast<intptr_t>(buffer.empty() ? nullptr : buffer.data()),
                         static_cast<intptr_t>(buffer.size())};
    char *heap = nullptr;
    if (!buffer.empty()) {
        heap = static_cast<char *>(os_Alloc(static_cast<uint32_t>(buffer.size()), 0));
        std::memcpy(heap, buffer.data(), buffer.size());
        words[0] = reinterpret_cast<intptr_t>(heap);
    }
    ASSERT_EQ(evt_PostPluginEvent(nullptr, PLUGEVT_USERMESSAGE, words), 0);
    // The block is released before anything is dispatched, so the callback can only be right if
    // posting took its own copy of the bytes. In the Empty case no block exists and the event
    // carries a null pointer with length 0.
    os_Free(heap);
    runAll();
    ASSERT_EQ(Recorder::calls.size(), 1u);
    const Seen &s = Recorder::calls[0];
    EXPECT_EQ(s.action, "OnUserMessage");
    EXPECT_EQ(s.texts.at("command"), c.command);
    EXPECT_EQ(s.texts.at("rawargs"), c.rawargs);
    EXPECT_EQ(s.numbers.at("argc"), c.argc);
}

// The explicit 7 keeps the closing zero among the counted bytes; built from the bare literal, the
// string would stop at 6, which is the Unterminated case. Both must give the same words.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PluginUserMessage,
    ::testing::Values(MessageCase{"Terminated", std::string("go now\0", 7), "go", "now", 1},
                      MessageCase{"Unterminated", "go now", "go", "now", 1},
                      MessageCase{"Empty", "", "", "", 0}),
    [](const ::testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

}  // namespace
