// The MPI transports end to end under a real launcher: this process plays the
// capture library with the flavour's client plug-in and joins the job as world
// rank 0 through the start script and its proxy; harness processes play the
// render servers with the flavour's server plug-in. Each test case needs a
// process of its own, because MPI starts only once per process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "child_process.h"
#include "mpi_wall.h"
#include "socket_script.h"
#include "socket_wall.h"
#include "wall_checks.h"
#include "temp_dir.h"
#include "transport_test_support.h"

// This process runs an MPI library, whose memory lives to the end of the
// process and whose threads the leak checker cannot stop here.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

using namespace wlnmpitest;
using namespace wlnsocktest;
using namespace std::chrono_literals;
using transporttest::ScopedEnv;

namespace {

constexpr size_t MiB = 1 << 20;

// A process that has ended (or only waits to be reaped).
bool gone(int pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(in >> pidText >> name >> state)) return true;
    return state == "Z" || state == "X";
}

// The live processes other than this one whose environment names `dir` as
// WLN_TEST_DIR: every process of a wall's job inherits it from the client.
std::vector<int> processesOfJob(const std::string& dir) {
    const std::string mark = "WLN_TEST_DIR=" + dir;
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (pid == ::getpid() || gone(pid)) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(in, var, '\0');)
            if (var == mark) {
                pids.push_back(pid);
                break;
            }
    }
    return pids;
}

MpiWallOptions options(int servers) {
    MpiWallOptions o;
    o.flavour = WLN_TEST_FLAVOUR;
    o.servers = servers;
    return o;
}

void expectCleanEnd(MpiWall& wall) {
    ASSERT_TRUE(wall.waitForJob(30s)) << "the job still runs";
    EXPECT_EQ(wall.launcherStatus(), 0) << wall.launcherOut();
    for (int id = 1; id <= wall.servers(); ++id) {
        EXPECT_EQ(wall.status(id), 0) << "server " << id << ":\n" << wall.err(id) << wall.out(id);
        EXPECT_EQ(wall.lines(id, "end").size(), 1u) << "server " << id;
    }
}

// ---------------------------------------------------------------- a whole run

class Wall : public testing::TestWithParam<int> {};

// Buffers of every size arrive whole and in order on every server; every
// request kind is answered; the end of the stream ends every server with
// status 0 and the proxy and the launcher leave.
TEST_P(Wall, DeliversAndAnswersEveryRequestKind) {
    const int n = GetParam();
    MpiWall wall(options(n));
    ASSERT_TRUE(wall.started()) << wall.launcherOut();
    ClientTransport* c = wall.client();

    const size_t sizes[] = {0, 1, 7, 2 * MiB, 3 * MiB};
    for (size_t size : sizes)
        c->wln_flush(wall.dataBuffer(size));

    ASSERT_NO_FATAL_FAILURE(expectAnswersAndGathers(wall, n));
    // So is its variable all-gather: the last length is the last server's.
    uint8_t own[2] = {0xAB, 0xAB};
    int* lengths = nullptr;
    void* results = nullptr;
    int count = -1;
    c->gather_all_variable(wall.scriptBuffer({OP_GATHER_VARIABLE, 3, 4, 0}), &lengths, own, 2, &results, &count);
    ASSERT_NE(lengths, nullptr);
    EXPECT_EQ(count, n + 1);
    EXPECT_EQ(lengths[n], 3 + 4 * (n - 1));
    std::free(lengths);
    std::free(results);

    // All-gathers among the servers.
    c->wln_flush_2(wall.scriptBuffer({OP_ALLGATHER_FIXED, 1000, 0, 0}));
    c->wln_flush_2(wall.scriptBuffer({OP_ALLGATHER_VARIABLE, 3, 20000, 0}));

    // The last server enters the barrier late; nobody leaves before it enters,
    // the application side included.
    const auto t0 = std::chrono::steady_clock::now();
    c->wln_swap(wall.scriptBuffer({OP_BARRIER, static_cast<uint32_t>(n - 1), 300, 0}), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    c->wln_sync(wall.dataBuffer(10));
    // An empty buffer is not queued, yet its acknowledgement comes.
    c->wln_sync(wall.dataBuffer(0));
    c->wln_flush(wall.dataBuffer(11));
    wall.finish();
    expectCleanEnd(wall);

    for (int id = 1; id <= n; ++id) {
        EXPECT_EQ(wall.lines(id, "start"),
                  (std::vector<std::string>{std::to_string(id - 1) + " " + std::to_string(n) + " 0 4711"}));
        auto bufs = wall.lines(id, "buf");
        ASSERT_GE(bufs.size(), 4u) << wall.err(id);
        // An empty buffer is never queued.
        EXPECT_EQ(std::vector<std::string>(bufs.begin(), bufs.begin() + 4),
                  (std::vector<std::string>{bufLine(1, 0), bufLine(7, 0), bufLine(2 * MiB, 0), bufLine(3 * MiB, 0)}))
            << "server " << id;
        EXPECT_EQ(bufs[bufs.size() - 2], bufLine(10, DATA_FLAG_SYNC));
        EXPECT_EQ(bufs.back(), bufLine(11, 0));
        // Each all-gather ran among all n servers.
        for (auto& line : wall.lines(id, "allgather"))
            EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(n)) << line;
    }
    expectAllGathersAndBarrier(wall, n);
}

// One server releases a buffer that announces answers late while more
// buffers follow at once, and swaps follow each other back to back: the
// servers take in the next buffer while their decode threads still work on
// the last, and every server still gets every buffer whole and in order.
TEST_P(Wall, BuffersBehindALateReleaseArriveWholeAndInOrder) {
    const int n = GetParam();
    MpiWall wall(options(n));
    ASSERT_TRUE(wall.started()) << wall.launcherOut();
    ClientTransport* c = wall.client();
    std::vector<std::string> expected;
    auto script = [&](const Script& s) {
        expected.push_back(scriptLine(s, DATA_FLAG_REPLIES));
        return wall.scriptBuffer(s);
    };
    auto data = [&](size_t size) {
        expected.push_back(bufLine(size, 0));
        return wall.dataBuffer(size);
    };
    for (uint32_t slow : {static_cast<uint32_t>(n - 1), 0u}) {
        c->wln_flush_2(script({OP_PAUSE, slow, 50, 0}));
        for (size_t size : {size_t(1), size_t(7), 2 * MiB, 3 * MiB + 5, size_t(4096)})
            c->wln_flush(data(size));
    }
    for (uint32_t i = 0; i < 40; ++i) {
        c->wln_swap(script({OP_BARRIER, 0xffffffffu, 0, 0}), 3);
        c->wln_flush(data(100 + i));
    }
    wall.finish();
    expectCleanEnd(wall);
    for (int id = 1; id <= n; ++id)
        EXPECT_EQ(wall.lines(id, "buf"), expected) << "server " << id;
}

INSTANTIATE_TEST_SUITE_P(Servers, Wall, testing::Values(1, 2, 3, 5));

// Eight full buffers and the end of the stream right behind them: nothing is
// lost. A gather whose part length no gather can carry is refused without
// stalling the stream: its buffer still arrives, asking for no answers.
TEST(EndOfStream, BurstThenTerminateLosesNothing) {
    MpiWall wall(options(3));
    ASSERT_TRUE(wall.started()) << wall.launcherOut();
    ClientTransport* c = wall.client();
    for (int i = 0; i < 8; ++i)
        c->wln_flush(wall.dataBuffer(2 * MiB - static_cast<size_t>(i)));
    testing::internal::CaptureStderr();
    uint8_t own[4] = {};
    void* results = nullptr;
    int count = -1;
    c->gather_fixed(wall.scriptBuffer({OP_GATHER_FIXED, 4, 0, 0}), -1, own, &results, &count);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("request of -1 bytes refused"), std::string::npos);
    uint8_t answer[4];
    c->get_one_fixed(wall.scriptBuffer({OP_ANSWER_FIXED, 4, 0, 0}), 0, 4, answer);
    EXPECT_TRUE(isPart(answer, 4, 0));
    wall.finish();
    expectCleanEnd(wall);
    for (int id = 1; id <= 3; ++id) {
        auto bufs = wall.lines(id, "buf");
        ASSERT_EQ(bufs.size(), 10u) << wall.err(id);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(bufs[i], bufLine(2 * MiB - static_cast<size_t>(i), 0));
        EXPECT_EQ(bufs[8].substr(0, 5), "64 0 ");
    }
}

// ---------------------------------------------------------------- a foreign application side

// A big-endian application side: its start header marks every buffer for
// swapping, its headers are read in its byte order, and a variable answer's
// length comes back in its order.
TEST(ForeignApplication, BigEndianStartHeaderMarksBuffersForSwapping) {
    wlntest::TempDir tmp("wln_mpi_wire_");
    ASSERT_TRUE(tmp.ok());
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_FLAVOUR) == "openmpi")
        argv = {
            "mpirun.openmpi", "--allow-run-as-root", "--oversubscribe", "-np", "1", WLN_TEST_WIRE_APP, ":", "-np", "2",
            harnessRunPath()};
    else
        argv = {"mpiexec.mpich", "-n", "1", WLN_TEST_WIRE_APP, ":", "-n", "2", harnessRunPath()};
    wlntest::ChildOptions co;
    co.timeout = 60s;
    co.env["WLN_TEST_DIR"] = tmp.path();
    co.env["WLN_TEST_HARNESS"] = harnessPath();
    co.env["WLN_TRANSPORT"] = serverPlugin(WLN_TEST_FLAVOUR);
    co.env["WLN_TEST_HOSTS"] = "localhost,localhost";
    co.env["ASAN_OPTIONS"] = "detect_leaks=0";
    // As the start script does: the topology probe looks at no X display.
    co.env["HWLOC_COMPONENTS"] = "-gl";
    const wlntest::ChildResult r = wlntest::runChild(argv, co);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(tmp.path() + "/app.out"), "answer 300 1\n");
    for (int id = 1; id <= 2; ++id) {
        const std::string out = readFile(tmp.path() + "/server-" + std::to_string(id) + ".out");
        EXPECT_EQ(reportLines(out, "start"), std::vector<std::string>{std::to_string(id - 1) + " 2 1 4711"});
        const auto bufs = reportLines(out, "buf");
        ASSERT_EQ(bufs.size(), 2u) << out << readFile(tmp.path() + "/server-" + std::to_string(id) + ".err");
        EXPECT_EQ(bufs[0], bufLine(100, 0, 1));
        EXPECT_EQ(bufs[1].substr(0, 5), "64 2 ");
        EXPECT_EQ(bufs[1].back(), '1');
        EXPECT_EQ(reportLines(out, "exit"), std::vector<std::string>{"0"});
    }
}

// ---------------------------------------------------------------- failures

// The application side of a job that loses a server runs in a process of its
// own. The launcher then ends the job and leaves, and Open MPI's runtime ends
// every process of the job that is still inside MPI when its launcher goes,
// the application side among them (exit status 195: the runtime lost its
// connection) when the launcher is quicker than the application's own end of
// the stream, as it is now and then under load. Either is the application
// side's end; the test looks at the job from outside, in the wall's reports.
class AppSide : public WallReports {
public:
    // Runs `body` on a started wall of `servers` in a child process; its
    // result is the child's exit status.
    AppSide(int servers, const std::function<int(MpiWall&)>& body) {
        wlntest::TempDir note("wln_mpi_app_");
        const std::string dirFile = note.file("dir");
        run = wlntest::runInChild(
            [&] {
                // The reports outlive the child, however it ends.
                ::setenv("WLN_TEST_KEEP", "1", 1);
                MpiWall wall(options(servers));
                std::ofstream(dirFile) << wall.dir();
                if (!wall.started()) {
                    std::printf("the job did not start: %s\n", wall.launcherOut().c_str());
                    return 2;
                }
                return body(wall);
            },
            80s);
        std::ifstream(dirFile) >> _dir;
    }
    ~AppSide() {
        if (!_dir.empty()) std::filesystem::remove_all(_dir);
    }

    bool endedWell() const {
        return run.exited && (run.status == 0 || (run.status == 195 && std::string(WLN_TEST_FLAVOUR) == "openmpi"));
    }
    bool endedItself() const { return run.exited && run.status == 0; }
    bool jobEnded() const {
        return wlntest::eventually([&] { return launcherStatus() >= 0; }, 30s);
    }
    int launcherStatus() const { return number("launcher.status"); }

    wlntest::ChildResult run;
};

// A render server that dies mid-stream ends the application side's stream with
// a message, and the rest of the job goes, within the time-out.
TEST(Failures, KilledServerEndsTheStream) {
    AppSide app(3, [](MpiWall& wall) {
        ClientTransport* c = wall.client();
        c->wln_flush(wall.dataBuffer(100));
        if (!wlntest::eventually([&] { return !wall.lines(2, "buf").empty() && wall.pid(2) > 0; }, 30s)) {
            std::printf("server 2 took no buffer\n");
            return 3;
        }
        ::kill(wall.pid(2), SIGKILL);
        for (int i = 0; i < 4; ++i)
            c->wln_flush(wall.dataBuffer(2 * MiB));
        uint8_t answer[8];
        c->get_one_fixed(wall.scriptBuffer({OP_ANSWER_FIXED, 8, 0, 0}), 0, 8, answer);
        wall.finish();
        return wall.waitForJob(30s) ? 0 : 4;
    });
    ASSERT_TRUE(app.endedWell()) << "status " << app.run.status << ", signal " << app.run.signal << "\n"
                                 << app.run.out << app.run.err;
    if (app.endedItself()) {
        EXPECT_NE(app.run.err.find("KEL WLN ERROR"), std::string::npos) << app.run.err;
    }
    EXPECT_TRUE(app.jobEnded()) << "the job still runs";
    EXPECT_NE(app.launcherStatus(), 0);
    for (int id : {1, 3})
        EXPECT_TRUE(wlntest::eventually([&] { return gone(app.pid(id)); }, 30s)) << "server " << id << " still runs";
}

// An interrupt wakes an idle server's transport thread: the server leaves
// with status 20, and the rest of the job follows.
TEST(Failures, InterruptStopsAnIdleServer) {
    AppSide app(2, [](MpiWall& wall) {
        if (!wlntest::eventually([&] { return !wall.lines(2, "start").empty() && wall.pid(2) > 0; }, 30s)) {
            std::printf("server 2 did not start\n");
            return 3;
        }
        ::kill(wall.pid(2), SIGINT);
        // The launcher may end the wrapper before it notes the status: the
        // server reports its own.
        if (!wlntest::eventually([&] { return !wall.lines(2, "exit").empty(); }, 30s)) {
            std::printf("server 2 did not end: %s\n", wall.err(2).c_str());
            return 4;
        }
        wall.finish();
        return wall.waitForJob(20s) ? 0 : 5;
    });
    ASSERT_TRUE(app.endedWell()) << "status " << app.run.status << ", signal " << app.run.signal << "\n"
                                 << app.run.out << app.run.err;
    EXPECT_EQ(app.lines(2, "exit"), std::vector<std::string>{"20"}) << app.err(2);
    EXPECT_TRUE(app.jobEnded()) << "the job still runs";
    EXPECT_TRUE(wlntest::eventually([&] { return gone(app.pid(1)); }, 30s)) << "server 1 still runs";
}

// A proxy that cannot reach the application side ends the whole job, under
// either launcher, and says why in the launcher's output: no render server is
// left waiting for a rank 0 that never comes.
TEST(Failures, ProxyWithoutApplicationEndsTheJob) {
    wlntest::TempDir tmp("wln_mpi_root_");
    ASSERT_TRUE(tmp.ok());
    // An installation whose start script hands the proxy a socket nobody
    // listens on; the shipped script and the proxy lie beside it.
    const std::string bin = tmp.path() + "/wln/bin";
    const std::string nobody = tmp.path() + "/nobody";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(startScriptPath(), bin + "/shipped_start");
    std::filesystem::create_symlink(appProxyPath(), bin + "/app_proxy");
    {
        std::ofstream script(bin + "/wln_mpi_start");
        script << "#!/bin/sh\nshift\nexec \"$(dirname \"$0\")/shipped_start\" \"" << nobody << "\" \"$@\"\n";
    }
    ::chmod((bin + "/wln_mpi_start").c_str(), 0755);
    MpiWallOptions o = options(2);
    o.root = tmp.path();
    o.startTimeoutSec = 3;
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    MpiWall wall(o);
    EXPECT_FALSE(wall.started());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KEL WLN ERROR: cannot connect app_proxy\n"), std::string::npos) << err;
    ASSERT_GT(wall.launcherPid(), 0) << "the script started no launcher";
    const bool ended = wlntest::eventually([&] { return wall.launcherStatus() >= 0; }, 30s);
    const bool allGone = wlntest::eventually([&] { return processesOfJob(wall.dir()).empty(); }, 5s);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(ended) << "the launcher still runs";
    EXPECT_TRUE(allGone) << processesOfJob(wall.dir()).size() << " processes of the job still run";
    EXPECT_LT(took, 30s);
    EXPECT_NE(wall.launcherStatus(), 0);
    EXPECT_NE(wall.launcherOut().find("app_proxy: cannot connect to " + nobody + "\n"), std::string::npos)
        << wall.launcherOut();
}

// The job's session folders (Open MPI's, one a job) in a temporary folder.
std::vector<std::string> sessionFolders(const std::string& tmpdir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmpdir))
        out.push_back(e.path().filename());
    return out;
}

// A start script in `dir` with the shell text `body`; its path.
std::string startScriptIn(const wlntest::TempDir& dir, const std::string& body) {
    const std::string script = dir.file("start");
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

// A folder with a remote shell that never answers, as for a host that
// cannot be reached.
class Unreachable {
public:
    Unreachable() {
        std::ofstream(bin_.file("ssh")) << "#!/bin/sh\nexec sleep 1000\n";
        ::chmod(bin_.file("ssh").c_str(), 0755);
    }
    std::string path() const { return bin_.path() + ":" + std::getenv("PATH"); }

private:
    wlntest::TempDir bin_{"wln_mpi_ssh_"};
};

// An application side killed (as SIGKILL does) while its job starts leaves no
// job behind: the start script's lifeline ends the launcher and what it
// started, the remote shell that still waits for its host among them, and the
// job's session folder goes with them.
TEST(Failures, KilledApplicationSideTakesItsJobWithIt) {
    const Unreachable host;
    wlntest::TempDir tmpdir("wln_mpi_tmpdir_");
    wlntest::TempDir note("wln_mpi_app_");
    ASSERT_TRUE(tmpdir.ok() && note.ok());
    const ScopedEnv path("PATH", host.path());
    const ScopedEnv tmp("TMPDIR", tmpdir.path());
    const std::string dirFile = note.file("dir");
    const wlntest::ChildResult run = wlntest::runInChild(
        [&] {
            ::setenv("WLN_TEST_KEEP", "1", 1);
            MpiWallOptions o = options(2);
            o.hosts = {"localhost", "10.255.255.1"};
            o.startTimeoutSec = 60;
            MpiWall wall(o);
            std::ofstream(dirFile) << wall.dir();
            // The launcher runs and its remote shell waits.
            if (!wlntest::eventually([&] { return processesOfJob(wall.dir()).size() >= 2; }, 30s)) return 3;
            ::raise(SIGKILL);
            return 4;
        },
        60s);
    std::string dir;
    std::ifstream(dirFile) >> dir;
    ASSERT_FALSE(dir.empty());
    EXPECT_FALSE(run.exited) << "status " << run.status << "\n" << run.out << run.err;
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_TRUE(wlntest::eventually([&] { return processesOfJob(dir).empty(); }, 15s))
        << processesOfJob(dir).size() << " processes of the job still run";
    EXPECT_TRUE(wlntest::eventually([&] { return sessionFolders(tmpdir.path()).empty(); }, 10s))
        << sessionFolders(tmpdir.path())[0];
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A launcher that ends before its proxy has connected ends the start at once,
// far inside the deadline, and the cause the plug-in gives is its own words.
TEST(FailedStart, LauncherThatEndsEndsTheStartAtOnce) {
    wlntest::TempDir tmp("wln_mpi_script_");
    ASSERT_TRUE(tmp.ok());
    MpiWallOptions o = options(2);
    o.startScript = startScriptIn(tmp, "(sleep 0.3; echo 'mpirun: node9 cannot be reached' >&2; exit 1) &\nexit 0");
    o.startTimeoutSec = 60;
    testing::internal::CaptureStderr();
    MpiWall wall(o);
    const StartResult r = awaitStart(wall);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.started);
    EXPECT_LT(r.took, 15s) << "the deadline is 60 s";
    EXPECT_EQ(r.cause, "the MPI launcher ended before the job started: mpirun: node9 cannot be reached");
    EXPECT_NE(err.find("KEL WLN ERROR: cannot connect app_proxy\n"), std::string::npos) << err;
    // The launcher's words reached this process's standard error, as they came.
    EXPECT_NE(err.find("mpirun: node9 cannot be reached\n"), std::string::npos) << err;
}

// A stop while the launcher waits for a host that cannot be reached (its
// remote shell never answers) ends the start at once, with the launcher, its
// remote shell and the job's session folder. Under MPICH the proxy has
// connected by then and MPI initialises: the library ends the process when
// the launcher goes, which the installed demo's tests show from outside.
TEST(FailedStart, StopEndsTheStartWithItsJob) {
    if (std::string(WLN_TEST_FLAVOUR) == "mpich") GTEST_SKIP() << "MPICH ends this process with its launcher";
    const Unreachable host;
    wlntest::TempDir tmpdir("wln_mpi_tmpdir_");
    ASSERT_TRUE(tmpdir.ok());
    const ScopedEnv path("PATH", host.path());
    const ScopedEnv tmpEnv("TMPDIR", tmpdir.path());
    MpiWallOptions o = options(2);
    o.hosts = {"localhost", "10.255.255.1"};
    o.startTimeoutSec = 60;
    testing::internal::CaptureStderr();
    MpiWall wall(o);
    const StartResult r = awaitStart(wall, [&] { return wall.launcherPid() > 0; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.started);
    EXPECT_LT(r.took, 30s) << "the deadline is 60 s";
    EXPECT_EQ(r.cause, "the start of the MPI job was stopped") << err;
    EXPECT_TRUE(wlntest::eventually([&] { return processesOfJob(wall.dir()).empty(); }, 10s))
        << processesOfJob(wall.dir()).size() << " processes of the job still run";
    EXPECT_TRUE(sessionFolders(tmpdir.path()).empty()) << sessionFolders(tmpdir.path())[0];
}

// Four walls started at the same instant by one user, twenty times over:
// every one starts, and no job leaves a session folder. Open MPI's jobs made
// their session folder in one shared place and raced to create it ("File
// exists", seldom but under load); each job now has a folder of its own
// (the base its application side was given), removed when it ends.
TEST(Sessions, FourWallsStartedAtOnceAllStart) {
    wlntest::TempDir tmpdir("wln_mpi_tmpdir_");
    wlntest::TempDir notes("wln_mpi_notes_");
    ASSERT_TRUE(tmpdir.ok() && notes.ok());
    const bool openmpi = std::string(WLN_TEST_FLAVOUR) == "openmpi";
    const ScopedEnv tmp("TMPDIR", tmpdir.path());
    constexpr int kWalls = 4, kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> walls;
        for (int w = 0; w < kWalls; ++w) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The child waits at the gate, then starts and ends a wall.
                ::close(gate[1]);
                char c;
                while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
                }
                int status = 1;
                {
                    MpiWall wall(options(1));
                    if (wall.started()) {
                        const char* base = std::getenv("OMPI_MCA_orte_tmpdir_base");
                        std::ofstream(notes.file(std::to_string(w))) << (base ? base : "");
                        wall.client()->wln_flush(wall.dataBuffer(100));
                        wall.finish();
                        status = wall.waitForJob(60s) && wall.launcherStatus() == 0 ? 0 : 2;
                    } else {
                        std::fprintf(stderr, "wall %d did not start: %s\n", w, wall.launcherOut().c_str());
                    }
                }
                std::fflush(nullptr);
                ::_exit(status);
            }
            walls.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);  // all of them at once
        for (pid_t pid : walls) {
            int status = -1;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a wall of the round failed: " << status;
        }
        if (openmpi) {
            std::set<std::string> bases;
            for (int w = 0; w < kWalls; ++w) {
                std::string base;
                std::ifstream(notes.file(std::to_string(w))) >> base;
                EXPECT_EQ(base.rfind(tmpdir.path() + "/", 0), 0u) << "wall " << w << ": " << base;
                bases.insert(base);
            }
            EXPECT_EQ(bases.size(), static_cast<size_t>(kWalls)) << "the walls shared a session folder";
        }
        EXPECT_TRUE(sessionFolders(tmpdir.path()).empty()) << sessionFolders(tmpdir.path())[0];
        if (HasFailure()) break;
    }
}

struct StartCase {
    const char* name;
    const char* script;  // shell text of the start script
    const char* message;
    // The start's deadline: long enough for a script that returns to return
    // on a loaded machine; the cases that wait for it take that long.
    int timeoutSec;
};
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedStart : public testing::TestWithParam<StartCase> {};

// A start script whose proxy never connects, or that fails, ends the start
// with a message within the time-out.
TEST_P(FailedStart, EndsWithAMessage) {
    const StartCase& sc = GetParam();
    wlntest::TempDir tmp("wln_mpi_script_");
    ASSERT_TRUE(tmp.ok());
    MpiWallOptions o = options(2);
    o.startScript = startScriptIn(tmp, sc.script);
    o.startTimeoutSec = sc.timeoutSec;
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    MpiWall wall(o);
    const bool ok = wall.started();
    const auto took = std::chrono::steady_clock::now() - t0;
    wall.finish();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    // The deadline ends the start, and not the script (ScriptHangs sleeps 30 s).
    EXPECT_LT(took, std::chrono::seconds(sc.timeoutSec) + 12s);
    EXPECT_NE(err.find(sc.message), std::string::npos) << err;
    EXPECT_NE(err.find("KEL WLN ERROR: MPI Initialization FAILED.\n"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FailedStart,
    testing::Values(StartCase{"ProxyNeverConnects", "exit 0", "KEL WLN ERROR: cannot connect app_proxy\n", 8},
                    StartCase{"ScriptHangs", "sleep 30 >/dev/null 2>&1", "does not return within 3 seconds", 3},
                    StartCase{"ScriptFails", "exit 3", "failed (status 3)", 20},
                    // The proxy has connected when the script returns; it then
                    // holds the connection without a word.
                    StartCase{"ProxySaysNothing", "\"" WLN_TEST_SILENT_PROXY "\" \"$1\"; exit 0",
                              "KEL WLN ERROR: cannot read argc\n", 8}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// A host name that a shell could read as more fails the start before the
// script runs.
TEST(FailedStart, HostileHostNamesNeverReachTheScript) {
    for (const char* host : {"localhost;touch${IFS}pwned", "local host", "-c"}) {
        wlntest::TempDir tmp("wln_mpi_script_");
        ASSERT_TRUE(tmp.ok());
        MpiWallOptions o = options(2);
        o.startScript = startScriptIn(tmp, "touch \"" + tmp.path() + "/ran\"");
        o.startTimeoutSec = 2;
        o.hosts = {"localhost", host};
        testing::internal::CaptureStderr();
        bool ok = true;
        {
            MpiWall wall(o);
            ok = wall.started();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << host;
        EXPECT_NE(err.find("is not valid"), std::string::npos) << err;
        EXPECT_FALSE(std::ifstream(tmp.path() + "/ran").good()) << host;
    }
}

// The start script gets the socket path and every host as arguments of their
// own, and the socket lives in a directory of this user alone.
TEST(FailedStart, ScriptGetsPathAndHostsAsArguments) {
    wlntest::TempDir tmp("wln_mpi_script_");
    ASSERT_TRUE(tmp.ok());
    // The script fails once it has noted what it got, which ends the start;
    // the deadline only bounds a script that does not return.
    MpiWallOptions o = options(2);
    o.startScript = startScriptIn(tmp, "for a in \"$@\"; do echo \"[$a]\"; done >\"" + tmp.path() +
                                           "/args\"\nls -ld \"$(dirname \"$1\")\" >\"" + tmp.path() + "/dir\"\nexit 3");
    o.startTimeoutSec = 20;
    testing::internal::CaptureStderr();
    {
        MpiWall wall(o);
        EXPECT_FALSE(wall.started());
    }
    testing::internal::GetCapturedStderr();
    std::ifstream in(tmp.path() + "/args");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_NE(args[0].find("/wln_mpi_"), std::string::npos) << args[0];
    EXPECT_EQ(args[1], "[localhost]");
    EXPECT_EQ(args[2], "[localhost]");
    std::ifstream dir(tmp.path() + "/dir");
    std::string mode;
    dir >> mode;
    EXPECT_EQ(mode, "drwx------");
}

}  // namespace
