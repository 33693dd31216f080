// A running event engine without a VM or displays: queues, pipe and timers as start-up makes
// them, and a headless display layer with displays that the test owns.
#pragma once

#include <gtest/gtest.h>
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_timer.h"

// The engine gets a FakeDisplay only as a DisplayRecord pointer, which the hooks in FakeDisplays
// cast back. The real record's members must not be reached through that pointer, as the memory
// behind it is a FakeDisplay.
struct FakeDisplay {
    EvtDisplayInput in{};
    FakeDisplay *next = nullptr;
};

// A null pointer stays null through the cast, so first() with no head and next() on the last
// display both end a walk.
inline DisplayRecord *asRecord(FakeDisplay *d)
{
    return reinterpret_cast<DisplayRecord *>(d);
}

// The hooks are plain function pointers without a context argument, so their state is static and
// outlives a test; EventEngine::SetUp resets it. Only forced and adapter are atomic, so the other
// members must not be changed while another thread may read them.
struct FakeDisplays {
    static inline FakeDisplay *head = nullptr;
    static inline int refreshes = 0;
    static inline int32_t geometryError = 0;
    static inline uint32_t mayToggle = 1;
    static inline std::atomic<int> forced{0};
    static inline std::atomic<uint32_t> adapter{0};

    static EvtDisplayInput *input(DisplayRecord *d) { return &reinterpret_cast<FakeDisplay *>(d)->in; }
    static DisplayRecord *first() { return asRecord(head); }
    static DisplayRecord *next(DisplayRecord *d) { return asRecord(reinterpret_cast<FakeDisplay *>(d)->next); }
    static int32_t setGeometry(VMState *, DisplayRecord *d, int32_t w, int32_t h)
    {
        // With geometryError set, the display keeps its old width and height.
        if (geometryError)
            return geometryError;
        input(d)->width = w;
        input(d)->height = h;
        return 0;
    }
    static void refreshAll(VMState *, DisplayRecord *) { ++refreshes; }
    static uint32_t mayToggleFullscreen(DisplayRecord *) { return mayToggle; }
    static uint32_t adapterInstalled() { return adapter; }
    static int32_t force()
    {
        ++forced;
        return 1;
    }
};

inline EvtDisplayLayer fakeLayer()
{
    EvtDisplayLayer l = *evt_GetDisplayLayer();  // keeps the headless wait and handling
    l.input = FakeDisplays::input;
    l.firstDisplay = FakeDisplays::first;
    l.nextDisplay = FakeDisplays::next;
    l.setDisplayGeometry = FakeDisplays::setGeometry;
    l.refreshAll = FakeDisplays::refreshAll;
    l.mayToggleFullscreen = FakeDisplays::mayToggleFullscreen;
    l.adapterInstalled = FakeDisplays::adapterInstalled;
    l.forceEventLoopIteration = FakeDisplays::force;
    return l;
}

class EventEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layer is reset first because fakeLayer copies the current one and replaces only some
        // of its hooks.
        evt_SetDisplayLayer(nullptr);
        layer_ = fakeLayer();
        // Handlers sets more hooks in layer_ after this call and expects them to be used, so this
        // member has to stay in place until TearDown takes the layer out.
        evt_SetDisplayLayer(&layer_);
        FakeDisplays::head = nullptr;
        FakeDisplays::refreshes = 0;
        FakeDisplays::geometryError = 0;
        FakeDisplays::mayToggle = 1;
        FakeDisplays::forced = 0;
        FakeDisplays::adapter = 0;
        ASSERT_EQ(os_PlatformInit(), 0);
        ASSERT_EQ(evt_InitThreadMessages(), 0);
        mutex_ = os_CreateMutex();
        evt_SetInputQueueMutex(mutex_);
        evt_SetEventsEnabled(1);
        evt_SetEventTimeout(60000);
        evt_SetQuitKeys(0, 0, 1);
        evt_SetEndRequested(0);
        evt_SetShuttingDown(0);
        ASSERT_EQ(tmr_InitPlatformTimers(), 0);
    }

    void TearDown() override
    {
        tmr_StopTimerThread();
        tmr_ShutdownPlatformTimers();
        // The queue is emptied while its mutex is still installed. The mutex is then detached
        // before it is freed, which leaves the engine no pointer to a freed mutex.
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
        evt_SetEventsEnabled(0);
        evt_SetInputQueueMutex(nullptr);
        os_FreeMutex(mutex_);
        evt_FreeThreadMessages();
        os_PlatformShutdown();
        evt_SetEndRequested(0);
        evt_SetDisplayLayer(nullptr);
        FakeDisplays::head = nullptr;
    }

    // The kinds of the queued events, in order.
    static std::vector<uint32_t> queuedKinds()
    {
        std::vector<uint32_t> kinds;
        // The lock is held for the whole walk because a poster on another thread may change the
        // links; the kinds are copied out so that the caller needs no lock.
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next)
            kinds.push_back(e->kind);
        evt_UnlockInputQueue();
        return kinds;
    }

    static bool pipeReadable(int timeoutMs = 0)
    {
        // This polls without reading, so a byte in the pipe is still there afterwards. A signal
        // restarts the poll with the full timeout, and another error counts as not readable.
        pollfd p{os_GetWakeReadFd(), POLLIN, 0};
        int r;
        while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        return r == 1;
    }

    EvtDisplayLayer layer_{};
    Mutex *mutex_ = nullptr;
};
