/*
 * Tests the input event queue, the thread message queue and the wake pipe that tells the main loop
 * to look at them. Most tests post a short known sequence, apply one operation such as expiry,
 * removal or detaching, and compare what is left. Code that walks or peeks at the input queue
 * holds its lock, since the records are linked and another thread may post. Payloads hang on
 * events and messages as heap pointers, so several tests are about who frees them and when.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/os.h"
#include "evt_fixture.h"
#include "vm/err_codes.h"

namespace {

using Queue = EventEngine;

// Producers post input events and thread messages while the main thread blocks on the pipe and
// drains both queues: every record arrives, and each producer's order is kept.
TEST_F(Queue, ProducersAndABlockingConsumerLoseNothingAndKeepOrder)
{
    // SIGALRM ends the process by default, so a hang becomes a failure after a minute.
    alarm(60);  // watchdog: a lost wake-up would hang here
    constexpr int kProducers = 6;
    constexpr int kEach = 3000;
    std::vector<std::thread> producers;
    std::atomic<int> ready{0};
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &ready] {
            ready.fetch_add(1);
            for (int i = 0; i < kEach; ++i) {
                // Retried until the post is accepted, so that each number enters the queue exactly
                // once.
                while (evt_PostInputEvent(nullptr, IEV_KEY, p, i, 0, nullptr) != 1) {
                }
                evt_Wake();
                ObjectId id{p, nullptr};
                // The count runs from 1 to 3000, one ahead of the event's number, and the id
                // carries the producer.
                evt_PostThreadMessage(TMSG_SAMPLEEND, &id, 1, static_cast<uint32_t>(i + 1), 0, (i & 1) != 0);
            }
        });
    }
    // For each producer, the event number expected next and the last message count seen. Both
    // start at 0, which fits events counted from 0 and messages counted from 1.
    std::vector<int> nextEvent(kProducers, 0), nextMsg(kProducers, 0);
    int events = 0, messages = 0;
    bool ordered = true;
    while (events < kProducers * kEach || messages < kProducers * kEach) {
        os_WaitForWakeup();
        // The pipe is emptied before the queues are read. An event posted after this point leaves
        // a new wake message, so the next wait returns; draining after the reads could swallow the
        // wake of an event not yet seen.
        os_DrainWakePipe(nullptr);
        // The lock spans peek and removal, so the event taken off the front is the one just
        // examined.
        evt_LockInputQueue();
        InputEventInfo info;
        while (evt_PeekInputEvent(nullptr, 0, &info, 1)) {
            ordered = ordered && info.b == nextEvent[info.a];
            nextEvent[info.a] = info.b + 1;
            // The last argument is 0 here, where the lock is already held, and 1 in the tests that
            // call this without it.
            evt_RemoveInputEvents(nullptr, 0, 0);
            ++events;
        }
        evt_UnlockInputQueue();
        uint32_t type;
        ObjectId id;
        int32_t time, count;
        while (evt_GetThreadMessage(&type, &id, &time, &count)) {
            // A gap, a repeat or a swap within one producer breaks the sequence; the order between
            // producers is left open.
            ordered = ordered && count == nextMsg[id.id] + 1;
            nextMsg[id.id] = count;
            ++messages;
        }
    }
    for (auto &t : producers)
        t.join();
    // Cancelled so that the signal cannot hit a later test.
    alarm(0);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(events, kProducers * kEach);
    EXPECT_EQ(messages, kProducers * kEach);
    EXPECT_EQ(ready.load(), kProducers);
}

// A post returns 1 when queued and 0 when refused. The two refused posts leave nothing behind, so
// the third is alone in the queue.
TEST_F(Queue, PostingNeedsTheMutexAndEnabledEvents)
{
    evt_SetEventsEnabled(0);
    EXPECT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 65, nullptr), 0);
    evt_SetEventsEnabled(1);
    evt_SetInputQueueMutex(nullptr);
    EXPECT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 65, nullptr), 0);
    evt_SetInputQueueMutex(mutex_);
    EXPECT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 65, nullptr), 1);
    EXPECT_EQ(queuedKinds(), std::vector<uint32_t>{IEV_KEY});
}

// The third post voids slot 0 and the fifth voids slot 2, both from display a, while b's event in
// slot 1 stays. Superseded events turn into IEV_VOID instead of being unlinked, so the other
// events keep their positions.
TEST_F(Queue, OnlyTheNewestSizeEventOfADisplaySurvivesInPlace)
{
    FakeDisplay a, b;
    FakeDisplays::head = &a;
    a.next = &b;
    EXPECT_EQ(evt_PostInputEvent(asRecord(&a), IEV_SIZEWINDOW, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(evt_PostInputEvent(asRecord(&b), IEV_SIZEWINDOW, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(evt_PostInputEvent(asRecord(&a), IEV_SIZEWINDOW, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(evt_PostInputEvent(asRecord(&a), IEV_KEY, 1, 0, 65, nullptr), 1);
    EXPECT_EQ(evt_PostInputEvent(asRecord(&a), IEV_SIZEWINDOW, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(queuedKinds(), (std::vector<uint32_t>{IEV_VOID, IEV_SIZEWINDOW, IEV_VOID, IEV_KEY, IEV_SIZEWINDOW}));
}

TEST_F(Queue, SizeEventsOfSelfScalingDisplaysAreUnwanted)
{
    struct Case {
        uint32_t autoScale, layerScale, systemScale;
        int32_t expected;
    };
    // Either autoScale or layerScale alone refuses the event; systemScale lifts the refusal that
    // autoScale would cause.
    const Case cases[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 1, 1}, {0, 0, 0, 1}};
    for (const Case &c : cases) {
        FakeDisplay d;
        d.in.autoScale = c.autoScale;
        d.in.layerScale = c.layerScale;
        d.in.systemScale = c.systemScale;
        EXPECT_EQ(evt_PostInputEvent(asRecord(&d), IEV_SIZEWINDOW, 0, 0, 0, nullptr), c.expected);
        // An accepted event points to d, so the queue is emptied before d goes out of scope.
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    }
}

// Sets the stamps of the queued events to the given ages in seconds, oldest first.
void ageEvents(const std::vector<uint32_t> &ages)
{
    TimeVal now;
    os_GetTimeVal(&now);
    evt_LockInputQueue();
    size_t i = 0;
    // Stops at the shorter of queue and list; events beyond the given ages keep their real stamps.
    for (InputEvent *e = evt_FirstQueuedEvent(); e && i < ages.size(); e = e->next, ++i) {
        // All stamps derive from one reading of the clock, so the ages differ by exactly the given
        // seconds.
        e->stamp = now;
        TimeVal age{ages[i], 0};
        os_TimeValSub(&e->stamp, &age);
    }
    evt_UnlockInputQueue();
}

// The walk stops at the first event that is young enough. With 60000 ms and ages 90, 2, 90 the
// first goes, but the third stays although it is just as old. A time-out of -1 turns expiry off.
TEST_F(Queue, ExpiryDropsOnlyTheLeadingRunOfOldEvents)
{
    struct Case {
        int32_t timeout;
        std::vector<uint32_t> ages;
        std::vector<int32_t> survivors;  // the c words left
    };
    const Case cases[] = {
        {60000, {90, 70, 2}, {2}},
        {60000, {90, 2, 90}, {1, 2}},
        {60000, {2, 90}, {0, 1}},
        {-1, {90, 70, 2}, {0, 1, 2}},
        {1000, {5, 5}, {}},
    };
    for (const Case &c : cases) {
        for (size_t i = 0; i < c.ages.size(); ++i) {
            char *extra = static_cast<char *>(os_Alloc(8, 1));  // freed with the event
            // The index goes into the c word, which later identifies the survivors.
            evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, static_cast<int32_t>(i), extra);
        }
        ageEvents(c.ages);
        evt_SetEventTimeout(c.timeout);
        evt_ExpireInputEvents(nullptr);
        std::vector<int32_t> left;
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next)
            left.push_back(e->c);
        evt_UnlockInputQueue();
        EXPECT_EQ(left, c.survivors) << "time-out " << c.timeout;
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    }
}

TEST_F(Queue, TheSweepRunsOnlyAfterTenWholeSeconds)
{
    evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 0, nullptr);
    ageEvents({90});
    TimeVal now, last;
    os_GetTimeVal(&now);
    last = now;
    // 9.9 seconds: a tenth short of the limit, so the sweep must not run even though the event is
    // 90 seconds old.
    TimeVal nine{9, 900000};
    os_TimeValSub(&last, &nine);
    evt_SetLastSweepTime(&last);
    evt_CheckEventTimeout(nullptr);
    EXPECT_EQ(queuedKinds().size(), 1u);
    // os_TimeValSub changes its first argument in place, so last starts from now again.
    last = now;
    TimeVal ten{10, 0};
    os_TimeValSub(&last, &ten);
    evt_SetLastSweepTime(&last);
    evt_CheckEventTimeout(nullptr);
    EXPECT_TRUE(queuedKinds().empty());
    // The sweep time is now: an old event posted right after is left until ten more seconds.
    evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 0, nullptr);
    ageEvents({90});
    evt_CheckEventTimeout(nullptr);
    EXPECT_EQ(queuedKinds().size(), 1u);
}

// Kinds differ in which words they deliver: a menu selection gives c without a and b, a dropped
// file a and b without c, a moved window none. Words that a kind does not use read as 0. The
// posted c is 1 + kind, so a value from the wrong event would show.
TEST_F(Queue, PeekPlacesTheWordsByKindAndHandsTheExtraOver)
{
    struct Case {
        uint32_t kind;
    };
    const Case cases[] = {{IEV_LEFTMOUSE}, {IEV_KEY}, {IEV_RAWKEY}, {IEV_DROPFILE},
                          {IEV_TOUCH},     {IEV_MENUSELECT}, {IEV_MOVEWINDOW}};
    for (const Case &c : cases)
        evt_PostInputEvent(nullptr, c.kind, 10, 20, 1 + static_cast<int32_t>(c.kind), nullptr);
    evt_LockInputQueue();
    uint32_t n = 0;
    for (const Case &c : cases) {
        InputEventInfo info;
        // The result is the index of the following event, here n + 1, and 0 when there is no event
        // at n. Nothing is removed in this loop, so n keeps addressing the queue in posting order.
        ASSERT_EQ(evt_PeekInputEvent(nullptr, n, &info, 0), n + 1);
        bool usesA = c.kind != IEV_MENUSELECT && c.kind != IEV_MOVEWINDOW;
        bool usesC = c.kind != IEV_DROPFILE && c.kind != IEV_TOUCH && c.kind != IEV_MOVEWINDOW;
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.a, usesA ? 10 : 0) << c.kind;
        EXPECT_EQ(info.b, usesA ? 20 : 0) << c.kind;
        EXPECT_EQ(info.c, usesC ? 1 + static_cast<int32_t>(c.kind) : 0) << c.kind;
        ++n;
    }
    InputEventInfo none;
    EXPECT_EQ(evt_PeekInputEvent(nullptr, n, &none, 0), 0u);
    evt_UnlockInputQueue();
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);

    void *extra = os_Alloc(16, 1);
    evt_PostInputEvent(nullptr, IEV_DROPFILE, 1, 2, 0, extra);
    evt_LockInputQueue();
    InputEventInfo info;
    // With a last argument of 1 the payload passes to the caller and the event's own pointer is
    // cleared. Removing the event then leaves the payload alone, and the test has to free it.
    evt_PeekInputEvent(nullptr, 0, &info, 1);
    EXPECT_EQ(info.extra, extra);
    EXPECT_EQ(evt_FirstQueuedEvent()->extra, nullptr);
    evt_UnlockInputQueue();
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    os_Free(extra);
}

// The argument is an index, so n removes n + 1 events: 0 takes 4 down to 3, 1 takes 3 down to 1,
// and 5 simply empties the queue. 0xFFFFFFFF means all, as n + 1 would wrap to 0 in 32 bits.
TEST_F(Queue, RemoveTakesNPlusOneOrAll)
{
    for (int i = 0; i < 4; ++i)
        evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, i, nullptr);
    evt_RemoveInputEvents(nullptr, 0, 1);
    EXPECT_EQ(queuedKinds().size(), 3u);
    evt_RemoveInputEvents(nullptr, 1, 1);
    EXPECT_EQ(queuedKinds().size(), 1u);
    evt_RemoveInputEvents(nullptr, 5, 1);
    EXPECT_TRUE(queuedKinds().empty());
    for (int i = 0; i < 4; ++i)
        evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, i, nullptr);
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    EXPECT_TRUE(queuedKinds().empty());
    // The tail is reset: a new event is the only one.
    evt_PostInputEvent(nullptr, IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    EXPECT_EQ(queuedKinds(), std::vector<uint32_t>{IEV_CLOSEWINDOW});
}

// The event stays queued in its place but loses its display pointer, so it cannot lead to a closed
// display; b's event is untouched.
TEST_F(Queue, ClosingADisplayDetachesItsEvents)
{
    FakeDisplay a, b;
    evt_PostInputEvent(asRecord(&a), IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    evt_PostInputEvent(asRecord(&b), IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    evt_DetachDisplayEvents(asRecord(&a));
    evt_LockInputQueue();
    InputEvent *e = evt_FirstQueuedEvent();
    EXPECT_EQ(e->display, nullptr);
    EXPECT_EQ(e->next->display, asRecord(&b));
    evt_UnlockInputQueue();
}

int freedByType = 0;
void freeTypeData(VMState *, uint32_t, void *data)
{
    ++freedByType;
    os_Free(data);
}

// Type 34 has mode 1 and a free function, so its payload is released through that function. Type
// 35 has the function but mode 0, type 36 is not in the list, and a null payload has nothing to
// free, so the counter ends at 1.
TEST_F(Queue, PluginKindExtrasAreFreedOnlyWhenTheTypeOwnsThem)
{
    EventTypeRecord owning{};
    owning.id = 34;
    owning.mode = 1;
    owning.free = freeTypeData;
    EventTypeRecord keeping{};
    keeping.id = 35;
    keeping.free = freeTypeData;
    owning.next = &keeping;
    EventTypeRecord *head = &owning;
    // The engine gets the address of the head pointer. That pointer and the records live on this
    // stack frame, which is why the list is unset at the end.
    evt_SetEventTypeList(&head);
    freedByType = 0;
    void *kept = os_Alloc(8, 1);
    evt_FreeEventExtra(nullptr, 34, os_Alloc(8, 1));
    evt_FreeEventExtra(nullptr, 35, kept);
    evt_FreeEventExtra(nullptr, 36, kept);
    evt_FreeEventExtra(nullptr, 34, nullptr);
    EXPECT_EQ(freedByType, 1);
    os_Free(kept);
    evt_FreeEventExtra(nullptr, IEV_DROPFILE, os_Alloc(8, 1));  // os_Free; ASan checks
    evt_SetEventTypeList(nullptr);
}

TEST_F(Queue, ThreadMessageTimes)
{
    struct Case {
        uint32_t type;
        int32_t unit;
        uint32_t count;
        int32_t offset;
        int32_t time;
    };
    // A sample end counts whole rounds before the last plus the offset: 100 * (3 - 1) + 40 = 240.
    // A loop message leaves the offset out and gives 200. With a count of 1 no whole round has
    // passed, so the offset of 7 remains.
    const Case cases[] = {{TMSG_SAMPLEEND, 100, 3, 40, 240}, {TMSG_SAMPLELOOP, 100, 3, 40, 200},
                          {TMSG_MUSICEND, 0, 0, 0, 0}, {TMSG_SAMPLEEND, 250, 1, 7, 7}};
    for (const Case &c : cases) {
        ObjectId id{5, nullptr};
        evt_PostThreadMessage(c.type, &id, c.unit, c.count, c.offset, 0);
        uint32_t type;
        ObjectId got;
        int32_t time, count;
        ASSERT_EQ(evt_GetThreadMessage(&type, &got, &time, &count), 1u);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(got.id, 5);
        EXPECT_EQ(time, c.time);
        EXPECT_EQ(count, static_cast<int32_t>(c.count));
    }
    uint32_t type;
    // On an empty queue the call returns 0, and outputs that are not wanted may be null.
    EXPECT_EQ(evt_GetThreadMessage(&type, nullptr, nullptr, nullptr), 0u);
}

TEST_F(Queue, QueuedPayloadsAreFreedAtExit)
{
    // LeakSanitizer would report a payload left behind.
    for (uint32_t type : {TMSG_RUNOUTPUT, TMSG_RUNCALLBACK, TMSG_USERMESSAGE}) {
        // Posting hands the payload to the queue; the test does not free it.
        ObjectId id{0, os_Alloc(32, 1)};
        evt_PostThreadMessage(type, &id, 0, 0, 0, 0);
    }
    evt_FreeThreadMessages();
    uint32_t type;
    EXPECT_EQ(evt_GetThreadMessage(&type, nullptr, nullptr, nullptr), 0u);
    // Freeing takes the message queue down, so it is set up again for whatever follows.
    ASSERT_EQ(evt_InitThreadMessages(), 0);
}

TEST_F(Queue, WakingWritesOneMessageAndDrainingEmptiesThePipe)
{
    EXPECT_FALSE(pipeReadable());
    EXPECT_EQ(os_WakeMainLoop(), static_cast<int32_t>(sizeof(WakeMessage)));
    EXPECT_TRUE(pipeReadable());
    EXPECT_EQ(os_DrainWakePipe(nullptr), 0u);
    EXPECT_FALSE(pipeReadable());
    evt_PostQuitEvent();
    // The result tells the main loop whether to quit: 0 after a plain wake, 1 after a quit
    // request, which also shows up in the queue as IEV_USERABORT.
    EXPECT_EQ(os_DrainWakePipe(nullptr), 1u);  // the quit request
    EXPECT_EQ(queuedKinds(), std::vector<uint32_t>{IEV_USERABORT});
}

// With an adapter present the wake returns 1 instead of a byte count, and nothing is written to
// the pipe.
TEST_F(Queue, WithAnAdapterWakingForcesItsLoop)
{
    FakeDisplays::adapter = 1;
    EXPECT_EQ(os_WakeMainLoop(), 1);
    EXPECT_EQ(FakeDisplays::forced, 1);
    EXPECT_FALSE(pipeReadable());
}

// Writing to a full pipe returns -1 at once instead of blocking, and after a drain messages go
// through again. The check on n makes sure that the loop did not end on its very first write.
TEST_F(Queue, AFullPipeLosesOnlyTheMessage)
{
    int n = 0;
    while (os_PostWakeMessage(WAKE_NOTHING, 0) == static_cast<int32_t>(sizeof(WakeMessage)))
        ++n;
    EXPECT_EQ(os_PostWakeMessage(WAKE_NOTHING, 0), -1);
    EXPECT_GT(n, 0);
    os_DrainWakePipe(nullptr);
    EXPECT_FALSE(pipeReadable());
    EXPECT_GT(os_PostWakeMessage(WAKE_NOTHING, 0), 0);
}

}  // namespace
