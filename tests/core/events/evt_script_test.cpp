// Script callbacks run from assembled chunks: the message tables of intervals, timeouts and
// RunCallback, the result tables of WaitEvent and CheckEvent, timeouts that fire once, queued
// callbacks purged by ClearInterval, fired timers as level flags, blocking in WaitEvent until
// another thread posts, and WaitEvent refused inside its own callback.
#include <chrono>
#include <cstring>
#include <thread>

#include "evt_lib_fixture.h"

using namespace evtlibtest;

namespace {

// One way of getting a callback queued, with what its handler and WaitEvent must report. The start
// text is spliced into the script's main function.
struct SourceCase {
    const char *name;
    const char *start;      // lines that start the source with the handler in r2
    const char *action;
    // The complete set of field names in alphabetical order, so an unexpected extra field fails
    // the test as surely as a missing one.
    std::vector<std::string> keys;
    const char *id;         // "id" of the message table, NULL when it has none
    // Always given, unlike the field above: a callback without an identifier shows up as "0" in
    // the result table.
    const char *resultId;   // "id" of WaitEvent's result table
};

class CallbackSources : public EventLibrary, public ::testing::WithParamInterface<SourceCase> {};

// Each source queues one callback, WaitEvent runs it, and the two sides are compared: the message
// noted by the handler and the table returned to the caller.
TEST_P(CallbackSources, HandlersReceiveExactlyTheirFieldsAndWaitEventReportsTheCall)
{
    const SourceCase &c = GetParam();
    // The handler's text is placed inside main, before its closing end, so that the closure lines
    // in the start text can refer to it by name. WaitEvent's table is the script's one return
    // value and lands at stack index 1.
    RunOk(std::string("function main\n") + c.start + R"(
  getglobal r0, "waitevent"
  call r0, args=0, results=1
  return r0, values=1
)" + kNoteHandler + "end\n");
    ASSERT_EQ(Notes::list.size(), 1u);
    const auto &msg = Notes::list[0].fields;
    EXPECT_EQ(Keys(msg), c.keys);
    EXPECT_EQ(msg.at("action"), c.action);
    EXPECT_EQ(msg.at("userdata"), "ud");
    if (c.id) {
        EXPECT_EQ(msg.at("id"), c.id);
    }
    // The exact time cannot be known, so the range is merely plausible: not negative and under 60,
    // which leaves room for a slow machine.
    double ts = std::stod(msg.at("timestamp"));
    EXPECT_GE(ts, 0);
    EXPECT_LT(ts, 60);

    ASSERT_EQ(vm_GetTop(L), 1);
    // The handler returns nothing, so nresults is 0, but the results table is there all the same.
    auto result = Fields(L, 1);
    EXPECT_EQ(result.at("action"), c.action);
    EXPECT_EQ(result.at("id"), c.resultId);
    EXPECT_EQ(result.at("nresults"), "0");
    EXPECT_EQ(result.at("triggered"), "1");
    EXPECT_EQ(result.at("results"), "table");
}

const std::vector<std::string> kWithId = {"action", "id", "timestamp", "userdata"};
const std::vector<std::string> kWithoutId = {"action", "timestamp", "userdata"};

// The name of each case becomes the last part of its test name, so a failure points to Interval,
// Timeout or RunCallback directly.
INSTANTIATE_TEST_SUITE_P(
    Sources, CallbackSources,
    ::testing::Values(
        SourceCase{"Interval", R"(
  getglobal r0, "setinterval"
  loadconst r1, 1
  closure r2, handler
  loadconst r3, 10
  loadconst r4, "ud"
  call r0, args=4, results=0
)", "Interval", kWithId, "1", "1"},
        SourceCase{"Timeout", R"(
  getglobal r0, "settimeout"
  loadconst r1, 2
  closure r2, handler
  loadconst r3, 5
  loadconst r4, "ud"
  call r0, args=4, results=0
)", "Timeout", kWithId, "2", "2"},
        // RunCallback's message has no identifier: its kind carries none.
        SourceCase{"RunCallback", R"(
  getglobal r0, "runcallback"
  closure r1, handler
  loadconst r2, "ud"
  call r0, args=2, results=0
)", "RunCallback", kWithoutId, nullptr, "0"}),
    [](const ::testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

// Without an id of its own the interval is known by the light userdata that SetInterval returns.
// That handle has to match in three places: the message, WaitEvent's result and the argument that
// ClearInterval accepts.
TEST_F(EventLibrary, AnAutomaticIntervalIsNamedByItsHandleInMessageAndResult)
{
    RunOk(std::string(R"(
function main
  getglobal r0, "setinterval"
  loadnil r1, r1
  closure r2, handler
  loadconst r3, 10
  call r0, args=3, results=1
  getglobal r1, "waitevent"
  call r1, args=0, results=1
  getglobal r2, "clearinterval"
  move r3, r0
  call r2, args=1, results=0
  return r0, values=2
)") + kNoteHandler + "end\n");
    // Returning two values from r0 gives the handle at index 1 and WaitEvent's table, still in r1,
    // at index 2.
    ASSERT_EQ(vm_GetTop(L), 2);
    ASSERT_EQ(vm_Type(L, 1), VT_LIGHTUSERDATA);
    std::string handle = Render(L, 1);
    ASSERT_EQ(Notes::list.size(), 1u);
    EXPECT_EQ(Notes::list[0].fields.at("id"), handle);
    // No user data was passed to SetInterval, so the message has no such field at all instead of
    // an empty one.
    EXPECT_EQ(Keys(Notes::list[0].fields), (std::vector<std::string>{"action", "id", "timestamp"}));
    EXPECT_EQ(Fields(L, 2).at("id"), handle);
    EXPECT_EQ(evt_FirstInterval(), nullptr);
}

// The timeout is created and later cleared under the same id. Since it has already fired by then,
// the clearing must fail with this code and text.
struct TimeoutCase {
    const char *name;
    const char *idLine;     // puts the timeout's id into r1
    const char *clearLine;  // puts the same id into r5 for ClearTimeout
    int code;
    const char *text;
};

class TimeoutOnce : public EventLibrary, public ::testing::WithParamInterface<TimeoutCase> {};

// WaitEvent runs the timeout, 50 ms of busy work gives it the chance to fire again, and CheckEvent
// must find nothing. ClearTimeout is then made through callcode, which hands the error code back
// to the script instead of ending it.
TEST_P(TimeoutOnce, RunsOnceAndIsGoneAfterwards)
{
    const TimeoutCase &c = GetParam();
    RunOk(std::string("function main\n  getglobal r0, \"settimeout\"\n") + c.idLine + R"(
  closure r2, handler
  loadconst r3, 1
  call r0, args=3, results=1
  getglobal r1, "waitevent"
  call r1, args=0, results=0
)" + BusyLines(0.05, "busy") + R"(
  getglobal r1, "checkevent"
  call r1, args=0, results=1
  getindex r1, r1, "triggered"
  getglobal r4, "cleartimeout"
)" + c.clearLine + R"(
  callcode r4, args=1, results=1
  return r1, values=4
)" + kNoteHandler + "end\n");
    EXPECT_EQ(Notes::list.size(), 1u);
    // Four values from r1 on are returned: index 1 is the triggered flag and index 4 the code that
    // callcode left in r4.
    ASSERT_GE(vm_GetTop(L), 4);
    EXPECT_EQ(vm_ToNumber(L, 1), 0);  // nothing more after 50 ms
    EXPECT_EQ(vm_ToNumber(L, 4), c.code);
    EXPECT_EQ(aux_test::ErrorText(c.code), c.text);
    EXPECT_EQ(evt_FirstTimeout(), nullptr);
}

// The kind of id decides the error: a number is named in the message, while an automatic handle
// gives the general text for an unknown object. The automatic case copies the handle from r0,
// where SetTimeout returned it.
INSTANTIATE_TEST_SUITE_P(
    Ids, TimeoutOnce,
    ::testing::Values(TimeoutCase{"Numbered", "  loadconst r1, 7", "  loadconst r5, 7", ERR_FINDTIMEOUT,
                                  "Could not find timeout function 7!"},
                      TimeoutCase{"Automatic", "  loadnil r1, r1", "  move r5, r0", ERR_FINDARRAY,
                                  "Requested object not found!"}),
    [](const ::testing::TestParamInfo<TimeoutCase> &info) { return std::string(info.param.name); });

// Two fired sources, timeout 1 first in the timer list: CheckEvent runs it and leaves the
// second source's callback queued, then the script clears the second (the busy time leaves a
// wide margin for a loaded machine).
struct PurgeCase {
    const char *name;
    const char *set;    // the second source's command: a timeout or an interval ...
    int period;         // ... of this many milliseconds
    const char *clear;  // its clearing command
};

class PurgeQueued : public EventLibrary, public ::testing::WithParamInterface<PurgeCase> {};

// After 200 ms both sources are due. The first CheckEvent queues both callbacks but runs only that
// of timeout 1, so the second is waiting in the queue when its source is cleared. The second
// CheckEvent must then come back empty.
TEST_P(PurgeQueued, ClearingASourcePurgesTheCallbackAlreadyQueuedForIt)
{
    const PurgeCase &c = GetParam();
    RunOk(std::string(R"(
function main
  getglobal r0, "settimeout"
  loadconst r1, 1
  closure r2, handler
  loadconst r3, 1
  call r0, args=3, results=0
  getglobal r0, ")") + c.set + R"("
  loadconst r1, 2
  closure r2, handler
  loadconst r3, )" + std::to_string(c.period) + R"(
  call r0, args=3, results=0
)" + BusyLines(0.2, "busy") + R"(
  getglobal r0, "checkevent"
  call r0, args=0, results=1
  getglobal r1, ")" + c.clear + R"("
  loadconst r2, 2
  call r1, args=1, results=0
  getglobal r1, "checkevent"
  call r1, args=0, results=1
  return r0, values=2
)" + kNoteHandler + "end\n");
    // A single note means the second source's handler never ran, neither from the queue nor from a
    // later firing.
    ASSERT_EQ(Notes::list.size(), 1u);
    EXPECT_EQ(Notes::list[0].fields.at("action"), "Timeout");
    EXPECT_EQ(Notes::list[0].fields.at("id"), "1");
    auto first = Fields(L, 1);
    EXPECT_EQ(first.at("action"), "Timeout");
    EXPECT_EQ(first.at("id"), "1");
    auto second = Fields(L, 2);
    // An empty action together with triggered 0 is how CheckEvent reports that it ran nothing.
    EXPECT_EQ(second.at("action"), "");
    EXPECT_EQ(second.at("triggered"), "0");
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PurgeQueued,
    ::testing::Values(PurgeCase{"Timeout", "settimeout", 1, "cleartimeout"},
                      PurgeCase{"Interval", "setinterval", 10, "clearinterval"}),
    [](const ::testing::TestParamInfo<PurgeCase> &info) { return std::string(info.param.name); });

// A fired interval is a flag and not a counter: 100 ms at a period of 10 ms still leaves a single
// callback. The interval survives the end of the first script, so the second can check for it and
// then clear it by its number.
TEST_F(EventLibrary, AnIntervalFiringDuringBusyScriptGivesOneCallbackAtTheNextCheck)
{
    RunOk(std::string(R"(
function main
  getglobal r0, "setinterval"
  loadconst r1, 1
  closure r2, handler
  loadconst r3, 10
  call r0, args=3, results=0
)") + BusyLines(0.1, "busy") + "  return\n" + kNoteHandler + "end\n");
    // Ten periods passed while the script ran; nothing ran without a check.
    EXPECT_TRUE(Notes::list.empty());
    RunOk(R"(
  getglobal r0, "checkevents"
  call r0, args=0, results=0
  getglobal r0, "clearinterval"
  loadconst r1, 1
  call r0, args=1, results=0
  return
)");
    // Still one note after the check, however many periods went by before it.
    EXPECT_EQ(Notes::list.size(), 1u);
}

TEST_F(EventLibrary, CheckEventWithNothingPendingReportsNothingTriggered)
{
    RunOk(R"(
  getglobal r0, "checkevent"
  call r0, args=0, results=1
  return r0, values=1
)");
    ASSERT_EQ(vm_GetTop(L), 1);
    auto t = Fields(L, 1);
    // Compares the whole table, so it also shows that the results field is left out when no
    // callback ran, whereas a handler that returns nothing still gets one.
    EXPECT_EQ(t, (std::map<std::string, std::string>{
                     {"action", ""}, {"id", "0"}, {"nresults", "0"}, {"triggered", "0"}}));
}

// The results table counts from 0, so the first value, 5, is at index 0 and "six" at index 1.
TEST_F(EventLibrary, AHandlerReturningTwoValuesGivesResultsFromIndexZero)
{
    RunOk(R"(
function main
  getglobal r0, "runcallback"
  closure r1, twovalues
  call r0, args=1, results=0
  getglobal r0, "waitevent"
  call r0, args=0, results=1
  getindex r1, r0, "results"
  getindex r2, r1, 0
  getindex r3, r1, 1
  return r0, values=4
  function twovalues params=1
    loadconst r1, 5
    loadconst r2, "six"
    return r1, values=2
  end
end
)");
    // The four values are r0 to r3: the event table, its results table, and the two entries read
    // from it. The entries are therefore at stack indexes 3 and 4.
    ASSERT_EQ(vm_GetTop(L), 4);
    auto t = Fields(L, 1);
    EXPECT_EQ(t.at("nresults"), "2");
    EXPECT_EQ(t.at("triggered"), "1");
    EXPECT_EQ(t.at("action"), "RunCallback");
    EXPECT_EQ(t.at("id"), "0");
    EXPECT_EQ(Render(L, 3), "5");
    EXPECT_EQ(Render(L, 4), "six");
}

// CheckEvents runs the queue until it is empty, in the order of the RunCallback calls. The call
// asks for all results and the script returns whatever came, so a lone value on the stack proves
// that no result tables were added.
TEST_F(EventLibrary, CheckEventsRunsEveryQueuedCallbackAndDropsTheirResults)
{
    RunOk(std::string(R"(
function main
  getglobal r0, "runcallback"
  closure r1, handler
  loadconst r2, "a"
  call r0, args=2, results=0
  getglobal r0, "runcallback"
  closure r1, handler
  loadconst r2, "b"
  call r0, args=2, results=0
  getglobal r0, "checkevents"
  callcode r0, args=0, results=all
  return r0, values=top
)") + kNoteHandler + "end\n");
    ASSERT_EQ(Notes::list.size(), 2u);
    EXPECT_EQ(Notes::list[0].fields.at("userdata"), "a");
    EXPECT_EQ(Notes::list[1].fields.at("userdata"), "b");
    EXPECT_EQ(vm_GetTop(L), 1);  // the code only
    EXPECT_EQ(vm_ToNumber(L, 1), 0);
}

// The nested WaitEvent goes through callcode so that the refusal arrives as a number, which a
// global carries out of the handler. CheckEvent then works but finds nothing, as the one callback
// is the one running and is no longer queued.
TEST_F(EventLibrary, WaitEventInsideAWaitEventCallbackIsRefusedAndCheckEventAllowed)
{
    RunOk(R"(
function main
  getglobal r0, "runcallback"
  closure r1, nested
  call r0, args=1, results=0
  getglobal r0, "waitevent"
  call r0, args=0, results=1
  return r0, values=1
  function nested params=1
    getglobal r1, "waitevent"
    callcode r1, args=0, results=1
    setglobal r1, "inner"
    getglobal r1, "checkevent"
    call r1, args=0, results=1
    getindex r1, r1, "triggered"
    setglobal r1, "innercheck"
    return
  end
end
)");
    EXPECT_EQ(Global("inner"), std::to_string(ERR_WRONGUSAGE));
    EXPECT_EQ(Global("innercheck"), "0");
    // The refusal inside the handler does not disturb the outer WaitEvent, which still reports its
    // callback.
    EXPECT_EQ(Fields(L, 1).at("action"), "RunCallback");
    // The guard is down again: a later WaitEvent runs.
    RunOk(R"(
function main
  getglobal r0, "runcallback"
  closure r1, handler
  call r0, args=1, results=0
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  return
)" + std::string(kNoteHandler) + "end\n");
    EXPECT_EQ(Notes::list.size(), 1u);
}

// The handler clears a timeout that does not exist. With a plain call that error ends the handler,
// passes through WaitEvent and becomes the result of the whole script.
TEST_F(EventLibrary, AnErrorInAHandlerComesBackFromTheCommandThatRanIt)
{
    int code = Run(R"(
function main
  getglobal r0, "runcallback"
  closure r1, failing
  call r0, args=1, results=0
  getglobal r0, "waitevent"
  call r0, args=0, results=1
  return r0, values=1
  function failing params=1
    getglobal r1, "cleartimeout"
    loadconst r2, 99
    call r1, args=1, results=0
    return
  end
end
)");
    EXPECT_EQ(code, ERR_FINDTIMEOUT);
    EXPECT_EQ(aux_test::ErrorText(code), "Could not find timeout function 99!");
    // The callback that failed has left the queue too, so a later check would not run it a second
    // time.
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
}

// Thread messages from another thread reach the global handlers while WaitEvent blocks.
struct MessageCase {
    const char *name;
    const char *handlerName;
    void (*post)();
    std::map<std::string, std::string> expected;  // besides "timestamp"
};

// The handler sees time 140, which is the sum of 100 and 40, and starts 2.
void postSampleEnd()
{
    ObjectId sample{3, nullptr};
    evt_PostThreadMessage(TMSG_SAMPLEEND, &sample, 100, 2, 40, 1);
}

// The event data is the address of the text and its size with the terminator, here 12 characters
// plus 1. The text is static, so the address stays valid after this function returns.
void postUserMessage()
{
    static const char text[] = "quit a \"b c\"";
    uintptr_t data[2] = {reinterpret_cast<uintptr_t>(text), sizeof text};
    evt_PostPluginEventMain(PLUGEVT_USERMESSAGE, data);
}

class ThreadMessages : public EventLibrary, public ::testing::WithParamInterface<MessageCase> {};

// The script installs one handler and blocks in WaitEvent, and the post from the other thread has
// to wake it. The 30 ms delay gives the script time to get there first.
TEST_P(ThreadMessages, ReachTheGlobalHandlerWhileWaitEventBlocks)
{
    const MessageCase &c = GetParam();
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Notes::posted = true;
        c.post();
    });
    // Handlers are installed through a table whose key is the lower-case event name and whose
    // value is the function, so the case's name is spliced in as the key.
    int code = Run(std::string(R"(
function main
  newtable r0, 0, 0
  closure r1, handler
  setindex r0, ")") + c.handlerName + R"(", r1
  getglobal r1, "installeventhandler"
  move r2, r0
  call r1, args=1, results=0
  getglobal r1, "waitevent"
  call r1, args=0, results=1
  return r1, values=1
)" + kNoteHandler + "end\n");
    // The join has to come before the first ASSERT: a failed ASSERT leaves the function, and
    // destroying a thread that is still joinable terminates the whole process.
    poster.join();
    ASSERT_EQ(code, 0) << aux_test::ErrorText(code);
    ASSERT_EQ(Notes::list.size(), 1u);
    // The poster raises the flag just before it posts and each note records it, so a true value
    // shows that the handler did not run ahead of the message.
    EXPECT_TRUE(Notes::list[0].posted);
    // Works on a copy, from which the one unpredictable field is removed after checking that it
    // exists. The rest can then be compared as a whole map.
    auto fields = Notes::list[0].fields;
    ASSERT_TRUE(fields.count("timestamp"));
    fields.erase("timestamp");
    EXPECT_EQ(fields, c.expected);
    EXPECT_EQ(Fields(L, 1).at("action"), c.expected.at("action"));
}

// For the user message, the text quit a "b c" is split at its first space. The quoted part counts
// as one argument, so argc is 2, and args joins the two with a NUL: a, NUL, b, space, c. That
// string needs its length of 5 spelled out, or the NUL would cut it short.
INSTANTIATE_TEST_SUITE_P(
    Handlers, ThreadMessages,
    ::testing::Values(
        MessageCase{"SampleEnd", "onsampleend", postSampleEnd,
                    {{"action", "OnSampleEnd"}, {"id", "3"}, {"time", "140"}, {"starts", "2"}}},
        MessageCase{"UserMessage", "onusermessage", postUserMessage,
                    {{"action", "OnUserMessage"},
                     {"command", "quit"},
                     {"args", std::string("a\0b c", 5)},
                     {"rawargs", "a \"b c\""},
                     {"argc", "2"}}}),
    [](const ::testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

// Installing the number 0 in place of a function removes the handler. The message is posted after
// that, so the check has nobody to call and reports nothing triggered.
TEST_F(EventLibrary, AHandlerRemovedByNumberNoLongerHearsItsMessages)
{
    RunOk(std::string(R"(
function main
  newtable r0, 0, 0
  closure r1, handler
  setindex r0, "onsampleend", r1
  getglobal r1, "installeventhandler"
  move r2, r0
  call r1, args=1, results=0
  newtable r0, 0, 0
  setindex r0, "onsampleend", 0
  getglobal r1, "installeventhandler"
  move r2, r0
  call r1, args=1, results=0
  return
)") + kNoteHandler + "end\n");
    postSampleEnd();
    RunOk(R"(
  getglobal r0, "checkevent"
  call r0, args=0, results=1
  getindex r0, r0, "triggered"
  return r0, values=1
)");
    EXPECT_EQ(vm_ToNumber(L, 1), 0);
    EXPECT_TRUE(Notes::list.empty());
}

// Installs the noting handler for close-window events of the current display.
std::string CloseWindowHandlerScript()
{
    // The handler goes to the display that is current when the script runs, so UseDisplay has to
    // come first.
    return std::string(R"(
function main
  newtable r0, 0, 0
  closure r1, handler
  setindex r0, "closewindow", r1
  getglobal r1, "installeventhandler"
  move r2, r0
  call r1, args=1, results=0
  return
)") + kNoteHandler + "end\n";
}

// Follows a window event from its handler's installation, which raises the display's closeHandled
// flag, through the input queue to the message. The display's id appears both in the message and
// in the result table.
TEST_F(EventLibrary, WindowEventsReachTheCurrentDisplaysHandler)
{
    UseDisplay();
    RunOk(CloseWindowHandlerScript());
    EXPECT_EQ(display_.in.closeHandled, 1u);
    ASSERT_EQ(evt_PostInputEvent(display_.record(), IEV_CLOSEWINDOW, 0, 0, 0, nullptr), 1);
    RunOk(R"(
  getglobal r0, "checkevent"
  call r0, args=0, results=1
  return r0, values=1
)");
    ASSERT_EQ(Notes::list.size(), 1u);
    EXPECT_EQ(Notes::list[0].fields.at("action"), "CloseWindow");
    EXPECT_EQ(Notes::list[0].fields.at("id"), "1");
    EXPECT_EQ(Fields(L, 1).at("id"), "1");
}

// The close event is still in the input queue when the cache is freed, as no check has dispatched
// it yet. A handler is installed, so without the freeing CheckEvent would have run it.
TEST_F(EventLibrary, FreeEventCacheDropsQueuedEventsAndPendingCallbacks)
{
    UseDisplay();
    RunOk(CloseWindowHandlerScript());
    ASSERT_EQ(evt_PostInputEvent(display_.record(), IEV_CLOSEWINDOW, 0, 0, 0, nullptr), 1);
    RunOk(R"(
  getglobal r0, "freeeventcache"
  call r0, args=0, results=0
  getglobal r0, "checkevent"
  call r0, args=0, results=1
  getindex r0, r0, "triggered"
  return r0, values=1
)");
    EXPECT_EQ(vm_ToNumber(L, 1), 0);
    EXPECT_TRUE(Notes::list.empty());
}

// A RunCallback entry holds references to its function and user data. They are normally given up
// when it runs, so purging it has to release them as well.
TEST_F(EventLibrary, ARunCallbackPurgedBeforeItRanReleasesItsReferences)
{
    RunOk(std::string(R"(
function main
  getglobal r0, "runcallback"
  closure r1, handler
  loadconst r2, "ud"
  call r0, args=2, results=0
  return
)") + kNoteHandler + "end\n");
    // Dispatches by hand, which moves the posted call into the pending queue without running it.
    ASSERT_EQ(evt_DispatchEvents(L, 0, 0), 0);
    PendingCallback *cb = evt_FirstPendingCallback();
    ASSERT_NE(cb, nullptr);
    // Copied out beforehand, because the purge below removes the callback they are read from.
    int32_t function = cb->function, userdata = cb->userdata;
    EXPECT_EQ(RefValue(function), "function");
    EXPECT_EQ(RefValue(userdata), "ud");
    RunOk(R"(
  getglobal r0, "freeeventcache"
  call r0, args=0, results=0
  return
)");
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
    // Compares for a difference and not for a set value, since what a released reference slot
    // holds is not the test's concern.
    EXPECT_NE(RefValue(function), "function");
    EXPECT_NE(RefValue(userdata), "ud");
    EXPECT_TRUE(Notes::list.empty());
}

// A plug-in event type whose fill function adds its own fields before "action".
struct PluginType {
    // The message table is on top of the stack when this is called. With the key and the value
    // pushed above it the table is at -3. For data 5 and type 41 the value is 46.
    static void fill(VMState *L, uint32_t type, void *data)
    {
        vm_PushCString(L, "value");
        vm_PushNumber(L, *static_cast<int *>(data) + type);
        vm_RawSet(L, -3);
    }
    static inline int pushed = 0;
    // Pushes the handler and two numbers itself.
    static int32_t push(VMState *L, uint32_t, void *data, uint32_t)
    {
        // Leaves the global function "note" on the stack with a new table above it, holding the
        // data under "pushed". The 1 returned below matches that single argument.
        vm_PushCString(L, "note");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_NewTable(L);
        vm_PushCString(L, "pushed");
        vm_PushNumber(L, *static_cast<int *>(data));
        vm_RawSet(L, -3);
        ++pushed;
        return 1;
    }
    static inline int cleaned = 0;
    static void cleanup(VMState *, uint32_t, void *) { ++cleaned; }
};

// Shows the two ways a type can supply its values. PlugData has the usual message built and adds a
// field to it, while PlugTick puts both the function and its argument on the stack.
TEST_F(EventLibrary, PluginEventTypesFillOrPushTheirOwnValues)
{
    PluginType::cleaned = 0;
    // Zero-initialised, so the callbacks a type does not offer stay null. Its handler remains -1
    // to the end, and the event runs nonetheless, because push brings its own function.
    EventTypeRecord own{};
    own.name = "PlugTick";
    own.id = 40;
    own.mode = 1;
    own.handler = HandlerPair{-1, -1};
    own.push = PluginType::push;
    own.cleanup = PluginType::cleanup;
    EventTypeRecord filled{};
    // The list runs from PlugData to PlugTick and ends at the null next of the latter.
    filled.next = &own;
    filled.name = "PlugData";
    filled.id = 41;
    filled.handler = HandlerPair{-1, -1};
    filled.fill = PluginType::fill;
    EventTypeRecord *head = &filled;
    evt_SetEventTypeList(&head);
    RunOk(std::string(R"(
function main
  newtable r0, 0, 0
  closure r1, handler
  setindex r0, "plugdata", r1
  getglobal r1, "installeventhandler"
  move r2, r0
  loadconst r3, "ud"
  call r1, args=2, results=0
  return
)") + kNoteHandler + "end\n");
    // The installer matched the lower-case key "plugdata" to the type's name and stored the
    // function in the record itself.
    EXPECT_NE(filled.handler.function, -1);
    int data = 5;
    ASSERT_EQ(evt_RunPluginEventNow(L, 41, &data), 0);
    ASSERT_EQ(evt_RunPluginEventNow(L, 40, &data), 0);
    // The records and the list head are local variables, so the library has to let go of the list
    // before they go out of scope.
    evt_SetEventTypeList(nullptr);
    ASSERT_EQ(Notes::list.size(), 2u);
    EXPECT_EQ(Notes::list[0].fields.at("value"), "46");
    EXPECT_EQ(Notes::list[0].fields.at("action"), "PlugData");
    EXPECT_EQ(Notes::list[0].fields.at("userdata"), "ud");
    // The whole map is compared: a type that pushes its own values gets no action, timestamp or
    // user data added.
    EXPECT_EQ(Notes::list[1].fields, (std::map<std::string, std::string>{{"pushed", "5"}}));
    // Two events ran but PlugTick alone has a cleanup function, so it was called once.
    EXPECT_EQ(PluginType::cleaned, 1);
}

}  // namespace
