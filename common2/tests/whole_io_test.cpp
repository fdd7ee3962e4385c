// Whole reads and writes over socket pairs: parts that add up, a peer that
// closes, EINTR, and each limit that ends a wait (deadline, pause, stop flag,
// wake descriptor, the socket's own time-out), none of which ends a transfer
// that can go on without waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kelWholeIo.h"

namespace {

using std::chrono::milliseconds;
using std::this_thread::sleep_for;

// The transfer works on fd[0]; the peer on fd[1], in its own thread.
struct Ends {
    int fd[2] = {-1, -1};
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};

    Ends() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        EXPECT_EQ(::pipe(wake), 0);
    }
    ~Ends() {
        for (int f : {fd[0], fd[1], wake[0], wake[1]})
            if (f >= 0) ::close(f);
    }
    void send(std::size_t n, char value = 'x') {
        const std::vector<char> bytes(n, value);
        EXPECT_EQ(::send(fd[1], bytes.data(), n, MSG_NOSIGNAL), ssize_t(n));
    }
    void fireWake() { EXPECT_EQ(::write(wake[1], "w", 1), 1); }
    void closePeer() {
        ::close(fd[1]);
        fd[1] = -1;
    }
};

constexpr std::size_t kBig = 8u << 20;  // far more than a socket pair holds

void sendInParts(Ends& e) {
    for (int i = 0; i < 10; ++i) {
        e.send(100);
        sleep_for(milliseconds(5));
    }
}

// Waits until the transfer has taken everything sent to it; false when it has
// ended (it hangs up its side) with bytes still unread. The cases that end a
// wait after a part wait for this instead of a time, which a loaded machine
// can outlast before the transfer has run at all.
bool waitUntilTaken(Ends& e) {
    pollfd hangUp{e.fd[1], POLLRDHUP, 0};
    int unread = 1;
    while (::ioctl(e.fd[1], SIOCOUTQ, &unread) == 0 && unread > 0)
        if (::poll(&hangUp, 1, 1) != 0) return false;
    return true;
}

// Parts of 3 bytes, each sent once the transfer has taken the one before, so
// that every wait between parts is far shorter than the case's pause.
void sendPartsOnceTaken(Ends& e) {
    for (int i = 0; i < 3; ++i) {
        e.send(3);
        if (!waitUntilTaken(e)) return;
    }
}

void drainSlowly(Ends& e) {
    std::vector<char> buffer(64 << 10);
    for (std::size_t got = 0; got < kBig;) {
        const ssize_t n = ::recv(e.fd[1], buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        got += std::size_t(n);
        sleep_for(milliseconds(1));
    }
}

enum Op { Read, Write };
constexpr long kWhole = -1;  // `done`: the whole size

struct Case {
    const char* name;
    Op op;
    std::size_t size;
    std::function<void(Ends&)> peer;
    bool peerFirst;    // the peer has finished before the transfer starts
    int deadlineInMs;  // 0: none
    int pauseMs;       // -1: none
    bool useStop;
    bool useWake;
    int endByte;
    kelIoStatus status;
    long done;
};

const Case kCases[] = {
    {"PartsAddUp", Read, 1000, sendInParts, false, 0, -1, false, false, -1, kelIoStatus::Done, kWhole},
    {"PartsAddUpInPoll", Read, 1000, sendInParts, false, 5000, 1000, true, true, -1, kelIoStatus::Done, kWhole},
    {"ShortWritesAddUp", Write, kBig, drainSlowly, false, 0, -1, false, false, -1, kelIoStatus::Done, kWhole},
    {"ShortWritesAddUpInPoll", Write, kBig, drainSlowly, false, 30000, 10000, true, true, -1, kelIoStatus::Done,
     kWhole},
    {"PeerClosesMidway", Read, 100, [](Ends& e) { e.send(40), e.closePeer(); }, false, 0, -1, false, false, -1,
     kelIoStatus::Closed, 40},
    {"PeerClosesMidwayInPoll", Read, 100, [](Ends& e) { e.send(40), sleep_for(milliseconds(20)), e.closePeer(); },
     false, 5000, -1, false, false, -1, kelIoStatus::Closed, 40},
    {"PeerClosedBeforeWrite", Write, kBig, [](Ends& e) { e.closePeer(); }, true, 0, -1, false, false, -1,
     kelIoStatus::Failed, 0},
    // The part is there before the read: the deadline ends the wait for the rest, however late the peer runs.
    {"DeadlinePasses", Read, 10, [](Ends& e) { e.send(3); }, true, 100, -1, false, false, -1, kelIoStatus::TimedOut, 3},
    {"PauseTooLong", Read, 10, sendPartsOnceTaken, false, 0, 1000, false, false, -1, kelIoStatus::TimedOut, 9},
    {"StopFlagSet", Read, 10, [](Ends& e) { e.send(2), waitUntilTaken(e), e.stop.store(true); }, false, 0, -1, true,
     false, -1, kelIoStatus::Stopped, 2},
    {"WakeDescriptorFires", Read, 10, [](Ends& e) { e.send(4), waitUntilTaken(e), e.fireWake(); }, false, 0, -1, false,
     true, -1, kelIoStatus::Stopped, 4},
    {"StopEndsOnlyWaits", Read, 10, [](Ends& e) { e.stop.store(true), e.send(10); }, true, 0, -1, true, false, -1,
     kelIoStatus::Done, kWhole},
    {"EndByteEndsTheRead", Read, 10, [](Ends& e) { e.send(2, 'k'), e.send(1, '\0'); }, true, 5000, -1, false, false, 0,
     kelIoStatus::Done, 3},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WholeIo : public testing::TestWithParam<Case> {};

TEST_P(WholeIo, EndsAsExpected) {
    const Case& c = GetParam();
    Ends e;
    const std::int64_t start = kelMonotonicMs();
    kelIoLimits limits;
    limits.deadlineMs = c.deadlineInMs > 0 ? start + c.deadlineInMs : 0;
    limits.pauseMs = c.pauseMs;
    limits.stop = c.useStop ? &e.stop : nullptr;
    limits.wakeFd = c.useWake ? e.wake[0] : -1;
    limits.endByte = c.endByte;
    std::vector<char> buffer(c.size, 'y');
    std::thread peer([&] { c.peer(e); });
    if (c.peerFirst) peer.join();
    const kelIoResult r = c.op == Read ? kelReadWhole(e.fd[0], buffer.data(), c.size, limits)
                                       : kelWriteWhole(e.fd[0], buffer.data(), c.size, limits);
    const std::int64_t took = kelMonotonicMs() - start;
    ::shutdown(e.fd[0], SHUT_RDWR);  // a peer still reading or waiting ends
    if (peer.joinable()) peer.join();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.done, c.done == kWhole ? c.size : std::size_t(c.done));
    if (c.status == kelIoStatus::TimedOut) {
        EXPECT_GE(took, c.deadlineInMs > 0 ? c.deadlineInMs - 5 : c.pauseMs - 5);
        EXPECT_LT(took, 3000);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeIo, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(WholeIoEnds, WriteToAClosedPeerFailsWithoutASignal) {
    Ends e;
    e.closePeer();
    const char byte = 1;
    const kelIoResult r = kelWriteWhole(e.fd[0], &byte, 1);
    EXPECT_EQ(r.status, kelIoStatus::Failed);
    EXPECT_EQ(r.error, EPIPE);
}

TEST(WholeIoEnds, AClosedDescriptorIsInvalid) {
    char byte = 0;
    EXPECT_EQ(kelReadWhole(-1, &byte, 1).status, kelIoStatus::Invalid);
    EXPECT_EQ(kelWriteWhole(-1, &byte, 1, {.deadlineMs = kelMonotonicMs() + 100}).status, kelIoStatus::Invalid);
    EXPECT_TRUE(kelReadWhole(-1, &byte, 0).ok()) << "nothing to move is done";
}

TEST(WholeIoEnds, TheSocketsOwnTimeOutEndsAnUnlimitedRead) {
    Ends e;
    timeval limit{0, 50 * 1000};
    ASSERT_EQ(::setsockopt(e.fd[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    char buffer[4];
    const kelIoResult r = kelReadWhole(e.fd[0], buffer, sizeof buffer);
    EXPECT_EQ(r.status, kelIoStatus::TimedOut);
}

TEST(WholeIoEnds, ANonBlockingDescriptorIsWaitedFor) {
    Ends e;
    ASSERT_EQ(::fcntl(e.fd[0], F_SETFL, ::fcntl(e.fd[0], F_GETFL) | O_NONBLOCK), 0);
    std::thread peer([&] { sleep_for(milliseconds(50)), e.send(4); });
    char buffer[4];
    const kelIoResult r = kelReadWhole(e.fd[0], buffer, sizeof buffer);
    peer.join();
    EXPECT_TRUE(r.ok());
}

std::atomic<int> interruptions{0};
void countInterruption(int) {
    interruptions.fetch_add(1);
}

// SIGUSR1 counted, without SA_RESTART, for the test's time only.
class WholeIoSignals : public testing::Test {
protected:
    void SetUp() override {
        struct sigaction action {};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &m_previous), 0);
    }
    void TearDown() override { ::sigaction(SIGUSR1, &m_previous, nullptr); }

private:
    struct sigaction m_previous {};
};

// Signals interrupt the waiting call again and again; the transfer goes on
// each time, blocking or waiting in poll.
TEST_F(WholeIoSignals, InterruptedCallsAreRetried) {
    for (const bool inPoll : {false, true}) {
        SCOPED_TRACE(inPoll ? "in poll" : "blocking");
        Ends e;
        interruptions.store(0);
        kelIoResult r;
        std::atomic<bool> started{false};
        std::thread reader([&] {
            char buffer[8];
            started.store(true);
            r = kelReadWhole(e.fd[0], buffer, sizeof buffer, {.deadlineMs = inPoll ? kelMonotonicMs() + 10000 : 0});
        });
        while (!started.load())
            sleep_for(milliseconds(1));
        for (int i = 0; i < 10; ++i) {
            sleep_for(milliseconds(10));
            ::pthread_kill(reader.native_handle(), SIGUSR1);
        }
        e.send(8);
        reader.join();
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.done, 8u);
        EXPECT_GT(interruptions.load(), 0);
    }
}

}  // namespace
