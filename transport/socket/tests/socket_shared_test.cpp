// The pieces of the socket transport that need no second process: relay tree,
// slices, host-name check, header framing marks, the SDP fall-back of the
// settings and the transfer engine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ConnectionSetup.h"
#include "FanOut.h"
#include "HeaderCodec.h"
#include "StreamRecords.h"
#include "RelayTree.h"
#include "SocketSettings.h"
#include "Transfer.h"
#include "child_process.h"

using namespace wlnsock;

namespace {

TEST(RelayTree, SixServersFedByTheApplicationSide) {
    std::vector<int> t = buildForwardTable(6, 1);
    EXPECT_EQ(relayTargets(t, 6, 0), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(relayTargets(t, 6, 1), (std::vector<int>{3, 5}));
    EXPECT_EQ(relayTargets(t, 6, 2), (std::vector<int>{6}));
    for (int s = 3; s <= 6; ++s)
        EXPECT_TRUE(relayTargets(t, 6, s).empty()) << s;  // 3 -> 7 is beyond the wall
    const int parents[] = {0, 0, 0, 1, 0, 1, 2};
    for (int s = 1; s <= 6; ++s)
        EXPECT_EQ(parentOf(t, 6, s), parents[s]) << s;
}

TEST(RelayTree, SixServersRootedAtServerOne) {
    std::vector<int> t = buildForwardTable(6, 0);
    EXPECT_TRUE(relayTargets(t, 6, 0).empty());
    EXPECT_EQ(relayTargets(t, 6, 1), (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(relayTargets(t, 6, 2), (std::vector<int>{4, 6}));
    const int parents[] = {0, 0, 1, 1, 2, 1, 2};
    for (int s = 1; s <= 6; ++s)
        EXPECT_EQ(parentOf(t, 6, s), parents[s]) << s;
}

// Every server is reached exactly once, for every size and mode.
TEST(RelayTree, EveryServerHasOneParent) {
    for (int from : {0, 1})
        for (int n = 1; n <= 17; ++n) {
            std::vector<int> t = buildForwardTable(n, from);
            std::vector<int> reached(n + 1, 0);
            for (int p = 0; p <= n; ++p)
                for (int target : relayTargets(t, n, p))
                    ++reached[target];
            for (int s = 1; s <= n; ++s) {
                const int expected = (from == 0 && s == 1) ? 0 : 1;  // fed directly
                EXPECT_EQ(reached[s], expected) << "n=" << n << " from=" << from << " s=" << s;
            }
        }
}

TEST(Slices, CoverTheBufferInOrder) {
    struct Case {
        int64_t length;
        int group;
        std::vector<Slice> want;
    } cases[] = {
        {10, 3, {{0, 3}, {3, 3}, {6, 4}}},
        {15000, 2, {{0, 7500}, {7500, 7500}}},
        {2, 3, {{0, 0}, {0, 0}, {0, 2}}},
        {7, 1, {{0, 7}}},
    };
    for (const Case& c : cases)
        for (int m = 0; m < c.group; ++m) {
            Slice s = sliceOf(c.length, c.group, m);
            EXPECT_EQ(s.offset, c.want[m].offset) << c.length << "/" << c.group << " m=" << m;
            EXPECT_EQ(s.length, c.want[m].length) << c.length << "/" << c.group << " m=" << m;
        }
}

TEST(Framing, ThresholdWayAndFirstServerMode) {
    StreamSettings s;
    EXPECT_TRUE(travelsWhole(s, 3, 14999));
    EXPECT_FALSE(travelsWhole(s, 3, 15000));
    EXPECT_TRUE(travelsWhole(s, 1, 1 << 20));  // one server: nothing to exchange
    s.displayWay = 0;
    EXPECT_TRUE(travelsWhole(s, 3, 1 << 20));
    s.displayWay = 1;
    s.displayFrom = 0;  // server 1 relays whole buffers, so everyone takes them whole
    EXPECT_TRUE(travelsWhole(s, 2, 1 << 20));
    EXPECT_TRUE(travelsWhole(s, 5, 1 << 20));
    EXPECT_EQ(normaliseFlag(5), 1);
    EXPECT_EQ(normaliseFlag(-1), 1);
    EXPECT_EQ(normaliseFlag(0), 0);
}

// Plays a host where the SDP family 27 exists.
int sdpHostSocket(int domain, int type, int protocol) {
    return ::socket(domain == 27 ? AF_INET : domain, type, protocol);
}

// Without SDP every transport falls back to TCP, and says so only when SDP was
// asked for (WLN_DISABLE_SDP=0); the fall-back holds for the whole process.
TEST(Settings, SdpFallBackIsNewsOnlyWhenAskedFor) {
    const char kWarning[] = "KEL Warning: cannot create SDP socket, falling back to TCP/IP sockets.\n";
    struct Case {
        const char* name;
        const char* disableSdp;  // null: unset
        bool sdpHost;
        bool disabled;
        const char* envAfter;  // null: unset
        const char* said;
    } cases[] = {
        {"unset without SDP", nullptr, false, true, "1", ""},
        {"asked for without SDP", "0", false, true, "1", kWarning},
        {"turned off", "1", false, true, "1", ""},
        {"unset on a host with SDP", nullptr, true, false, nullptr, ""},
        {"asked for on a host with SDP", "0", true, false, "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = wlntest::runInChild([&c] {
            if (c.disableSdp)
                setenv("WLN_DISABLE_SDP", c.disableSdp, 1);
            else
                unsetenv("WLN_DISABLE_SDP");
            if (c.sdpHost) kelSocket::createFn = sdpHostSocket;
            const SocketSettings s = readSocketSettings();
            const char* env = getenv("WLN_DISABLE_SDP");
            const bool envOk = c.envAfter ? env && std::strcmp(env, c.envAfter) == 0 : env == nullptr;
            return s.disableSDP == c.disabled && envOk ? 0 : 1;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << "disabled or WLN_DISABLE_SDP not as expected";
        EXPECT_EQ(r.err, c.said);
    }
}

TEST(Framing, HeaderKeepsLengthFlagsAndMarkInEitherOrder) {
    for (bool swap : {false, true}) {
        uint8_t raw[wlnstream::DATA_HEADER_SIZE];
        wlnstream::encodeDataHeader({0x01020304, 3, framingMark(true, 0)}, swap, raw);
        const wlnstream::DataHeader h = wlnstream::decodeDataHeader(raw, swap);
        EXPECT_EQ(h.length, 0x01020304);
        EXPECT_EQ(h.flags, 3);
        EXPECT_EQ(h.reserved, FRAMING_MARKED | FRAMING_SLICED | FRAMING_FROM_FIRST);
        EXPECT_EQ(raw[0], swap ? 0x01 : 0x04);
    }
}

TEST(Framing, OnlyTheExactFormIsAMark) {
    for (bool sliced : {false, true})
        for (int from : {0, 1})
            EXPECT_TRUE(isFramingMark(framingMark(sliced, from))) << sliced << from;
    for (uint16_t word : {0x0000, 0x0001, 0x0003, 0x7fff, 0x8004, 0x8100, 0xffff})
        EXPECT_FALSE(isFramingMark(word)) << std::hex << word;
}

TEST(HostNames, OnlyPlainNamesReachTheStartCommand) {
    const char* good[] = {"render1", "127.0.0.5", "node-3.wall.example", "fe80::1", "A9"};
    const char* bad[] = {"", "-evil", "a;b", "a b", "a$(x)", "a`x`", "a|b", "a'b", "a\"b", "a/b", "a\nb"};
    for (const char* h : good)
        EXPECT_TRUE(validHostName(h)) << h;
    for (const char* h : bad)
        EXPECT_FALSE(validHostName(h)) << h;
    EXPECT_FALSE(validHostName(nullptr));
}

struct Pair {
    int a = -1, b = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
            setNonBlocking(a);
            setNonBlocking(b);
            int small = 4096;
            ::setsockopt(a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            ::setsockopt(b, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
    }
    ~Pair() {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }
};

// Both ends send and receive 3 MiB at once through small socket buffers: the
// transfers only complete when reads and writes interleave and short
// transfers are continued.
TEST(TransferEngine, ExchangesLargeBlocksBothWays) {
    Pair p;
    const size_t n = 3 << 20;
    std::vector<uint8_t> outA(n), outB(n), inA(n), inB(n);
    for (size_t i = 0; i < n; ++i) {
        outA[i] = static_cast<uint8_t>(i * 7);
        outB[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    IoStatus stB = IoStatus::Failed;
    std::thread other([&] {
        Transfer t;
        t.fd = p.b;
        t.recvPtr = inB.data();
        t.recvLeft = n;
        t.sendPtr = outB.data();
        t.sendLeft = n;
        stB = transferAll(&t, 1, -1, {});
    });
    Transfer t;
    t.fd = p.a;
    t.recvPtr = inA.data();
    t.recvLeft = n;
    t.sendPtr = outA.data();
    t.sendLeft = n;
    EXPECT_EQ(transferAll(&t, 1, -1, {}), IoStatus::Done);
    other.join();
    EXPECT_EQ(stB, IoStatus::Done);
    EXPECT_EQ(inA, outB);
    EXPECT_EQ(inB, outA);
}

// The two relays: the transfer loop alone, and the sending thread for each
// target.
struct RelayCase {
    const char* name;
    bool helpers;
};
IoStatus relayWith(const RelayCase& c, int from, uint8_t* data, int64_t length, const std::vector<int>& to,
                   int wakeFd) {
    if (!c.helpers) return relayAll(from, data, length, to, wakeFd, {}, {});
    FanOut fan(to);
    return fan.relay(from, data, length, wakeFd, {}, {});
}

// A relay passes each part on as it arrives: the targets hold the first half
// while the second has not been sent yet, and a target that reads late holds
// up neither the other target nor the receive beyond what its socket holds.
TEST(TransferEngine, RelayPassesPartsOnWhileItReceives) {
    for (const RelayCase& c : {RelayCase{"transfer loop", false}, RelayCase{"sending threads", true}}) {
        SCOPED_TRACE(c.name);
        Pair in, fast, slow;
        const size_t n = 3 << 20, half = n / 2;
        std::vector<uint8_t> block(n), relayed(n), gotFast(n), gotSlow(n);
        for (size_t i = 0; i < n; ++i)
            block[i] = static_cast<uint8_t>(i * 11 + 3);
        // A relay that waited for the whole block would stall this test: bounded.
        const int64_t deadline = monotonicMs() + 30000;
        WakePipe stopRelay;
        IoStatus relaySt = IoStatus::Failed;
        std::thread relay([&] { relaySt = relayWith(c, in.b, relayed.data(), n, {fast.a, slow.a}, stopRelay.fd()); });
        EXPECT_EQ(sendAll(in.a, block.data(), half, -1, {}, deadline), IoStatus::Done);
        // The fast target gets the whole first half before any of the rest is sent.
        EXPECT_EQ(recvAll(fast.b, gotFast.data(), half, -1, {}, deadline), IoStatus::Done);
        std::thread sender([&] { sendAll(in.a, block.data() + half, n - half, -1, {}, deadline); });
        EXPECT_EQ(recvAll(fast.b, gotFast.data() + half, n - half, -1, {}, deadline), IoStatus::Done);
        // Only now does the slow target start to read.
        EXPECT_EQ(recvAll(slow.b, gotSlow.data(), n, -1, {}, deadline), IoStatus::Done);
        stopRelay.fire();  // ends the relay should anything be missing
        sender.join();
        relay.join();
        EXPECT_EQ(relaySt, IoStatus::Done);
        EXPECT_EQ(relayed, block);
        EXPECT_EQ(gotFast, block);
        EXPECT_EQ(gotSlow, block);

        // A target that has gone fails the relay, and so does a source that
        // closes early.
        Pair from, gone;
        ::close(gone.b);
        gone.b = -1;
        std::vector<uint8_t> small(1000, 1);
        EXPECT_EQ(sendAll(from.a, small.data(), small.size(), -1, {}), IoStatus::Done);
        EXPECT_EQ(relayWith(c, from.b, small.data(), small.size(), {gone.a}, -1), IoStatus::Failed);
        Pair cut, target;
        EXPECT_EQ(sendAll(cut.a, small.data(), small.size(), -1, {}), IoStatus::Done);
        ::close(cut.a);
        cut.a = -1;
        std::vector<uint8_t> more(2000);
        EXPECT_EQ(relayWith(c, cut.b, more.data(), more.size(), {target.a}, -1), IoStatus::Failed);
        // A wake ends a relay that waits for its source.
        Pair idle, to;
        WakePipe stop;
        stop.fire();
        EXPECT_EQ(relayWith(c, idle.b, more.data(), more.size(), {to.a}, stop.fd()), IoStatus::Woken);
    }
}

TEST(TransferEngine, ClosedPeerFailsAndWakeEnds) {
    {
        Pair p;
        ::close(p.b);
        p.b = -1;
        uint8_t buf[4];
        testing::internal::CaptureStderr();
        EXPECT_EQ(recvAll(p.a, buf, 4, -1, {nullptr, nullptr, "peer closed\n", nullptr}), IoStatus::Failed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "peer closed\n");
        EXPECT_EQ(sendAll(p.a, buf, 4, -1, {}), IoStatus::Failed);  // and no SIGPIPE
    }
    {
        Pair p;
        WakePipe wake;
        uint8_t buf[4];
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            wake.fire();
        });
        EXPECT_EQ(recvAll(p.a, buf, 4, wake.fd(), {}), IoStatus::Woken);
        waker.join();
        // Once fired it stays fired.
        EXPECT_EQ(recvAll(p.a, buf, 4, wake.fd(), {}), IoStatus::Woken);
    }
    {
        Pair p;
        uint8_t buf[4];
        EXPECT_EQ(recvAll(p.a, buf, 4, -1, {"timed out\n", nullptr, nullptr, nullptr}, monotonicMs() + 50),
                  IoStatus::Failed);
    }
}

// Several targets fed by their own threads: each gets every block whole and
// in order, also through small socket buffers and a reader that starts late.
TEST(FanOut, EveryTargetGetsEachBlockWholeAndInOrder) {
    Pair t[3];
    FanOut fan({t[0].a, t[1].a, t[2].a});
    const size_t n = 3 << 20;
    std::vector<uint8_t> first(n), second(n);
    for (size_t i = 0; i < n; ++i) {
        first[i] = static_cast<uint8_t>(i * 5 + 1);
        second[i] = static_cast<uint8_t>(i * 3 + 7);
    }
    const int64_t deadline = monotonicMs() + 30000;
    std::vector<std::vector<uint8_t>> got(3, std::vector<uint8_t>(2 * n));
    std::vector<IoStatus> st(3, IoStatus::Failed);
    std::vector<std::thread> readers;
    for (int k = 0; k < 3; ++k)
        readers.emplace_back([&, k] {
            if (k == 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            st[k] = recvAll(t[k].b, got[k].data(), 2 * n, -1, {}, deadline);
        });
    EXPECT_EQ(fan.send(first.data(), n, {}), IoStatus::Done);
    EXPECT_EQ(fan.send(second.data(), n, {}), IoStatus::Done);
    for (std::thread& r : readers)
        r.join();
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(st[k], IoStatus::Done) << "target " << k;
        EXPECT_TRUE(got[k] == both) << "target " << k;
    }
}

// A target that has gone fails the block at once, also for the sender whose
// target merely stopped reading, and every later block fails too.
TEST(FanOut, AFailedTargetEndsTheOthers) {
    for (int gone : {0, 1}) {
        Pair t[2];
        ::close(t[gone].b);
        t[gone].b = -1;
        FanOut fan({t[0].a, t[1].a});
        std::vector<uint8_t> block(3 << 20, 9);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fan.send(block.data(), block.size(), {nullptr, nullptr, nullptr, "write failed\n"}), IoStatus::Failed)
            << "target " << gone << " gone";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "write failed\n");
        EXPECT_EQ(fan.send(block.data(), 10, {}), IoStatus::Failed);
    }
}

// Descriptors above 1023 are watched like any other.
TEST(TransferEngine, HighDescriptors) {
    rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 1200) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max < 1200 ? rl.rlim_max : 1200;
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    Pair p;
    const int high = ::fcntl(p.a, F_DUPFD, 1100);
    if (high < 0) GTEST_SKIP() << "no descriptors above 1100 here";
    const char msg[] = "far away";
    char got[sizeof msg] = {};
    EXPECT_EQ(sendAll(high, msg, sizeof msg, -1, {}), IoStatus::Done);
    EXPECT_EQ(recvAll(p.b, got, sizeof got, -1, {}), IoStatus::Done);
    EXPECT_STREQ(got, msg);
    EXPECT_EQ(sendAll(p.b, msg, sizeof msg, -1, {}), IoStatus::Done);
    std::memset(got, 0, sizeof got);
    EXPECT_EQ(recvAll(high, got, sizeof got, -1, {}), IoStatus::Done);
    EXPECT_STREQ(got, msg);
    ::close(high);
}

}  // namespace
