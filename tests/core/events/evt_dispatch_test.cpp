/*
 * Drives the event engine from posting to the handler call, with a fake display and a fake script
 * host. Input events and thread messages wait until evt_DispatchEvents turns those with a handler
 * into pending callbacks; evt_RunPendingCallbacks then passes these to Host::call as messages, and
 * evt_ProcessEvents combines the steps. Handlers must be set before dispatching, since an event
 * without one leaves no callback, while a RunCallback message brings its own function. Host
 * records into static members that Dispatch::SetUp clears. Three tests near the end build messages
 * straight from a PendingCallback, without queues.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_interval.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "evt_fixture.h"
#include "vm/err/err_codes.h"

namespace {

// One handler call as the script would see it.
struct Call {
    uint32_t kind;
    int32_t function;
    std::map<std::string, std::string> text;   // string fields
    std::map<std::string, double> number;      // number fields
    std::map<std::string, ObjectId> ids;
    std::vector<std::string> dropFiles;
    // Tells only that a reference field named userdata was present; the reference itself is not
    // kept.
    bool hasUserdata = false;
};

struct Host {
    static inline std::vector<Call> calls;
    // References in the order they were released, so tests can check both that a release happened
    // and that it happened once.
    static inline std::vector<int32_t> unrefs;
    static inline std::vector<uint32_t> checks;  // kinds pushed as check results, 0 for none
    // Result of each handler call. A nonzero value plays a script error, which the runner has to
    // pass on to its caller.
    static inline int32_t failWith = 0;
    static inline void (*during)() = nullptr;

    static int32_t call(VMState *, PendingCallback *cb, const EvtMessage *msg, uint32_t)
    {
        Call c{cb->kind, cb->function, {}, {}, {}, {}, false};
        for (uint32_t i = 0; i < msg->count; ++i) {
            const EvtField &f = msg->fields[i];
            // Strings are taken by length because they may contain zero bytes. A string list is
            // walked instead: each entry ends in a zero and an empty entry ends the list, so
            // "a.png" moves the pointer on by 6 bytes to the next name.
            if (f.type == EVTF_STRING)
                c.text[f.key] = std::string(f.text, f.length);
            else if (f.type == EVTF_NUMBER)
                c.number[f.key] = f.number;
            else if (f.type == EVTF_OBJECTID)
                c.ids[f.key] = f.id;
            else if (f.type == EVTF_STRINGLIST)
                for (const char *p = f.text; *p; p += std::strlen(p) + 1)
                    c.dropFiles.push_back(p);
            else if (f.type == EVTF_REFERENCE && std::strcmp(f.key, "userdata") == 0)
                c.hasUserdata = true;
        }
        // The call is recorded before its result is returned, so a handler that fails still counts
        // as having run.
        calls.push_back(c);
        if (during)
            during();
        return failWith;
    }
    // A null callback means that nothing was pending; it is recorded as 0 so that the empty result
    // can be told from a real kind.
    static int32_t pushCheckResult(VMState *, PendingCallback *cb)
    {
        checks.push_back(cb ? cb->kind : 0);
        return 0;
    }
    static void unref(VMState *, int32_t ref) { unrefs.push_back(ref); }
    static int32_t getTop(VMState *) { return 0; }
};

const EvtScriptHost kHost = {Host::call, Host::pushCheckResult, Host::unref, Host::getTop};

ObjectId displayObjectId(DisplayRecord *) { return ObjectId{1, nullptr}; }

class Dispatch : public EventEngine {
protected:
    void SetUp() override
    {
        EventEngine::SetUp();
        layer_.objectId = displayObjectId;
        evt_SetScriptHost(&kHost);
        Host::calls.clear();
        Host::unrefs.clear();
        Host::checks.clear();
        Host::failWith = 0;
        Host::during = nullptr;
        evt_ResetGlobalHandlers();
        // Message timestamps count from the start time. Setting it to now for each test makes
        // limits such as 0.3 seconds meaningful.
        evt_SetStartTime(os_GetSeconds(0));
        for (HandlerPair &p : display_.in.handlers)
            p = HandlerPair{-1, -1};
        FakeDisplays::head = &display_;
    }
    // Freeing an interval releases its references through Host::unref, so the host is taken away
    // only after the callbacks and intervals are gone.
    void TearDown() override
    {
        evt_FreePendingCallbacks(nullptr);
        evt_FreeAllIntervals(nullptr);
        evt_ResetGlobalHandlers();
        evt_SetScriptHost(nullptr);
        EventEngine::TearDown();
    }
    // Fills one slot of the display's handler table, with -1 for no user data. It has to run
    // before the dispatch that should find the handler, not before the post.
    void handle(uint32_t slot, int32_t fn) { display_.in.handlers[slot] = HandlerPair{fn, -1}; }
    DisplayRecord *disp() { return asRecord(&display_); }

    FakeDisplay display_;
};

TEST_F(Dispatch, ThreadMessagesFromAThreadReachTheGlobalHandlers)
{
    // If the wait never ends, SIGALRM kills the process and the test run does not hang. The
    // alarm(0) at the end cancels it, so that it cannot hit a later test.
    alarm(30);
    *evt_GetGlobalHandler(GH_ONSAMPLEEND) = HandlerPair{5, 6};
    std::thread poster([] {
        // Gives the main thread time to enter the wait, so the message has to wake it and is not
        // simply found there.
        usleep(20000);
        ObjectId sample{3, nullptr};
        evt_PostThreadMessage(TMSG_SAMPLEEND, &sample, 100, 3, 40, 1);
    });
    EXPECT_EQ(evt_ProcessEvents(nullptr, 0), 1);  // WaitEvent blocks until it arrives
    poster.join();
    ASSERT_EQ(Host::calls.size(), 1u);
    const Call &c = Host::calls[0];
    EXPECT_EQ(c.kind, CBK_MEDIAEND);
    EXPECT_EQ(c.function, 5);
    EXPECT_EQ(c.text.at("action"), "OnSampleEnd");
    // None of the posted words is 240: it equals (3 - 1) * 100 + 40. The 3 itself is passed
    // through unchanged as starts.
    EXPECT_EQ(c.number.at("time"), 240);
    EXPECT_EQ(c.number.at("starts"), 3);
    EXPECT_EQ(c.ids.at("id").id, 3);
    EXPECT_TRUE(c.hasUserdata);
    EXPECT_EQ(Host::checks, std::vector<uint32_t>{CBK_MEDIAEND});
    alarm(0);
}

// Four threads post 500 keys and 500 sample messages each, so the main thread must see exactly
// 4000 callbacks, however the posts interleave with its waiting, dispatching and running.
TEST_F(Dispatch, ProducersFeedWaitEventAndEveryCallbackRuns)
{
    alarm(60);
    constexpr int kProducers = 4;
    constexpr int kEach = 500;
    handle(0, 1);  // onkeydown
    *evt_GetGlobalHandler(GH_ONSAMPLEEND) = HandlerPair{2, -1};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([this, p] {
            for (int i = 0; i < kEach; ++i) {
                // Any result but 1 means the event was not queued. Repeating the post until it is
                // taken keeps the final count exact; a dropped key would leave the loop below
                // waiting until the alarm.
                while (evt_PostInputEvent(disp(), IEV_KEY, 1, 0, 'a' + p, nullptr) != 1) {
                }
                evt_Wake();
                // The id carries the producer's number and the starts count runs from 1 to 500,
                // which lets the consumer check the order for each producer separately.
                ObjectId sample{p, nullptr};
                evt_PostThreadMessage(TMSG_SAMPLEEND, &sample, 1, static_cast<uint32_t>(i + 1), 0, 1);
            }
        });
    }
    std::vector<int> keys(kProducers, 0), lastStart(kProducers, 0);
    bool ordered = true;
    size_t seen = 0;
    // One pass may run several callbacks, so seen carries on from where the last pass stopped and
    // the inner loop catches up with everything recorded since.
    while (seen < 2u * kProducers * kEach) {
        ASSERT_EQ(evt_ProcessEvents(nullptr, 0), 1);
        for (; seen < Host::calls.size(); ++seen) {
            const Call &c = Host::calls[seen];
            if (c.kind == CBK_KEY) {
                // The key text maps back to its producer: producer 2 posts 'c', and 'c' - 'a' is
                // 2. Keys carry no serial number, so they are counted but their order is not
                // checked.
                ++keys[c.text.at("key")[0] - 'a'];
            } else {
                int p = c.ids.at("id").id;
                int starts = static_cast<int>(c.number.at("starts"));
                // Each count must follow directly on the last one from the same producer, so a
                // lost, doubled or overtaken message clears the flag for good.
                ordered = ordered && starts == lastStart[p] + 1;
                lastStart[p] = starts;
            }
        }
    }
    for (auto &t : producers)
        t.join();
    alarm(0);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(keys, std::vector<int>(kProducers, kEach));
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
}

TEST_F(Dispatch, MessageKindsMapToCallbackKinds)
{
    // Each slot gets a function number of its own. TMSG_RUNCALLBACK has no slot in this list,
    // because its function travels in the payload.
    for (uint32_t slot : {GH_ONSAMPLELOOP, GH_ONMUSICEND, GH_ONVIDEOEND, GH_RUNFINISHED, GH_RUNOUTPUT, GH_ONUSERMESSAGE})
        *evt_GetGlobalHandler(slot) = HandlerPair{static_cast<int32_t>(100 + slot), -1};
    struct Case {
        uint32_t type;
        uint32_t kind;
        const char *action;
    };
    const Case cases[] = {
        {TMSG_SAMPLELOOP, CBK_MEDIAEND, "OnSampleLoop"}, {TMSG_MUSICEND, CBK_MEDIAEND, "OnMusicEnd"},
        {TMSG_VIDEOEND, CBK_MEDIAEND, "OnVideoEnd"},     {TMSG_RUNFINISHED, CBK_RUNFINISHED, "RunFinished"},
        {TMSG_RUNOUTPUT, CBK_RUNOUTPUT, "RunOutput"},    {TMSG_RUNCALLBACK, CBK_RUNCALLBACK, "RunCallback"},
        {TMSG_USERMESSAGE, CBK_USERMESSAGE, "OnUserMessage"},
    };
    for (const Case &c : cases) {
        ObjectId id{7, nullptr};
        // For these kinds the pointer half of the ObjectId carries a heap payload. It is not freed
        // here: posting hands it over to the engine.
        if (c.type == TMSG_RUNOUTPUT) {
            auto *p = static_cast<RunOutputPayload *>(os_Alloc(sizeof(RunOutputPayload), 1));
            id = ObjectId{0, p};
        } else if (c.type == TMSG_RUNCALLBACK) {
            auto *p = static_cast<RunCallbackPayload *>(os_Alloc(sizeof(RunCallbackPayload), 1));
            *p = RunCallbackPayload{77, -1};
            id = ObjectId{0, p};
        } else if (c.type == TMSG_USERMESSAGE) {
            // The block holds two strings back to back, "x" and "hi", and the 5 bytes copied
            // include the final zero. The command is expected to be "hi", so the text starts
            // behind the first zero.
            char *p = static_cast<char *>(os_Alloc(8, 1));
            std::memcpy(p, "x\0hi", 5);
            id = ObjectId{0, p};
        }
        evt_PostThreadMessage(c.type, &id, 0, 0, 0, 0);
    }
    // An unknown type is neither an error nor a callback: the dispatch still returns 0 and the
    // number of calls stays equal to the number of cases.
    ObjectId unknown{1, nullptr};
    evt_PostThreadMessage(99, &unknown, 0, 0, 0, 0);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    ASSERT_EQ(Host::calls.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Host::calls[i].kind, cases[i].kind) << cases[i].action;
        EXPECT_EQ(Host::calls[i].text.at("action"), cases[i].action);
    }
    EXPECT_EQ(Host::calls[5].function, 77);
    EXPECT_EQ(Host::calls[6].text.at("command"), "hi");
    // A RunCallback fires once: its function is released after the call.
    EXPECT_EQ(Host::unrefs, std::vector<int32_t>{77});
}

// The engine owns a payload once it is posted. With no handler there is no callback to carry it
// further, so the dispatch itself has to free it.
TEST_F(Dispatch, MessagesWithoutAHandlerFreeTheirPayloads)
{
    // LeakSanitizer checks the payloads.
    for (uint32_t type : {TMSG_RUNOUTPUT, TMSG_USERMESSAGE}) {
        ObjectId id{0, os_Alloc(16, 1)};
        evt_PostThreadMessage(type, &id, 0, 0, 0, 0);
    }
    // A RunCallback is not looked up in the global table; a function of -1 in its own payload is
    // what marks it as having no handler.
    auto *cbPayload = static_cast<RunCallbackPayload *>(os_Alloc(sizeof(RunCallbackPayload), 1));
    *cbPayload = RunCallbackPayload{-1, -1};
    ObjectId id{0, cbPayload};
    evt_PostThreadMessage(TMSG_RUNCALLBACK, &id, 0, 0, 0, 0);
    EXPECT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
}

TEST_F(Dispatch, RunFinishedWithoutAHandlerWaitsForThePendingOutput)
{
    *evt_GetGlobalHandler(GH_RUNOUTPUT) = HandlerPair{9, -1};
    // Only the address counts here: it ties both outputs and the finish message to the same
    // program.
    int program;
    for (int i = 0; i < 2; ++i) {
        auto *p = static_cast<RunOutputPayload *>(os_Alloc(sizeof(RunOutputPayload), 1));
        p->program = &program;
        ObjectId id{0, p};
        evt_PostThreadMessage(TMSG_RUNOUTPUT, &id, 0, 0, 0, 0);
    }
    ObjectId fin{0, &program};
    evt_PostThreadMessage(TMSG_RUNFINISHED, &fin, 0, 0, 0, 0);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    ASSERT_EQ(evt_CountPendingCallbacks(), 2u);
    PendingCallback *first = evt_FirstPendingCallback();
    // The finish message leaves no callback of its own, so the duty to free the program passes to
    // an output still waiting. Marking the first one would leave the second pointing at a freed
    // record.
    EXPECT_EQ(first->freeProgram, 0u);
    EXPECT_EQ(first->next->freeProgram, 1u);  // the last one frees the record
}

TEST_F(Dispatch, AUserAbortReturns1003AndLeavesTheRestQueued)
{
    handle(3, 11);  // closewindow
    evt_PostInputEvent(disp(), IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    evt_PostInputEvent(nullptr, IEV_USERABORT, 0, 0, 0, nullptr);
    evt_PostInputEvent(disp(), IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    // The abort stops the dispatch at its own place in the queue: the close event before it has
    // already become a pending callback, the one behind it stays queued for a later dispatch.
    EXPECT_EQ(evt_DispatchEvents(nullptr, 0, 0), ERR_USERABORT);
    EXPECT_EQ(evt_CountPendingCallbacks(), 1u);
    EXPECT_EQ(queuedKinds(), std::vector<uint32_t>{IEV_CLOSEWINDOW});
}

TEST_F(Dispatch, InputEventsKeepTheirOwnTimeOthersTakeTheRunTime)
{
    handle(3, 11);
    *evt_GetGlobalHandler(GH_ONMUSICEND) = HandlerPair{12, -1};
    evt_PostInputEvent(disp(), IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    ObjectId music{2, nullptr};
    evt_PostThreadMessage(TMSG_MUSICEND, &music, 0, 0, 0, 0);
    // Separates the two stamps: the close event was stamped when it was posted, before the sleep,
    // while the music callback gets the time of the run, which is now at least 0.3 seconds after
    // the start.
    usleep(300000);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    ASSERT_EQ(Host::calls.size(), 2u);
    // Thread messages come first in a run; the input event's stamp is older.
    EXPECT_EQ(Host::calls[0].text.at("action"), "OnMusicEnd");
    EXPECT_GE(Host::calls[0].number.at("timestamp"), 0.3);
    EXPECT_LT(Host::calls[1].number.at("timestamp"), 0.3);
}

TEST_F(Dispatch, MouseEventsCarryWindowPointsDropsCarryDisplayPoints)
{
    display_.in.offsetX = 10;
    display_.in.offsetY = 10;
    display_.in.scaleX = 2.0;
    display_.in.scaleY = 2.0;
    handle(10, 1);  // onmousedown
    handle(17, 2);  // ondropfile
    handle(11, 3);  // onmouseup
    evt_PostInputEvent(disp(), IEV_LEFTMOUSE, 30, 50, 1, nullptr);
    evt_PostInputEvent(disp(), IEV_RIGHTMOUSE, 30, 50, 1, nullptr);  // no handler: nothing
    const char files[] = "a.png\0b c.txt\0";
    // The size is 15 bytes: 6 for the first name, 8 for the second and the literal's own closing
    // zero, which forms the empty entry that ends the list. The block goes to the queue with the
    // event.
    char *extra = static_cast<char *>(os_Alloc(sizeof files, 0));
    std::memcpy(extra, files, sizeof files);
    evt_PostInputEvent(disp(), IEV_DROPFILE, 30, 51, 0, extra);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    ASSERT_EQ(Host::calls.size(), 2u);
    EXPECT_EQ(Host::calls[0].text.at("action"), "OnMouseDown");
    EXPECT_EQ(Host::calls[0].number.at("x"), 30);
    EXPECT_EQ(Host::calls[0].number.at("y"), 50);
    EXPECT_EQ(Host::calls[0].ids.at("id").id, 1);
    EXPECT_EQ(Host::calls[1].text.at("action"), "OnDropFile");
    // Offset and scale are taken out for drops: (30 - 10) / 2 = 10 and (51 - 10) / 2 = 20.5, cut
    // to 20. The mouse event above keeps its 30 and 50 as posted.
    EXPECT_EQ(Host::calls[1].number.at("x"), 10);
    EXPECT_EQ(Host::calls[1].number.at("y"), 20);
    EXPECT_EQ(Host::calls[1].dropFiles, (std::vector<std::string>{"a.png", "b c.txt"}));
    EXPECT_EQ(Host::calls[1].number.at("numdropfiles"), 2);
}

void pointerAt(DisplayRecord *, int32_t *x, int32_t *y)
{
    *x = 30;
    *y = 50;
}

TEST_F(Dispatch, PointerMotionGivesDisplayCoordinatesOncePerMove)
{
    layer_.getPointerPos = pointerAt;
    display_.in.offsetX = 10;
    display_.in.offsetY = 10;
    display_.in.scaleX = 2.0;
    display_.in.scaleY = 2.0;
    handle(2, 1);  // onmousemove
    // Motion is not posted as an event. The flag on the display says that the pointer moved, and
    // the dispatch asks the layer for the position and clears the flag, so many moves between two
    // dispatches give one callback.
    display_.in.pointerMoved = 1;
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    EXPECT_EQ(display_.in.pointerMoved, 0u);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);  // no new motion: nothing more
    ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    ASSERT_EQ(Host::calls.size(), 1u);
    EXPECT_EQ(Host::calls[0].text.at("action"), "OnMouseMove");
    // The window point 30, 50 becomes (30 - 10) / 2 = 10 and (50 - 10) / 2 = 20.
    EXPECT_EQ(Host::calls[0].number.at("x"), 10);
    EXPECT_EQ(Host::calls[0].number.at("y"), 20);
}

// The same code gives different text by kind: 274 is a line break for a key event but RETURN for a
// raw one, and 272 is eight blanks or TAB. A character beyond ASCII such as 0xE9 arrives as UTF-8,
// here two bytes.
TEST_F(Dispatch, KeyTextsByHandler)
{
    struct Case {
        uint32_t kind;
        int32_t code;
        const char *text;
    };
    const Case cases[] = {
        {IEV_KEY, 274, "\n"},    {IEV_RAWKEY, 274, "RETURN"}, {IEV_KEY, 272, "        "},
        {IEV_RAWKEY, 272, "TAB"}, {IEV_KEY, 273, "\n"},       {IEV_KEY, 276, " "},
        {IEV_KEY, 275, "ESC"},   {IEV_KEY, 261, "F1"},        {IEV_KEY, 'a', "a"},
        {IEV_KEY, 306, "LSHIFT"},    {IEV_KEY, 0xE9, "\xc3\xa9"},
    };
    handle(0, 1);   // onkeydown
    handle(31, 2);  // onrawkeydown
    for (const Case &c : cases)
        evt_PostInputEvent(disp(), c.kind, 1, 0, c.code, nullptr);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    ASSERT_EQ(Host::calls.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Host::calls[i].text.at("key"), cases[i].text) << cases[i].code;
    EXPECT_EQ(Host::calls[1].text.at("action"), "OnRawKeyDown");
    // Only raw key messages carry modifiers; a plain key message must not have the field at all,
    // not even as zero.
    EXPECT_EQ(Host::calls[1].number.count("modifiers"), 1u);
    EXPECT_EQ(Host::calls[0].number.count("modifiers"), 0u);
}

TEST(KeyNames, NamesAndParsing)
{
    struct Name {
        int32_t code;
        const char *name;
    };
    // Among these codes 305 still has a name, while 306 comes out as the UTF-8 form of that code
    // point. Key events differ here: they report 306 as LSHIFT.
    const Name names[] = {{272, "TAB"}, {274, "RETURN"}, {261, "F1"}, {'x', "x"}, {305, "NPDIV"}, {306, "\xc4\xb2"}};
    for (const Name &n : names) {
        char buf[32];
        evt_GetKeyName(n.code, buf, sizeof buf);
        EXPECT_STREQ(buf, n.name) << n.code;
    }
    struct Parse {
        const char *text;
        int32_t code;
    };
    // Names are matched without regard to case, but a single letter keeps its own: "a" is 97 and
    // "A" is 65. Whatever cannot be parsed gives 0, including a blank, the empty text and a lone
    // byte that is not valid UTF-8.
    const Parse parses[] = {{"a", 97}, {"A", 65}, {"np5", 296}, {"lshift", 306}, {"Return", 274},
                            {" ", 0},  {"\xe9", 0}, {"nosuchkey", 0}, {"", 0}};
    for (const Parse &p : parses)
        EXPECT_EQ(evt_ParseKeyName(p.text), p.code) << p.text;
}

// The first word of a key event tells a press (1) from a release (0), and each looks at its own
// slot. The press finds slot 0 empty and is dropped without disturbing the release behind it.
TEST_F(Dispatch, OnlyTheUpHandlerSetQueuesOnlyTheRelease)
{
    handle(1, 4);  // onkeyup
    evt_PostInputEvent(disp(), IEV_KEY, 1, 0, 'x', nullptr);
    evt_PostInputEvent(disp(), IEV_KEY, 0, 0, 'x', nullptr);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    ASSERT_EQ(evt_CountPendingCallbacks(), 1u);
    EXPECT_STREQ(evt_FirstPendingCallback()->action, "OnKeyUp");
}

TEST_F(Dispatch, WindowEventsAndClosedDisplays)
{
    display_.in.width = 640;
    display_.in.height = 480;
    display_.in.systemScaleFactor = 2.0;
    display_.in.x = 5;
    display_.in.y = 6;
    handle(5, 1);   // sizewindow
    handle(4, 2);   // movewindow
    handle(16, 3);  // modeswitch
    evt_PostInputEvent(disp(), IEV_SIZEWINDOW, 0, 0, 0, nullptr);
    evt_PostInputEvent(disp(), IEV_MOVEWINDOW, 0, 0, 0, nullptr);
    evt_PostInputEvent(disp(), IEV_MODESWITCH, 0, 0, 0, nullptr);
    evt_PostInputEvent(nullptr, IEV_MOVEWINDOW, 0, 0, 0, os_Alloc(4, 1));  // closed: extra freed
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    ASSERT_EQ(Host::calls.size(), 3u);
    // The size event divides by the system scale factor: 640 / 2.0 = 320 and 480 / 2.0 = 240. The
    // position is not divided, and the mode switch below reports the full 640.
    EXPECT_EQ(Host::calls[0].number.at("width"), 320);
    EXPECT_EQ(Host::calls[0].number.at("height"), 240);
    EXPECT_EQ(Host::calls[0].number.at("x"), 5);
    EXPECT_EQ(Host::calls[1].number.at("y"), 6);
    EXPECT_EQ(Host::calls[2].number.at("mode"), 1);
    EXPECT_EQ(Host::calls[2].number.at("width"), 640);
}

int opened = 0;
// Accepts only mode 2, so a request for any other mode would surface as an error from the engine.
int32_t openDisplay(VMState *, DisplayRecord *, uint32_t mode)
{
    ++opened;
    return mode == 2 ? 0 : ERR_WRONGUSAGE;
}

TEST_F(Dispatch, WithAnAdapterAModeSwitchReopensTheDisplayFirst)
{
    FakeDisplays::adapter = 1;
    layer_.openDisplay = openDisplay;
    opened = 0;
    handle(16, 3);  // modeswitch
    evt_PostInputEvent(disp(), IEV_MODESWITCH, 0, 0, 0, nullptr);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    EXPECT_EQ(opened, 1);
    // The fake openDisplay does not touch the record, so the engine must have set this itself. The
    // message then reports mode 2, which shows that it was built from the state after the switch.
    EXPECT_EQ(display_.in.fullscreen, 1u);
    ASSERT_EQ(Host::calls.size(), 1u);
    EXPECT_EQ(Host::calls[0].number.at("mode"), 2);
}

TEST_F(Dispatch, APluginFunctionRunsWithTheQueueUnlocked)
{
    alarm(30);
    // A lambda without captures converts to the plain function pointer the event needs; the result
    // to return comes in through the user pointer.
    int32_t (*fn)(VMState *, void *) = [](VMState *, void *user) {
        // Another thread must be able to post meanwhile.
        std::thread t([] { evt_PostInputEvent(nullptr, IEV_CLOSEWINDOW, 0, 0, 0, nullptr); });
        // Joining here is the actual check: if the dispatch still held the queue lock, the post
        // could not finish, the join would wait for it forever and the alarm would end the test.
        t.join();
        return *static_cast<int32_t *>(user);
    };
    int32_t answer = 0;
    PluginFunctionEvent *pf = static_cast<PluginFunctionEvent *>(os_Alloc(sizeof(PluginFunctionEvent), 1));
    *pf = PluginFunctionEvent{fn, &answer};
    evt_PostInputEvent(nullptr, IEV_PLUGINFUNC, 0, 0, 0, pf);
    // A result of 0 lets the dispatch go on, and it also takes the close event posted meanwhile.
    // Otherwise three events would be left at the end, not two.
    EXPECT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    answer = 4711;
    pf = static_cast<PluginFunctionEvent *>(os_Alloc(sizeof(PluginFunctionEvent), 1));
    *pf = PluginFunctionEvent{fn, &answer};
    evt_PostInputEvent(nullptr, IEV_PLUGINFUNC, 0, 0, 0, pf);
    evt_PostInputEvent(nullptr, IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    // A nonzero result ends the dispatch at once and becomes its return value, with the events
    // behind it still queued.
    EXPECT_EQ(evt_DispatchEvents(nullptr, 0, 0), 4711);
    EXPECT_EQ(queuedKinds().size(), 2u);  // the one behind it and the one posted meanwhile
    alarm(0);
}

TEST_F(Dispatch, ABusyIntervalGivesOneCallback)
{
    alarm(30);
    ObjectId id{1, nullptr};
    ASSERT_EQ(evt_AddIntervalNode(nullptr, OBJTYPE_INTERVAL, &id, 10, 21, -1), 0);
    // Nothing is dispatched during the sleep, so the interval comes due repeatedly. The ticks must
    // merge into one callback, or a slow script would be flooded with late ones.
    usleep(100000);  // the script is busy
    os_DrainWakePipe(nullptr);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    EXPECT_EQ(evt_CountPendingCallbacks(), 1u);
    ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    ASSERT_EQ(Host::calls.size(), 1u);
    EXPECT_EQ(Host::calls[0].text.at("action"), "Interval");
    EXPECT_EQ(Host::calls[0].ids.at("id").id, 1);
    alarm(0);
}

TEST_F(Dispatch, ClearingAnIntervalPurgesItsQueuedCallback)
{
    alarm(30);
    ObjectId id{2, nullptr};
    ASSERT_EQ(evt_AddIntervalNode(nullptr, OBJTYPE_INTERVAL, &id, 2, 21, 22), 0);
    // Callbacks are queued but not run in this loop, so one is still pending when the interval is
    // cleared. Draining comes before dispatching: a wake that arrives in between stays in the pipe
    // for the next wait and is not lost.
    while (evt_CountPendingCallbacks() == 0) {
        os_WaitForWakeup();
        os_DrainWakePipe(nullptr);
        ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    }
    // Clearing must also remove the queued callback, since that would otherwise call function 21
    // after its reference was released. Both references are released once, and a second clear
    // finds nothing.
    EXPECT_EQ(evt_FreeInterval(nullptr, &id), 0);
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
    EXPECT_EQ(Host::unrefs, (std::vector<int32_t>{21, 22}));
    EXPECT_EQ(evt_FreeInterval(nullptr, &id), ERR_FINDINTERVAL);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
    alarm(0);
}

TEST_F(Dispatch, ATimeoutRunsOnceAndIsGoneAfterwards)
{
    alarm(30);
    ObjectId numbered{3, nullptr};
    // An id of 0 with the handle set to 1 asks for an automatic id; adding the timeout replaces
    // the 1 with the real handle, which is needed to clear it.
    ObjectId automatic{0, reinterpret_cast<void *>(1)};
    ASSERT_EQ(evt_AddIntervalNode(nullptr, OBJTYPE_TIMEOUT, &numbered, 1, 31, -1), 0);
    ASSERT_EQ(evt_AddIntervalNode(nullptr, OBJTYPE_TIMEOUT, &automatic, 1, 32, -1), 0);
    EXPECT_NE(automatic.handle, reinterpret_cast<void *>(1));
    // The two timeouts may come due in different rounds, so the loop goes on until both have run.
    while (Host::calls.size() < 2) {
        os_WaitForWakeup();
        os_DrainWakePipe(nullptr);
        ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
        ASSERT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), 0);
    }
    // One more round after a pause: a timeout that was still armed would show up here as a third
    // call.
    usleep(20000);
    os_DrainWakePipe(nullptr);
    evt_DispatchEvents(nullptr, 0, 0);
    evt_RunPendingCallbacks(nullptr, nullptr);
    EXPECT_EQ(Host::calls.size(), 2u);
    EXPECT_EQ(Host::calls[0].text.at("action"), "Timeout");
    // A timeout that has run is gone, so clearing it fails, with a different error for a numbered
    // id than for an automatic one. Its function was already released after the call.
    EXPECT_EQ(evt_FreeTimeout(nullptr, &numbered), ERR_FINDTIMEOUT);
    EXPECT_EQ(evt_FreeTimeout(nullptr, &automatic), ERR_FINDARRAY);
    EXPECT_EQ(Host::unrefs, (std::vector<int32_t>{31, 32}));
    EXPECT_EQ(evt_FirstTimeout(), nullptr);
    alarm(0);
}

TEST_F(Dispatch, CheckingWithNothingPendingGivesTheEmptyResult)
{
    // With mode 1 an empty check does not wait: it returns 1 and pushes the empty result. Mode 2
    // returns 0 and pushes nothing, so the number of checks stays at 1.
    EXPECT_EQ(evt_ProcessEvents(nullptr, 1), 1);
    EXPECT_EQ(Host::checks, std::vector<uint32_t>{0});
    EXPECT_EQ(evt_ProcessEvents(nullptr, 2), 0);
    EXPECT_EQ(Host::checks.size(), 1u);
}

TEST_F(Dispatch, AnErrorInAHandlerStopsTheRunnerAndKeepsTheRest)
{
    handle(3, 11);
    for (int i = 0; i < 3; ++i)
        evt_PostInputEvent(disp(), IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    ASSERT_EQ(evt_DispatchEvents(nullptr, 0, 0), 0);
    Host::failWith = ERR_WRONGUSAGE;
    EXPECT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), ERR_WRONGUSAGE);
    // The callback that failed is used up and not tried again, so 3 become 2.
    EXPECT_EQ(evt_CountPendingCallbacks(), 2u);
    Host::failWith = 0;
    evt_SetEndRequested(1);  // asked to end during a successful call
    // The end request takes effect after a callback has run successfully: one more is used up,
    // leaving 1, and the runner reports the abort although the handler returned 0.
    EXPECT_EQ(evt_RunPendingCallbacks(nullptr, nullptr), ERR_USERABORT);
    EXPECT_EQ(evt_CountPendingCallbacks(), 1u);
}

TEST_F(Dispatch, PurgingByDisplayReferenceKindAndAll)
{
    FakeDisplay other;
    PendingCallback t;
    // One template serves for all the entries and is cleared each time, which works because the
    // queue keeps its own copy.
    auto queue = [&](DisplayRecord *d, uint32_t kind, void *object, int32_t fn, int32_t ud) {
        evt_ClearTemplate(&t);
        t.display = d;
        t.kind = kind;
        t.object = object;
        t.function = fn;
        t.userdata = ud;
        ASSERT_EQ(evt_QueueCallback(&t, 1), 0);
    };
    int node;
    queue(disp(), CBK_WINDOW, nullptr, 1, -1);
    queue(asRecord(&other), CBK_WINDOW, nullptr, 2, -1);
    queue(nullptr, CBK_INTERVAL, &node, 3, 9);
    queue(nullptr, CBK_TIMEOUT, &node, 4, -1);
    evt_FirstPendingCallback()->busy = 1;  // never purged
    evt_PurgePendingCallbacks(nullptr, PURGE_DISPLAY, disp());
    EXPECT_EQ(evt_CountPendingCallbacks(), 4u);
    evt_FirstPendingCallback()->busy = 0;
    evt_PurgePendingCallbacks(nullptr, PURGE_DISPLAY, disp());
    EXPECT_EQ(evt_CountPendingCallbacks(), 3u);
    // -1 means no reference, so purging it must match nothing, even though two of the remaining
    // callbacks have -1 as user data. The 9 then matches the interval callback by its user data,
    // not by its function.
    int32_t none = -1, nine = 9;
    evt_PurgePendingCallbacks(nullptr, PURGE_REFERENCE, &none);
    EXPECT_EQ(evt_CountPendingCallbacks(), 3u);
    evt_PurgePendingCallbacks(nullptr, PURGE_REFERENCE, &nine);
    EXPECT_EQ(evt_CountPendingCallbacks(), 2u);
    // Here the selector is a callback kind, and kind and object must both match. The timeout was
    // the last entry, so the next one queued has to attach to a new tail.
    evt_PurgePendingCallbacks(nullptr, CBK_TIMEOUT, &node);
    EXPECT_EQ(evt_CountPendingCallbacks(), 1u);
    queue(nullptr, CBK_WINDOW, nullptr, 5, -1);  // the tail is right after purging
    evt_PurgePendingCallbacks(nullptr, PURGE_ALL, nullptr);
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
}

TEST_F(Dispatch, UserMessagesAreSplitIntoCommandAndArguments)
{
    struct Case {
        const char *text;
        const char *command, *rawargs;
        std::string args;
        double argc;
    };
    // Arguments are joined with a zero between them and none at the end, so a and "b c" take 5
    // bytes, without the quotes. The command ends at the first blank; in "go  x" the second blank
    // therefore ends an empty first argument, which gives "\0x" and a count of 2.
    const Case cases[] = {
        {"cmd a \"b c\"", "cmd", "a \"b c\"", std::string("a\0b c", 5), 2},
        {"cmd", "cmd", "", "", 0},
        {"go  x", "go", " x", std::string("\0x", 2), 2},
    };
    for (const Case &c : cases) {
        PendingCallback cb;
        evt_ClearTemplate(&cb);
        cb.kind = CBK_USERMESSAGE;
        cb.message = c.text;
        EvtMessage msg;
        evt_BuildMessage(&cb, 0, &msg);
        const EvtField *args = evt_FindField(&msg, "args");
        ASSERT_NE(args, nullptr);
        EXPECT_EQ(std::string(args->text, args->length), c.args) << c.text;
        EXPECT_STREQ(std::string(evt_FindField(&msg, "command")->text, evt_FindField(&msg, "command")->length).c_str(),
                     c.command);
        EXPECT_EQ(std::string(evt_FindField(&msg, "rawargs")->text, evt_FindField(&msg, "rawargs")->length), c.rawargs);
        EXPECT_EQ(evt_FindField(&msg, "argc")->number, c.argc);
        EXPECT_EQ(cb.hasId, 0u);
        evt_ClearMessage(&msg);
    }
}

TEST_F(Dispatch, OutputThatIsNotUtf8HasItsBadBytesReplaced)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {{"ok\xff\xfe!", "ok?" "?!"}, {"caf\xc3\xa9", "caf\xc3\xa9"}, {"a\xe2\x82", "a??"},
                          {"\xed\xa0\x80", "???"}};
    for (const Case &c : cases) {
        RunOutputPayload payload{nullptr, const_cast<char *>(c.in.data()), static_cast<uint32_t>(c.in.size())};
        PendingCallback cb;
        evt_ClearTemplate(&cb);
        cb.kind = CBK_RUNOUTPUT;
        cb.extra = &payload;
        EvtMessage msg;
        evt_BuildMessage(&cb, 0, &msg);
        const EvtField *f = evt_FindField(&msg, "output");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::string(f->text, f->length), c.out);
        EXPECT_NE(evt_FindField(&msg, "program"), nullptr);
        evt_ClearMessage(&msg);
    }
}

// The keys are compared as an ordered list, so an extra, missing or moved field fails the test.
TEST_F(Dispatch, MessageTablesHaveExactlyTheirFields)
{
    PendingCallback cb;
    evt_ClearTemplate(&cb);
    cb.kind = CBK_INTERVAL;
    cb.userdata = 5;
    cb.id = ObjectId{8, nullptr};
    util_StrCopy(cb.action, sizeof cb.action, "Interval");
    EvtMessage msg;
    evt_BuildMessage(&cb, evt_GetStartTime() + 1.5, &msg);
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < msg.count; ++i)
        keys.push_back(msg.fields[i].key);
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "id", "userdata", "timestamp"}));
    EXPECT_DOUBLE_EQ(evt_FindField(&msg, "timestamp")->number, 1.5);
    // Building the message also writes back into the callback: it notes that an id was reported
    // and which one. For a user message, which has no id, the flag stays 0.
    EXPECT_EQ(cb.hasId, 1u);
    EXPECT_EQ(cb.reportedId.id, 8);
    evt_ClearMessage(&msg);
}

}  // namespace
