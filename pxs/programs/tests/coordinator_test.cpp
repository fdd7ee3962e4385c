// The coordinator program as a process: arguments, a second instance, short
// connections by the hundred, conferences with two senders, peers that go away
// while the coordinator writes to them, floods of idle connections and of
// greeted ones that never pair, and the limit of one address's waiting
// connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceTestSupport.h"
#include "child_process.h"
#include "eventually.h"

namespace {

using pxstest::RawEnd;
using wlntest::eventually;

std::vector<std::string> coordinatorArgv() {
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_EMULATOR) != "") argv.push_back(WLN_TEST_EMULATOR);
    argv.push_back(PXS_TEST_COORDINATOR);
    return argv;
}

// A value of /proc/<pid>/status ("Threads", "VmSize" in kB), -1 when missing.
long statusValue(int pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

class Coordinator : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = pxstest::freePortRange(4);
        ASSERT_GT(m_port, 0);
        m_options.env["PXS_COORDINATOR_PORT"] = std::to_string(m_port);
        m_options.env["PXS_TOP_PORT"] = std::to_string(m_port + 4);
        m_options.env["PXS_VERBOSE"] = std::nullopt;
        // One malloc arena, so that the address space shows what the program keeps
        // rather than how many arenas its threads happened to create.
        m_options.env["MALLOC_ARENA_MAX"] = "1";
        m_child = wlntest::startChild(coordinatorArgv(), m_options);
        ASSERT_GT(m_child.pid, 0);
        ASSERT_TRUE(eventually([&] { return pxstest::connectTo(m_port) != nullptr; }))
            << "the coordinator never listened";
        // Threads of the idle process (an emulator adds its own): the count once
        // the probe's servicer has gone and it holds still.
        long last = -1;
        int same = 0;
        for (int i = 0; i < 100 && same < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const long now = statusValue(m_child.pid, "Threads");
            same = now == last ? same + 1 : 0;
            last = now;
        }
        m_idleThreads = last;
    }

    void TearDown() override {
        if (m_child.pid > 0) {
            ::kill(m_child.pid, SIGTERM);
            const auto r = wlntest::waitChild(m_child, std::chrono::seconds(10));
            EXPECT_FALSE(r.exited) << "the coordinator ended on its own: " << r.status << "\n" << r.err;
        }
    }

    bool alive() const { return ::kill(m_child.pid, 0) == 0 && statusValue(m_child.pid, "Threads") > 0; }

    // A raw peer that has negotiated as a sender (or farend) of the conference.
    std::unique_ptr<RawEnd> join(bool sender, const std::string& confid) {
        return sender ? pxstest::rawSender(m_port, confid) : pxstest::rawFarend(m_port, confid, "viewer");
    }

    // A sender and then a farend of the room: true when the sender is nominated
    // its farend (both were greeted on their first connection).
    bool pairServed(const std::string& room) {
        auto sender = join(true, room);
        auto farend = sender ? join(false, room) : nullptr;
        std::string message;
        return farend && sender->read(&message, 10000) && message.rfind("Nominate ", 0) == 0;
    }

    int m_port = 0;
    long m_idleThreads = 1;
    wlntest::ChildOptions m_options;
    wlntest::RunningChild m_child;
};

TEST(CoordinatorProgram, AnyArgumentEndsAtOnceWithoutBanner) {
    auto argv = coordinatorArgv();
    argv.push_back("now");
    wlntest::ChildOptions options;
    options.env["PXS_VERBOSE"] = std::nullopt;
    const auto r = wlntest::runChild(argv, options);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Coordinator, SecondInstanceNamesThePortInUseAndEnds20) {
    const auto r = wlntest::runChild(coordinatorArgv(), m_options);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 20);
    const std::string banner = std::string("Quvera* Corvane ") + (sizeof(void*) == 8 ? "64" : "32") +
                               "-bit PXS Coordinator 1.4.0.491 KEL 1.4.0-2.\n";
    EXPECT_EQ(r.err, banner + "KEL PXS: cannot listen on the coordinator port " + std::to_string(m_port) +
                         ": Address already in use\n");
    EXPECT_TRUE(alive());
}

TEST_F(Coordinator, ShortConnectionsLeaveNothingBehind) {
    // Warm up: the first connections bring the allocator's and the thread
    // library's caches to their working size.
    auto cycles = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_NE(pxstest::connectTo(m_port), nullptr) << "cycle " << i;
        }
    };
    cycles(50);
    ASSERT_TRUE(eventually([&] { return statusValue(m_child.pid, "Threads") == m_idleThreads; }));
    const long sizeBefore = statusValue(m_child.pid, "VmSize");
    cycles(300);
    EXPECT_TRUE(eventually([&] { return statusValue(m_child.pid, "Threads") == m_idleThreads; }))
        << "servicer threads left: " << statusValue(m_child.pid, "Threads");
    // An unreleased thread stack alone is megabytes of address space; 300 of them
    // stand far above what an emulator's own caches add.
    const long growthKb = statusValue(m_child.pid, "VmSize") - sizeBefore;
    EXPECT_LT(growthKb, 64 * 1024) << "address space grew by " << growthKb << " kB";
    EXPECT_NE(join(true, "after-cycles"), nullptr) << "still negotiates";
}

TEST_F(Coordinator, SecondSenderOfAConferenceIsRejected) {
    auto first = join(true, "room");
    ASSERT_NE(first, nullptr);
    // The farend's nomination shows that the first sender holds the conference
    // (the greeting comes before a caller joins).
    auto farend = join(false, "room");
    ASSERT_NE(farend, nullptr);
    std::string message;
    ASSERT_TRUE(first->read(&message, 10000));
    EXPECT_EQ(message.rfind("Nominate ", 0), 0u) << message;

    auto second = join(true, "room");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->read(&message, 10000));
    EXPECT_EQ(message.rfind("RejectedSender ", 0), 0u) << message;
    EXPECT_TRUE(second->closedWithin(10000));
    EXPECT_TRUE(first->silentFor(300)) << "the first sender stays, undisturbed";
    EXPECT_FALSE(first->closedWithin(200));
}

TEST_F(Coordinator, PeersClosingWhileItWritesDoNotEndIt) {
    for (int i = 0; i < 20; ++i) {
        auto connection = pxstest::connectTo(m_port);
        ASSERT_NE(connection, nullptr);
        RawEnd& peer = *connection;
        // The coordinator's greeting and any message after it meet a closed socket;
        // a reset makes the second write fail at once.
        peer.send("PXS Caller is Sender");
        peer.send("PXS Sender 1.2");
        peer.send("From Sender join gone" + std::to_string(i));
        linger off{1, 0};
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
        peer.close();
    }
    // A sender that leaves while a farend's nomination is being written to it.
    {
        auto sender = join(true, "leaving");
        ASSERT_NE(sender, nullptr);
        linger off{1, 0};
        ::setsockopt(sender->fd(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
        sender->close();
        auto farend = join(false, "leaving");
        ASSERT_NE(farend, nullptr);
    }
    EXPECT_TRUE(alive());
    EXPECT_NE(join(true, "still-there"), nullptr);
}

// A coordinator with a cap of 8 connections (2 of them in their greeting), each
// allowed 3 s to negotiate.
class CappedCoordinator : public Coordinator {
protected:
    void SetUp() override {
        m_options.env["PXS_MAX_CONNECTIONS"] = "8";
        m_options.env["PXS_NEGOTIATION_TIMEOUT_MS"] = "3000";
        Coordinator::SetUp();
    }
};

TEST_F(CappedCoordinator, IdlePeersMakeRoomAndGreetedOnesStay) {
    // A sender that is nominated its farend shows that both are past their greeting.
    std::vector<std::unique_ptr<RawEnd>> greeted;
    auto pair = [&](const std::string& room) {
        auto sender = join(true, room);
        auto farend = join(false, room);
        std::string message;
        const bool nominated = sender && farend && sender->read(&message, 10000) && message.rfind("Nominate ", 0) == 0;
        greeted.push_back(std::move(sender));
        greeted.push_back(std::move(farend));
        return nominated;
    };
    ASSERT_TRUE(pair("kept0"));
    // Idle peers beyond the two places of the greeting: the oldest go at once.
    std::vector<std::unique_ptr<RawEnd>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(pxstest::connectTo(m_port));
        ASSERT_NE(idle.back(), nullptr);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(idle[i]->closedWithin(5000)) << "idle peer " << i << " was kept";
    EXPECT_FALSE(idle[5]->closedWithin(100)) << "the newest idle peer is still in its greeting";

    // A good pair is served at once, not after the idle peers have had their time.
    EXPECT_TRUE(pair("capped"));

    // Greeted peers fill the cap: a newcomer is refused, and none of them goes.
    EXPECT_TRUE(pair("kept1"));
    EXPECT_TRUE(pair("kept2"));
    EXPECT_TRUE(idle[5]->closedWithin(5000));
    auto refused = pxstest::connectTo(m_port);
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->closedWithin(5000)) << "a ninth connection when eight have greeted";
    for (size_t i = 0; i < greeted.size(); ++i)
        EXPECT_TRUE(greeted[i] && !greeted[i]->closedWithin(50)) << "greeted peer " << i;

    greeted.clear();
    idle.clear();
    refused.reset();
    EXPECT_TRUE(eventually([&] { return statusValue(m_child.pid, "Threads") == m_idleThreads; }))
        << "threads left: " << statusValue(m_child.pid, "Threads");
    EXPECT_TRUE(alive());
}

// The address the floods and held connections come from; good pairs come from
// 127.0.0.1.
const char* const kOtherAddress = "127.0.0.2";

// A new connection of a flood; null when none could be made.
using Opener = std::function<std::unique_ptr<RawEnd>(int port)>;

// Reads and forgets whatever the coordinator said to the connections; those it
// closed go. False when nothing came within the time.
bool dropClosed(std::vector<std::unique_ptr<RawEnd>>& open, int timeoutMs) {
    std::vector<pollfd> polled;
    for (auto& peer : open)
        polled.push_back(pollfd{peer->fd(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), timeoutMs) <= 0) return false;
    char buf[256];
    for (size_t i = polled.size(); i-- > 0;) {
        if (polled[i].revents == 0) continue;
        ssize_t n;
        while ((n = ::recv(polled[i].fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        }
        if (n == 0 || errno != EAGAIN) open.erase(open.begin() + static_cast<long>(i));
    }
    return true;
}

// Connections from several threads, each keeping its share open and opening a
// new one for every one that the coordinator closes, as fast as it can.
class Flood {
public:
    Flood(int port, int threads, int perThread, Opener open) : m_open(std::move(open)) {
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this, port, perThread] { run(port, perThread); });
    }
    ~Flood() { stop(); }
    void stop() {
        m_stop = true;
        for (auto& t : m_threads)
            if (t.joinable()) t.join();
    }
    long opened() const { return m_opened.load(); }

private:
    void run(int port, int perThread) {
        std::vector<std::unique_ptr<RawEnd>> open;
        while (!m_stop) {
            while (static_cast<int>(open.size()) < perThread && !m_stop) {
                auto peer = m_open(port);
                if (!peer) break;
                open.push_back(std::move(peer));
                ++m_opened;
            }
            dropClosed(open, 20);
        }
    }

    Opener m_open;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_opened{0};
    std::vector<std::thread> m_threads;
};

// The coordinator's peak thread count and resident size while it runs.
class PeakSampler {
public:
    explicit PeakSampler(int pid)
        : m_thread([this, pid] {
              while (!m_stop) {
                  m_threads = std::max(m_threads.load(), statusValue(pid, "Threads"));
                  m_rssKb = std::max(m_rssKb.load(), statusValue(pid, "VmRSS"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~PeakSampler() {
        m_stop = true;
        m_thread.join();
    }
    long threads() const { return m_threads.load(); }
    long rssKb() const { return m_rssKb.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_threads{0}, m_rssKb{0};
    std::thread m_thread;
};

constexpr int kCap = 256;  // the coordinator's default

struct FloodCase {
    const char* name;
    Opener open;
    long filled;  // connections opened before the pairs come
};

// Idle connections of the pairs' own address that never greet, and farends of
// another address that greet, join a conference and wait there for ever (as
// many as the coordinator has places fill it unless it drops them).
const FloodCase kFloods[] = {
    {"IdleConnections", [](int port) { return pxstest::connectTo(port); }, 2 * kCap},
    {"GreetedFarendsOfAnotherAddress",
     [](int port) {
         auto peer = pxstest::connectTo(port, kOtherAddress);
         if (peer) pxstest::sendFarendGreeting(*peer, "idle", "idler");
         return peer;
     },
     kCap},
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class CoordinatorFlood : public Coordinator, public ::testing::WithParamInterface<FloodCase> {};

// Eight threads flood the coordinator (with its default cap of 256) while good
// sender/farend pairs come one after another, spread over the flood
// (PXS_TEST_FLOOD_SECONDS, 12 by default).
TEST_P(CoordinatorFlood, GoodPairsAreServedThroughIt) {
    const char* secondsText = std::getenv("PXS_TEST_FLOOD_SECONDS");
    const int seconds = secondsText ? std::atoi(secondsText) : 12;
    constexpr int kPairs = 33;
    PeakSampler peak(m_child.pid);
    Flood flood(m_port, 8, 64, GetParam().open);
    // Pairs are spread over the flood once it fills the coordinator.
    ASSERT_TRUE(eventually([&] { return flood.opened() > GetParam().filled; }, std::chrono::seconds(30)));
    const auto start = std::chrono::steady_clock::now();
    int served = 0;
    for (int i = 0; i < kPairs; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(seconds * 1000L * i / kPairs));
        if (pairServed("good" + std::to_string(i))) ++served;
    }
    const double flooded = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long opened = flood.opened();
    flood.stop();
    std::printf("flood of %ld connections in %.1f s: %d of %d pairs served, peak %ld threads, peak RSS %ld MB\n",
                opened, flooded, served, kPairs, peak.threads(), peak.rssKb() / 1024);
    EXPECT_GE(served, 30);
    // Two threads for each connection, and the conferences' own threads.
    EXPECT_LE(peak.threads(), m_idleThreads + 2 * kCap + 8);

    // Right after the flood, a pair is served at once.
    auto sender = join(true, "after");
    auto farend = join(false, "after");
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(farend, nullptr);
    std::string message;
    ASSERT_TRUE(sender->read(&message, 10000));
    EXPECT_EQ(message.rfind("Nominate ", 0), 0u) << message;
    sender.reset();
    farend.reset();
    EXPECT_TRUE(
        eventually([&] { return statusValue(m_child.pid, "Threads") == m_idleThreads; }, std::chrono::seconds(30)))
        << "threads left: " << statusValue(m_child.pid, "Threads");
    EXPECT_TRUE(alive());
}

INSTANTIATE_TEST_SUITE_P(Floods, CoordinatorFlood, ::testing::ValuesIn(kFloods),
                         [](const auto& info) { return std::string(info.param.name); });

// One address holds as many greeted farends as the coordinator has places; they
// wait in a conference without a sender. Only the newest of them keep their
// places (32 by default), and pairs of another address are served.
TEST_F(Coordinator, PairsAreServedWhileOneAddressHoldsGreetedConnections) {
    constexpr int kHeld = kCap;
    constexpr int kPairs = 6;
    constexpr int kUnpairedPerAddress = 32;
    PeakSampler peak(m_child.pid);
    std::vector<std::unique_ptr<RawEnd>> held;
    for (int i = 0; i < kHeld; ++i) {
        auto peer = pxstest::connectTo(m_port, kOtherAddress);
        ASSERT_NE(peer, nullptr) << "connection " << i;
        pxstest::sendFarendGreeting(*peer, "idle", "idler");
        held.push_back(std::move(peer));
    }
    std::string greeting;
    ASSERT_TRUE(held.back()->read(&greeting, 10000)) << "the newest held connection was not greeted";
    RawEnd* newest = held.back().get();

    int served = 0;
    for (int i = 0; i < kPairs; ++i)
        if (pairServed("held" + std::to_string(i))) ++served;
    const auto stillHeld = [&] {
        while (dropClosed(held, 0)) {
        }
        return static_cast<int>(held.size());
    };
    EXPECT_TRUE(eventually([&] { return stillHeld() <= kUnpairedPerAddress; }));
    const int open = stillHeld();
    std::printf("%d greeted connections of one address held: %d still open, %d of %d pairs served, peak %ld threads\n",
                kHeld, open, served, kPairs, peak.threads());
    EXPECT_GE(served, kPairs - 1);
    EXPECT_TRUE(std::any_of(held.begin(), held.end(), [&](const auto& peer) { return peer.get() == newest; }))
        << "the newest held connection was dropped";
    EXPECT_LE(peak.threads(), m_idleThreads + 2 * kCap + 8);
    held.clear();
    EXPECT_TRUE(
        eventually([&] { return statusValue(m_child.pid, "Threads") == m_idleThreads; }, std::chrono::seconds(30)))
        << "threads left: " << statusValue(m_child.pid, "Threads");
}

// A coordinator where each address may have two connections waiting unpaired.
class TwoUnpairedPerAddress : public Coordinator {
protected:
    void SetUp() override {
        m_options.env["PXS_MAX_UNPAIRED_PER_ADDRESS"] = "2";
        Coordinator::SetUp();
    }
};

// The sender's messages until one that starts so (and names the farend, for a
// nomination); the rest of that message, empty when none came.
std::string readUntil(RawEnd& peer, const std::string& start, const std::string& name = "") {
    const std::string ending = " " + name;
    std::string message;
    while (peer.read(&message, 10000)) {
        const bool named =
            name.empty() || (message.size() >= ending.size() &&
                             message.compare(message.size() - ending.size(), ending.size(), ending) == 0);
        if (message.rfind(start, 0) == 0 && named) return message.substr(start.size());
    }
    return "";
}

TEST_F(TwoUnpairedPerAddress, TheOldestWaitingConnectionOfTheAddressGoesAndPairedOnesStay) {
    auto sender = join(true, "room");
    ASSERT_NE(sender, nullptr);
    // A farend of the other address nominated to the sender; its token.
    auto farend = [&](const std::string& name) {
        auto f = pxstest::rawFarend(m_port, "room", name, kOtherAddress);
        const std::string nomination = readUntil(*sender, "Nominate ", name);
        return std::make_pair(std::move(f), nomination.substr(0, nomination.find(' ')));
    };
    auto [paired, pairedToken] = farend("paired");
    ASSERT_NE(paired, nullptr);
    ASSERT_FALSE(pairedToken.empty());
    // Its exchange reaches the data connection: Approve, Listen, Listening,
    // Connect, Connected.
    sender->send("Approve " + pairedToken + " ");
    const std::string listen = readUntil(*sender, "Listen " + pairedToken + " ");
    ASSERT_FALSE(listen.empty());
    sender->send("Listening " + pairedToken + " " + listen);
    const std::string connect = readUntil(*paired, "Connect ");
    ASSERT_FALSE(connect.empty());
    paired->send("Connected " + connect);
    ASSERT_FALSE(readUntil(*sender, "Farend Happy ").empty());

    auto [oldest, oldestToken] = farend("oldest");
    auto [second, secondToken] = farend("second");
    ASSERT_FALSE(secondToken.empty());
    EXPECT_FALSE(oldest->closedWithin(200)) << "two may wait beside a paired one";
    auto [newest, newestToken] = farend("newest");
    ASSERT_FALSE(newestToken.empty());
    EXPECT_TRUE(oldest->closedWithin(5000)) << "the oldest waiting connection stayed";
    EXPECT_FALSE(paired->closedWithin(200)) << "the paired connection was dropped";
    EXPECT_FALSE(second->closedWithin(50));
    EXPECT_FALSE(newest->closedWithin(50));
    EXPECT_FALSE(sender->closedWithin(50)) << "a connection of another address was dropped";
}

TEST(CoordinatorProgram, ClosedStandardDescriptorsGoToDevNull) {
    if (std::string(WLN_TEST_EMULATOR) != "") GTEST_SKIP() << "the emulator takes the low descriptors itself";
    const int port = pxstest::freePortRange(2);
    ASSERT_GT(port, 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(0);
        ::close(1);
        ::close(2);
        const std::string portVar = "PXS_COORDINATOR_PORT=" + std::to_string(port);
        const std::string topVar = "PXS_TOP_PORT=" + std::to_string(port + 2);
        char* const argv[] = {const_cast<char*>(PXS_TEST_COORDINATOR), nullptr};
        char* const envp[] = {const_cast<char*>(portVar.c_str()), const_cast<char*>(topVar.c_str()), nullptr};
        ::execve(PXS_TEST_COORDINATOR, argv, envp);
        ::_exit(127);
    }
    auto target = [&](int fd) {
        char buf[256] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    // Once it listens, its descriptors are settled: the listening socket is not among 0 to 2.
    EXPECT_TRUE(eventually([&] { return pxstest::connectTo(port) != nullptr; }));
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(target(fd), "/dev/null") << "descriptor " << fd;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace
