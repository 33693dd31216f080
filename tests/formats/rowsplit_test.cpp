// Sharing a picture's rows out over helper threads.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "formats/image/fmt_rowsplit.h"

namespace {

struct Limits {
    explicit Limits(fmt_RowSplitLimits l) { fmt_SetRowSplitLimits(l); }
    ~Limits() { fmt_SetRowSplitLimits({0, 0}); }
};

// Counts how often each row was given out and notes the bands.
struct Tally {
    std::vector<std::atomic<uint32_t>> rows;
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> bands;
    explicit Tally(uint32_t height) : rows(height) {}
    static void band(void *context, uint32_t first, uint32_t end)
    {
        auto &t = *static_cast<Tally *>(context);
        for (uint32_t y = first; y < end; ++y)
            t.rows[y].fetch_add(1);
        std::lock_guard<std::mutex> hold(t.lock);
        t.bands.emplace_back(first, end);
    }
};

}  // namespace

// Every row exactly once, in bands of whole pairs of rows that start on even rows: a few bands for
// each thread the limits and the picture allow.
TEST(RowSplit, EveryRowOnceInEvenBands)
{
    struct Case {
        uint32_t width, height, maxThreads;
        uint64_t minThreadPixels;
        size_t bands;
    } cases[] = {
        {10, 1, 4, 1, 1},       // one row cannot be split
        {10, 3, 4, 1, 1},       // nor can a pair and a row
        {10, 4, 4, 1, 2},       // two pairs
        {10, 9, 4, 1, 3},       // shares of two pairs; the last band takes the odd row
        {10, 1081, 4, 1, 16},   // the share rounds up, so no row is left over
        {10, 1080, 3, 1, 12},
        {10, 100, 1, 1, 1},     // splitting turned off
        {100, 100, 4, 5000, 8}, // 10000 pixels are enough for two threads of at least 5000
        {100, 100, 4, 10001, 1},
        {7, 13, 8, 1, 4},       // at most six bands, in shares of two pairs
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << ", up to " << c.maxThreads
                                          << " threads of " << c.minThreadPixels << " pixels");
        Limits limits({c.maxThreads, c.minThreadPixels});
        Tally tally(c.height);
        fmt_SplitRows(c.width, c.height, Tally::band, &tally);
        for (uint32_t y = 0; y < c.height; ++y)
            ASSERT_EQ(tally.rows[y].load(), 1u) << "row " << y;
        EXPECT_EQ(tally.bands.size(), c.bands);
        for (const auto &b : tally.bands) {
            EXPECT_EQ(b.first % 2, 0u);
            EXPECT_LT(b.first, b.second);
        }
    }
}

// Pictures split from several threads at once: the one that finds the helpers busy converts its
// rows alone, and every picture is whole.
TEST(RowSplit, CallersAtTheSameTime)
{
    Limits limits({4, 1});
    constexpr uint32_t kHeight = 64, kRounds = 200;
    std::atomic<bool> broken{false};
    std::atomic<uint32_t> split{0};
    auto caller = [&] {
        for (uint32_t r = 0; r < kRounds; ++r) {
            Tally tally(kHeight);
            fmt_SplitRows(16, kHeight, Tally::band, &tally);
            for (auto &row : tally.rows)
                if (row.load() != 1)
                    broken = true;
            if (tally.bands.size() > 1)
                ++split;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(caller);
    for (auto &t : threads)
        t.join();
    EXPECT_FALSE(broken.load());
    EXPECT_GT(split.load(), 0u);
}

// The timers' signals go to the process: helpers block them, so that they reach the threads that
// wait for them; the caller's own mask is left as it was. Bands take a moment, so that helpers get
// some of them however late the system runs them.
TEST(RowSplit, HelpersBlockSignals)
{
    Limits limits({4, 1});
    struct Seen {
        pthread_t caller;
        std::atomic<uint32_t> helperBands{0}, unblocked{0};
        static void band(void *context, uint32_t, uint32_t)
        {
            auto &s = *static_cast<Seen *>(context);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (pthread_equal(pthread_self(), s.caller))
                return;
            ++s.helperBands;
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            for (const int sig : {SIGRTMIN, SIGALRM, SIGINT, SIGCHLD})
                if (!sigismember(&mask, sig))
                    ++s.unblocked;
        }
    } seen;
    seen.caller = pthread_self();
    sigset_t before, after;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    for (int round = 0; round < 100 && !seen.helperBands.load(); ++round)
        fmt_SplitRows(8, 64, Seen::band, &seen);
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_GT(seen.helperBands.load(), 0u);
    EXPECT_EQ(seen.unblocked.load(), 0u);
    for (const int sig : {SIGRTMIN, SIGALRM, SIGINT})
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig));
}
