// The microsecond timer: 64-bit time values, interval arithmetic and pacing.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <type_traits>

#include "kelHighResTimer.h"

namespace {

static_assert(std::is_same_v<decltype(kelHighResTimer::getTime()), kelUINT64>);
static_assert(std::is_same_v<decltype(kelHighResTimer::GetTimestamp()), kelINT64>);
static_assert(std::is_same_v<decltype(kelHighResTimer().getDeltaMicro()), kelUINT64>);

constexpr kelUINT64 k2Pow32 = 0x100000000ULL;

// Sleeps until the clock has moved at least micros past from.
void sleepPast(kelUINT64 from, kelUINT64 micros) {
    while (kelHighResTimer::getTime() < from + micros) {
        usleep(500);
    }
}

TEST(Timer, ClockValuesExceed32Bits) {
    const kelUINT64 before = kelHighResTimer::getTime();
    const kelINT64 stamp = kelHighResTimer::GetTimestamp();
    const kelUINT64 after = kelHighResTimer::getTime();
    // Microseconds and milliseconds since the epoch are both far beyond 32 bits today.
    EXPECT_GT(before, k2Pow32);
    EXPECT_GT(stamp, static_cast<kelINT64>(k2Pow32));
    EXPECT_GE(stamp, static_cast<kelINT64>(before / 1000));
    EXPECT_LE(stamp, static_cast<kelINT64>(after / 1000));

    timeval tv;
    gettimeofday(&tv, nullptr);
    const kelUINT64 now = kelHighResTimer::getTime();
    const kelUINT64 reference = static_cast<kelUINT64>(tv.tv_sec) * 1000000u + static_cast<kelUINT64>(tv.tv_usec);
    EXPECT_GE(now, reference);
    EXPECT_LT(now - reference, 60000000u);  // same clock, not a different epoch or unit
}

TEST(Timer, IntervalArithmeticIn64Bits) {
    struct Case {
        kelUINT64 a;
        kelUINT64 b;
        kelUINT64 micros;
        kelUINT64 millis;
    };
    const Case cases[] = {
        {0, 999, 999, 0},
        {1000, 2999, 1999, 1},
        {k2Pow32 - 16, k2Pow32 + 16, 32, 0},  // across the 32-bit boundary
        {1700000000000000ULL, 1700005000000000ULL, 5000000000ULL, 5000000ULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kelHighResTimer::elapsedMicrosecs(c.a, c.b), c.micros);
        EXPECT_EQ(kelHighResTimer::elapsedMillisecs(c.a, c.b), c.millis);
    }
    EXPECT_EQ(kelHighResTimer::getFrequency(), 1u);
    EXPECT_EQ(kelHighResTimer::getCountsPerMilli(1), 1000u);
    EXPECT_EQ(kelHighResTimer::getCountsPerMilli(5000000), 5000000000ULL);
}

TEST(Timer, StartStopDeltas) {
    kelHighResTimer t;
    EXPECT_EQ(t.getStartTime(), t.getStopTime());  // the constructor starts it
    EXPECT_EQ(t.getDeltaMicro(), 0u);
    t.start();
    sleepPast(t.getStartTime(), 2500);
    t.stop();
    EXPECT_GE(t.getDeltaMicro(), 2500u);
    EXPECT_EQ(t.getDeltaCount(), t.getDeltaMicro());
    EXPECT_EQ(t.getDeltaMilli(), t.getDeltaMicro() / 1000);
}

TEST(TimerWait, SleepsForTheRestOfThePeriod) {
    kelHighResTimer t;
    const kelUINT64 start = t.getStartTime();
    sleepPast(start, 4000);
    t.waitMicro(30000);
    // It slept until the period was over, and the next period begins where this one ended.
    EXPECT_GE(kelHighResTimer::getTime(), start + 30000);
    EXPECT_EQ(t.getStartTime(), start + 30000);
}

TEST(TimerWait, LateCallerGetsHalfAPeriod) {
    kelHighResTimer t;
    const kelUINT64 start = t.getStartTime();
    sleepPast(start, 12000);
    const kelUINT64 before = kelHighResTimer::getTime();
    t.waitMicro(10000);
    const kelUINT64 after = kelHighResTimer::getTime();
    EXPECT_GE(t.getStartTime(), before - 5000);
    EXPECT_LE(t.getStartTime(), after - 5000);
}

// Successive waits never end before their period does, and a caller that
// comes in time keeps the period exactly, so that lateness does not add up.
// (One the scheduler delays past a period's end gets half a period instead.)
TEST(TimerWait, SuccessiveWaitsKeepTheirPeriod) {
    kelHighResTimer t;
    const kelUINT64 periods[] = {20000, 20000, 20000, 20000, 20000, 30000};
    for (kelUINT64 period : periods) {
        const kelUINT64 startBefore = t.getStartTime();
        const kelUINT64 before = kelHighResTimer::getTime();
        if (period == 30000)
            t.waitMilli(30);
        else
            t.waitMicro(period);
        const kelUINT64 after = kelHighResTimer::getTime();
        const kelUINT64 startAfter = t.getStartTime();
        EXPECT_GE(after, startAfter) << "the wait ended before its period did";
        if (startAfter != startBefore + period) {
            // Only a caller that came after the period's end restarts it.
            EXPECT_GT(after, startBefore + period);
            EXPECT_GE(startAfter, before - period / 2);
            EXPECT_LE(startAfter, after - period / 2);
        }
    }
}

}  // namespace
