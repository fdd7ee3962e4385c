// The socket transports end to end: this process plays the capture library with
// the real client plug-in; harness processes play the render servers with the
// real server plug-in, one per loopback address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HeaderCodec.h"
#include "ProcessTree.h"
#include "StreamRecords.h"
#include "eventually.h"
#include "kelByteOrder.h"
#include "socket_script.h"
#include "socket_wall.h"
#include "wall_checks.h"

using namespace wlnsocktest;
using namespace std::chrono_literals;

namespace {

constexpr size_t MiB = 1 << 20;

void expectCleanExit(SocketWall& wall) {
    ASSERT_TRUE(wall.waitForServers(30s)) << "servers still running";
    for (int id = 1; id <= wall.servers(); ++id) {
        EXPECT_EQ(wall.status(id), 0) << "server " << id << ":\n" << wall.err(id);
        EXPECT_EQ(wall.lines(id, "end").size(), 1u) << "server " << id;
    }
}

// ---------------------------------------------------------------- set-up

class SetUpOrder : public testing::TestWithParam<int> {};

// Servers come up in reverse order of their ids; they are still stored by id,
// find each other (an all-gather needs every pair of servers connected) and
// pass the barrier star.
TEST_P(SetUpOrder, ServersRegisterInAnyOrder) {
    const int n = GetParam();
    WallOptions opt;
    opt.servers = n;
    for (int i = 0; i < n; ++i)
        opt.startDelays.push_back((n - 1 - i) * 150);
    SocketWall wall(opt);
    ASSERT_TRUE(wall.started());
    wall.client()->wln_flush_2(wall.scriptBuffer({OP_ALLGATHER_FIXED, 40, 0, 0}));
    wall.client()->wln_swap(wall.scriptBuffer({OP_BARRIER, 0, 0, 0}), 3);
    wall.finish();
    expectCleanExit(wall);
    for (int id = 1; id <= n; ++id) {
        auto start = wall.lines(id, "start");
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(start[0], std::to_string(id - 1) + " " + std::to_string(n) + " 0 4711");
        auto ag = wall.lines(id, "allgather");
        ASSERT_EQ(ag.size(), 1u) << wall.err(id);
        EXPECT_EQ(ag[0].substr(0, 2), std::to_string(n) + " ");
        EXPECT_EQ(ag[0].back(), '1') << ag[0];
        EXPECT_EQ(wall.lines(id, "barrier").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SetUpOrder, testing::Values(1, 2, 5));

// A connection from `from` to the application side's listener that
// registers as server `id`.
int fakeRegistration(const char* from, int port, int id) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    int32_t rec[3] = {id, 5000, 0};
    if (::send(fd, rec, sizeof rec, MSG_NOSIGNAL) != sizeof rec) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct FakeCase {
    const char* name;
    std::vector<std::pair<const char*, int>> registrations;  // source address, id
    const char* message;
};
void PrintTo(const FakeCase& c, std::ostream* os) {
    *os << c.name;
}

class FakeServer : public testing::TestWithParam<FakeCase> {};

// The start command only notes the listening port; this test registers in
// the servers' place.
TEST_P(FakeServer, FailsTheSetUp) {
    const FakeCase& c = GetParam();
    WallOptions opt;
    opt.servers = 2;
    opt.startTimeoutSec = 10;
    opt.startCommand = "echo \"$WLN_SOCKETS_SERVER_ID $WLN_SOCKETS_PORT\" >>\"$WLN_TEST_DIR/fake\"";
    testing::internal::CaptureStderr();
    SocketWall wall(opt);
    std::string noted;
    wlntest::eventually([&] {
        noted = readFile(wall.dir() + "/fake");
        return std::count(noted.begin(), noted.end(), '\n') >= 2;
    });
    // The commands run at once: their lines come in either order.
    std::istringstream in(noted);
    std::map<int, int> ports;
    for (int id, port; in >> id >> port;) {
        ports[id] = port;
        std::string rest;
        std::getline(in, rest);
    }
    ASSERT_EQ(ports.size(), 2u) << noted;
    ASSERT_TRUE(ports.count(1) && ports.count(2)) << noted;
    const int port1 = ports[1];
    ASSERT_EQ(port1, ports[2]);
    std::vector<int> fds;
    for (auto& [from, id] : c.registrations)
        fds.push_back(fakeRegistration(from, port1, id));
    const bool ok = wall.started();
    wall.finish();
    std::string err = testing::internal::GetCapturedStderr();
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The start command saw our values as arguments, not as shell text.
    EXPECT_NE(noted.find("-pid " + std::to_string(getpid()) + " -addrmode 64 127.0.0.1\n"), std::string::npos) << noted;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeServer,
    testing::Values(
        FakeCase{"IdZero", {{"127.0.0.1", 0}}, "reading rendering server data - wrong id 0.\n"},
        FakeCase{"IdAboveN", {{"127.0.0.1", 3}}, "reading rendering server data - wrong id 3.\n"},
        FakeCase{"Duplicate", {{"127.0.0.1", 1}, {"127.0.0.1", 1}}, "reading rendering server data - wrong id 1.\n"},
        FakeCase{"WrongAddress", {{"127.0.0.9", 2}}, "wrong id 2: connection from 127.0.0.9, expected 127.0.0.2"}),
    [](const testing::TestParamInfo<FakeCase>& info) { return std::string(info.param.name); });

TEST(SetUp, HostileHostNamesNeverReachAShell) {
    for (const char* host : {"127.0.0.2;touch${IFS}pwned", "127.0.0.2 touch", "-c"}) {
        WallOptions opt;
        opt.servers = 2;
        opt.hosts = {"127.0.0.1", host};
        opt.startCommand = "touch \"$WLN_TEST_DIR/ran\"";
        testing::internal::CaptureStderr();
        SocketWall wall(opt);
        const bool ok = wall.started();
        wall.finish();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << host;
        EXPECT_NE(err.find("is not valid"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(wall.dir() + "/ran")) << host;
        EXPECT_FALSE(std::filesystem::exists(wall.dir() + "/pwned")) << host;
    }
}

// Processes of the process group g that have not ended (zombies have).
std::vector<int> liveMembers(int g) {
    std::vector<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(e.path().string() + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream in(stat.substr(paren + 1));
        char state = 0;
        int ppid = 0, pgrp = 0;
        in >> state >> ppid >> pgrp;
        if (pgrp == g && state != 'Z') out.push_back(std::stoi(name));
    }
    return out;
}

// One deadline bounds the whole set-up, and every host's command runs at once:
// servers that never register and start commands that never return are named
// within the deadline and a little. A command still running then is ended with
// everything it started, and so is what a command that returned left running
// for a server that never came (the commands note their shells' process
// groups).
struct StartFailure {
    const char* name;
    const char* command;
    std::vector<std::string> messages;
};

void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.name;
}

class SetUpFailure : public testing::TestWithParam<StartFailure> {};

TEST_P(SetUpFailure, IsNamedWithinTheDeadline) {
    const StartFailure& c = GetParam();
    WallOptions opt;
    opt.servers = 2;
    opt.startTimeoutSec = 2;
    opt.startCommand = std::string("echo $$ >>\"$WLN_TEST_DIR/shells\"; ") + c.command;
    testing::internal::CaptureStderr();
    SocketWall wall(opt);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = wall.started();
    const auto waited = std::chrono::steady_clock::now() - t0;
    wall.finish();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_LT(waited, 2s + 2500ms);  // the deadline and a little, also on a loaded machine
    for (const std::string& m : c.messages)
        EXPECT_NE(err.find(m), std::string::npos) << err;
    std::istringstream shells(readFile(wall.dir() + "/shells"));
    int shellCount = 0;
    for (int g; shells >> g; ++shellCount)
        EXPECT_TRUE(wlntest::eventually([&] { return liveMembers(g).empty(); }, 5s)) << "group " << g;
    EXPECT_EQ(shellCount, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetUpFailure,
    testing::Values(StartFailure{"ServerThatNeverRegisters",
                                 "true",
                                 {"render server 1 did not register", "render server 2 did not register"}},
                    // A server that never comes, left running by a command that returned.
                    StartFailure{"ServerThatNeverConnects",
                                 "sleep 1000 </dev/null >/dev/null 2>&1 &",
                                 {"render server 1 did not register", "render server 2 did not register"}},
                    StartFailure{
                        "StartCommandThatNeverReturns",
                        "sleep 1000; true",
                        {"the start command for host 127.0.0.1 does not return.",
                         "the start command for host 127.0.0.2 does not return.", "render server 1 did not register"}}),
    [](const testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

// ------------------------------------------------ the installed start command

// A folder with a start command named as the installed one, which the client
// runs as its default and whose servers keep the command's output, as the
// installed one's do. By server id (WLN_TEST_ROLE_<id>): "run" the harness,
// "fail" a server that says why and stops, "hang" one that never comes (a
// host that cannot be reached). Each command notes its shell's process group.
class InstalledStart : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bin_.ok());
        const std::string script = bin_.path() + "/wln_socket_start";
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(
            "#!/bin/sh\n"
            "for a; do host=$a; done\n"
            "id=$WLN_SOCKETS_SERVER_ID\n"
            "eval \"role=\\${WLN_TEST_ROLE_$id:-run}\"\n"
            "echo $$ >>\"$WLN_TEST_DIR/shells\"\n"
            "case $role in\n"
            "  fail) (sleep 0.1; echo \"KEL WLN ERROR: server $id on $host cannot go on\" >&2; exit 20) "
            "</dev/null & ;;\n"
            "  hang) sleep 1000 </dev/null & ;;\n"
            "  *) $WLN_TEST_EMULATOR \"$WLN_TEST_HARNESS\" -host \"$host\" </dev/null &\n"
            "     echo $! >\"$WLN_TEST_DIR/server-$id.pid\" ;;\n"
            "esac\n"
            "exit 0\n",
            f);
        std::fclose(f);
        ::chmod(script.c_str(), 0755);
    }
    void TearDown() override {
        for (int id = 1; id <= 2; ++id)
            ::unsetenv(("WLN_TEST_ROLE_" + std::to_string(id)).c_str());
    }
    WallOptions options(const char* role1, const char* role2) const {
        ::setenv("WLN_TEST_ROLE_1", role1, 1);
        ::setenv("WLN_TEST_ROLE_2", role2, 1);
        WallOptions opt;
        opt.servers = 2;
        opt.startBin = bin_.path();
        return opt;
    }
    // Every process the start commands started has ended.
    static void expectNothingLeft(SocketWall& wall) {
        std::istringstream shells(readFile(wall.dir() + "/shells"));
        for (int g; shells >> g;)
            EXPECT_TRUE(wlntest::eventually([&] { return liveMembers(g).empty(); }, 5s)) << "group " << g;
        for (int id = 1; id <= 2; ++id) {
            const int pid = wall.pid(id);
            if (pid > 0) {
                EXPECT_TRUE(wlntest::eventually([&] { return !processRuns(pid); }, 10s)) << "server " << id;
            }
        }
    }
    wlntest::TempDir bin_{"wln_socket_bin_"};
};

// A server that stops before it registers fails the start at once, long
// before the deadline, with its own line, which is also the cause the plug-in
// gives; the server that did start ends too.
TEST_F(InstalledStart, AServerThatStopsFailsTheStartAtOnceWithItsLine) {
    WallOptions opt = options("run", "fail");
    testing::internal::CaptureStderr();
    SocketWall wall(opt);
    const StartResult r = awaitStart(wall);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.started);
    EXPECT_LT(r.took, 10s) << "the deadline is " << opt.startTimeoutSec << " s";
    const std::string account =
        "render server 2 (host 127.0.0.2) ended before it connected: KEL WLN ERROR: server 2 on 127.0.0.2 cannot go on";
    EXPECT_EQ(r.cause, account);
    EXPECT_NE(err.find("KEL WLN ERROR: " + account + "\n"), std::string::npos) << err;
    // What the server said reached this process's standard error, as before.
    EXPECT_NE(err.find("\nKEL WLN ERROR: server 2 on 127.0.0.2 cannot go on\n"), std::string::npos) << err;
    expectNothingLeft(wall);
}

// A stop while servers are awaited (one never comes) ends the start within a
// moment, with the start commands' servers.
TEST_F(InstalledStart, StopEndsTheStartWithItsServers) {
    WallOptions opt = options("run", "hang");
    testing::internal::CaptureStderr();
    SocketWall wall(opt);
    const StartResult r =
        awaitStart(wall, [&] { return !readFile(wall.dir() + "/shells").empty() && wall.pid(1) > 0; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.started);
    EXPECT_LT(r.took, 15s) << "the deadline is " << opt.startTimeoutSec << " s";
    EXPECT_EQ(r.cause, "the start was stopped");
    EXPECT_NE(err.find("KEL WLN ERROR: the start of the render servers was stopped.\n"), std::string::npos) << err;
    expectNothingLeft(wall);
}

// A wall that loses a server names that server as the cause.
TEST_F(InstalledStart, ALostWallNamesTheServerThatStopped) {
    WallOptions opt = options("run", "run");
    testing::internal::CaptureStderr();
    SocketWall wall(opt);
    ASSERT_TRUE(wall.started()) << testing::internal::GetCapturedStderr();
    wall.client()->wln_flush(wall.dataBuffer(100));
    ASSERT_TRUE(wlntest::eventually([&] { return wall.pid(2) > 0; }));
    ::kill(wall.pid(2), SIGKILL);
    for (int i = 0; i < 4 && !wall.client()->stopped(); ++i)
        wall.client()->wln_flush(wall.dataBuffer(2 * MiB));
    uint8_t answer[8];
    wall.client()->get_one_fixed(wall.scriptBuffer({OP_ANSWER_FIXED, 8, 0, 0}), 0, 8, answer);
    ASSERT_TRUE(wlntest::eventually([&] { return wall.client()->stopped(); }, 20s));
    const std::string cause = wall.cause();
    wall.finish();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cause.rfind("render server 2 (host 127.0.0.2) has stopped", 0), 0u) << cause << "\n" << err;
    expectNothingLeft(wall);
}

// Start commands that return late, but inside the deadline, start the wall:
// each returns only once every host's command has begun, so that run one
// after the other the first would never return.
TEST(SetUp, StartCommandsReturningLateInsideTheDeadlineStartTheWall) {
    WallOptions opt;
    opt.servers = 2;
    opt.startTimeoutSec = 30;
    opt.startCommand =
        "touch \"$WLN_TEST_DIR/begun.$WLN_SOCKETS_SERVER_ID\"; "
        "until [ -e \"$WLN_TEST_DIR/begun.1\" ] && [ -e \"$WLN_TEST_DIR/begun.2\" ]; do sleep 0.05; done; " +
        defaultStartCommand();
    testing::internal::CaptureStderr();
    SocketWall wall(opt);
    const bool ok = wall.started();
    if (ok) wall.client()->wln_flush(wall.dataBuffer(100));
    wall.finish();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(err.find("does not return"), std::string::npos) << err;
    expectCleanExit(wall);
}

// ---------------------------------------------------------------- delivery

struct DeliveryCase {
    int servers;
    int displayWay;
};
void PrintTo(const DeliveryCase& c, std::ostream* os) {
    *os << c.servers << " servers, " << (c.displayWay ? "sliced" : "whole");
}

class Delivery : public testing::TestWithParam<DeliveryCase> {};

// Sizes around the slicing threshold and above the default buffer: every
// server reports the same bytes in the same order, and the end of the stream
// reaches everyone.
TEST_P(Delivery, EveryServerGetsIdenticalBytesInOrder) {
    const DeliveryCase c = GetParam();
    WallOptions opt;
    opt.servers = c.servers;
    opt.displayWay = c.displayWay;
    SocketWall wall(opt);
    ASSERT_TRUE(wall.started());
    const size_t sizes[] = {0, 1, 14999, 15000, 2 * MiB, 3 * MiB};
    for (size_t n : sizes)
        wall.client()->wln_flush(wall.dataBuffer(n));
    wall.finish();
    expectCleanExit(wall);
    for (int id = 1; id <= c.servers; ++id) {
        std::vector<std::string> want;
        for (size_t n : sizes)
            if (n > 0)  // an empty buffer is never queued
                want.push_back(bufLine(n, 0));
        EXPECT_EQ(wall.lines(id, "buf"), want) << "server " << id << "\n" << wall.err(id);
    }
}

INSTANTIATE_TEST_SUITE_P(Walls, Delivery,
                         testing::Values(DeliveryCase{1, 1}, DeliveryCase{2, 1}, DeliveryCase{3, 1}, DeliveryCase{7, 1},
                                         DeliveryCase{1, 0}, DeliveryCase{2, 0}, DeliveryCase{3, 0},
                                         DeliveryCase{7, 0}),
                         [](const testing::TestParamInfo<DeliveryCase>& info) {
                             return std::to_string(info.param.servers) + (info.param.displayWay ? "Sliced" : "Whole");
                         });

// With server 1 at the root, buffers that would be sliced travel whole, so
// that the servers behind server 1 get complete buffers too.
TEST(DeliveryModes, FirstServerRootsTheTree) {
    WallOptions opt;
    opt.servers = 4;
    opt.displayFrom = 0;
    SocketWall wall(opt);
    ASSERT_TRUE(wall.started());
    for (size_t n : {size_t(100), size_t(15000), 2 * MiB})
        wall.client()->wln_flush(wall.dataBuffer(n));
    uint8_t answer[16];
    wall.client()->get_one_fixed(wall.scriptBuffer({OP_ANSWER_FIXED, 16, 0, 0}), 0, 16, answer);
    EXPECT_TRUE(isPart(answer, 16, 0));
    wall.finish();
    expectCleanExit(wall);
    for (int id = 1; id <= 4; ++id) {
        auto bufs = wall.lines(id, "buf");
        ASSERT_EQ(bufs.size(), 4u) << wall.err(id);
        EXPECT_EQ(bufs[2], bufLine(2 * MiB, 0));
    }
}

// Servers whose threshold differs from the application side's follow the
// application side's framing and say so; a different tree is refused.
TEST(DeliveryModes, MismatchedSettingsAreReported) {
    {
        WallOptions opt;
        opt.servers = 3;
        opt.serverEnv = {{"WLN_DISPLAY_DATA_TRESHOLD", "100000"}};
        SocketWall wall(opt);
        ASSERT_TRUE(wall.started());
        wall.client()->wln_flush(wall.dataBuffer(20000));
        wall.client()->wln_flush(wall.dataBuffer(200000));
        wall.finish();
        expectCleanExit(wall);
        for (int id = 1; id <= 3; ++id) {
            EXPECT_EQ(wall.lines(id, "buf"), (std::vector<std::string>{bufLine(20000, 0), bufLine(200000, 0)}));
            EXPECT_NE(wall.err(id).find("WLN_DISPLAY_DATA_TRESHOLD differ"), std::string::npos) << wall.err(id);
        }
    }
    {
        WallOptions opt;
        opt.servers = 2;
        opt.serverEnv = {{"WLN_DISPLAY_FROM", "0"}};
        testing::internal::CaptureStderr();
        SocketWall wall(opt);
        ASSERT_TRUE(wall.started());
        wall.client()->wln_flush(wall.dataBuffer(100));
        ASSERT_TRUE(wall.waitForServers(20s));
        wall.client()->wln_flush(wall.dataBuffer(100));
        wall.finish();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(wall.err(1).find("WLN_DISPLAY_FROM 1 and this server 0"), std::string::npos) << wall.err(1);
        EXPECT_TRUE(wall.lines(1, "buf").empty());
    }
}

// ---------------------------------------------------------------- answers

class Replies : public testing::TestWithParam<int> {};

TEST_P(Replies, AnswersGathersAllGathersAndBarrier) {
    const int n = GetParam();
    WallOptions opt;
    opt.servers = n;
    SocketWall wall(opt);
    ASSERT_TRUE(wall.started());
    ClientTransport* c = wall.client();

    ASSERT_NO_FATAL_FAILURE(expectAnswersAndGathers(wall, n));

    // All-gathers among the servers.
    c->wln_flush_2(wall.scriptBuffer({OP_ALLGATHER_FIXED, 1000, 0, 0}));
    c->wln_flush_2(wall.scriptBuffer({OP_ALLGATHER_VARIABLE, 3, 20000, 0}));

    // The last server enters the barrier late; nobody may leave before it enters.
    c->wln_swap(wall.scriptBuffer({OP_BARRIER, static_cast<uint32_t>(n - 1), 300, 0}), 3);
    // Served only after the first server's acknowledgement has arrived.
    uint8_t fixed[4] = {};
    c->get_one_fixed(wall.scriptBuffer({OP_ANSWER_FIXED, 4, 0, 0}), 0, 4, fixed);
    EXPECT_TRUE(isPart(fixed, 4, 0));
    wall.finish();
    expectCleanExit(wall);
    expectAllGathersAndBarrier(wall, n);
}

INSTANTIATE_TEST_SUITE_P(Servers, Replies, testing::Values(1, 3));

// ---------------------------------------------------------------- a foreign application side

// Plays the application side on the wire, so that it can speak as a
// big-endian host or hand out a table that leads a server to an impostor.
class WireApp {
public:
    WireApp() {
        // Servers search their own ports upward from ours, up to 60000.
        for (int p = 20000 + getpid() % 30000; p <= 60000 && port == 0; ++p) {
            _listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(p));
            inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
            if (::bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(_listener, 8) == 0) {
                port = p;
            } else {
                ::close(_listener);
                _listener = -1;
            }
        }
    }
    ~WireApp() {
        for (int fd : conns)
            if (fd >= 0) ::close(fd);
        ::close(_listener);
    }
    // Takes `n` registrations; conns, dataPorts and barrierPorts by id - 1.
    bool accept(int n, int total) {
        conns.assign(total, -1);
        dataPorts.assign(total, 0);
        barrierPorts.assign(total, 0);
        for (int i = 0; i < n; ++i) {
            pollfd p{_listener, POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1) return false;
            int fd = ::accept(_listener, nullptr, nullptr);
            int32_t rec[3];
            if (fd < 0 || !readAll(fd, rec, sizeof rec) || rec[0] < 1 || rec[0] > total) return false;
            conns[rec[0] - 1] = fd;
            dataPorts[rec[0] - 1] = rec[1];
            barrierPorts[rec[0] - 1] = rec[2];
        }
        return true;
    }
    void sendTable(const std::vector<int>& ports, const std::vector<int>& barriers) {
        const int n = static_cast<int>(ports.size());
        std::vector<int32_t> t = {3 * n};
        for (int k = 0; k < n; ++k) {
            t.push_back(0x7f000001 + k);
            t.push_back(ports[k]);
            t.push_back(barriers[k]);
        }
        for (int fd : conns)
            if (fd >= 0) writeAll(fd, t.data(), t.size() * 4);
    }
    static bool readAll(int fd, void* p, size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        while (n > 0) {
            ssize_t r = ::recv(fd, b, n, 0);
            if (r <= 0) return false;
            b += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    static bool writeAll(int fd, const void* p, size_t n) {
        return ::send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }

    int port = 0;
    std::vector<int> conns, dataPorts, barrierPorts;

private:
    int _listener = -1;
};

uint32_t be32(uint32_t v) {
    return kel::byteSwap(v);
}

// The test as the application side of servers 1 and 2: registration, table,
// acknowledgements, and the start header with param 4711 and the given byte
// order (its words little-endian).
bool startTwoServers(SocketWall& wall, WireApp& app, uint32_t bigEndian) {
    if (!wall.launch(1, app.port) || !wall.launch(2, app.port) || !app.accept(2, 2)) return false;
    app.sendTable(app.dataPorts, app.barrierPorts);
    for (int fd : app.conns) {
        uint8_t ack;
        if (!WireApp::readAll(fd, &ack, 1)) return false;
    }
    const uint32_t start[3] = {4711, 1, bigEndian};
    for (int fd : app.conns)
        WireApp::writeAll(fd, start, sizeof start);
    return true;
}

// A big-endian application side: its start header marks every buffer for
// swapping, its headers are read in its byte order (unmarked, as an older
// sender writes them), and a variable answer's length comes back in its order.
TEST(ForeignApplication, BigEndianSenderMarksBuffersForSwapping) {
    WallOptions opt;
    opt.servers = 2;
    opt.playClient = false;
    SocketWall wall(opt);
    WireApp app;
    ASSERT_TRUE(startTwoServers(wall, app, 1));

    auto header = [](int32_t len, uint16_t flags) {
        std::vector<uint8_t> h(wlnstream::DATA_HEADER_SIZE, 0);
        wlnstream::encodeDataHeader({len, flags, 0}, true, h.data());
        return h;
    };
    // Whole: to both servers directly (the relay tree of two servers).
    std::vector<uint8_t> small(100);
    fillPattern(small.data(), small.size());
    for (int fd : app.conns) {
        WireApp::writeAll(fd, header(100, 0).data(), 8);
        WireApp::writeAll(fd, small.data(), small.size());
    }
    // Sliced: the header to both, then each server its half.
    std::vector<uint8_t> big(20000);
    fillPattern(big.data(), big.size());
    for (int fd : app.conns)
        WireApp::writeAll(fd, header(20000, 0).data(), 8);
    WireApp::writeAll(app.conns[0], big.data(), 10000);
    WireApp::writeAll(app.conns[1], big.data() + 10000, 10000);
    // A variable answer from server 1.
    std::vector<uint8_t> ask(64);
    fillPattern(ask.data(), ask.size());
    putScript(ask.data(), {OP_ANSWER_VARIABLE, 300, 0, 0});
    for (int fd : app.conns) {
        WireApp::writeAll(fd, header(64, DATA_FLAG_REPLIES).data(), 8);
        WireApp::writeAll(fd, ask.data(), ask.size());
    }
    uint32_t lenWord = 0;
    ASSERT_TRUE(WireApp::readAll(app.conns[0], &lenWord, 4));
    EXPECT_EQ(be32(lenWord), 300u);
    std::vector<uint8_t> answer(300);
    ASSERT_TRUE(WireApp::readAll(app.conns[0], answer.data(), answer.size()));
    EXPECT_TRUE(isPart(answer.data(), answer.size(), 0));
    for (int fd : app.conns)
        WireApp::writeAll(fd, header(-1, 0).data(), 8);

    expectCleanExit(wall);
    for (int id = 1; id <= 2; ++id) {
        EXPECT_EQ(wall.lines(id, "start"), (std::vector<std::string>{std::to_string(id - 1) + " 2 1 4711"}));
        auto bufs = wall.lines(id, "buf");
        ASSERT_EQ(bufs.size(), 3u) << wall.err(id);
        std::string b100 = bufLine(100, 0), b20000 = bufLine(20000, 0);
        b100.back() = '1';
        b20000.back() = '1';
        EXPECT_EQ(bufs[0], b100);
        EXPECT_EQ(bufs[1], b20000);
    }
}

// The reserved word of a data header is the application side's framing mark
// only in the mark's exact form: any other word is ignored, and the servers
// frame the buffer by their own settings. A marked header whose framing the
// servers cannot follow still ends the stream with its message.
class ReservedWord : public testing::TestWithParam<uint16_t> {};

TEST_P(ReservedWord, IsIgnoredUnlessItIsAMark) {
    WallOptions opt;
    opt.servers = 2;
    opt.playClient = false;
    SocketWall wall(opt);
    WireApp app;
    ASSERT_TRUE(startTwoServers(wall, app, 0));
    auto header = [](int32_t len, uint16_t reserved) {
        std::vector<uint8_t> h(wlnstream::DATA_HEADER_SIZE, 0);
        wlnstream::encodeDataHeader({len, 0, reserved}, false, h.data());
        return h;
    };
    // Whole, to both servers, then sliced by the servers' own threshold.
    std::vector<uint8_t> small(100), big(20000);
    fillPattern(small.data(), small.size());
    fillPattern(big.data(), big.size());
    for (int fd : app.conns) {
        WireApp::writeAll(fd, header(100, GetParam()).data(), 8);
        WireApp::writeAll(fd, small.data(), small.size());
    }
    for (int fd : app.conns)
        WireApp::writeAll(fd, header(20000, GetParam()).data(), 8);
    WireApp::writeAll(app.conns[0], big.data(), 10000);
    WireApp::writeAll(app.conns[1], big.data() + 10000, 10000);
    // Marked: all of it to server 1 (WLN_DISPLAY_FROM 0), which they do not follow.
    for (int fd : app.conns)
        WireApp::writeAll(fd, header(100, wlnsock::framingMark(false, 0)).data(), 8);
    ASSERT_TRUE(wall.waitForServers(20s));
    for (int id = 1; id <= 2; ++id) {
        EXPECT_EQ(wall.lines(id, "buf"), (std::vector<std::string>{bufLine(100, 0), bufLine(20000, 0)}))
            << wall.err(id);
        EXPECT_NE(wall.err(id).find("KEL WLN ERROR: the application side uses WLN_DISPLAY_FROM 0 and this "
                                    "server 1; the stream cannot be followed.\n"),
                  std::string::npos)
            << wall.err(id);
    }
}

INSTANTIATE_TEST_SUITE_P(Words, ReservedWord, testing::Values(0x0000, 0xffff, 0x8004, 0x7fff),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "x%04x", info.param);
                             return std::string(name);
                         });

// A server takes a mesh connection only from the address of the server it
// claims to be.
TEST(ForeignApplication, ServerRefusesAnImpostorPeer) {
    WallOptions opt;
    opt.servers = 2;
    opt.playClient = false;
    opt.startTimeoutSec = 10;
    SocketWall wall(opt);
    WireApp app;
    ASSERT_TRUE(wall.launch(2, app.port));
    ASSERT_TRUE(app.accept(1, 2));
    app.sendTable({1, app.dataPorts[1]}, {1, 0});
    // "Server 1" from the wrong address.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.9", &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(app.dataPorts[1]));
    inet_pton(AF_INET, "127.0.0.2", &remote.sin_addr);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
    const int32_t id = 1;
    WireApp::writeAll(s, &id, 4);
    ASSERT_TRUE(wall.waitForServers(20s));
    ::close(s);
    EXPECT_EQ(wall.status(2), 20);
    EXPECT_NE(wall.err(2).find("server 1 connected from 127.0.0.9, expected 127.0.0.1"), std::string::npos)
        << wall.err(2);
}

// ---------------------------------------------------------------- end of stream

TEST(EndOfStream, BurstThenTerminateLosesNothing) {
    WallOptions opt;
    opt.servers = 3;
    SocketWall wall(opt);
    ASSERT_TRUE(wall.started());
    for (int i = 0; i < 8; ++i)
        wall.client()->wln_flush(wall.dataBuffer(2 * MiB - static_cast<size_t>(i)));
    wall.finish();
    expectCleanExit(wall);
    for (int id = 1; id <= 3; ++id) {
        auto bufs = wall.lines(id, "buf");
        ASSERT_EQ(bufs.size(), 8u) << wall.err(id);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(bufs[i], bufLine(2 * MiB - static_cast<size_t>(i), 0));
    }
}

// A server that dies makes the application side and the other servers
// report and stop instead of waiting for it.
TEST(EndOfStream, KilledServerEndsEveryone) {
    WallOptions opt;
    opt.servers = 3;
    SocketWall wall(opt);
    ASSERT_TRUE(wall.started());
    wall.client()->wln_flush(wall.dataBuffer(100));
    // The start script notes the pid only after the server is running.
    ASSERT_TRUE(wlntest::eventually([&] { return !wall.lines(2, "buf").empty() && wall.pid(2) > 0; }));
    ::kill(wall.pid(2), SIGKILL);
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        wall.client()->wln_flush(wall.dataBuffer(2 * MiB));
    // A request after the loss returns instead of waiting for an answer.
    uint8_t answer[8];
    wall.client()->get_one_fixed(wall.scriptBuffer({OP_ANSWER_FIXED, 8, 0, 0}), 0, 8, answer);
    wall.finish();
    ASSERT_TRUE(wall.waitForServers(20s));
    const auto took = std::chrono::steady_clock::now() - t0;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(took, 20s);
    EXPECT_NE(err.find("KEL WLN ERROR"), std::string::npos) << err;
    for (int id : {1, 3}) {
        EXPECT_GE(wall.status(id), 0) << id;
        EXPECT_NE(wall.err(id).find("ERROR"), std::string::npos) << "server " << id << ": " << wall.err(id);
    }
}

// An interrupt wakes an idle server's transport thread and the server exits.
TEST(EndOfStream, InterruptStopsAnIdleServer) {
    WallOptions opt;
    opt.servers = 2;
    SocketWall wall(opt);
    ASSERT_TRUE(wall.started());
    ASSERT_TRUE(wlntest::eventually([&] { return !wall.lines(2, "start").empty() && wall.pid(2) > 0; }));
    ::kill(wall.pid(2), SIGINT);
    wlntest::eventually([&] { return wall.status(2) >= 0; });
    EXPECT_EQ(wall.status(2), 20) << wall.err(2);
    testing::internal::CaptureStderr();
    wall.finish();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(wall.waitForServers(20s));
}

}  // namespace
