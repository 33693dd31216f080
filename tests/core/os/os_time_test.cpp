/*
 * Tests delays, time arithmetic, clocks and allocation. To see how a delay is split without
 * spending the time, the program defines its own sleep and usleep, which take the place of the C
 * library's. delayCalls turns recording on around one os_Delay call and returns the calls it made.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/os/os.h"

// os_Delay's calls to sleep() and usleep() are recorded instead of slept while a test asks for
// it on its own thread; every other call goes on to the real functions.
namespace {
thread_local bool recordSleeps = false;
thread_local std::vector<std::string> sleepCalls;
}  // namespace

extern "C" unsigned int sleep(unsigned int seconds)
{
    if (recordSleeps) {
        sleepCalls.push_back("sleep " + std::to_string(seconds));
        return 0;
    }
    using Fn = unsigned int (*)(unsigned int);
    // RTLD_NEXT looks past this program to the C library; an ordinary call to sleep would come
    // straight back here. The static keeps the address after the first lookup.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "sleep"));
    return real(seconds);
}

extern "C" int usleep(useconds_t usec)
{
    if (recordSleeps) {
        sleepCalls.push_back("usleep " + std::to_string(usec));
        return 0;
    }
    using Fn = int (*)(useconds_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "usleep"));
    return real(usec);
}

namespace {

std::vector<std::string> delayCalls(int32_t ms)
{
    sleepCalls.clear();
    recordSleeps = true;
    os_Delay(ms);
    recordSleeps = false;
    return sleepCalls;
}

TEST(Delay, SplitsIntoSleepAndUsleep)
{
    using V = std::vector<std::string>;
    // 2500 ms is 2 whole seconds and 500 ms, or 500000 microseconds. A part that is zero makes no
    // call, as 3000 shows.
    EXPECT_EQ(delayCalls(2500), (V{"sleep 2", "usleep 500000"}));
    EXPECT_EQ(delayCalls(999), (V{"usleep 999000"}));
    EXPECT_EQ(delayCalls(3000), (V{"sleep 3"}));
    EXPECT_EQ(delayCalls(1), (V{"usleep 1000"}));
    EXPECT_EQ(delayCalls(0), V{});
    EXPECT_EQ(delayCalls(-1), V{});
    EXPECT_EQ(delayCalls(-2500), V{});
    // Negating this value would overflow, so it checks that negative delays are turned away as
    // they are.
    EXPECT_EQ(delayCalls(INT32_MIN), V{});
}

TEST(Delay, ReallySleeps)
{
    TimeVal before, after;
    os_GetMonotonicClock(&before);
    os_Delay(20);
    os_GetMonotonicClock(&after);
    os_TimeValSub(&after, &before);
    EXPECT_GE(after.sec * 1000000ull + after.usec, 20000ull);
}

TEST(TimeValMath, SubBorrowsAddCarriesCompareOrders)
{
    TimeVal a{5, 200000}, b{2, 700000};
    // 5.2 s minus 2.7 s: 200000 is less than 700000, so a second is borrowed, giving 1200000 -
    // 700000 = 500000 and 5 - 1 - 2 = 2.
    os_TimeValSub(&a, &b);
    EXPECT_EQ(a.sec, 2u);
    EXPECT_EQ(a.usec, 500000u);

    TimeVal c{1, 600000}, d{0, 400000};
    // The sum is exactly 1000000 microseconds, which must already carry, so that usec stays below
    // one million.
    os_TimeValAdd(&c, &d);
    EXPECT_EQ(c.sec, 2u);
    EXPECT_EQ(c.usec, 0u);

    TimeVal e{1, 999999}, f{0, 1};
    os_TimeValAdd(&e, &f);
    EXPECT_EQ(e.sec, 2u);
    EXPECT_EQ(e.usec, 0u);

    TimeVal x{2, 999999}, y{3, 0}, z{3, 0};
    EXPECT_EQ(os_TimeValCompare(&x, &y), -1);
    EXPECT_EQ(os_TimeValCompare(&y, &x), 1);
    EXPECT_EQ(os_TimeValCompare(&y, &z), 0);
    TimeVal hi{0x80000000u, 0}, lo{1, 0};
    EXPECT_EQ(os_TimeValCompare(&hi, &lo), 1);  // unsigned seconds

    // An earlier a wraps the unsigned seconds instead of going negative.
    TimeVal early{1, 0}, late{2, 500000};
    // 1.0 s minus 2.5 s borrows a second, and 1 - 1 - 2 = -2 is stored as 0xFFFFFFFE.
    os_TimeValSub(&early, &late);
    EXPECT_EQ(early.sec, 0xFFFFFFFEu);
    EXPECT_EQ(early.usec, 500000u);
}

TEST(Clocks, MonotonicAndWallAgreeWithTheSystem)
{
    TimeVal t1, t2;
    ASSERT_EQ(os_GetMonotonicClock(&t1), 0);
    ASSERT_EQ(os_GetTimeVal(&t2), 0);
    EXPECT_LT(t1.usec, 1000000u);
    // On Linux the monotonic clock counts from boot and the wall clock from 1970, so the wall
    // clock is expected to be ahead.
    EXPECT_GE(os_TimeValCompare(&t2, &t1), 0);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    EXPECT_NEAR(os_GetSeconds(0), ts.tv_sec + ts.tv_nsec / 1e9, 0.5);
    // time() drops the fraction of a second, hence the wider tolerance here.
    EXPECT_NEAR(os_GetSeconds(1), static_cast<double>(time(nullptr)), 2.0);
}

TEST(Memory, AllocZeroesWhenAskedAndRefusesZeroSize)
{
    // malloc(0) may return a pointer that is not null, so passing the size straight on would not
    // guarantee this answer.
    EXPECT_EQ(os_Alloc(0, 1), nullptr);
    os_Free(nullptr);
    auto *p = static_cast<unsigned char *>(os_Alloc(64, 1));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p[i], 0);
    os_Free(p);
}

}  // namespace
