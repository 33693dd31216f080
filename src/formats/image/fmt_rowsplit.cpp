#include "formats/image/fmt_rowsplit.h"

#include <sched.h>
#include <signal.h>

#include <atomic>
#include <chrono>

#include "core/os/os.h"

namespace {

// Four threads decode a full HD hold-and-modify picture in about a third of the time of one (the
// helpers take some 20 us to wake); more gain little more while the output's memory traffic
// dominates, and would take processors from the rest of the player.
constexpr uint32_t kDefaultThreads = 4;
constexpr uint32_t kMostThreads = 8;
// About 50 us of hold-and-modify decoding: a share much smaller than that is eaten by the wake-up.
constexpr uint64_t kDefaultMinThreadPixels = 128 * 1024;
// Bands a thread: enough that the others take over the share of a helper that starts late.
constexpr uint32_t kBandsPerThread = 4;
// Some bands' worth of time.
constexpr std::chrono::microseconds kSpinBeforeSleep{200};

// Tells the processor that this is a wait loop, where it has a way to.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// The picture being shared out: claim packs a generation (the upper 32 bits), the band count
// (16 bits) and the next band to take (the low 16 bits), so that a helper waking late for a
// picture long done takes nothing from the next one. The fields beside it are written by the
// thread holding `busy` before it publishes a new claim word, and read by a helper only after it
// took a band, so they stay put while any band of theirs is running.
struct Picture {
    std::atomic<uint64_t> claim{0};
    std::atomic<uint32_t> finished{0};
    fmt_RowBand band = nullptr;
    void *context = nullptr;
    uint32_t height = 0, bandRows = 0;
};

// The helpers wait for pictures for as long as the program runs. Only the thread that holds
// `busy` starts helpers or shares a picture out; the signals are waited for and posted under
// `lock`.
struct Pool {
    Mutex lock;
    std::atomic<bool> busy{false};
    SignalObject *done = nullptr;
    SignalObject *wake[kMostThreads - 1] = {};
    uint32_t started = 0;
    uint32_t generation = 0;
    Picture picture;
    uint32_t processors = 1;
    std::atomic<uint32_t> maxThreads{0};
    std::atomic<uint64_t> minThreadPixels{0};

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

// Takes and converts bands of the current picture until none is left. The thread that finishes
// the last band tells the caller, unless it is the caller.
void convertBands(Pool &p, bool caller)
{
    Picture &pic = p.picture;
    uint64_t claim = pic.claim.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t next = static_cast<uint32_t>(claim & 0xFFFF);
        const uint32_t bands = static_cast<uint32_t>((claim >> 16) & 0xFFFF);
        if (next >= bands)
            return;
        if (!pic.claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const uint32_t first = next * pic.bandRows;
        const uint32_t end = pic.height - first > pic.bandRows ? first + pic.bandRows : pic.height;
        pic.band(pic.context, first, end);
        if (pic.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == bands && !caller) {
            os_LockMutex(&p.lock);
            os_PostSignal(p.done);
            os_UnlockMutex(&p.lock);
        }
        claim = pic.claim.load(std::memory_order_acquire);
    }
}

void *helperMain(void *arg)
{
    Pool &p = pool();
    SignalObject *wake = p.wake[reinterpret_cast<uintptr_t>(arg)];
    for (;;) {
        os_LockMutex(&p.lock);
        os_WaitSignal(wake, &p.lock, nullptr);
        os_UnlockMutex(&p.lock);
        convertBands(p, false);
    }
    return nullptr;
}

// Starts helpers until `wanted` run; returns how many of them may work, at most `wanted`. A
// start that fails is tried again by the next large picture.
uint32_t startHelpers(Pool &p, uint32_t wanted)
{
    if (!p.done && !(p.done = os_CreateSignal()))
        return 0;
    if (p.started >= wanted)
        return wanted;
    // Helpers only compute. The timers' signals go to the process, and the kernel hands such a
    // signal to any thread that does not block it: the helpers block them all (a new thread
    // starts with its creator's mask), so the signals still interrupt the waits meant to see them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    while (p.started < wanted) {
        SignalObject *&wake = p.wake[p.started];
        if (!wake && !(wake = os_CreateSignal()))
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
    const uint32_t threads = p.maxThreads.load(std::memory_order_relaxed);
    const uint64_t pixels = p.minThreadPixels.load(std::memory_order_relaxed);
    return {threads ? threads : (p.processors < kDefaultThreads ? p.processors : kDefaultThreads),
            pixels ? pixels : kDefaultMinThreadPixels};
}

void fmt_SetRowSplitLimits(fmt_RowSplitLimits limits)
{
    Pool &p = pool();
    p.maxThreads.store(limits.maxThreads < kMostThreads ? limits.maxThreads : kMostThreads,
                       std::memory_order_relaxed);
    p.minThreadPixels.store(limits.minThreadPixels, std::memory_order_relaxed);
}

void fmt_SplitRows(uint32_t width, uint32_t height, fmt_RowBand band, void *context)
{
    const fmt_RowSplitLimits limits = fmt_GetRowSplitLimits();
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    uint64_t threads = pixels / limits.minThreadPixels;
    if (threads > limits.maxThreads)
        threads = limits.maxThreads;
    Pool &p = pool();
    if (threads < 2 || height < 4 || p.busy.exchange(true, std::memory_order_acquire)) {
        band(context, 0, height);
        return;
    }
    const uint32_t helpers = startHelpers(p, static_cast<uint32_t>(threads - 1));
    if (!helpers) {
        p.busy.store(false, std::memory_order_release);
        band(context, 0, height);
        return;
    }
    // Bands of whole pairs of rows; the last may be shorter.
    uint64_t bands = (helpers + 1) * kBandsPerThread;
    if (bands > height / 2)
        bands = height / 2;
    const uint32_t bandRows = static_cast<uint32_t>(((height + bands - 1) / bands + 1) & ~uint64_t{1});
    bands = (height + bandRows - 1) / bandRows;

    Picture &pic = p.picture;
    pic.band = band;
    pic.context = context;
    pic.height = height;
    pic.bandRows = bandRows;
    pic.finished.store(0, std::memory_order_relaxed);
    ++p.generation;
    pic.claim.store((uint64_t{p.generation} << 32) | (bands << 16), std::memory_order_release);
    os_LockMutex(&p.lock);
    for (uint32_t i = 0; i < helpers; ++i)
        os_PostSignal(p.wake[i]);
    os_UnlockMutex(&p.lock);
    convertBands(p, true);
    // Only bands that helpers have in hand are left, each a few tens of microseconds. A caller
    // put to sleep now may wait far longer than that on a busy system to be run again, so it
    // watches for them for a while before it sleeps.
    const auto spinUntil = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (pic.finished.load(std::memory_order_acquire) < bands && std::chrono::steady_clock::now() < spinUntil)
        for (int i = 0; i < 64; ++i)
            cpuRelax();
    os_LockMutex(&p.lock);
    while (pic.finished.load(std::memory_order_acquire) < bands)
        os_WaitSignal(p.done, &p.lock, nullptr);
    os_UnlockMutex(&p.lock);
    p.busy.store(false, std::memory_order_release);
}
