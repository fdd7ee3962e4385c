// The demo scene played on walls of real render servers (one per screen of a
// test Xvfb, over the socket transport) must look like the same scene drawn
// directly by Mesa at the wall's size: each tile, grabbed from its screen, is
// the direct picture cropped to the tile, to the level on flat parts, text and
// images, within one level on a small share of pixels elsewhere (shaded and
// lit geometry whose projection the tile changed). Elements whose calls the
// server or the demo cannot carry yet are left out of the scene on both sides.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "child_process.h"
#include "demo_wall.h"
#include "kelThread.h"
#include "recorded_stream.h"
#include "direct_gl.h"
#include "eventually.h"
#include "wall_gl.h"
#include "wlnAllClaimTables.h"
#include "wlnOpcodes.h"

namespace {

using namespace std::chrono_literals;

std::string logPath(const std::string& name) {
    std::filesystem::create_directories(WLN_TEST_LOG_DIR);
    return std::string(WLN_TEST_LOG_DIR) + "/" + name;
}

// Each tile against the direct picture cropped to it.
void compareTiles(const std::string& label, const DemoWall& wall, const std::vector<wlntest::Image>& tiles,
                  const wlntest::Image& direct, const SceneOptions& o) {
    for (size_t i = 0; i < tiles.size(); ++i) {
        const TileRect& t = wall.tiles()[i];
        SCOPED_TRACE("tile " + std::to_string(i) + " at " + std::to_string(t.x) + "," + std::to_string(t.y));
        const wlntest::Image want = wlntest::crop(direct, t.x, t.y, t.w, t.h);
        const std::string base = "demo_wall_" + label + "_tile" + std::to_string(i);
        // Geometry whose projection the tile changed may cover an edge pixel or
        // not where the direct picture does the opposite: a few of those, and at
        // most one level anywhere else.
        const long pixels = static_cast<long>(t.w) * t.h;
        const wlntest::Comparison all = wlntest::compareImages(tiles[i], want, 1, 0.01);
        const bool close = all.differing <= pixels / 100 && all.beyondTolerance <= pixels / 2000;
        EXPECT_TRUE(close) << all.differing << " pixels differ, " << all.beyondTolerance
                           << " beyond one level, largest " << all.largest << "; picture: "
                           << wlntest::compareImages(tiles[i], want, 0, 0.0, logPath(base + "_diff.png")).diffPng;
        for (const Rect& r : exactRegions(o)) {
            const int x1 = std::max(r.x, t.x), y1 = std::max(r.y, t.y);
            const int x2 = std::min(r.x + r.w, t.x + t.w), y2 = std::min(r.y + r.h, t.y + t.h);
            if (x1 >= x2 || y1 >= y2) continue;
            const std::string where = std::to_string(x1) + "_" + std::to_string(y1);
            const wlntest::Comparison exact =
                wlntest::compareImages(wlntest::crop(tiles[i], x1 - t.x, y1 - t.y, x2 - x1, y2 - y1),
                                       wlntest::crop(want, x1 - t.x, y1 - t.y, x2 - x1, y2 - y1), 0, 0.0,
                                       logPath(base + "_exact_" + where + "_diff.png"));
            EXPECT_TRUE(exact.same) << "region at wall " << x1 << "," << y1 << " size " << x2 - x1 << "x" << y2 - y1
                                    << ": " << exact.differing << " pixels differ, largest " << exact.largest
                                    << "; picture: " << exact.diffPng;
        }
        if (testing::Test::HasFailure()) {
            wlntest::writePng(logPath(base + "_got.png"), tiles[i]);
            wlntest::writePng(logPath(base + "_want.png"), want);
        }
    }
}

DemoWallOptions wallOptions(int cols, int rows, int width, int height) {
    DemoWallOptions o;
    o.cols = cols;
    o.rows = rows;
    o.width = width;
    o.height = height;
    o.serverProgram = WLN_TEST_SERVER;
    o.hostGL = WLN_TEST_MESA_GL;
    return o;
}

struct WallCase {
    const char* name;
    int cols, rows, width, height;
};

class DemoOnWall : public ::testing::TestWithParam<WallCase> {};

TEST_P(DemoOnWall, TilesMatchTheDirectPicture) {
    const WallCase& k = GetParam();
    const SceneOptions scene = wallScene(k.width, k.height, k.cols, k.rows);
    RecordProperty("elements_off", sceneElementList(scene, false));
    std::printf("scene elements on: %s; off: %s\n", sceneElementList(scene, true).c_str(),
                sceneElementList(scene, false).c_str());
    const wlntest::Image direct = directPicture(scene);
    ASSERT_FALSE(direct.empty()) << "the direct picture could not be drawn";

    DemoWall wall(wallOptions(k.cols, k.rows, k.width, k.height));
    ASSERT_TRUE(wall.started()) << wall.error();
    SceneReport report;
    {
        WallHost host(wall.sockets().client(), wall.format(), k.width, k.height);
        ASSERT_TRUE(host.start()) << host.error() << wall.error();
        report = playScene(host.gl(), host, scene);
        host.close();
        EXPECT_EQ(report.error, "") << wall.error();
        EXPECT_EQ(host.error(), "") << wall.error();
    }
    if (scene.on(SceneElement::Questions)) {
        EXPECT_NE(report.renderer, "");
        EXPECT_GT(report.maxTextureSize, 0);
    }
    // The wall has acknowledged the last synchronised swap: every tile shows that frame.
    const std::vector<wlntest::Image> tiles = wall.grabTiles();
    compareTiles(k.name, wall, tiles, direct, scene);
    if (scene.on(SceneElement::ReadBack)) {
        // The read-back gathered from every tile is what the tiles show.
        wlntest::Image shown(k.width, k.height), back(k.width, k.height);
        for (size_t i = 0; i < tiles.size(); ++i) {
            const TileRect& t = wall.tiles()[i];
            for (int y = 0; y < t.h; ++y)
                std::memcpy(shown.px(t.x, t.y + y), tiles[i].px(0, y), static_cast<size_t>(t.w) * 3);
        }
        ASSERT_EQ(report.readBack.size(), back.rgb.size());
        back.rgb = report.readBack;
        const wlntest::Comparison c = wlntest::compareImages(
            back, shown, 0, 0.0, logPath(std::string("demo_wall_") + k.name + "_readback_diff.png"));
        if (!c.same) wlntest::writePng(logPath(std::string("demo_wall_") + k.name + "_readback.png"), back);
        EXPECT_TRUE(c.same) << c.differing << " pixels of the read-back differ from the tiles, largest " << c.largest
                            << "; picture: " << c.diffPng;
    }
    std::string why;
    EXPECT_TRUE(wall.finish(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Walls, DemoOnWall,
                         ::testing::Values(WallCase{"TwoByTwo", 2, 2, 1280, 960},
                                           // 1000 columns in three: 334, 333, 333.
                                           WallCase{"ThreeByOneUneven", 3, 1, 1000, 300}),
                         [](const testing::TestParamInfo<WallCase>& i) { return std::string(i.param.name); });

// The scene written by an application host of the other byte order: the
// stream recorded through the scripted client plug-in with every value
// reversed, marked big- or little-endian accordingly, and played on a 2 x 2
// wall of render servers fed through the scripted server plug-in. The
// questions and the read-back need real answers, so they stay out here.
TEST(DemoOnWallOtherByteOrder, TilesMatchTheDirectPicture) {
    SceneOptions scene = wallScene(1280, 960, 2, 2);
    scene.set(SceneElement::Questions, false);
    scene.set(SceneElement::ReadBack, false);
    const wlntest::Image direct = directPicture(scene);
    ASSERT_FALSE(direct.empty());
    DemoWallOptions wo = wallOptions(2, 2, 1280, 960);
    wo.sockets = false;
    DemoWall wall(wo);
    ASSERT_TRUE(wall.started()) << wall.error();
    const std::string dir = wall.dir();

    // Recording: the scripted client answers the display question and the visual exchange.
    const std::string recorded = dir + "/recorded.bin";
    std::ofstream(dir + "/answers") << "010000000100000000000000\n00\n";
    setenv("WLN_SCRIPT_CLIENT_STREAM", recorded.c_str(), 1);
    setenv("WLN_SCRIPT_CLIENT_ANSWERS", (dir + "/answers").c_str(), 1);
    void* lib = dlopen(WLN_TEST_CLI_SCRIPT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto create = reinterpret_cast<dl_create_client_transport_t>(dlsym(lib, "dl_create_client_transport"));
    auto release = reinterpret_cast<dl_release_client_transport_t>(dlsym(lib, "dl_release_client_transport"));
    kelList<const char*> hosts;
    const char* names[4] = {"a", "b", "c", "d"};
    for (const char* h : names)
        hosts.append(h);
    ClientTransport* client = create(hosts, 4711);
    kelThread<ClientTransport> thread;
    thread.start(client, [](ClientTransport* t) { return t->threadBody(); });
    ASSERT_TRUE(client->waitForStart());
    {
        WallHost host(client, wall.format(), 1280, 960, true);
        ASSERT_TRUE(host.start()) << host.error();
        const SceneReport report = playScene(host.gl(), host, scene);
        host.close();
        EXPECT_EQ(report.error, "");
        EXPECT_EQ(host.error(), "");
    }
    client->terminate();
    thread.join();
    release(client);
    wlntest::RecordedStream stream;
    ASSERT_TRUE(wlntest::readRecordedStream(recorded, &stream));
    stream.bigEndian = __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__;
    stream.ended = false;  // the pipes' ends end the streams, once the tiles are read
    ASSERT_TRUE(wlntest::writeRecordedStream(recorded, stream));
    std::ifstream in(recorded, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});

    std::vector<wlntest::RunningChild> servers;
    std::vector<int> pipes;
    for (int k = 0; k < 4; ++k) {
        const std::string fifo = dir + "/stream." + std::to_string(k);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        wlntest::ChildOptions o;
        o.workDir = dir;
        o.timeout = 30s;
        o.env = {{"WLN_DISPLAY", wall.wallFile()}, {"WLN_TRANSPORT", WLN_TEST_SRV_SCRIPT},
                 {"WLN_SCRIPT_STREAM", fifo},      {"WLN_SCRIPT_SERVER_INDEX", std::to_string(k)},
                 {"WLN_SCRIPT_NUM_SERVERS", "4"},  {"WLN_SCRIPT_LOG", fifo + ".log"},
                 {"WLN_RENDER_ON_CLIENT", "0"},    {"WLN_BANNER_TIME", "0"},
                 {"WLN_RENDER_POINTER", "0"},      {"WLN_OVERLOAD_FILE", std::nullopt},
                 {"WLN_DMX_ENABLE", std::nullopt}, {"WLN_WLNPXS_ENABLE", std::nullopt}};
        std::vector<std::string> argv;
        if (std::string(WLN_TEST_EMULATOR) != "") argv.push_back(WLN_TEST_EMULATOR);
        argv.push_back(WLN_TEST_SERVER);
        servers.push_back(wlntest::startChild(argv, o));
        int fd = -1;
        EXPECT_TRUE(wlntest::eventually([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 20s));
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        pipes.push_back(fd);
    }
    // Every server meets the barrier of each synchronised swap after its own
    // swap; once all have met the last one, every tile shows that frame.
    const auto swaps = std::count_if(stream.buffers.begin(), stream.buffers.end(),
                                     [](const wlntest::RecordedBuffer& b) { return b.flags == 3; });
    ASSERT_GT(swaps, 0);
    for (int k = 0; k < 4; ++k) {
        const std::string log = dir + "/stream." + std::to_string(k) + ".log";
        auto barriers = [&] {
            const std::vector<std::string> lines = wlntest::readLogLines(log);
            return std::count(lines.begin(), lines.end(), std::string("barrier"));
        };
        EXPECT_TRUE(wlntest::eventually([&] { return barriers() == swaps; }, 60s))
            << "server " << k << " met " << barriers() << " of " << swaps << " barriers";
    }
    const std::vector<wlntest::Image> tiles = wall.grabTiles();
    compareTiles("OtherByteOrder", wall, tiles, direct, scene);
    for (int fd : pipes)
        if (fd >= 0) close(fd);
    for (auto& child : servers) {
        wlntest::ChildResult r = wlntest::waitChild(child, 30s);
        EXPECT_TRUE(r.exited && r.status == 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    }
}

// The demo host, counting the frames it has swapped.
class CountingHost : public WallHost {
public:
    using WallHost::WallHost;
    bool swap(bool synchronised) override {
        const bool ok = WallHost::swap(synchronised);
        ++swaps;
        return ok;
    }
    std::atomic<int> swaps{0};
};

// A render server killed while the demo runs: the demo ends with a clear
// message, and every server is gone. (The waits are bounds against a hang.)
TEST(DemoOnWallLosingAServer, EndsWithAClearMessage) {
    SceneOptions scene = wallScene(640, 480, 2, 2);
    scene.frames = 100000;
    DemoWall wall(wallOptions(2, 2, 640, 480));
    ASSERT_TRUE(wall.started()) << wall.error();
    int victim = -1;
    ASSERT_TRUE(wlntest::eventually([&] { return (victim = wall.sockets().pid(3)) > 0; }, 30s));
    CountingHost host(wall.sockets().client(), wall.format(), 640, 480);
    ASSERT_TRUE(host.start()) << host.error() << wall.error();
    std::atomic<bool> done{false};
    SceneReport report;
    std::thread demo([&] {
        report = playScene(host.gl(), host, scene);
        done = true;
    });
    // A synchronised swap waits for the one before it: two swaps mean that the
    // whole wall has shown a frame.
    const bool running = wlntest::eventually([&] { return host.swaps >= 2 || done; }, 60s);
    ::kill(victim, SIGKILL);
    const bool ended = wlntest::eventually([&] { return done.load(); }, 60s);
    if (!ended) {
        // Let the demo thread go before failing.
        wall.sockets().client()->stop();
    }
    demo.join();
    EXPECT_TRUE(running) << "the demo swapped no frame: " << report.error << wall.error();
    EXPECT_TRUE(ended) << "the demo did not end after a server was killed";
    EXPECT_NE(report.error, "");
    EXPECT_NE(host.error().find("a render server or its connection was lost"), std::string::npos) << host.error();
    wall.sockets().finish();
    EXPECT_TRUE(wall.sockets().waitForServers(60s)) << "render servers left running" << wall.error();
}

}  // namespace
