// Clocks, time arithmetic and sleeping.
#include <cerrno>
#include <ctime>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "core/os/os.h"

static int32_t readClock(TimeVal *out)
{
    timespec ts;
    int rc = clock_gettime(CLOCK_MONOTONIC, &ts);
    if (rc == 0) {
        out->sec = static_cast<uint32_t>(ts.tv_sec);
        out->usec = static_cast<uint32_t>(ts.tv_nsec / 1000);
    }
    return rc;
}

int32_t os_GetMonotonicClock(TimeVal *out)
{
    return readClock(out);
}

int32_t os_GetTimeVal(TimeVal *out)
{
    return readClock(out);
}

double os_GetSeconds(uint32_t wall)
{
    if (wall) {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
    }
    TimeVal t{0, 0};
    readClock(&t);
    return static_cast<double>(t.sec) + static_cast<double>(t.usec) / 1000000.0;
}

void os_TimeValSub(TimeVal *a, const TimeVal *b)
{
    // Unsigned words: a later b wraps the seconds, as callers of the time base expect.
    if (a->usec < b->usec) {
        a->usec = a->usec + 1000000u - b->usec;
        a->sec = a->sec - 1u - b->sec;
    } else {
        a->usec -= b->usec;
        a->sec -= b->sec;
    }
}

void os_TimeValAdd(TimeVal *a, const TimeVal *b)
{
    a->sec += b->sec;
    a->usec += b->usec;
    if (a->usec > 999999u) {
        a->usec -= 1000000u;
        a->sec += 1;
    }
}

int32_t os_TimeValCompare(const TimeVal *a, const TimeVal *b)
{
    if (a->sec != b->sec)
        return a->sec < b->sec ? -1 : 1;
    if (a->usec != b->usec)
        return a->usec < b->usec ? -1 : 1;
    return 0;
}

void os_Delay(int32_t ms)
{
    // A negative count would become an enormous unsigned sleep.
    if (ms <= 0)
        return;
    unsigned seconds = static_cast<unsigned>(ms / 1000);
    // sleep() ends early when a signal (the timers' SIGRTMIN) arrives; finish the time.
    while (seconds)
        seconds = sleep(seconds);
    const int64_t total = static_cast<int64_t>(ms % 1000) * 1000;
    if (!total)
        return;
    // usleep() does not tell what is left after a signal, so measure it on the monotonic clock.
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int64_t left = total;
    while (usleep(static_cast<useconds_t>(left)) != 0 && errno == EINTR) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left = total - ((now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_nsec - start.tv_nsec) / 1000);
        if (left <= 0)
            break;
    }
}
