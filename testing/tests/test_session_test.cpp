// A test run ended from outside leaves nothing of its tests running. This
// program starts itself as a test run whose one test holds an X server, a
// wall of render servers (over sockets, or an MPI job under a launcher) and a
// child that ignores terminate requests, and notes their process ids; the run
// is then killed or stopped from outside, at its guard (the process that was
// started) or at the tests' process, also with its output gone as when ctest
// itself is ended, and every process it held must end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "mpi_wall.h"
#include "socket_wall.h"
#include "temp_dir.h"
#include "xvfb.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kHold = "WLN_SESSION_TEST_HOLD";
constexpr const char* kReport = "WLN_SESSION_TEST_REPORT";

struct ProcessInfo {
    bool alive = false;  // exists and has not ended (zombies have)
    long session = -1;
};

// Processes end while they are read: a read that fails reads as gone.
ProcessInfo processInfo(long pid) {
    ProcessInfo p;
    char stat[1024];
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return p;
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return p;
    stat[n] = '\0';
    const char* paren = std::strrchr(stat, ')');
    if (paren == nullptr) return p;
    std::istringstream fields(paren + 1);
    char state = 0;
    long ppid = 0, group = 0;
    fields >> state >> ppid >> group >> p.session;
    p.alive = state != 'Z' && state != 'X';
    return p;
}

// Processes of the session that have not ended.
std::vector<long> sessionMembers(long session) {
    std::vector<long> out;
    std::error_code ec;
    for (auto e = std::filesystem::directory_iterator("/proc", ec); !ec && e != std::filesystem::directory_iterator();
         e.increment(ec)) {
        const std::string name = e->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const ProcessInfo p = processInfo(std::stol(name));
        if (p.alive && p.session == session) out.push_back(std::stol(name));
    }
    return out;
}

void writeAtomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    std::ofstream(tmp) << text;
    std::filesystem::rename(tmp, path);
}

// ------------------------------------------------------------ the held run

// Run only as the child of the cases below. Holds its processes until the run
// is ended from outside, or, holding "leftover", ends at once without
// collecting its child.
TEST(SessionHolder, DISABLED_HoldsWhatATestStarts) {
    const char* hold = std::getenv(kHold);
    const char* report = std::getenv(kReport);
    if (hold == nullptr || report == nullptr) GTEST_SKIP() << "started by the KilledTestRun cases only";
    const std::string what = hold;
    std::ostringstream text;
    text << "session " << getsid(0) << "\ntests " << getpid() << "\n";

    wlntest::ChildOptions quiet;
    quiet.timeout = 1h;
    // A process that a terminate request does not end.
    wlntest::RunningChild sleeper = wlntest::startChild({"/bin/sh", "-c", "trap '' TERM; exec sleep 1000"}, quiet);
    ASSERT_GT(sleeper.pid, 0);
    text << "held " << sleeper.pid << "\n";
    if (what == "leftover") {
        writeAtomically(report, text.str());
        return;
    }

    wlntest::Xvfb x;
    ASSERT_TRUE(x.running()) << x.error();
    text << "held " << x.pid() << "\n";
    std::unique_ptr<wlnsocktest::SocketWall> socketWall;
    std::unique_ptr<wlnmpitest::MpiWall> mpiWall;
    wlnsocktest::WallReports* reports = nullptr;
    constexpr int kServers = 2;
    if (what == "socket") {
        wlnsocktest::WallOptions o;
        o.servers = kServers;
        socketWall = std::make_unique<wlnsocktest::SocketWall>(o);
        ASSERT_TRUE(socketWall->started());
        reports = socketWall.get();
    } else {
        wlnmpitest::MpiWallOptions o;
        o.flavour = what;
        o.servers = kServers;
        mpiWall = std::make_unique<wlnmpitest::MpiWall>(o);
        ASSERT_TRUE(mpiWall->started()) << mpiWall->launcherOut();
        reports = mpiWall.get();
        long launcher = -1;
        ASSERT_TRUE(wlntest::eventually([&] {
            std::ifstream(reports->dir() + "/launcher.pid") >> launcher;
            return launcher > 0;
        }));
        text << "held " << launcher << "\n";
    }
    for (int id = 1; id <= kServers; ++id) {
        ASSERT_TRUE(wlntest::eventually([&] { return reports->pid(id) > 0; }, 30s)) << "server " << id;
        text << "held " << reports->pid(id) << "\n";
    }
    writeAtomically(report, text.str());
    // Ended from outside long before this. Meanwhile it writes, as tests do,
    // so that it meets the end of its output when the run's reader goes.
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
        std::printf("held\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the run was not ended";
}

// ------------------------------------------------------------ the cases

// GuardOnceTestsEnded: the guard is killed as soon as the tests have ended
// (by SIGPIPE, their output being gone), before it could end the rest.
enum class Target { Guard, Tests, Nobody, GuardOnceTestsEnded };

struct KillCase {
    const char* name;
    const char* hold;  // socket, openmpi, mpich, leftover
    Target target;
    int signal;
    // The run's output closed first, as when ctest itself is ended.
    bool outputGone = false;
};
void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledTestRun : public testing::TestWithParam<KillCase> {};

TEST_P(KilledTestRun, LeavesNothingRunning) {
    const KillCase& k = GetParam();
    const std::string hold = k.hold;
    if ((hold == "openmpi" || hold == "mpich") && !std::filesystem::exists(wlnmpitest::clientPlugin(hold)))
        GTEST_SKIP() << "no " << hold << " plug-in in this build";
    wlntest::TempDir dir("wln_session_");
    ASSERT_TRUE(dir.ok());
    const std::string report = dir.file("report");
    wlntest::ChildOptions o;
    o.env[kHold] = hold;
    o.env[kReport] = report;
    o.env["WLN_TEST_SESSION"] = std::nullopt;
    o.timeout = 120s;
    wlntest::RunningChild run = wlntest::startChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                                     "--gtest_filter=SessionHolder.DISABLED_HoldsWhatATestStarts"},
                                                    o);
    ASSERT_GT(run.pid, 0);
    const bool held = wlntest::eventually([&] { return std::filesystem::exists(report); }, 90s);
    wlntest::ChildResult ended;
    if (!held) {
        ::kill(run.pid, SIGKILL);
        ended = wlntest::waitChild(run, 10s);
    }
    ASSERT_TRUE(held) << ended.out << ended.err;

    std::ifstream in(report);
    long session = -1, tests = -1;
    std::vector<long> pids;
    for (std::string word; in >> word;) {
        long v = -1;
        in >> v;
        if (word == "session") session = v;
        if (word == "tests") tests = v;
        if (word == "held") pids.push_back(v);
    }
    ASSERT_GT(session, 0);
    ASSERT_EQ(session, tests) << "the tests lead a session of their own";
    ASSERT_NE(tests, run.pid) << "the tests run in a process of their own";

    if (k.outputGone) {
        ::close(run.outFd);
        ::close(run.errFd);
        run.outFd = run.errFd = -1;
    }
    if (k.target == Target::GuardOnceTestsEnded) {
        EXPECT_TRUE(wlntest::eventually([&] { return !processInfo(tests).alive; }, 30s));
        EXPECT_EQ(::kill(run.pid, k.signal), 0);
    } else if (k.target != Target::Nobody) {
        EXPECT_EQ(::kill(k.target == Target::Guard ? run.pid : static_cast<pid_t>(tests), k.signal), 0);
    }
    ended = wlntest::waitChild(run, 60s);
    EXPECT_TRUE(wlntest::eventually(
        [&] {
            for (long pid : pids)
                if (processInfo(pid).alive) return false;
            return sessionMembers(session).empty();
        },
        30s))
        << "still running: " << testing::PrintToString(sessionMembers(session));
    EXPECT_FALSE(ended.timedOut) << ended.out << ended.err;
    // Without its output the run ends by SIGPIPE as often as not.
    if (k.outputGone) return;
    switch (k.target) {
    case Target::Nobody:
        EXPECT_TRUE(ended.exited && ended.status == 0) << ended.out << ended.err;
        // The guard names what it ended: the child, by its process id.
        EXPECT_NE(ended.err.find("test session: ended what the tests left running: "), std::string::npos) << ended.err;
        EXPECT_NE(ended.err.find("(" + std::to_string(pids.at(0)) + ")"), std::string::npos) << ended.err;
        break;
    case Target::Tests:
        // The guard ends as the tests did.
        EXPECT_EQ(ended.signal, k.signal) << ended.out << ended.err;
        break;
    case Target::Guard:
    case Target::GuardOnceTestsEnded:
        EXPECT_EQ(ended.signal, k.signal) << ended.out << ended.err;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledTestRun,
    testing::Values(KillCase{"GuardKilledHoldingASocketWall", "socket", Target::Guard, SIGKILL},
                    KillCase{"GuardTerminatedHoldingASocketWall", "socket", Target::Guard, SIGTERM},
                    KillCase{"TestsKilledHoldingASocketWall", "socket", Target::Tests, SIGKILL},
                    KillCase{"OutputGone", "socket", Target::Nobody, 0, true},
                    KillCase{"OutputGoneAndGuardTerminated", "socket", Target::Guard, SIGTERM, true},
                    KillCase{"OutputGoneAndGuardKilled", "socket", Target::Guard, SIGKILL, true},
                    KillCase{"OutputGoneAndGuardKilledOnceTestsEnded", "socket", Target::GuardOnceTestsEnded, SIGKILL,
                             true},
                    KillCase{"GuardKilledHoldingAnOpenMpiJob", "openmpi", Target::Guard, SIGKILL},
                    KillCase{"GuardKilledHoldingAnMpichJob", "mpich", Target::Guard, SIGKILL},
                    KillCase{"TestsKilledHoldingAnMpichJob", "mpich", Target::Tests, SIGKILL},
                    KillCase{"TestsEndedLeavingAChild", "leftover", Target::Nobody, 0}),
    [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
