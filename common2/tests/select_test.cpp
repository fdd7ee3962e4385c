// Waiting on several sockets: readiness, time-outs, signals, descriptors above the
// size of a descriptor set, and lists changed by other threads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "kelSetSelect.h"
#include "kelSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Two connected local stream sockets.
struct Pair {
    std::unique_ptr<kelUNIXSocket> a, b;
    Pair() {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            a = std::make_unique<kelUNIXSocket>(fds[0]);
            b = std::make_unique<kelUNIXSocket>(fds[1]);
        }
    }
};

}  // namespace

TEST(SetSelect, TimeOutWithNothingReady) {
    Pair p[3];
    kelSetSelect set;
    for (auto& x : p)
        set.addRead(x.a.get());

    // A result of an earlier select must not linger into the next one.
    ASSERT_EQ(p[1].b->write("x", 1), 1);
    ASSERT_EQ(set.select(2000000), 1);
    ASSERT_TRUE(set.isReadSet(p[1].a.get()));
    char c;
    ASSERT_EQ(p[1].a->read(&c, 1), 1);

    auto start = Clock::now();
    EXPECT_EQ(set.select(200000), 0);
    long long waited = msSince(start);
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 5000);
    for (auto& x : p)
        EXPECT_FALSE(set.isReadSet(x.a.get()));
}

TEST(SetSelect, ReportsOnlyTheReadySockets) {
    Pair p[3];
    kelSetSelect set;
    for (auto& x : p)
        set.addRead(x.a.get());
    set.addRead(p[0].a.get());  // listed twice, counted once
    set.addWrite(p[2].a.get());

    ASSERT_EQ(p[1].b->write("data", 4), 4);
    EXPECT_EQ(set.select(2000000), 2);
    EXPECT_FALSE(set.isReadSet(p[0].a.get()));
    EXPECT_TRUE(set.isReadSet(p[1].a.get()));
    EXPECT_FALSE(set.isReadSet(p[2].a.get()));
    EXPECT_TRUE(set.isWriteSet(p[2].a.get()));
    EXPECT_FALSE(set.isWriteSet(p[1].a.get())) << "not listed for writing";
    EXPECT_FALSE(set.isReadSet(p[1].b.get())) << "not listed at all";

    // One descriptor ready for reading and writing counts twice, as with select(2).
    set.addWrite(p[1].a.get());
    EXPECT_EQ(set.select(2000000), 3);

    // A peer's close makes the socket readable (the read then returns 0).
    set.clearWrite();
    char buf[8];
    ASSERT_EQ(p[1].a->read(buf, sizeof buf), 4);
    p[0].b.reset();
    EXPECT_EQ(set.select(2000000), 1);
    EXPECT_TRUE(set.isReadSet(p[0].a.get()));
    EXPECT_EQ(p[0].a->read(buf, sizeof buf), 0);
}

TEST(SetSelect, UrgentDataIsAnException) {
    const kelIPAddr loopback(0x7f000001u);
    kelTCPSocket listener, client;
    unsigned short port = ntohs(listener.bind(0, &loopback));
    ASSERT_NE(port, 0);
    ASSERT_TRUE(listener.listen(1));
    ASSERT_TRUE(client.connect(loopback, port));
    std::unique_ptr<kelTCPSocket> server(listener.accept());
    ASSERT_TRUE(server);

    kelSetSelect set;
    set.addExcept(server.get());
    EXPECT_EQ(set.select(50000), 0);
    ASSERT_EQ(send(client.getFd(), "!", 1, MSG_OOB), 1);
    EXPECT_EQ(set.select(2000000), 1);
    EXPECT_TRUE(set.isExceptSet(server.get()));
}

TEST(SetSelect, ZeroTimeoutWaitsWithoutLimit) {
    Pair p;
    kelSetSelect set;
    set.addRead(p.a.get());
    std::thread writer([&p] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        p.b->write("late", 4);
    });
    auto start = Clock::now();
    int rc = set.select();
    long long waited = msSince(start);
    writer.join();
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(set.isReadSet(p.a.get()));
    EXPECT_GE(waited, 100);
}

// A descriptor above 1023 lies beyond a system descriptor set: it must be
// watched all the same, without writing past any set.
TEST(SetSelect, DescriptorsAboveTheSetSize) {
    const int high = 1500;
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur <= static_cast<rlim_t>(high)) {
        rlimit raised = lim;
        raised.rlim_cur = high + 1;
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= static_cast<rlim_t>(high))
            GTEST_SKIP() << "cannot open descriptor " << high;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(dup2(fds[0], high), high);
    close(fds[0]);
    kelUNIXSocket far(high);
    kelUNIXSocket peer(fds[1]);
    Pair low;

    kelSetSelect set;
    set.addRead(low.a.get());
    set.addRead(&far);
    set.addWrite(&far);
    EXPECT_EQ(set.select(2000000), 1);
    EXPECT_TRUE(set.isWriteSet(&far));
    EXPECT_FALSE(set.isReadSet(&far));

    ASSERT_EQ(peer.write("far", 3), 3);
    set.clearWrite();
    EXPECT_EQ(set.select(2000000), 1);
    EXPECT_TRUE(set.isReadSet(&far));
    EXPECT_FALSE(set.isReadSet(low.a.get()));

    far.close();
    setrlimit(RLIMIT_NOFILE, &lim);
}

TEST(SetSelect, SocketsWithoutDescriptorAndStaleDescriptors) {
    Pair p;
    kelSetSelect set;
    kelUNIXSocket closed;
    closed.close();
    set.addRead(&closed);
    set.addRead(nullptr);
    EXPECT_EQ(set.select(20000), 0) << "sockets without a descriptor are skipped";
    EXPECT_FALSE(set.isReadSet(&closed));

    // A descriptor closed behind the object's back is an error, as with select(2).
    int fd = dup(p.a->getFd());
    ASSERT_GE(fd, 0);
    kelUNIXSocket stale(fd);
    ASSERT_EQ(close(fd), 0);
    set.addRead(&stale);
    errno = 0;
    EXPECT_EQ(set.select(20000), -1);
    EXPECT_EQ(errno, EBADF);
    // Give the object a descriptor again so that its destructor closes its own.
    ASSERT_EQ(dup2(p.b->getFd(), fd), fd);
}

namespace {
void onSignal(int) {}
}  // namespace

// Signals in the middle of the wait neither end it early nor turn into an error.
TEST(SetSelect, SignalDoesNotCutTheWaitShort) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait sees EINTR
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);

    Pair p;
    kelSetSelect set;
    set.addRead(p.a.get());
    // A process timer rather than a signalling thread: the 32-bit build's tests run
    // under an emulator that mishandles signals sent to one thread.
    itimerval every50ms{{0, 50000}, {0, 50000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every50ms, nullptr), 0);
    auto start = Clock::now();
    int rc = set.select(400000);
    long long waited = msSince(start);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_GE(waited, 390);
    EXPECT_LT(waited, 5000);
}

// The lists may change while another thread waits; under the thread sanitizer
// this shows any access outside the set's lock.
TEST(SetSelect, ListsChangeWhileAnotherThreadWaits) {
    Pair p[4];
    ASSERT_EQ(p[0].b->write("r", 1), 1);
    kelSetSelect set;
    set.addRead(p[0].a.get());
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; i < 300; ++i) {
            set.addWrite(p[1 + i % 3].a.get());
            set.addExcept(p[1 + i % 3].b.get());
            if (i % 5 == 0) {
                set.clearWrite();
                set.clearExcept();
            }
        }
        done = true;
    });
    int selects = 0;
    while (!done || selects < 10) {
        int rc = set.select(1000);
        ASSERT_GE(rc, 1) << "the first socket stays readable";
        ASSERT_TRUE(set.isReadSet(p[0].a.get()));
        ++selects;
    }
    changer.join();
}
