// End to end on loopback: a coordinator loop, a sender on its own Caller and the
// receiver's hand-shake, through nomination, data port, key test and bridges that
// carry bytes both ways; the mini-coordinator path; stopping a hand-shake.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ConferenceTestSupport.h"
#include "KeyTest.h"
#include "ReceiverProtocol.h"
#include "eventually.h"
#include "kelSocket.h"

using pxstest::TestCoordinator;
using pxstest::TestSender;

namespace {

constexpr const char* kKey = "vyq407";

// Reads exactly n bytes within the time, or fewer when the connection ends.
std::string readBytes(int fd, size_t n, int timeoutMs = 3000) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// The sender's bridge: shows "pixels", expects "ack", then closes its descriptor.
std::atomic<int> g_senderBridges{0};
std::atomic<int> g_senderAcks{0};
std::atomic<int> g_bridgesRunning{0};  // sender bridges not yet returned
int senderBridge(int fd) {
    ++g_bridgesRunning;
    ++g_senderBridges;
    ::send(fd, "pixels", 6, MSG_NOSIGNAL);
    if (readBytes(fd, 3) == "ack") ++g_senderAcks;
    ::close(fd);
    --g_bridgesRunning;
    return 0;
}

// A sender's bridge that keeps its connection open and silent until released.
std::atomic<bool> g_release{false};
int silentSenderBridge(int fd) {
    ++g_bridgesRunning;
    wlntest::eventually([] { return g_release.load(); }, std::chrono::seconds(20));
    ::close(fd);
    --g_bridgesRunning;
    return 0;
}

// The farend's bridge: reads until "pixels" or the end, answers "ack" and,
// when asked to, stays until the sender has closed the connection.
struct FarendProbe {
    std::string received;
    std::atomic<int> fd{-1};
    bool waitForSenderClose = false;
};
int farendBridge(void* context, int fd) {
    auto* probe = static_cast<FarendProbe*>(context);
    probe->fd = fd;
    probe->received = readBytes(fd, 6, 10000);
    ::send(fd, "ack", 3, MSG_NOSIGNAL);
    if (probe->waitForSenderClose) readBytes(fd, 1, 10000);
    return 0;
}

pxs::HandshakeRequest request(int coordPort, FarendProbe* probe, const char* key = kKey, const char* confid = "room") {
    pxs::HandshakeRequest r;
    r.host = "127.0.0.1";
    r.nickname = "wall-1";
    r.confid = confid;
    r.key = key;
    r.coordPort = coordPort;
    r.bridge = &farendBridge;
    r.context = probe;
    return r;
}

// Runs a hand-shake in its own thread; a hand-shake that does not end in time is
// stopped and reported.
class Farend {
public:
    explicit Farend(const pxs::HandshakeRequest& r)
        : m_future(std::async(std::launch::async, [this, r] { return pxs::receiverHandshake(r, &m_stop); })) {}
    ~Farend() {
        m_stop.request();
        if (m_future.valid()) m_future.wait();
    }
    bool finishes(int ms = 15000) {
        return m_future.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }
    pxs::HandshakeResult result() { return m_future.get(); }
    pxs::HandshakeStop& stop() { return m_stop; }

private:
    pxs::HandshakeStop m_stop;
    std::future<pxs::HandshakeResult> m_future;
};

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        g_senderBridges = 0;
        g_senderAcks = 0;
        g_release = false;
        set_bridge_callback(&senderBridge);
    }
    void TearDown() override {
        g_release = true;
        set_bridge_callback(nullptr);
        // Sender bridges run on threads of their own: none outlives its test.
        EXPECT_TRUE(wlntest::eventually([] { return g_bridgesRunning.load() == 0; }));
    }
    bool allPortsFree(TestCoordinator& c, int n) {
        return wlntest::eventually([&] { return c.pool().count_in_state(Port::FREE) == n; }, std::chrono::seconds(10));
    }
    pxstest::ScopedTimings timings;
};

TEST_F(Exchange, NominateToAdiosWithBothBridgesCarryingBytes) {
    pxstest::ScopedVerbosity verbose(99);
    ::testing::internal::CaptureStderr();
    TestCoordinator coord(4);
    TestSender sender(coord.port(), "room", kKey);
    ASSERT_TRUE(sender.joined(coord.conferences(), "room"));
    FarendProbe probe;
    Farend farend(request(coord.port(), &probe));
    ASSERT_TRUE(farend.finishes());
    EXPECT_TRUE(farend.result().bridgeRan);
    EXPECT_EQ(probe.received, "pixels");
    EXPECT_TRUE(wlntest::eventually([] { return g_senderAcks.load() == 1; }));
    EXPECT_TRUE(allPortsFree(coord, 4));
    EXPECT_EQ(sender.lastProcessResult(), 99);  // the sender goes on serving
    sender.stop();
    coord.stop();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KEL PXS: keys match"), std::string::npos);
    // The first port was checked out for the exchange and back in after it.
    const std::string first = std::to_string(coord.port() + 1);
    EXPECT_NE(err.find("KEL PXS: popped port " + first + " \n"), std::string::npos);
    EXPECT_NE(err.find("KEL PXS: recycling port " + first + " \n"), std::string::npos);
    EXPECT_EQ(err.find(kKey), std::string::npos);
}

TEST_F(Exchange, ATakenPortIsSkippedAndRests) {
    TestCoordinator coord(3);
    const int taken = coord.port() + 1;
    kelTCPSocket squatter;
    ASSERT_NE(squatter.bind(static_cast<unsigned short>(taken)), 0);
    ASSERT_TRUE(squatter.listen(1));
    TestSender sender(coord.port(), "room", kKey);
    ASSERT_TRUE(sender.joined(coord.conferences(), "room"));
    for (int i = 0; i < 2; ++i) {
        FarendProbe probe;
        Farend farend(request(coord.port(), &probe));
        ASSERT_TRUE(farend.finishes()) << i;
        EXPECT_TRUE(farend.result().bridgeRan) << i;
        EXPECT_EQ(probe.received, "pixels") << i;
    }
    EXPECT_EQ(coord.pool().state_of(taken), Port::UNUSABLE);
    EXPECT_TRUE(allPortsFree(coord, 2));
}

// The side that closes a connection first holds its address for a while
// after (a minute on Linux). A sender's bridge that closes first leaves its
// data port so: the next farend, given the same port, is served on it at once.
TEST_F(Exchange, FarendsOneAfterAnotherAreServedOnThePortTheLastOneLeft) {
    TestCoordinator coord(1);
    TestSender sender(coord.port(), "room", kKey);
    ASSERT_TRUE(sender.joined(coord.conferences(), "room"));
    for (int i = 0; i < 3; ++i) {
        FarendProbe probe;
        probe.waitForSenderClose = true;
        Farend farend(request(coord.port(), &probe));
        ASSERT_TRUE(farend.finishes()) << i;
        EXPECT_TRUE(farend.result().bridgeRan) << i;
        EXPECT_EQ(probe.received, "pixels") << i;
        EXPECT_TRUE(allPortsFree(coord, 1)) << i;
    }
    EXPECT_EQ(g_senderAcks.load(), 3);
}

TEST_F(Exchange, PortInUseAnswersRetireNoPort) {
    TestCoordinator coord(3);
    // A sender that answers Port_In_Use to every Listen: each exchange fails at
    // its third answer and its farend's connection ends.
    auto liar = pxstest::rawSender(coord.port(), "liar");
    ASSERT_TRUE(liar);
    int answers = 0;
    for (int exchange = 0; answers < 20; ++exchange) {
        auto farend = pxstest::rawFarend(coord.port(), "liar", "wall-" + std::to_string(exchange));
        std::string m;
        ASSERT_TRUE(liar->read(&m)) << answers;
        ASSERT_EQ(m.rfind("Nominate ", 0), 0u) << m;
        const std::string tf = m.substr(9, m.find(' ', 9) - 9);
        liar->send("Approve " + tf + " ");
        for (int inUse = 0;; ++inUse) {
            ASSERT_TRUE(liar->read(&m)) << answers;
            if (m.rfind("Failed " + tf, 0) == 0) {
                EXPECT_EQ(inUse, 3);
                break;
            }
            ASSERT_EQ(m.rfind("Listen " + tf + " ", 0), 0u) << m;
            liar->send("Port_In_Use " + tf + " " + m.substr(m.rfind(' ') + 1));
            ++answers;
        }
        EXPECT_TRUE(farend->closedWithin(5000));
    }
    EXPECT_TRUE(allPortsFree(coord, 3));
    // A good pair of another conference is served at once.
    TestSender sender(coord.port(), "room", kKey);
    ASSERT_TRUE(sender.joined(coord.conferences(), "room"));
    FarendProbe probe;
    Farend farend(request(coord.port(), &probe));
    ASSERT_TRUE(farend.finishes());
    EXPECT_TRUE(farend.result().bridgeRan);
    EXPECT_EQ(probe.received, "pixels");
}

TEST_F(Exchange, AFailedKeyTestReturnsThePort) {
    TestCoordinator coord(2);
    TestSender sender(coord.port(), "room", kKey);
    ASSERT_TRUE(sender.joined(coord.conferences(), "room"));
    FarendProbe probe;
    // Differs at an even position: the farend sees it and reports Failed.
    Farend farend(request(coord.port(), &probe, "vyX407"));
    ASSERT_TRUE(farend.finishes());
    EXPECT_FALSE(farend.result().bridgeRan);
    EXPECT_TRUE(allPortsFree(coord, 2));
    // The same port serves the next farend.
    FarendProbe next;
    Farend good(request(coord.port(), &next));
    ASSERT_TRUE(good.finishes());
    EXPECT_TRUE(good.result().bridgeRan);
}

TEST_F(Exchange, ThreeFarendsThatWaitedBeforeTheSenderAreAllServed) {
    TestCoordinator coord(4);
    FarendProbe probes[3];
    std::vector<std::unique_ptr<Farend>> farends;
    for (auto& p : probes)
        farends.push_back(std::make_unique<Farend>(request(coord.port(), &p)));
    ASSERT_TRUE(wlntest::eventually([&] {
        int waiting = 0;
        return coord.conferences().describe("room", nullptr, &waiting) && waiting == 3;
    }));
    TestSender sender(coord.port(), "room", kKey);
    for (size_t i = 0; i < farends.size(); ++i) {
        ASSERT_TRUE(farends[i]->finishes()) << i;
        EXPECT_TRUE(farends[i]->result().bridgeRan) << i;
        EXPECT_EQ(probes[i].received, "pixels") << i;
    }
    EXPECT_TRUE(wlntest::eventually([] { return g_senderAcks.load() == 3; }));
    EXPECT_TRUE(allPortsFree(coord, 4));
}

TEST_F(Exchange, ASecondSenderIsRejected) {
    TestCoordinator coord(2);
    TestSender first(coord.port(), "room", kKey);
    ASSERT_TRUE(first.joined(coord.conferences(), "room"));
    TestSender second(coord.port(), "room", kKey);
    EXPECT_TRUE(wlntest::eventually([&] { return second.lastProcessResult() == -1; }));
    EXPECT_EQ(first.lastProcessResult(), 99);
}

TEST_F(Exchange, StopEndsTheFullPathWithinASecond) {
    struct {
        const char* name;
        bool coordinator;  // a coordinator runs (else the hand-shake keeps retrying)
        bool sender;       // a sender runs, whose bridge stays silent
    } cases[] = {
        {"RetryingToConnect", false, false}, {"WaitingInTheConference", true, false}, {"StreamRunning", true, true}};
    for (const auto& c : cases) {
        g_release = false;
        set_bridge_callback(&silentSenderBridge);
        std::unique_ptr<TestCoordinator> coord;
        std::unique_ptr<TestSender> sender;
        int port = pxstest::freePortRange(0);
        if (c.coordinator) {
            coord = std::make_unique<TestCoordinator>(2);
            port = coord->port();
        }
        if (c.sender) sender = std::make_unique<TestSender>(port, "room", kKey);
        FarendProbe probe;
        Farend farend(request(port, &probe));
        if (c.sender) {
            ASSERT_TRUE(wlntest::eventually([&] { return probe.fd >= 0; })) << c.name;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const auto start = std::chrono::steady_clock::now();
        farend.stop().request();
        ASSERT_TRUE(farend.finishes(5000)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
        EXPECT_EQ(farend.result().bridgeRan, c.sender) << c.name;
        g_release = true;
    }
}

// Listens on a port the system picks; returns it.
int listenEphemeral(kelTCPSocket& listener) {
    listener.bind(0);
    listener.listen(4);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(listener.getFd(), reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A bridge that keeps everything it reads until its connection ends.
struct StreamSink {
    std::mutex lock;
    std::string received;
    std::atomic<bool> started{false};
};
int sinkBridge(void* context, int fd) {
    auto* sink = static_cast<StreamSink*>(context);
    sink->started = true;
    char buf[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(sink->lock);
        sink->received.append(buf, static_cast<size_t>(n));
    }
    return 0;
}

// The farend's own caller against a coordinator and a sender played by hand: a
// second Connect while the stream runs is refused, and the live connection is
// left alone.
TEST(FarendEnd, SecondConnectWhileStreamingIsRefused) {
    pxstest::ScopedTimings timings;
    kelTCPSocket coordListener, dataListener;
    const int coordPort = listenEphemeral(coordListener);
    const std::string dataPort = std::to_string(listenEphemeral(dataListener));
    StreamSink sink;
    Caller farend(&sinkBridge, &sink);
    std::thread conversation([&] {
        if (!farend.connect(coordPort, "127.0.0.1", Caller::TYPE_FAREND, "wall", "room", kKey)) return;
        farend.startreadthread();
        farend.negotiate(1, 3, 0);
        farend.process();
    });
    std::unique_ptr<kelTCPSocket> c(coordListener.accept());
    ASSERT_TRUE(c);
    pxstest::RawEnd coordinator(::dup(c->getFd()));
    coordinator.send("PXS Coordinator 1.2");
    std::string m;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(coordinator.read(&m));

    coordinator.send("Connect 0x5 " + dataPort);
    std::unique_ptr<kelTCPSocket> data(dataListener.accept());
    ASSERT_TRUE(data);
    EXPECT_EQ(pxs::runKeyTest(data->getFd(), kKey, pxs::KEY_SENDER_SIDE, 2000), pxs::KEYS_MATCH);
    ASSERT_TRUE(coordinator.read(&m));
    EXPECT_EQ(m, "Connected 0x5 " + dataPort);
    ASSERT_TRUE(wlntest::eventually([&] { return sink.started.load(); }));

    coordinator.send("Connect 0x6 " + dataPort);
    ASSERT_TRUE(coordinator.read(&m));
    EXPECT_EQ(m, "Failed 0x6 ");
    ASSERT_EQ(::send(data->getFd(), "hello", 5, MSG_NOSIGNAL), 5);
    EXPECT_TRUE(wlntest::eventually([&] {
        std::lock_guard<std::mutex> guard(sink.lock);
        return sink.received == "hello";
    }));

    // Adios waits for the stream: it ends when the sender closes the connection.
    coordinator.send("Adios 0x9 ");
    data.reset();
    conversation.join();
    EXPECT_TRUE(coordinator.closedWithin(2000));
}

// --- the mini-coordinator path ---

// A mini-coordinator that serves one connection by a script.
class MiniCoordinator {
public:
    MiniCoordinator(std::string intro, std::string keyReply, bool closeAfterIntro)
        : m_intro(std::move(intro)), m_keyReply(std::move(keyReply)), m_closeAfterIntro(closeAfterIntro) {
        m_listener.setReuse();
        m_port = listenEphemeral(m_listener);
        m_thread = std::thread([this] { serve(); });
    }
    ~MiniCoordinator() {
        ::shutdown(m_listener.getFd(), SHUT_RDWR);
        m_thread.join();
    }
    int port() const { return m_port; }
    std::string heard() { return m_heard; }
    bool sawClose() const { return m_sawClose; }

private:
    void serve() {
        kelTCPSocket* c = m_listener.accept();
        if (!c) return;
        ::send(c->getFd(), m_intro.data(), m_intro.size(), MSG_NOSIGNAL);
        if (!m_closeAfterIntro) {
            m_heard = readBytes(c->getFd(), 17 + 5, 3000);  // intro and "room" with their NULs
            ::send(c->getFd(), m_keyReply.data(), m_keyReply.size(), MSG_NOSIGNAL);
            ::send(c->getFd(), "pixels", 6, MSG_NOSIGNAL);
            // The receiver closes after its bridge; anything it would still send is ignored.
            const std::string rest = readBytes(c->getFd(), 1000, 5000);
            m_sawClose = true;
            (void)rest;
        }
        delete c;
    }

    kelTCPSocket m_listener;
    int m_port = 0;
    std::string m_intro, m_keyReply;
    bool m_closeAfterIntro;
    std::string m_heard;
    std::atomic<bool> m_sawClose{false};
    std::thread m_thread;
};

std::string withNul(const std::string& s) {
    return s + std::string(1, '\0');
}

// A refusal that the coordinator follows at once with the close reaches the
// sender even when its read thread has seen the end before process() looks.
TEST(SenderEnd, RefusalQueuedBeforeTheCloseIsSeen) {
    pxstest::ScopedTimings timings;
    kelTCPSocket listener;
    const int port = listenEphemeral(listener);
    Caller sender;
    ASSERT_TRUE(sender.connect(port, "127.0.0.1", Caller::TYPE_SENDER, nullptr, "room", kKey));
    std::unique_ptr<kelTCPSocket> accepted(listener.accept());
    ASSERT_TRUE(accepted);
    {
        Caller coordinatorSide(::dup(accepted->getFd()));
        accepted.reset();
        ASSERT_TRUE(coordinatorSide.formulate(pxs::KW_REJECTED_SENDER, &coordinatorSide, nullptr));
    }  // closes the connection
    sender.startreadthread();
    ASSERT_TRUE(wlntest::eventually([&] { return sender.exited(); }));
    EXPECT_EQ(sender.process(), -1);
}

TEST(MiniPath, HandShakeTable) {
    pxstest::ScopedTimings timings;
    struct {
        const char* name;
        std::string intro;
        std::string keyReply;
        bool closeAfterIntro;
        bool bridge;
        const char* message;
    } cases[] = {
        {"GoodKey", withNul("PXS 1.3 Mini Coordinator"), withNul(kKey), false, true, "receiver exiting"},
        {"WrongKey", withNul("PXS 1.3 Mini Coordinator"), withNul("vyq408"), false, false, "not the right key"},
        {"KeyPrefixOnly", withNul("PXS 1.3 Mini Coordinator"), withNul("vyq40"), false, false, "not the right key"},
        {"WrongIntroduction", withNul("PXS 1.2 Mini Coordinator"), withNul(kKey), true, false,
         "not the mini-coordinator"},
        {"ShortIntroduction", withNul("PXS 1.3"), withNul(kKey), true, false, "not the mini-coordinator"},
        {"EarlyClose", "PXS 1.3 Mini Co", "", true, false, "error reading introduction"},
        {"NoNulIn256Bytes", std::string(256, 'x'), "", true, false, "error reading introduction"},
    };
    for (const auto& c : cases) {
        pxstest::ScopedVerbosity verbose(99);
        MiniCoordinator mini(c.intro, c.keyReply, c.closeAfterIntro);
        FarendProbe probe;
        pxs::HandshakeRequest r = request(0, &probe);
        r.miniPort = mini.port();
        ::testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        const pxs::HandshakeResult result = pxs::receiverHandshake(r, nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << c.name;
        EXPECT_EQ(result.bridgeRan, c.bridge) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << "\n" << err;
        EXPECT_EQ(err.find(kKey), std::string::npos) << c.name;
        if (c.bridge) {
            EXPECT_EQ(probe.received, "pixels");
            EXPECT_EQ(mini.heard(), withNul("PXS 1.3 Receiver") + withNul("room"));
            EXPECT_TRUE(wlntest::eventually([&] { return mini.sawClose(); }));
        }
    }
}

TEST(MiniPath, UnreachableGivesUpAfterItsAttempts) {
    ConferenceTimings t;
    t.retryPauseMs = 5;
    pxstest::ScopedTimings timings(t);
    pxs::HandshakeRequest r = request(0, nullptr);
    r.miniPort = pxstest::freePortRange(0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(pxs::receiverHandshake(r, nullptr).bridgeRan);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KEL PXS: connect failed with host 127.0.0.1."), std::string::npos) << err;
}

TEST(MiniPath, ExportedCallKeepsItsSignatureAndResult) {
    pxstest::ScopedTimings timings;
    MiniCoordinator mini(withNul("PXS 1.3 Mini Coordinator"), withNul(kKey), false);
    FarendProbe probe;
    EXPECT_EQ(receiver_protocol("127.0.0.1", "wall", "room", kKey, mini.port(), &farendBridge, &probe), 0);
    EXPECT_EQ(probe.received, "pixels");
}

}  // namespace
