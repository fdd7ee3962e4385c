// The installed tree on its own: the build installed into a scratch prefix
// with `cmake --install`, then the 2 x 2 demo wall run from that tree alone
// (its client plug-in, its start command or MPI start script and proxy, its
// render server with its transports and its default host GL), the build and
// source trees hidden from the servers, its picture equal to the scene drawn
// directly; the tree's own demo program on a wall of X servers that run, over
// sockets and Open MPI; and the tree's coordinator and farend showing the test
// sender's picture. Each case installs for itself: a case is a process of its
// own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ConferenceTestSupport.h"
#include "child_process.h"
#include "demo_wall.h"
#include "eventually.h"
#include "picture.h"
#include "temp_dir.h"
#include "wall_gl.h"
#include "xvfb.h"

// The Open MPI case runs the application side of an MPI job in this process:
// the MPI library keeps memory to the end of the process and its threads
// outlive the leak checker's stop, so this process checks no leaks.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kLib = sizeof(void*) == 8 ? "lib64" : "lib";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool writeScript(const std::string& path, const std::string& text) {
    {
        std::ofstream out(path);
        out << text;
        if (!out) return false;
    }
    return ::chmod(path.c_str(), 0700) == 0;
}

// The processes whose program (argv[0]) is `program`.
std::vector<int> processesOf(const std::string& program) {
    std::vector<int> pids;
    DIR* d = opendir("/proc");
    if (!d) return pids;
    while (dirent* e = readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string cmdline = readAll("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.c_str() == program) pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.ok());
        m_root = m_tmp.path() + "/root";
        wlntest::ChildOptions o;
        o.timeout = 120s;
        const auto r = wlntest::runChild({WLN_TEST_CMAKE, "--install", WLN_TEST_BINARY_DIR, "--prefix", m_root}, o);
        ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err;
        // Programs started through this script see neither the build nor the
        // sources; the deeper of the two is covered first.
        std::string first = WLN_TEST_BINARY_DIR, second = WLN_TEST_SOURCE_DIR;
        if (first.size() < second.size()) std::swap(first, second);
        m_hide = m_tmp.path() + "/run_hidden";
        ASSERT_TRUE(writeScript(m_hide,
                                "#!/bin/sh\n"
                                "exec unshare --mount sh -c 'mount -t tmpfs -o mode=0 none \"$1\" && "
                                "mount -t tmpfs -o mode=0 none \"$2\" && shift 2 && exec \"$@\"' sh '" +
                                    first + "' '" + second + "' \"$@\"\n"));
        const auto hidden = wlntest::runChild(
            {m_hide, "/bin/sh", "-c", std::string("! ls '") + WLN_TEST_BINARY_DIR + "/CMakeCache.txt'"});
        m_hiding = hidden.exited && hidden.status == 0;
        if (!m_hiding) {
            // No mount namespace here: the servers' mapped files still show they use the installed tree only.
            std::cerr << "note: the build tree cannot be hidden here (" << hidden.err << ")\n";
            m_hide.clear();
        }
    }

    // The installed program, started through the hiding script when there is one.
    std::vector<std::string> hidden(const std::string& program) const {
        std::vector<std::string> argv;
        if (!m_hide.empty()) argv.push_back(m_hide);
        argv.push_back(m_root + "/bin/" + program);
        return argv;
    }

    // Every running installed render server maps the installed transport `plugin`
    // and nothing of the build or the sources.
    void expectServersUseTheTree(const std::string& plugin) {
        const std::vector<int> pids = processesOf(m_root + "/bin/wln_server");
        EXPECT_EQ(pids.size(), 4u);
        for (int pid : pids) {
            const std::string maps = readAll("/proc/" + std::to_string(pid) + "/maps");
            EXPECT_NE(maps.find(m_root + "/" + kLib + "/" + plugin), std::string::npos) << maps;
            EXPECT_EQ(maps.find(WLN_TEST_BINARY_DIR), std::string::npos) << maps;
            EXPECT_EQ(maps.find(WLN_TEST_SOURCE_DIR + std::string("/")), std::string::npos) << maps;
        }
    }

    // The demo scene on a 2 x 2 wall from the installed tree, compared with the direct picture.
    void playDemo(DemoWallOptions o, const std::string& plugin) {
        const SceneOptions scene = wallScene(1280, 960, 2, 2);
        const wlntest::Image direct = directPicture(scene);
        ASSERT_FALSE(direct.empty());
        o.installRoot = m_root;
        o.hostGL = WLN_TEST_MESA_GL;
        DemoWall wall(o);
        ASSERT_TRUE(wall.started()) << wall.error();
        SceneReport report;
        {
            WallHost host(wall.client(), wall.format(), scene.width, scene.height);
            ASSERT_TRUE(host.start()) << host.error() << wall.error();
            expectServersUseTheTree(plugin);
            report = playScene(host.gl(), host, scene);
            host.close();
            EXPECT_EQ(report.error, "") << wall.error();
            EXPECT_EQ(host.error(), "") << wall.error();
        }
        const std::vector<wlntest::Image> tiles = wall.grabTiles();
        ASSERT_EQ(tiles.size(), 4u);
        for (size_t i = 0; i < tiles.size(); ++i) {
            const TileRect& t = wall.tiles()[i];
            SCOPED_TRACE("tile " + std::to_string(i));
            const wlntest::Comparison c =
                wlntest::compareImages(tiles[i], wlntest::crop(direct, t.x, t.y, t.w, t.h), 1, 0.01);
            EXPECT_LE(c.beyondTolerance, static_cast<long>(t.w) * t.h / 2000) << c.differing << " pixels differ";
        }
        std::string why;
        EXPECT_TRUE(wall.finish(&why)) << why;
        EXPECT_TRUE(wlntest::eventually([&] { return processesOf(m_root + "/bin/wln_server").empty(); }, 30s))
            << "the installed render servers did not end";
    }

    wlntest::TempDir m_tmp{"wln_install_"};
    std::string m_root;
    std::string m_hide;
    bool m_hiding = false;
};

TEST_F(InstalledTree, BuiltInPathsNameInstalledFiles) {
    // The files the programs' built-in defaults name, relative to the root they were built for.
    const std::string builtRoot = WLN_TEST_BUILT_ROOT;
    for (const std::string path : {WLN_TEST_BUILTIN_FILES}) {
        ASSERT_EQ(path.rfind(builtRoot + "/", 0), 0u) << path;
        EXPECT_TRUE(fs::exists(m_root + path.substr(builtRoot.size()))) << path;
    }
    for (const char* program :
         {"wln_server", "farend", "pxs_coordinator", "wln_enable", "kel_x11_int", "gltest", "wln_demo"})
        EXPECT_TRUE(fs::exists(m_root + "/bin/" + program)) << program;
    for (const char* side : {"srv", "cli"})
        for (const char* kind : {"socket", "openmpi", "mpi"})
            EXPECT_TRUE(fs::exists(m_root + "/" + kLib + "/libwlntrn_" + side + "_" + kind + ".so.1")) << side << kind;
}

TEST_F(InstalledTree, SocketWallShowsTheDemo) {
    DemoWallOptions o;
    o.startWrapper = m_hide;
    playDemo(o, "libwlntrn_srv_socket.so.1");
}

TEST_F(InstalledTree, OpenMpiWallShowsTheDemo) {
    // The launcher runs the tests' reporting wrapper, which runs the installed server hidden.
    const std::string server = m_tmp.path() + "/server";
    ASSERT_TRUE(writeScript(server, "#!/bin/sh\nexec " + (m_hide.empty() ? "" : "'" + m_hide + "' ") + "'" + m_root +
                                        "/bin/wln_server' \"$@\"\n"));
    DemoWallOptions o;
    o.transport = "openmpi";
    o.serverProgram = server;
    playDemo(o, "libwlntrn_srv_openmpi.so.1");
}

// The installed demo program as a user runs it on a wall of two tiles side by
// side: two X servers that run already (Xvfb here), a wall file naming them,
// the hosts, the transport and the tree; everything it starts runs with the
// build and the sources hidden.
class InstalledDemo : public InstalledTree, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstalledDemo, PlaysOnATwoTileWall) {
    const std::string transport = GetParam();
    std::vector<std::unique_ptr<wlntest::Xvfb>> screens;
    std::string wall;
    wlntest::Xvfb::Options xo;
    // Each tile's display is named by its server's host, as on the nodes.
    xo.extraArgs = {"-listen", "tcp", "-ac"};
    for (int i = 0; i < 2; ++i) {
        screens.push_back(std::make_unique<wlntest::Xvfb>(xo));
        ASSERT_TRUE(screens.back()->running()) << screens.back()->error();
        wall += "127.0.0." + std::to_string(i + 1) + ":" + std::to_string(screens.back()->number()) + ".0 1280 480 " +
                std::to_string(640 * i) + " 0 640 480 plain\n";
    }
    const std::string wallFile = m_tmp.path() + "/wall.cfg";
    std::ofstream(wallFile) << "# two tiles side by side\n" << wall;
    const std::string out = m_tmp.path() + "/out";

    std::vector<std::string> argv = hidden("wln_demo");
    argv.insert(argv.end(), {"--wall", wallFile, "--hosts", "127.0.0.1,127.0.0.2", "--transport", transport, "--root",
                             m_root, "--frames", "3", "--out", out});
    wlntest::ChildOptions o;
    o.timeout = 150s;
    // Where the user stands: the launcher's ranks start in the same folder.
    o.workDir = m_tmp.path();
    o.env["WLN_LOCAL_ADDRESS"] = "127.0.0.1";
    o.env["WLN_BANNER_TIME"] = "0";
    o.env["WLN_SOCKET_START_CMD"] = std::nullopt;
    // The MPI library keeps memory to the end of the process.
    if (transport != "socket") o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    const auto r = wlntest::runChild(argv, o);
    ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err << readAll(out + "/demo.log");
    // One line; what the servers and the launcher said is in the log.
    EXPECT_TRUE(std::regex_match(
        r.out,
        std::regex("wall of 2 render servers over " + std::string(transport == "socket" ? "sockets" : transport) +
                   ": 3 frames at [0-9.]+ frames/s in a window of 1280x480; read back, (no pixel differs|"
                   "1 pixel differs|[0-9]+ pixels differ) from the direct picture[^;\n]*; pictures in " +
                   out + ", messages in " + out + "/demo.log\n")))
        << r.out;

    // The read-back gathered from both tiles is the scene Mesa draws directly.
    const wlntest::Image back = wlntest::readPng(out + "/wall.png");
    const wlntest::Image direct = wlntest::readPng(out + "/direct.png");
    ASSERT_EQ(back.width, 1280);
    ASSERT_EQ(back.height, 480);
    const wlntest::Comparison c = wlntest::compareImages(back, direct, 1, 0.01);
    EXPECT_LE(c.beyondTolerance, 1280L * 480 / 2000) << c.differing << " pixels differ, largest " << c.largest;
    EXPECT_TRUE(wlntest::eventually([&] { return processesOf(m_root + "/bin/wln_server").empty(); }, 30s))
        << "the installed render servers did not end";
}

INSTANTIATE_TEST_SUITE_P(Transports, InstalledDemo, ::testing::Values("socket", "openmpi", "mpich"),
                         [](const auto& info) { return std::string(info.param); });

// The installed demo program on walls that cannot start: run as a user runs
// it, its one line and its status, and the processes it started, found by the
// wall file their environment names.
class InstalledDemoFailures : public InstalledTree {
protected:
    // A wall file of `lines` in a file of its own; its path marks the job.
    std::string wall(const std::string& name, const std::string& lines) {
        const std::string path = m_tmp.path() + "/" + name + ".cfg";
        std::ofstream(path) << lines;
        return path;
    }
    // The demo's arguments for the wall file, hosts and transport.
    std::vector<std::string> demo(const std::string& wallFile, const std::string& hosts, const std::string& transport,
                                  const std::vector<std::string>& more = {}) const {
        std::vector<std::string> argv = hidden("wln_demo");
        argv.insert(argv.end(), {"--wall", wallFile, "--hosts", hosts, "--transport", transport, "--root", m_root,
                                 "--frames", "3"});
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    wlntest::ChildOptions options(int startTimeoutSec) const {
        wlntest::ChildOptions o;
        o.timeout = 120s;
        // Where the user stands: not in the build tree, which the programs do not see.
        o.workDir = m_tmp.path();
        o.env["WLN_LOCAL_ADDRESS"] = "127.0.0.1";
        o.env["WLN_SOCKET_START_CMD"] = std::nullopt;
        o.env["WLN_SOCKET_START_TIMEOUT"] = std::to_string(startTimeoutSec);
        o.env["WLN_MPI_RUN_DIR"] = std::nullopt;
        // The MPI library keeps memory to the end of the process.
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        return o;
    }
    // The live processes whose environment names this wall file: every
    // process the demo starts for its wall inherits WLN_DISPLAY.
    static std::vector<int> jobOf(const std::string& wallFile) {
        const std::string mark = "WLN_DISPLAY=" + wallFile;
        std::vector<int> pids;
        DIR* d = opendir("/proc");
        while (dirent* e = d ? readdir(d) : nullptr) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0 || pid == getpid()) continue;
            const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
            const size_t paren = stat.rfind(") ");
            if (paren == std::string::npos || stat[paren + 2] == 'Z') continue;
            std::istringstream env(readAll("/proc/" + std::to_string(pid) + "/environ"));
            for (std::string var; std::getline(env, var, '\0');)
                if (var == mark) pids.push_back(pid);
        }
        if (d) closedir(d);
        return pids;
    }
    // A remote shell that never answers, as for a host that cannot be reached.
    std::string unreachablePath() {
        const std::string bin = m_tmp.path() + "/unreachable";
        fs::create_directories(bin);
        EXPECT_TRUE(writeScript(bin + "/ssh", "#!/bin/sh\nexec sleep 1000\n"));
        return bin + ":" + std::getenv("PATH");
    }
};

// An MPI wall with a host whose name does not resolve ends within its start
// deadline with the launcher's words: Open MPI's launcher ends at once,
// MPICH's waits for ever and is ended at the deadline. Nothing of the job is
// left.
TEST_F(InstalledDemoFailures, MpiWallWithAnUnknownHostEndsWithinItsDeadline) {
    constexpr int deadline = 8;
    for (const char* transport : {"openmpi", "mpich"}) {
        SCOPED_TRACE(transport);
        const std::string file = wall(transport,
                                      "127.0.0.1:99.0 1280 480 0 0 640 480 plain\n"
                                      "127.0.0.1:98.0 1280 480 640 0 640 480 plain\n");
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = wlntest::runChild(demo(file, "127.0.0.1,nosuchhost.invalid", transport), options(deadline));
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_TRUE(r.exited && r.status != 0) << r.status << " " << r.signal << r.err;
        EXPECT_LT(took, std::chrono::seconds(deadline) + 10s) << r.err;
        const std::string line = r.err.substr(r.err.rfind("WLN Error: "));
        EXPECT_EQ(line.rfind("WLN Error: the wall did not start: the ", 0), 0u) << r.err;
        EXPECT_NE(line.find("ssh: Could not resolve hostname nosuchhost"), std::string::npos) << r.err;
        EXPECT_TRUE(wlntest::eventually([&] { return jobOf(file).empty(); }, 10s))
            << jobOf(file).size() << " processes of the job are left";
    }
}

// A terminate request while the wall waits for a host that cannot be reached
// ends the demo within seconds on every transport, and nothing of its job is
// left: the start commands' servers and remote shells, or the launcher with
// its proxy, its servers and its remote shell.
TEST_F(InstalledDemoFailures, TerminateRequestDuringTheStartLeavesNothing) {
    const std::string path = unreachablePath();
    for (const char* transport : {"socket", "openmpi", "mpich"}) {
        SCOPED_TRACE(transport);
        const std::string file = wall(std::string("term-") + transport,
                                      "127.0.0.1:99.0 1280 480 0 0 640 480 plain\n"
                                      "10.255.255.1:98.0 1280 480 640 0 640 480 plain\n");
        wlntest::ChildOptions o = options(120);
        o.env["PATH"] = path;
        wlntest::RunningChild child = wlntest::startChild(demo(file, "127.0.0.1,10.255.255.1", transport), o);
        // The start is under way once the remote shell waits for its host.
        ASSERT_TRUE(wlntest::eventually(
            [&] {
                for (int pid : jobOf(file))
                    if (readAll("/proc/" + std::to_string(pid) + "/cmdline").rfind(std::string("sleep") + '\0', 0) == 0)
                        return true;
                return false;
            },
            60s));
        ::kill(child.pid, SIGTERM);
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = wlntest::waitChild(child, 30s);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.exited && r.status != 0) << r.status << " " << r.signal << r.err;
        EXPECT_TRUE(wlntest::eventually([&] { return jobOf(file).empty(); }, 10s))
            << jobOf(file).size() << " processes of the job are left";
    }
}

// Render servers that stop at start-up (an empty wall file, a line without a
// host, fewer hosts than lines) or cannot open their display: the demo ends
// within 10 s with the server's own line, naming the server and its host.
TEST_F(InstalledDemoFailures, ServersThatStopSayWhyWithin10Seconds) {
    const struct {
        const char* name;
        const char* transport;
        std::string lines;
        const char* hosts;
        std::vector<std::string> more;
        std::string said;  // the server's own line, after "render server N (host H) "
    } cases[] = {
        {"empty",
         "socket",
         "",
         "127.0.0.1",
         {"--size", "640x480"},
         "1 (host 127.0.0.1) ended before it connected: KEL WLN ERROR: wall configuration file %f holds no wall lines"},
        {"no-host",
         "socket",
         "127.0.0.1:99.0 1280 480 0 0 640 480 plain\n:98.0 1280 480 640 0 640 480 plain\n",
         "127.0.0.1,127.0.0.2",
         {},
         " ended before it connected: KEL WLN ERROR: host  is unknown"},
        {"fewer-hosts",
         "socket",
         "127.0.0.1:99.0 1280 480 0 0 640 480 plain\n127.0.0.2:98.0 1280 480 640 0 640 480 plain\n",
         "127.0.0.1",
         {},
         "1 (host 127.0.0.1) said: KEL WLN ERROR: the application side gave 1 host, but the wall file %f needs 2"},
        {"no-display",
         "socket",
         "127.0.0.1:59999.0 640 480 0 0 640 480 plain\n",
         "127.0.0.1",
         {},
         "1 (host 127.0.0.1) said: WLN: unable to open display: 127.0.0.1:59999.0"},
        {"empty-openmpi",
         "openmpi",
         "",
         "127.0.0.1",
         {"--size", "640x480"},
         "1 (host 127.0.0.1) said: KEL WLN ERROR: wall configuration file %f holds no wall lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = wall(c.name, c.lines);
        std::string said = c.said;
        if (const size_t f = said.find("%f"); f != std::string::npos) said.replace(f, 2, file);
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = wlntest::runChild(demo(file, c.hosts, c.transport, c.more), options(60));
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_TRUE(r.exited && r.status == 1) << r.status << " " << r.signal << r.err;
        EXPECT_LT(took, 10s) << r.err;
        const size_t at = r.err.rfind("WLN Error: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        EXPECT_EQ(line.rfind("WLN Error: the ", 0), 0u) << line;
        EXPECT_NE(line.find(": render server "), std::string::npos) << line;
        EXPECT_NE(line.find(said), std::string::npos) << line;
        EXPECT_TRUE(wlntest::eventually([&] { return jobOf(file).empty(); }, 10s))
            << jobOf(file).size() << " processes of the job are left";
    }
}

TEST_F(InstalledTree, FarendPaintsTheTestSendersPicture) {
    wlntest::Xvfb x;
    ASSERT_TRUE(x.running()) << x.error();
    // The tiles codec lies outside the system: its stand-in joins the installed codecs.
    fs::copy_file(WLN_TEST_TILES_CODEC, m_root + "/codecs/" + kLib + "/libkel_tiles.so");
    const int port = pxstest::freePortRange(4);
    ASSERT_GT(port, 0);
    wlntest::ChildOptions o;
    o.env["PXS_COORDINATOR_PORT"] = std::to_string(port);
    o.env["PXS_TOP_PORT"] = std::to_string(port + 4);
    o.env["DISPLAY"] = x.display();
    o.env["KEL_ROOT"] = m_root;
    o.env["PXS_CONFERENCE_KEY"] = "install-k3y";
    o.timeout = 90s;
    wlntest::RunningChild coordinator = wlntest::startChild(hidden("pxs_coordinator"), o);
    ASSERT_TRUE(wlntest::eventually([&] { return pxstest::connectTo(port) != nullptr; }));
    auto farendArgs = hidden("farend");
    farendArgs.insert(farendArgs.end(), {"127.0.0.1", "room"});
    wlntest::RunningChild farend = wlntest::startChild(farendArgs, o);
    wlntest::RunningChild sender =
        wlntest::startChild({WLN_TEST_SENDER, "-seconds", "10", "127.0.0.1", "room", "install-k3y"}, o);

    // Eight bars of 40 x 240 at the top left of the farend's own window.
    const std::uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    wlntest::Image want(320, 240);
    for (int y = 0; y < 240; ++y)
        for (int xx = 0; xx < 320; ++xx)
            std::memcpy(want.px(xx, y), bars[xx / 40], 3);
    wlntest::Comparison c;
    const bool shown = wlntest::eventually(
        [&] {
            c = wlntest::compareImages(wlntest::crop(wlntest::grabScreen(x.display()), 0, 0, 320, 240), want);
            return c.same;
        },
        60s);
    EXPECT_TRUE(shown) << c.differing << " pixels differ, largest " << c.largest;
    // The sender ends the stream a while after the acknowledgement; the farend then ends.
    const auto s = wlntest::waitChild(sender, 60s);
    const auto f = wlntest::waitChild(farend, 60s);
    ::kill(coordinator.pid, SIGTERM);
    wlntest::waitChild(coordinator, 10s);
    EXPECT_TRUE(s.exited && s.status == 0) << s.out << s.err;
    EXPECT_NE(s.out.find("farend 1: frame 1 painted (100% received)"), std::string::npos) << s.out;
    EXPECT_TRUE(f.exited && f.status == 0) << f.err;
}

}  // namespace
