// The installed tree on its own: the build installed into a scratch prefix
// with `cmake --install`, then the 2 x 2 demo wall run from that tree alone
// (its client plug-in, its start command or MPI start script and proxy, its
// render server with its transports and its default host GL), the build and
// source trees hidden from the servers, its picture equal to the scene drawn
// directly; and the tree's coordinator and farend showing the test sender's
// picture. Each case installs for itself: a case is a process of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    for (const char* program : {"wln_server", "farend", "pxs_coordinator", "wln_enable", "kel_x11_int", "gltest"})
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
