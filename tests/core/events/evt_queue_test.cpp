/*
 * Exercises the queue of input events, the queue of thread messages and the pipe that wakes the
 * main loop. Input events go in one by one or as a batch and are read by peeking or by walking the
 * records, both with the queue lock held. evt_RemoveInputEvents gets 0 as its last argument where
 * the test holds that lock and 1 where it does not. Removing an event can also free its extra, so
 * tests that pass their own pointers clear them first, and cases sharing one test empty the queue
 * between rounds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/os/os.h"
#include "evt_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using Queue = EventEngine;

// Producers post input events and thread messages while the main thread blocks on the pipe and
// drains both queues: every record arrives, and each producer's order is kept.
TEST_F(Queue, ProducersAndABlockingConsumerLoseNothingAndKeepOrder)
{
    alarm(60);  // watchdog: a lost wake-up would hang here
    constexpr int kProducers = 6;
    constexpr int kEach = 3000;
    std::vector<std::thread> producers;
    std::atomic<int> ready{0};
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &ready] {
            ready.fetch_add(1);
            for (int i = 0; i < kEach; ++i) {
                // A post that did not queue is repeated: the consumer waits for an exact number of
                // events and would hang on a lost one.
                while (evt_PostInputEvent(nullptr, IEV_KEY, p, i, 0, nullptr) != 1) {
                }
                evt_Wake();
                ObjectId id{p, nullptr};
                evt_PostThreadMessage(TMSG_SAMPLEEND, &id, 1, static_cast<uint32_t>(i + 1), 0, (i & 1) != 0);
            }
        });
    }
    std::vector<int> nextEvent(kProducers, 0), nextMsg(kProducers, 0);
    int events = 0, messages = 0;
    bool ordered = true;
    while (events < kProducers * kEach || messages < kProducers * kEach) {
        os_WaitForWakeup();
        // Draining comes before the queues are read. A wake-up written after the drain stays in
        // the pipe and ends the next wait. Drained after the reading, the wake-up of an event
        // posted in between could be swallowed, and the loop would sleep on.
        os_DrainWakePipe(nullptr);
        evt_LockInputQueue();
        InputEventInfo info;
        // Peek and remove run under one lock, so the event removed is the one just seen. a names
        // the producer and b is its running number.
        while (evt_PeekInputEvent(nullptr, 0, &info, 1)) {
            ordered = ordered && info.b == nextEvent[info.a];
            nextEvent[info.a] = info.b + 1;
            evt_RemoveInputEvents(nullptr, 0, 0);
            ++events;
        }
        evt_UnlockInputQueue();
        uint32_t type;
        ObjectId id;
        int32_t time, count;
        while (evt_GetThreadMessage(&type, &id, &time, &count)) {
            // Messages are numbered from 1, hence the plus one: the first has count 1 against a
            // stored 0.
            ordered = ordered && count == nextMsg[id.id] + 1;
            nextMsg[id.id] = count;
            ++messages;
        }
    }
    for (auto &t : producers)
        t.join();
    // Cancels the watchdog, whose signal would otherwise end the process during a later test.
    alarm(0);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(events, kProducers * kEach);
    EXPECT_EQ(messages, kProducers * kEach);
    EXPECT_EQ(ready.load(), kProducers);
}

TEST_F(Queue, PostingNeedsTheMutexAndEnabledEvents)
{
    evt_SetEventsEnabled(0);
    EXPECT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 65, nullptr), 0);
    evt_SetEventsEnabled(1);
    evt_SetInputQueueMutex(nullptr);
    EXPECT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 65, nullptr), 0);
    evt_SetInputQueueMutex(mutex_);
    EXPECT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 65, nullptr), 1);
    // One record proves that the two refused posts left nothing behind.
    EXPECT_EQ(queuedKinds(), std::vector<uint32_t>{IEV_KEY});
}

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
    // An overtaken size event turns into IEV_VOID where it stands instead of being unlinked. The
    // third post voids the first record, the fifth voids the third, and the size event of b is
    // untouched.
    EXPECT_EQ(queuedKinds(), (std::vector<uint32_t>{IEV_VOID, IEV_SIZEWINDOW, IEV_VOID, IEV_KEY, IEV_SIZEWINDOW}));
}

TEST_F(Queue, SizeEventsOfSelfScalingDisplaysAreUnwanted)
{
    struct Case {
        uint32_t autoScale, layerScale, systemScale;
        int32_t expected;
    };
    // autoScale or layerScale alone makes the post return 0. autoScale together with systemScale,
    // or none of the three, lets the event in.
    const Case cases[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 1, 1}, {0, 0, 0, 1}};
    for (const Case &c : cases) {
        FakeDisplay d;
        d.in.autoScale = c.autoScale;
        d.in.layerScale = c.layerScale;
        d.in.systemScale = c.systemScale;
        EXPECT_EQ(evt_PostInputEvent(asRecord(&d), IEV_SIZEWINDOW, 0, 0, 0, nullptr), c.expected);
        // d ends with this round while the queued event points to it, so the event must go first.
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    }
}

// What the queue holds, word by word.
struct Queued {
    uint32_t kind;
    int32_t a, b, c;
    DisplayRecord *display;
    void *extra;
    // Pointers are compared by address, so equal records name the same display and the very same
    // extra.
    bool operator==(const Queued &) const = default;
};

// Fills the fields by position, so the order must match InputEventPost; the last 0 is the result
// word that the batch call overwrites.
InputEventPost ev(DisplayRecord *display, uint32_t kind, int32_t a = 0, int32_t b = 0, int32_t c = 0,
                  void *extra = nullptr)
{
    return InputEventPost{display, kind, a, b, c, extra, 0};
}

// Copies the records under the lock without removing them. The display and extra pointers are
// borrowed, not owned by the copy.
std::vector<Queued> queuedRecords()
{
    std::vector<Queued> out;
    evt_LockInputQueue();
    for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next)
        out.push_back({e->kind, e->a, e->b, e->c, e->display, e->extra});
    evt_UnlockInputQueue();
    return out;
}

// A batch is the same posts one at a time, only under one lock: the same results, the same
// queue, size events merged across the batch and what was queued before it.
TEST_F(Queue, ABatchQueuesWhatTheSamePostsOneByOneWould)
{
    FakeDisplay a, b, scaling;
    scaling.in.autoScale = 1;
    FakeDisplays::head = &a;
    a.next = &b;
    b.next = &scaling;
    DisplayRecord *A = asRecord(&a), *B = asRecord(&b), *S = asRecord(&scaling);
    // Stack variables used as extras for their addresses. Removing an event frees a drop-file
    // extra, so these must be taken out of the records beforehand.
    int tag1 = 0, tag2 = 0;
    struct Case {
        const char *name;
        std::vector<InputEventPost> before;  // posted one by one first
        std::vector<InputEventPost> batch;
    };
    // In the second case the queue ends with seven records: the two sizes posted before and the
    // first A size of the batch become IEV_VOID, and the last two sizes survive. In the third case
    // the size for S gives 0, and three of the four events are queued.
    const std::vector<Case> cases = {
        {"keys in order", {}, {ev(A, IEV_RAWKEY, 1, 0, 65), ev(A, IEV_KEY, 1, 0, 97), ev(A, IEV_VANILLAKEY, 0, 0, 97)}},
        {"sizes merge inside the batch and with the queue",
         {ev(A, IEV_SIZEWINDOW), ev(B, IEV_SIZEWINDOW)},
         {ev(A, IEV_KEY, 1, 0, 1), ev(A, IEV_SIZEWINDOW), ev(B, IEV_MOVEWINDOW), ev(A, IEV_SIZEWINDOW), ev(B, IEV_SIZEWINDOW)}},
        {"an unwanted size is left out in its place",
         {},
         {ev(S, IEV_KEY, 1, 0, 2), ev(S, IEV_SIZEWINDOW), ev(A, IEV_SIZEWINDOW), ev(S, IEV_KEY, 0, 0, 2)}},
        {"extras and displays travel with their events",
         {ev(nullptr, IEV_USERABORT)},
         {ev(B, IEV_DROPFILE, 3, 4, 0, &tag1), ev(nullptr, IEV_FIRSTPLUGIN + 1, 0, 0, 0, &tag2), ev(B, IEV_LEFTMOUSE, 5, 6, 1)}},
        {"an empty batch", {ev(A, IEV_CLOSEWINDOW)}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const InputEventPost &p : c.before)
            evt_PostInputEvent(p.display, p.kind, p.a, p.b, p.c, p.extra);
        // The first run posts singly; its results and its queue are the reference for the batch.
        std::vector<int32_t> singleResults;
        for (const InputEventPost &p : c.batch)
            singleResults.push_back(evt_PostInputEvent(p.display, p.kind, p.a, p.b, p.c, p.extra));
        const std::vector<Queued> single = queuedRecords();
        // Extras stay the test's: the records are dropped without them.
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next)
            e->extra = nullptr;
        evt_UnlockInputQueue();
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);

        // The second run starts from an emptied queue with the same events in front, so merging
        // meets the same state.
        for (const InputEventPost &p : c.before)
            evt_PostInputEvent(p.display, p.kind, p.a, p.b, p.c, p.extra);
        std::vector<InputEventPost> batch = c.batch;
        // 7 is not one of the results -1, 0 and 1, so an entry the call left untouched would fail
        // the comparison.
        for (InputEventPost &p : batch)
            p.result = 7;  // overwritten for every event
        const uint32_t queued = evt_PostInputEvents(batch.data(), uint32_t(batch.size()));
        std::vector<int32_t> batchResults;
        uint32_t ones = 0;
        for (const InputEventPost &p : batch) {
            batchResults.push_back(p.result);
            ones += p.result == 1;
        }
        EXPECT_EQ(batchResults, singleResults);
        // The return value counts the queued events, so it must equal the number of entries with
        // result 1, which is 0 for the empty batch.
        EXPECT_EQ(queued, ones);
        EXPECT_EQ(queuedRecords(), single);
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next)
            e->extra = nullptr;
        evt_UnlockInputQueue();
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    }
}

TEST_F(Queue, ABatchNeedsTheMutexAndEnabledEvents)
{
    // The first round takes the mutex away, the second switches events off. Either way the call
    // returns 0 and still writes 0 over the 7 in both entries.
    for (int disabled = 0; disabled < 2; ++disabled) {
        InputEventPost batch[2] = {ev(nullptr, IEV_KEY, 1, 0, 65), ev(nullptr, IEV_KEY, 0, 0, 65)};
        batch[0].result = batch[1].result = 7;
        if (disabled)
            evt_SetEventsEnabled(0);
        else
            evt_SetInputQueueMutex(nullptr);
        EXPECT_EQ(evt_PostInputEvents(batch, 2), 0u);
        EXPECT_EQ(batch[0].result, 0);
        EXPECT_EQ(batch[1].result, 0);
        evt_SetEventsEnabled(1);
        evt_SetInputQueueMutex(mutex_);
        EXPECT_TRUE(queuedKinds().empty());
    }
}

// The events of a batch enter the queue at one moment: one stamp and one time for all, not
// earlier than those of the events posted before.
TEST_F(Queue, ABatchSharesOneStampNoEarlierThanTheEventsBefore)
{
    evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 1, nullptr);
    // The pause of 2 ms moves the clock on, so the batch's time passes the first event's by more
    // than the 1 ms asked for below.
    usleep(2000);
    InputEventPost batch[3] = {ev(nullptr, IEV_KEY, 1, 0, 2), ev(nullptr, IEV_KEY, 0, 0, 2), ev(nullptr, IEV_VANILLAKEY, 0, 0, 2)};
    ASSERT_EQ(evt_PostInputEvents(batch, 3), 3u);
    evt_LockInputQueue();
    InputEvent *first = evt_FirstQueuedEvent();
    ASSERT_NE(first, nullptr);
    InputEvent *e = first->next;
    ASSERT_NE(e, nullptr);
    EXPECT_GT(e->time, first->time + 0.001);
    const TimeVal stamp = e->stamp;
    const double time = e->time;
    for (; e; e = e->next) {
        EXPECT_EQ(e->stamp.sec, stamp.sec);
        EXPECT_EQ(e->stamp.usec, stamp.usec);
        EXPECT_EQ(e->time, time);
        // time is the stamp in seconds: 5 s and 250000 us give 5.25.
        EXPECT_DOUBLE_EQ(e->time, double(e->stamp.sec) + double(e->stamp.usec) / 1e6);
    }
    evt_UnlockInputQueue();
}

// Without memory for a record only that event is lost, and the caller hears which one; records
// of removed events serve later posts with their own words, never the old ones or their extras.
TEST_F(Queue, ABatchShortOfMemoryLosesOnlyTheEventsWithoutARecord)
{
    InputEventPost batch[3] = {ev(nullptr, IEV_KEY, 1, 0, 1), ev(nullptr, IEV_KEY, 1, 0, 2), ev(nullptr, IEV_KEY, 1, 0, 3)};
    // Makes the first allocation fail, which costs batch[0] its record. The 0 after the call
    // switches the failure off again, so that the later posts get their memory.
    os_FailNthAlloc(1);
    const uint32_t queued = evt_PostInputEvents(batch, 3);
    os_FailNthAlloc(0);
    EXPECT_EQ(queued, 2u);
    EXPECT_EQ(batch[0].result, -1);
    EXPECT_EQ(batch[1].result, 1);
    EXPECT_EQ(batch[2].result, 1);
    EXPECT_EQ(queuedRecords(), (std::vector<Queued>{{IEV_KEY, 1, 0, 2, nullptr, nullptr}, {IEV_KEY, 1, 0, 3, nullptr, nullptr}}));
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);

    // If a later post reused this event's record without resetting it, the freed pointer or the
    // words 1 and 2 would show up in the comparison below.
    void *files = os_Alloc(8, 1);
    ASSERT_EQ(evt_PostInputEvent(nullptr, IEV_DROPFILE, 1, 2, 0, files), 1);
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);  // frees files
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(evt_PostInputEvent(nullptr, IEV_CLOSEWINDOW, i, 0, 0, nullptr), 1);
    EXPECT_EQ(queuedRecords(), (std::vector<Queued>{{IEV_CLOSEWINDOW, 0, 0, 0, nullptr, nullptr},
                                                    {IEV_CLOSEWINDOW, 1, 0, 0, nullptr, nullptr},
                                                    {IEV_CLOSEWINDOW, 2, 0, 0, nullptr, nullptr}}));
}

// A burst far beyond ordinary use: its events stay intact while some of them are taken and
// others posted, and the memory it needed goes back only once none is queued (the sanitizer
// build catches a record freed while still in use).
TEST_F(Queue, ABurstOfEventsSurvivesPartialRemovalsAndReleasesItsMemoryAfterwards)
{
    constexpr int kBurst = 20000;
    // The second round starts on a queue that has been filled and emptied once. a holds the round,
    // so a record left over from the first would be noticed.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kBurst; ++i)
            ASSERT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, round, i, 0, nullptr), 1);
        // An argument n removes n + 1 events: 9999 takes the numbers 0 to 9999, and after 100 more
        // posts 4999 takes 10000 to 14999.
        evt_RemoveInputEvents(nullptr, kBurst / 2 - 1, 1);
        for (int i = kBurst; i < kBurst + 100; ++i)
            ASSERT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, round, i, 0, nullptr), 1);
        evt_RemoveInputEvents(nullptr, kBurst / 4 - 1, 1);
        // The oldest survivor is 10000 + 5000 = 15000. The walk raises expected once per record,
        // so with 5100 records left it ends at 20100.
        int expected = kBurst / 2 + kBurst / 4;
        bool inOrder = true;
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next, ++expected)
            inOrder = inOrder && e->a == round && e->b == expected;
        evt_UnlockInputQueue();
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(expected, kBurst + 100);
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
        EXPECT_TRUE(queuedKinds().empty());
    }
    ASSERT_EQ(evt_PostInputEvent(nullptr, IEV_CLOSEWINDOW, 7, 0, 0, nullptr), 1);
    EXPECT_EQ(queuedRecords(), (std::vector<Queued>{{IEV_CLOSEWINDOW, 7, 0, 0, nullptr, nullptr}}));
}

// Batches from several threads, single posts beside them and a consumer that takes events as
// they come: nothing is lost, every poster's order is kept and no batch is split by another post.
TEST_F(Queue, BatchesFromManyThreadsStayWholeAndInOrder)
{
    alarm(60);
    constexpr int kProducers = 4;
    constexpr int kEach = 4000;
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &done] {
            int i = 0;
            while (i < kEach) {
                // Producer 0 posts single events with c = 1, the countdown of a batch of one.
                if (p == 0) {
                    while (evt_PostInputEvent(nullptr, IEV_KEY, p, i, 1, nullptr) != 1) {
                    }
                    ++i;
                    continue;
                }
                InputEventPost batch[16];
                const int size = 1 + (i / 16 + p) % 16;  // batches of 1 to 16
                // Cuts the last batch to the numbers still missing. Otherwise the size stands:
                // producer 1 starts with 1 + (0 / 16 + 1) % 16 = 2 events.
                const int n = size < kEach - i ? size : kEach - i;
                // c says how many events of the batch are left, itself included: a batch of three
                // carries 3, 2, 1.
                for (int k = 0; k < n; ++k)
                    batch[k] = ev(nullptr, IEV_KEY, p, i + k, n - k);
                // A retry posts the whole batch again, so a partly queued batch would repeat
                // numbers and fail the order check.
                while (evt_PostInputEvents(batch, uint32_t(n)) != uint32_t(n)) {
                }
                i += n;
            }
            done.fetch_add(1);
        });
    }
    std::vector<int> next(kProducers, 0);
    bool ordered = true, whole = true;
    int events = 0;
    // These outlive one pass of the outer loop, so a batch taken in two passes is still checked as
    // one.
    int insideBatchOf = -1, left = 0;
    while (events < kProducers * kEach) {
        evt_LockInputQueue();
        InputEventInfo info;
        while (evt_PeekInputEvent(nullptr, 0, &info, 1)) {
            ordered = ordered && info.b == next[info.a];
            next[info.a] = info.b + 1;
            // c counts down to 1 over one batch: until it does, only that producer may come.
            if (left > 0)
                whole = whole && info.a == insideBatchOf && info.c == left;
            insideBatchOf = info.a;
            // After c = 3 two more events of that producer are due; after c = 1 none, and the next
            // may come from another one.
            left = info.c - 1;
            evt_RemoveInputEvents(nullptr, 0, 0);
            ++events;
        }
        evt_UnlockInputQueue();
        // Ends the loop when an event was lost, so that the count below fails instead of the
        // watchdog striking. done is read first: once it reaches 4 nobody posts, so an empty queue
        // is final. The other way round, a last post could slip in between the two reads.
        if (done.load() == kProducers && !evt_InputQueued())
            break;
    }
    for (auto &t : producers)
        t.join();
    alarm(0);
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(whole);
    EXPECT_EQ(events, kProducers * kEach);
}

// Sets the stamps of the queued events to the given ages in seconds, oldest first.
void ageEvents(const std::vector<uint32_t> &ages)
{
    // One reading of the clock serves the whole queue, so the ages differ by exactly the seconds
    // given. stamp is rewritten while time stays as posted, and events beyond the list of ages are
    // left alone.
    TimeVal now;
    os_GetTimeVal(&now);
    evt_LockInputQueue();
    size_t i = 0;
    for (InputEvent *e = evt_FirstQueuedEvent(); e && i < ages.size(); e = e->next, ++i) {
        e->stamp = now;
        TimeVal age{ages[i], 0};
        os_TimeValSub(&e->stamp, &age);
    }
    evt_UnlockInputQueue();
}

TEST_F(Queue, ExpiryDropsOnlyTheLeadingRunOfOldEvents)
{
    struct Case {
        int32_t timeout;
        std::vector<uint32_t> ages;
        std::vector<int32_t> survivors;  // the c words left
    };
    // The time-out is in milliseconds, and expiry stops at the first event that is young enough.
    // With 60000, ages 90, 70, 2 leave the last event; with 90, 2, 90 the third stays although it
    // is as old as the first; with 2, 90 nothing goes. -1 switches expiry off.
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
    // 9.9 s is just short of the limit and leaves a tenth of a second for the time the test itself
    // takes.
    TimeVal nine{9, 900000};
    os_TimeValSub(&last, &nine);
    evt_SetLastSweepTime(&last);
    evt_CheckEventTimeout(nullptr);
    EXPECT_EQ(queuedKinds().size(), 1u);
    // Starts from now again, since os_TimeValSub changed last in place. A full 10 s is enough for
    // a sweep.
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

TEST_F(Queue, PeekPlacesTheWordsByKindAndHandsTheExtraOver)
{
    struct Case {
        uint32_t kind;
    };
    const Case cases[] = {{IEV_LEFTMOUSE}, {IEV_KEY}, {IEV_RAWKEY}, {IEV_DROPFILE},
                          {IEV_TOUCH},     {IEV_MENUSELECT}, {IEV_MOVEWINDOW}};
    // c is 1 + kind, which is not 0 for these kinds, so a word the peek leaves out can be told
    // from one it passes on.
    for (const Case &c : cases)
        evt_PostInputEvent(nullptr, c.kind, 10, 20, 1 + static_cast<int32_t>(c.kind), nullptr);
    evt_LockInputQueue();
    uint32_t n = 0;
    for (const Case &c : cases) {
        InputEventInfo info;
        // The result is the index plus one, and 0 past the end, which lets a peek serve as a loop
        // condition.
        ASSERT_EQ(evt_PeekInputEvent(nullptr, n, &info, 0), n + 1);
        // A menu selection hands over c alone, a drop file and a touch a and b, a moved window
        // none of them; the other three kinds pass all three words.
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
    // With 1 as the last argument the extra changes hands: the record's pointer becomes null, so
    // removing the event does not free the memory and the test has to.
    evt_PeekInputEvent(nullptr, 0, &info, 1);
    EXPECT_EQ(info.extra, extra);
    EXPECT_EQ(evt_FirstQueuedEvent()->extra, nullptr);
    evt_UnlockInputQueue();
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    os_Free(extra);
}

TEST_F(Queue, RemoveTakesNPlusOneOrAll)
{
    for (int i = 0; i < 4; ++i)
        evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, i, nullptr);
    // Of four events, 0 removes one and 1 removes two. 5 asks for six, more than the one left, and
    // simply empties the queue.
    evt_RemoveInputEvents(nullptr, 0, 1);
    EXPECT_EQ(queuedKinds().size(), 3u);
    evt_RemoveInputEvents(nullptr, 1, 1);
    EXPECT_EQ(queuedKinds().size(), 1u);
    evt_RemoveInputEvents(nullptr, 5, 1);
    EXPECT_TRUE(queuedKinds().empty());
    for (int i = 0; i < 4; ++i)
        evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, i, nullptr);
    // 0xFFFFFFFF means the whole queue, although n + 1 would wrap to 0 in 32 bits.
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    EXPECT_TRUE(queuedKinds().empty());
    // The tail is reset: a new event is the only one.
    evt_PostInputEvent(nullptr, IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    EXPECT_EQ(queuedKinds(), std::vector<uint32_t>{IEV_CLOSEWINDOW});
}

TEST_F(Queue, ClosingADisplayDetachesItsEvents)
{
    FakeDisplay a, b;
    evt_PostInputEvent(asRecord(&a), IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    evt_PostInputEvent(asRecord(&b), IEV_CLOSEWINDOW, 0, 0, 0, nullptr);
    // Both events stay queued, but the one of a loses its pointer, so whoever takes it later does
    // not reach a closed display.
    evt_DetachDisplayEvents(asRecord(&a));
    evt_LockInputQueue();
    InputEvent *e = evt_FirstQueuedEvent();
    EXPECT_EQ(e->display, nullptr);
    EXPECT_EQ(e->next->display, asRecord(&b));
    evt_UnlockInputQueue();
}

int freedByType = 0;
// Called through a plain function pointer, which cannot capture, so the count lives outside the
// test.
void freeTypeData(VMState *, uint32_t, void *data)
{
    ++freedByType;
    os_Free(data);
}

TEST_F(Queue, PluginKindExtrasAreFreedOnlyWhenTheTypeOwnsThem)
{
    // Types 34 and 35 share the same free function; mode 1 on 34 is what makes the type the owner.
    EventTypeRecord owning{};
    owning.id = 34;
    owning.mode = 1;
    owning.free = freeTypeData;
    EventTypeRecord keeping{};
    keeping.id = 35;
    keeping.free = freeTypeData;
    owning.next = &keeping;
    EventTypeRecord *head = &owning;
    evt_SetEventTypeList(&head);
    freedByType = 0;
    void *kept = os_Alloc(8, 1);
    // Of the four calls from here, the first alone reaches the function: 35 does not own its data,
    // 36 has no record and the last has a null extra. kept must still be valid for the os_Free
    // below.
    evt_FreeEventExtra(nullptr, 34, os_Alloc(8, 1));
    evt_FreeEventExtra(nullptr, 35, kept);
    evt_FreeEventExtra(nullptr, 36, kept);
    evt_FreeEventExtra(nullptr, 34, nullptr);
    EXPECT_EQ(freedByType, 1);
    os_Free(kept);
    evt_FreeEventExtra(nullptr, IEV_DROPFILE, os_Alloc(8, 1));  // os_Free; ASan checks
    // The list and its records are locals, so they are unhooked before the test returns.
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
    // A sample's end lies at unit * (count - 1) + offset: 100 * 2 + 40 = 240 and 250 * 0 + 7 = 7.
    // A loop leaves the offset out: 100 * 2 = 200.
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
    EXPECT_EQ(evt_GetThreadMessage(&type, nullptr, nullptr, nullptr), 0u);
}

TEST_F(Queue, QueuedPayloadsAreFreedAtExit)
{
    // LeakSanitizer would report a payload left behind.
    for (uint32_t type : {TMSG_RUNOUTPUT, TMSG_RUNCALLBACK, TMSG_USERMESSAGE}) {
        // The payload travels in handle and belongs to the queue once it is posted.
        ObjectId id{0, os_Alloc(32, 1)};
        evt_PostThreadMessage(type, &id, 0, 0, 0, 0);
    }
    evt_FreeThreadMessages();
    uint32_t type;
    EXPECT_EQ(evt_GetThreadMessage(&type, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(evt_InitThreadMessages(), 0);
}

TEST_F(Queue, WakingWritesOneMessageAndDrainingEmptiesThePipe)
{
    EXPECT_FALSE(pipeReadable());
    EXPECT_EQ(os_WakeMainLoop(), static_cast<int32_t>(sizeof(WakeMessage)));
    EXPECT_TRUE(pipeReadable());
    // The result is 0 after a plain wake-up and 1 when a quit request was among the drained
    // messages.
    EXPECT_EQ(os_DrainWakePipe(nullptr), 0u);
    EXPECT_FALSE(pipeReadable());
    evt_PostQuitEvent();
    EXPECT_EQ(os_DrainWakePipe(nullptr), 1u);  // the quit request
    EXPECT_EQ(queuedKinds(), std::vector<uint32_t>{IEV_USERABORT});
}

TEST_F(Queue, WithAnAdapterWakingForcesItsLoop)
{
    FakeDisplays::adapter = 1;
    // With an adapter nothing goes into the pipe: the loop is forced once, and the result is 1
    // instead of a byte count.
    EXPECT_EQ(os_WakeMainLoop(), 1);
    EXPECT_EQ(FakeDisplays::forced, 1);
    EXPECT_FALSE(pipeReadable());
}

TEST_F(Queue, AFullPipeLosesOnlyTheMessage)
{
    int n = 0;
    // Fills the pipe until a write is refused with -1 rather than blocking. One drain then empties
    // it, and writing works again.
    while (os_PostWakeMessage(WAKE_NOTHING, 0) == static_cast<int32_t>(sizeof(WakeMessage)))
        ++n;
    EXPECT_EQ(os_PostWakeMessage(WAKE_NOTHING, 0), -1);
    EXPECT_GT(n, 0);
    os_DrainWakePipe(nullptr);
    EXPECT_FALSE(pipeReadable());
    EXPECT_GT(os_PostWakeMessage(WAKE_NOTHING, 0), 0);
}

}  // namespace
