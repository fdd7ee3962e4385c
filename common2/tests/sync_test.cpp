// Semaphores and mutexes: counts, time-outs, deadlines, signals.
#include <gtest/gtest.h>

#include "eventually.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <type_traits>

#include "kelMutex.h"
#include "kelSemaphore.h"
#include "kelTypes.h"

namespace {

// Checks the two primitives from one thread first, then with a second thread that blocks while the
// test thread releases, signals or times it. Atomics and extra semaphores carry the second
// thread's progress back, and a short timed wait that must fail stands for "still blocked". The
// signal tests share a fixture whose handler counts deliveries, so a test can tell that its waiter
// really was interrupted. The compile-time checks keep both types non-copyable.
static_assert(!std::is_copy_constructible_v<kelSemaphore> && !std::is_copy_assignable_v<kelSemaphore>);
static_assert(!std::is_copy_constructible_v<kelMutex> && !std::is_copy_assignable_v<kelMutex>);

// The cast comes before the multiplication so that the product is computed in 64 bits; seconds
// since 1970 times 10^9 overflow 32 bits.
kelINT64 realtimeNs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<kelINT64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

using wlntest::eventually;

TEST(Semaphore, TryPZeroTakesOnlyWhatIsThere) {
    kelSemaphore empty(0);
    EXPECT_FALSE(empty.tryP(0));

    kelSemaphore one(1);
    EXPECT_TRUE(one.tryP(0));
    EXPECT_FALSE(one.tryP(0)) << "the count must be 0 after one successful tryP";
    EXPECT_TRUE(one.V());
    EXPECT_TRUE(one.tryP(0));
}

// Each call must return false at once. A P() that blocked here instead would hang the test.
TEST(Semaphore, NegativeCountGivesAnUnusableSemaphore) {
    kelSemaphore bad(-1);
    EXPECT_FALSE(bad.tryP(0));
    EXPECT_FALSE(bad.tryP(10));
    EXPECT_FALSE(bad.V());
    EXPECT_FALSE(bad.P());
}

TEST(Semaphore, DeadlineStaysNormalised) {
    struct Case {
        time_t sec;
        long nsec;
        unsigned ms;
        time_t wantSec;
        long wantNsec;
    };
    // Nanoseconds must stay below 10^9, with the excess carried into seconds. For the last row,
    // 4294967295 ms is 4294967 s and 295 ms; 900000000 + 295000000 = 1195000000, so one more
    // second is carried and 195000000 remains.
    const Case cases[] = {
        {100, 0, 1, 100, 1000000},
        {100, 999000000, 1, 101, 0},  // lands exactly on a whole second
        {100, 999999999, 1, 101, 999999},
        {100, 500000000, 1500, 102, 0},
        {100, 123456789, 4294967295u, 100 + 4294967, 123456789 + 295000000},  // ms * 10^6 needs 64 bits
        {100, 900000000, 4294967295u, 100 + 4294968, 195000000},
    };
    for (const Case& c : cases) {
        timespec now{};
        now.tv_sec = c.sec;
        now.tv_nsec = c.nsec;
        const timespec d = kelSemaphore::deadlineAfter(now, c.ms);
        EXPECT_EQ(d.tv_sec, c.wantSec) << c.nsec << " + " << c.ms << " ms";
        EXPECT_EQ(d.tv_nsec, c.wantNsec) << c.nsec << " + " << c.ms << " ms";
    }
}

TEST(Semaphore, TimedOutWaitLastsItsTimeoutAcrossAWholeSecond) {
    kelSemaphore sem(0);
    // A time-out whose deadline falls just after a whole second of the clock.
    const kelINT64 start = realtimeNs();
    // Whole milliseconds left in the current second, plus one to step past it. With 250400000 ns
    // gone, 749600000 remain, giving 749 + 1 = 750 ms and a deadline 0.4 ms into the next second.
    // The result lies between 1 and 1001.
    const unsigned ms = static_cast<unsigned>((1000000000 - start % 1000000000) / 1000000) + 1;
    EXPECT_FALSE(sem.tryP(ms));
    // One millisecond of slack is allowed below the requested time; the 150 ms wait below is held
    // to 149 in the same way.
    EXPECT_GE(realtimeNs() - start, static_cast<kelINT64>(ms) * 1000000 - 1000000);

    const kelINT64 start2 = realtimeNs();
    EXPECT_FALSE(sem.tryP(150));
    EXPECT_GE(realtimeNs() - start2, 149 * kelINT64(1000000));
}

TEST(Semaphore, CountFourAdmitsFourAndBlocksTheFifthUntilV) {
    kelSemaphore sem(4);
    kelSemaphore fifthDone(0);
    std::atomic<int> passed{0};
    std::thread waiter([&] {
        for (int i = 0; i < 5; ++i) {
            sem.P();
            passed.fetch_add(1);
        }
        fifthDone.V();
    });
    ASSERT_TRUE(eventually([&] { return passed.load() == 4; }));
    EXPECT_FALSE(fifthDone.tryP(100)) << "the fifth P went through without a V";
    EXPECT_EQ(passed.load(), 4);
    sem.V();
    EXPECT_TRUE(fifthDone.tryP(10000));
    // The waiter adds to passed before it posts fifthDone, so the fifth increment is visible once
    // tryP has succeeded.
    EXPECT_EQ(passed.load(), 5);
    waiter.join();
}

TEST(Semaphore, TryPReturnsOnVBeforeItsTimeout) {
    kelSemaphore sem(0);
    std::atomic<bool> got{false};
    std::thread waiter([&] { got = sem.tryP(60000); });
    // This may run before the waiter has reached tryP. The count keeps the V, so either order must
    // let the waiter through.
    sem.V();
    waiter.join();  // bounded by the ctest timeout well below 60 s
    EXPECT_TRUE(got.load());
}

// Waits interrupted by a signal. The handler is installed without SA_RESTART so
// that the system wait really returns EINTR.
class SignalledWait : public ::testing::Test {
protected:
    // Static because a signal handler is a plain function with no object to reach.
    static std::atomic<int> delivered;
    static void onSignal(int) { delivered.fetch_add(1); }

    void SetUp() override {
        // The counter outlives each fixture object, so deliveries from an earlier test must be
        // cleared.
        delivered = 0;
        struct sigaction sa {};
        sa.sa_handler = &SignalledWait::onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGUSR1, &sa, &_old), 0);
    }
    void TearDown() override { sigaction(SIGUSR1, &_old, nullptr); }

    // Signals the thread every few ms until done is set or the limit passes;
    // returns how many signals arrived.
    static int pester(pthread_t thread, const std::atomic<bool>& done, int minSignals,
                      std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done.load() && std::chrono::steady_clock::now() < end) {
            // Aimed at the one thread, so that its wait is interrupted and not the test thread's
            // sleep.
            pthread_kill(thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Counts handler runs, not signals sent, since pending signals of the same kind merge.
            // A minSignals of 0 turns this exit off, leaving only done and the limit.
            if (minSignals > 0 && delivered.load() >= minSignals) break;
        }
        return delivered.load();
    }

private:
    struct sigaction _old {};
};
std::atomic<int> SignalledWait::delivered{0};

TEST_F(SignalledWait, PKeepsWaiting) {
    kelSemaphore sem(0);
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread waiter([&] {
        result = sem.P();
        done = true;
    });
    EXPECT_GE(pester(waiter.native_handle(), done, 20, std::chrono::seconds(10)), 20);
    // Must be checked before the V below, after which the waiter may finish at any moment.
    EXPECT_FALSE(done.load()) << "a signal ended P";
    sem.V();
    waiter.join();
    EXPECT_TRUE(result.load());
}

TEST_F(SignalledWait, TryPKeepsWaitingUntilV) {
    kelSemaphore sem(0);
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread waiter([&] {
        result = sem.tryP(60000);
        done = true;
    });
    EXPECT_GE(pester(waiter.native_handle(), done, 20, std::chrono::seconds(10)), 20);
    EXPECT_FALSE(done.load()) << "a signal ended tryP";
    sem.V();
    waiter.join();
    EXPECT_TRUE(result.load());
}

TEST_F(SignalledWait, TryPKeepsItsDeadline) {
    // Signals keep coming far more often than the time-out. A wait that started its
    // time-out afresh after each signal would last as long as the signals do.
    kelSemaphore sem(0);
    std::atomic<bool> done{false};
    // Starts as true so that the final check passes only if tryP itself returned false.
    std::atomic<bool> result{true};
    std::thread waiter([&] {
        result = sem.tryP(300);
        done = true;
    });
    // At one signal about every 5 ms, a 300 ms wait is interrupted dozens of times before its
    // deadline.
    pester(waiter.native_handle(), done, 0, std::chrono::seconds(20));
    EXPECT_TRUE(done.load()) << "tryP(300) still waiting after 20 s of signals";
    waiter.join();
    EXPECT_FALSE(result.load());
    EXPECT_GT(delivered.load(), 0);
}

TEST(Mutex, ExcludesAndMayBeUnlockedByAnotherThread) {
    kelMutex m;
    ASSERT_TRUE(m.lock());
    // The holder itself is refused as well, so the mutex is not recursive.
    EXPECT_FALSE(m.trylock(0));
    EXPECT_FALSE(m.trylock(20));
    // Unlike a std::mutex, which only its owning thread may unlock, this one must accept an unlock
    // from a thread that never locked it.
    std::thread other([&] { EXPECT_TRUE(m.unlock()); });
    other.join();
    EXPECT_TRUE(m.trylock(0));
    EXPECT_TRUE(m.unlock());
}

TEST(Mutex, SecondLockerWaitsForUnlock) {
    kelMutex m;
    kelSemaphore gotIt(0);
    ASSERT_TRUE(m.lock());
    std::thread other([&] {
        m.lock();
        gotIt.V();
        m.unlock();
    });
    // gotIt is posted only after the other thread's lock() returns, so a time-out here means that
    // it has not got the mutex.
    EXPECT_FALSE(gotIt.tryP(100));
    m.unlock();
    EXPECT_TRUE(gotIt.tryP(10000));
    other.join();
}

}  // namespace
