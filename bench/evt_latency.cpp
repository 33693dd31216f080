// Wake-to-callback latency: a background thread posts a thread message and the main thread,
// blocked in WaitEvent's loop, runs the handler. Beside it, the floor: one message over a bare
// pipe between the same two threads.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_queue.h"
#include "core/os/os.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures the time from a send in a helper thread to its arrival in the main thread, once over a
// pipe and once through the event queue. In each iteration the main thread sets g_go; the helper
// takes it in waitForGo, stamps g_sent and sends, and the main thread's later time minus that
// stamp is the result. g_quit ends the helper, which must be joined before the things it uses are
// closed or freed.
std::atomic<int64_t> g_sent{0};
std::atomic<int> g_go{0};
std::atomic<int> g_quit{0};
// Not atomic, so the handler that writes it has to run on the thread that reads it.
int64_t g_received = 0;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// exchange clears the go as it sees it, so one go releases one message. Quit also ends the wait,
// so callers must test g_quit again before they send.
void waitForGo()
{
    while (!g_go.exchange(0)) {
        if (g_quit.load())
            return;
        std::this_thread::yield();
    }
}

void BM_BarePipe(benchmark::State &state)
{
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    // The library may call a benchmark several times, and the previous call left this at 1.
    g_quit = 0;
    std::thread sender([&] {
        for (;;) {
            waitForGo();
            if (g_quit.load())
                return;
            // Stamped before the write, so the reader woken by the write finds the new value.
            g_sent = nowNs();
            uint64_t word = 1;
            (void)!write(fds[1], &word, sizeof word);
        }
    });
    for (auto _ : state) {
        g_go = 1;
        pollfd p{fds[0], POLLIN, 0};
        poll(&p, 1, -1);
        uint64_t word;
        (void)!read(fds[0], &word, sizeof word);
        // Manual time is given in seconds: 5,000 ns becomes 0.000005.
        state.SetIterationTime(static_cast<double>(nowNs() - g_sent.load()) / 1e9);
    }
    g_quit = 1;
    sender.join();
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_BarePipe)->UseManualTime();

int32_t hostCall(VMState *, PendingCallback *, const EvtMessage *, uint32_t)
{
    g_received = nowNs();
    return 0;
}
int32_t hostCheck(VMState *, PendingCallback *)
{
    return 0;
}
int32_t hostTop(VMState *)
{
    return 0;
}
const EvtScriptHost kHost = {hostCall, hostCheck, nullptr, hostTop};

void BM_WakeToCallback(benchmark::State &state)
{
    os_PlatformInit();
    evt_InitThreadMessages();
    Mutex *m = os_CreateMutex();
    evt_SetInputQueueMutex(m);
    evt_SetEventsEnabled(1);
    evt_SetScriptHost(&kHost);
    evt_SetStartTime(os_GetSeconds(0));
    *evt_GetGlobalHandler(GH_ONSAMPLEEND) = HandlerPair{1, -1};
    g_quit = 0;
    std::thread poster([] {
        for (;;) {
            waitForGo();
            if (g_quit.load())
                return;
            g_sent = nowNs();
            ObjectId sample{1, nullptr};
            evt_PostThreadMessage(TMSG_SAMPLEEND, &sample, 1, 1, 0, 1);
        }
    });
    for (auto _ : state) {
        g_go = 1;
        evt_ProcessEvents(nullptr, 0);
        state.SetIterationTime(static_cast<double>(g_received - g_sent.load()) / 1e9);
    }
    g_quit = 1;
    poster.join();
    evt_ResetGlobalHandlers();
    evt_SetScriptHost(nullptr);
    evt_SetEventsEnabled(0);
    evt_SetInputQueueMutex(nullptr);
    os_FreeMutex(m);
    evt_FreeThreadMessages();
    os_PlatformShutdown();
}
BENCHMARK(BM_WakeToCallback)->UseManualTime();

}  // namespace
