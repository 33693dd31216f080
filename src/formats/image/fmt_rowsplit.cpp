#include "formats/image/fmt_rowsplit.h"

#include <sched.h>
#include <signal.h>

#include <atomic>

#include "core/os.h"

namespace {

// A full HD picture in four bands takes a quarter of the time less the hand-over (some 20 us to
// wake the helpers and hear back); more bands gain little more while the output's memory traffic
// dominates, and would take processors from the rest of the player.
constexpr uint32_t kDefaultBands = 4;
constexpr uint32_t kMostBands = 8;
// About 50 us of hold-and-modify decoding: a share much smaller than that is eaten by the wake-up.
constexpr uint64_t kDefaultMinBandPixels = 128 * 1024;

struct Helper {
    SignalObject *wake = nullptr;
    uint32_t first = 0, end = 0;  // the band, under the pool's lock
};

// The helpers wait for bands for as long as the program runs. Only the thread that holds `busy`
// starts helpers or hands out bands; the rest of the record is under `lock`.
struct Pool {
    Mutex lock;
    std::atomic<bool> busy{false};
    SignalObject *done = nullptr;
    Helper helpers[kMostBands - 1];
    uint32_t started = 0;
    uint32_t pending = 0;
    fmt_RowBand band = nullptr;
    void *context = nullptr;
    uint32_t processors = 1;
    std::atomic<uint32_t> maxBands{0};
    std::atomic<uint64_t> minBandPixels{0};

    Pool()
    {
        os_InitRecursiveMutex(&lock);
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            processors = static_cast<uint32_t>(CPU_COUNT(&set));
        if (processors < 1)
            processors = 1;
    }
};

Pool &pool()
{
    // Never destroyed: helpers may still be waiting on it while the program exits.
    static Pool *p = new Pool;
    return *p;
}

void *helperMain(void *arg)
{
    Pool &p = pool();
    Helper &self = p.helpers[reinterpret_cast<uintptr_t>(arg)];
    os_LockMutex(&p.lock);
    for (;;) {
        os_WaitSignal(self.wake, &p.lock, nullptr);
        const fmt_RowBand band = p.band;
        void *const context = p.context;
        const uint32_t first = self.first, end = self.end;
        os_UnlockMutex(&p.lock);
        band(context, first, end);
        os_LockMutex(&p.lock);
        if (--p.pending == 0)
            os_PostSignal(p.done);
    }
    return nullptr;
}

// Starts helpers until `wanted` run; returns how many do. A start that fails is tried again by
// the next large picture.
uint32_t startHelpers(Pool &p, uint32_t wanted)
{
    if (!p.done && !(p.done = os_CreateSignal()))
        return 0;
    if (p.started >= wanted)
        return p.started;
    // Helpers only compute. The timers' signals go to the process, and the kernel hands such a
    // signal to any thread that does not block it: the helpers block them all (a new thread
    // starts with its creator's mask), so the signals still interrupt the waits meant to see them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    while (p.started < wanted) {
        Helper &h = p.helpers[p.started];
        if (!h.wake && !(h.wake = os_CreateSignal()))
            break;
        const pthread_t thread = os_CreateThread(helperMain, reinterpret_cast<void *>(uintptr_t{p.started}), 0);
        if (!thread)
            break;
        pthread_detach(thread);
        ++p.started;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return p.started;
}

}  // namespace

fmt_RowSplitLimits fmt_GetRowSplitLimits()
{
    Pool &p = pool();
    const uint32_t bands = p.maxBands.load(std::memory_order_relaxed);
    const uint64_t pixels = p.minBandPixels.load(std::memory_order_relaxed);
    return {bands ? bands : (p.processors < kDefaultBands ? p.processors : kDefaultBands),
            pixels ? pixels : kDefaultMinBandPixels};
}

void fmt_SetRowSplitLimits(fmt_RowSplitLimits limits)
{
    Pool &p = pool();
    p.maxBands.store(limits.maxBands < kMostBands ? limits.maxBands : kMostBands, std::memory_order_relaxed);
    p.minBandPixels.store(limits.minBandPixels, std::memory_order_relaxed);
}

void fmt_SplitRows(uint32_t width, uint32_t height, fmt_RowBand band, void *context)
{
    const fmt_RowSplitLimits limits = fmt_GetRowSplitLimits();
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    uint64_t bands = pixels / limits.minBandPixels;
    if (bands > limits.maxBands)
        bands = limits.maxBands;
    if (bands > height / 2)
        bands = height / 2;
    Pool &p = pool();
    if (bands < 2 || p.busy.exchange(true, std::memory_order_acquire)) {
        band(context, 0, height);
        return;
    }
    const uint32_t helpers = startHelpers(p, static_cast<uint32_t>(bands - 1));
    if (bands > helpers + 1)
        bands = helpers + 1;
    // Even shares, so that every band but the last starts and ends on a pair of rows.
    const uint32_t share = static_cast<uint32_t>(((height + bands - 1) / bands + 1) & ~uint64_t{1});
    uint32_t first = share < height ? share : height;
    os_LockMutex(&p.lock);
    p.band = band;
    p.context = context;
    p.pending = 0;
    for (uint32_t i = 0; i + 1 < bands && first < height; ++i) {
        Helper &h = p.helpers[i];
        h.first = first;
        h.end = height - first > share ? first + share : height;
        first = h.end;
        ++p.pending;
        os_PostSignal(h.wake);
    }
    os_UnlockMutex(&p.lock);
    band(context, 0, share < height ? share : height);
    os_LockMutex(&p.lock);
    while (p.pending)
        os_WaitSignal(p.done, &p.lock, nullptr);
    os_UnlockMutex(&p.lock);
    p.busy.store(false, std::memory_order_release);
}
