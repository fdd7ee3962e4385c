// The demo scene on a 2 x 2 wall of render servers under an MPI flavour's own
// launcher, started through the MPI start script, compared tile by tile with
// the scene drawn directly by Mesa. MPI starts once per process: each case
// runs in a process of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "demo_wall.h"
#include "wall_gl.h"

// The MPI library keeps memory to the end of the process and its threads
// outlive the leak checker's stop: this process checks no leaks.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

class DemoOnMpiWall : public ::testing::TestWithParam<const char*> {};

TEST_P(DemoOnMpiWall, TilesMatchTheDirectPicture) {
    const std::string flavour = GetParam();
    if (!std::filesystem::exists(wlnmpitest::clientPlugin(flavour))) GTEST_SKIP() << "no " << flavour << " plug-in";
    const SceneOptions scene = wallScene(1280, 960, 2, 2);
    const wlntest::Image direct = directPicture(scene);
    ASSERT_FALSE(direct.empty());
    DemoWallOptions o;
    o.serverProgram = WLN_TEST_SERVER;
    o.hostGL = WLN_TEST_MESA_GL;
    o.transport = flavour;
    DemoWall wall(o);
    ASSERT_TRUE(wall.started()) << wall.error();
    SceneReport report;
    {
        WallHost host(wall.client(), wall.format(), scene.width, scene.height);
        ASSERT_TRUE(host.start()) << host.error() << wall.error();
        report = playScene(host.gl(), host, scene);
        host.close();
        EXPECT_EQ(report.error, "") << wall.error();
        EXPECT_EQ(host.error(), "") << wall.error();
    }
    // The servers' swaps met the application at the barrier: the tiles show the last frame.
    const std::vector<wlntest::Image> tiles = wall.grabTiles();
    for (size_t i = 0; i < tiles.size(); ++i) {
        const TileRect& t = wall.tiles()[i];
        SCOPED_TRACE("tile " + std::to_string(i));
        const wlntest::Comparison c =
            wlntest::compareImages(tiles[i], wlntest::crop(direct, t.x, t.y, t.w, t.h), 1, 0.01);
        EXPECT_LE(c.beyondTolerance, static_cast<long>(t.w) * t.h / 2000) << c.differing << " pixels differ";
    }
    if (!report.readBack.empty()) {
        wlntest::Image back(scene.width, scene.height);
        back.rgb = report.readBack;
        const wlntest::Comparison c = wlntest::compareImages(back, direct, 1, 0.01);
        EXPECT_LE(c.beyondTolerance, static_cast<long>(scene.width) * scene.height / 2000) << c.differing;
    }
    std::string why;
    EXPECT_TRUE(wall.finish(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Flavours, DemoOnMpiWall, ::testing::Values("openmpi", "mpich"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
