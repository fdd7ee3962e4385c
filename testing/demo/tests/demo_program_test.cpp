// The demo program as a user runs it: the pictures it leaves in its output
// folder (a compressed wall.png, tiles.png with each tile's screen in its
// place between mullions and its display's name above it, diff.png), its one
// summary line and its log, and a non-zero exit when the output folder
// cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "child_process.h"
#include "demo_pictures.h"
#include "picture.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

wlntest::ChildResult runDemo(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_EMULATOR) != "") argv.push_back(WLN_TEST_EMULATOR);
    argv.push_back(WLN_TEST_DEMO);
    argv.insert(argv.end(), args.begin(), args.end());
    wlntest::ChildOptions o;
    o.timeout = 100s;
    return wlntest::runChild(argv, o);
}

// "tile 1 at 0,0 640x480 on 127.0.0.1:7.0" lines of the log.
struct LoggedTile {
    TileRect rect;
    std::string display;
};
std::vector<LoggedTile> loggedTiles(const std::string& log) {
    std::vector<LoggedTile> out;
    std::istringstream in(log);
    std::string line;
    const std::regex re(R"(^tile \d+ at (\d+),(\d+) (\d+)x(\d+) on (\S+)$)");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, re))
            out.push_back({{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])}, m[5]});
    return out;
}

bool isMullion(const uint8_t* p) {
    return p[0] == kMullionLevel && p[1] == kMullionLevel && p[2] == kMullionLevel;
}

TEST(DemoProgram, PicturesOfATwoByTwoWall) {
    wlntest::TempDir dir("wln_demo_program_");
    const std::string out = dir.file("out");
    // A folder used before: what is not the demo's stays.
    fs::create_directories(out);
    std::ofstream(out + "/notes.txt") << "mine\n";

    const wlntest::ChildResult r = runDemo({"--tiles", "2x2", "--frames", "3", "--out", out});
    ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err;
    // One line; the servers' and transports' chatter is in the log it names.
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("wall 2x2 of 640x480 tiles over sockets: 3 frames at [0-9.]+ frames/s; (no pixel differs|"
                          "1 pixel differs|[0-9]+ pixels differ) from the direct picture[^\n]*; pictures in " +
                          out + ", messages in " + out + "/demo.log\n")))
        << r.out;
    EXPECT_EQ(r.out.find("elements off"), std::string::npos) << "every element is drawn";
    EXPECT_EQ(r.err, "");
    std::ifstream logFile(out + "/demo.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), {});
    EXPECT_TRUE(fs::exists(out + "/notes.txt"));

    // Compressed: the 1280 x 960 wall in far less than its 3.7 MB of pixels.
    EXPECT_LT(fs::file_size(out + "/wall.png"), 1000000u);
    const wlntest::Image wall = wlntest::readPng(out + "/wall.png");
    const wlntest::Image tiles = wlntest::readPng(out + "/tiles.png");
    const wlntest::Image diff = wlntest::readPng(out + "/diff.png");
    const wlntest::Image direct = wlntest::readPng(out + "/direct.png");
    ASSERT_EQ(wall.width, 1280);
    ASSERT_EQ(wall.height, 960);
    EXPECT_EQ(diff.width, 1280);
    EXPECT_EQ(direct.width, 1280);
    // The tiles with a mullion between them and around the wall.
    ASSERT_EQ(tiles.width, 1280 + 3 * kMullion);
    ASSERT_EQ(tiles.height, 960 + 3 * kMullion);

    const std::vector<LoggedTile> logged = loggedTiles(log);
    ASSERT_EQ(logged.size(), 4u) << log;
    std::vector<TileRect> rects;
    for (const LoggedTile& t : logged)
        rects.push_back(t.rect);
    const SheetLayout layout = sheetLayout(rects);
    // Expected: the mullions everywhere, each tile's label above it, each tile
    // as the wall read it back (the read-back is what the tiles show).
    wlntest::Image want(tiles.width, tiles.height);
    std::fill(want.rgb.begin(), want.rgb.end(), kMullionLevel);
    const uint8_t ink[3] = {230, 230, 230};
    for (size_t i = 0; i < logged.size(); ++i) {
        const TileRect& at = layout.tiles[i];
        const TileRect& t = logged[i].rect;
        EXPECT_EQ(at.x, t.x + (t.x == 0 ? 1 : 2) * kMullion);
        EXPECT_EQ(at.y, t.y + (t.y == 0 ? 1 : 2) * kMullion);
        for (int y = 0; y < t.h; ++y)
            std::memcpy(want.px(at.x, at.y + y), wall.px(t.x, t.y + y), size_t(t.w) * 3);
        drawLabel(want, layout.labels[i].x, layout.labels[i].y, logged[i].display, layout.labels[i].w, ink);
    }
    const wlntest::Comparison c =
        wlntest::compareImages(tiles, want, 0, 0.0, ::testing::TempDir() + "demo_program_tiles_diff.png");
    EXPECT_TRUE(c.same) << c.differing
                        << " pixels of tiles.png differ from the wall laid out with mullions and labels, "
                        << "first largest at " << c.largestX << "," << c.largestY << "; picture: " << c.diffPng;
    // The labels are there: lit pixels in each label band, none in the mullion
    // straight between two tiles.
    for (size_t i = 0; i < logged.size(); ++i) {
        const TileRect& band = layout.labels[i];
        long lit = 0;
        for (int y = band.y; y < band.y + band.h; ++y)
            for (int x = band.x; x < band.x + band.w; ++x)
                lit += !isMullion(tiles.px(x, y));
        EXPECT_GT(lit, 100) << "label of tile " << i;
    }
    const int seam = kMullion + logged[1].rect.x;  // the mullion between the columns
    for (int y = 0; y < tiles.height; ++y)
        for (int x = seam; x < seam + kMullion; ++x)
            ASSERT_TRUE(isMullion(tiles.px(x, y))) << x << "," << y;

    // A difference planted in the wall shows in the demo's difference picture
    // as a mark that covers more than a pixel's worth of a wall this size.
    wlntest::Image planted = wall;
    planted.px(700, 500)[1] ^= 0x40;
    const int mark = differenceMark(wall.width, wall.height);
    EXPECT_GE(2 * mark + 1, wall.width / 160);
    const wlntest::Image marked = wlntest::differencePicture(planted, wall, 1, mark);
    for (int y = 500 - mark; y <= 500 + mark; ++y)
        for (int x = 700 - mark; x <= 700 + mark; ++x) {
            const uint8_t* p = marked.px(x, y);
            ASSERT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0) << x << "," << y;
        }
}

// An output folder that cannot be made or written ends the demo at once,
// non-zero, with the reason; no X server is started for it.
TEST(DemoProgram, UnwritableOutputFolderFails) {
    wlntest::TempDir dir("wln_demo_program_");
    std::ofstream(dir.file("a-file")) << "x";
    const struct {
        const char* name;
        std::string out;
        const char* message;
    } cases[] = {
        {"under /proc", "/proc/nope", "cannot make the output folder /proc/nope"},
        {"a file", dir.file("a-file"), "cannot make the output folder"},
        {"below a file", dir.file("a-file") + "/out", "cannot make the output folder"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const wlntest::ChildResult r = runDemo({"--tiles", "1x1", "--frames", "1", "--out", k.out});
        EXPECT_TRUE(r.exited && r.status != 0) << r.status;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A wall that is there is named whole, and its size comes from its wall file
// or --size; what is missing or mixed with a wall of its own is refused at
// once, before anything starts.
TEST(DemoProgram, NamedWallArgumentsRefused) {
    wlntest::TempDir dir("wln_demo_program_");
    const std::string comments = dir.file("comments.cfg");
    std::ofstream(comments) << "# no wall line\n\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"no hosts", {"--wall", comments}, "usage: wln_demo "},
        {"hosts without a wall", {"--hosts", "node1"}, "usage: wln_demo "},
        {"tiles with a wall", {"--wall", comments, "--hosts", "node1", "--tiles", "2x2"}, "usage: wln_demo "},
        {"an empty host list", {"--wall", comments, "--hosts", ","}, "usage: wln_demo "},
        {"no wall line", {"--wall", comments, "--hosts", "node1"}, "starts with no wall line to take the size from"},
        {"a missing wall file", {"--wall", dir.file("none.cfg"), "--hosts", "node1"}, "cannot read the wall file"},
        {"a folder as the wall file", {"--wall", dir.path(), "--hosts", "node1"}, "cannot read the wall file"},
        {"a window too small", {"--wall", comments, "--hosts", "node1", "--size", "100x100"}, "at least 160x120"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const wlntest::ChildResult r = runDemo(k.args);
        EXPECT_TRUE(r.exited && r.status == 2) << r.status;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
