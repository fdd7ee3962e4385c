// A stereo wall of two render server programs, one per screen of an X server
// of the test's own, each with the plug-ins in its overload list above the
// tiling overloads and its eye taken from the shared stereo file. Each eye's
// tile is the left half of a wall of two, so the tile projection (half the
// view, enlarged twice) lies under the eye's adjusted copy. Both play one
// application session: a perspective projection, a vertex-program parameter,
// and a batch of three points at the zero-parallax distance, nearer and
// farther. The tile windows show the eyes' parallax, the points enlarged and
// their colours inverted; every glGetError the application asks after a
// plug-in's calls answers 0, and the parameter the vertex program receives is
// the row of the eye's own tile projection.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "colour_spot.h"
#include "eventually.h"
#include "server_session.h"
#include "picture.h"
#include "temp_dir.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"
#include "xvfb.h"

namespace {

using wlntest::StreamEncoder;

constexpr int kSize = 200;  // a tile; the wall and the application window are 2 x 1 tiles
constexpr uint64_t kContext = 0x71, kDrawable = 0x51;
constexpr uint32_t kProgram = 7;
const std::string kProgramText = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
const std::chrono::milliseconds kBound{20000};  // liveness guard only

// The three points: application colour (drawn inverted) and eye-space
// position, each a quarter of the window from its left edge, in the tile.
struct Point {
    const char* name;
    float colour[3];
    float position[3];
    uint8_t shown[3];  // the inverted colour
};
// Separation 0.5 and focal distance 1 put zero parallax at distance 2.
const Point kPoints[] = {
    {"zero parallax", {1, 0, 0}, {-1, 0.6f, -2}, {0, 255, 255}},
    {"near", {0, 1, 0}, {-0.75f, 0, -1.5f}, {255, 0, 255}},
    {"far", {0, 0, 1}, {-3, -1.8f, -6}, {255, 255, 0}},
};

// Answers the application asks for, in stream order, after the format list.
enum Answer { kAfterStereo, kAfterShaderFix, kParameter, kAfterPoints, kPointSize, kAfterSwap, kAnswers };

// Every query ends its buffer, as the application side sends it: one answer
// for each buffer that expects answers.
std::vector<wlntest::RecordedBuffer> session(uint32_t format) {
    std::vector<wlntest::RecordedBuffer> buffers = {servertest::formatExchange()};
    StreamEncoder e;
    auto answered = [&] {
        buffers.push_back(servertest::toBuffer(e, DATA_FLAG_REPLIES));
        e = StreamEncoder();
    };
    servertest::createContext(e, format, kContext);
    servertest::makeCurrent(e, format, kContext, kDrawable, 2 * kSize, kSize);
    // The viewport and, after it, the size of the application's window.
    e.op(wlnOp_glViewport).i32(0).i32(0).i32(2 * kSize).i32(kSize).i32(2 * kSize).i32(kSize);
    e.op(wlnOp_glMatrixMode).u32(GL_PROJECTION);
    e.op(wlnOp_glLoadIdentity);
    e.op(wlnOp_glFrustum).f64(-1).f64(1).f64(-1).f64(1).f64(1).f64(100);
    e.op(wlnOp_glMatrixMode).u32(GL_MODELVIEW);
    e.op(wlnOp_glLoadIdentity);
    e.op(wlnOp_glGetError);
    answered();
    // A vertex program of the length the shader fix knows as its first: its
    // parameter 5 becomes row 0 of projection x model-view.
    e.op(wlnOp_glGenProgramsARB).i32(1).u32(kProgram);
    e.op(wlnOp_glBindProgramARB).u32(GL_VERTEX_PROGRAM_ARB).u32(kProgram);
    e.op(wlnOp_glProgramStringARB).u32(GL_VERTEX_PROGRAM_ARB).u32(GL_PROGRAM_FORMAT_ASCII_ARB);
    e.i32(static_cast<int32_t>(kProgramText.size())).bytes(kProgramText);
    const float app[4] = {9, 9, 9, 9};
    e.op(wlnOp_glProgramLocalParameter4fvARB).u32(GL_VERTEX_PROGRAM_ARB).u32(5).array(app, 4);
    e.op(wlnOp_glGetError);
    answered();
    e.op(wlnOp_glGetProgramLocalParameterfvARB).u32(GL_VERTEX_PROGRAM_ARB).u32(5);
    answered();
    e.op(wlnOp_glClearColor).f32(0).f32(0).f32(0).f32(1);
    e.op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT);
    e.op(wlnOp_glPointSize).f32(1);
    e.op(wlnOp_glBegin).u32(GL_POINTS);
    for (const Point& p : kPoints) {
        e.op(wlnOp_glColor3f).array(p.colour, 3);
        e.op(wlnOp_glVertex3f).array(p.position, 3);
    }
    e.op(wlnOp_glEnd);
    e.op(wlnOp_glGetError);
    answered();
    e.op(wlnOp_glGetFloatv).u32(GL_POINT_SIZE);
    answered();
    e.op(wlnOp_glXSwapBuffers).ptr(servertest::kDisplay).ptr(kDrawable).u32(0).u32(0);
    e.op(wlnOp_glFinish);
    e.op(wlnOp_glGetError);
    answered();
    return buffers;
}

// The payloads of the answers in the transport log ("send_... <length> <hex>").
std::vector<std::string> answers(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind, hex;
        int length = 0;
        if (in >> kind >> length && kind.rfind("send_", 0) == 0) {
            in >> hex;
            out.push_back(hex);
        }
    }
    return out;
}

std::string hexOf(const void* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(p)[i];
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

using overloadtest::Spot;

struct Eye {
    explicit Eye(const char* r) : role(r) {}
    ~Eye() {
        if (display != nullptr) XCloseDisplay(display);
    }
    Eye(const Eye&) = delete;
    Eye& operator=(const Eye&) = delete;

    const char* role;
    Display* display = nullptr;
    std::map<std::string, Spot> spots;
    std::vector<std::string> answers;
};

TEST(StereoWall, EyesShowParallaxEnlargedInvertedPointsAndNoGLErrors) {
    wlntest::Xvfb::Options xo;
    xo.screens = 2;
    xo.width = kSize;
    xo.height = kSize;
    wlntest::Xvfb xvfb(xo);
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    wlntest::TempDir tmp("wln_stereo_wall_");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.path();

    std::vector<std::string> plugins;
    for (const char* p :
         {"stereo_split.so", "earth_shader_fix.so", "fat_points_server.so", "negate_colors_server.so"}) {
        plugins.push_back(std::string(WLN_TEST_PLUGIN_DIR) + "/" + p);
    }
    servertest::prepareServerDir(dir, plugins);
    // Both eyes show the left tile, one on each screen.
    const std::string wall = dir + "/wall.cfg";
    for (int i = 0; i < 2; ++i)
        std::ofstream(wall, std::ios::app) << xvfb.screen(i) << " 400 200 0 0 200 200 plain\n";
    std::ofstream(dir + "/earth.cfg") << "firstlength " << kProgramText.size() << "\n";
    std::ofstream(dir + "/stereo.cfg") << xvfb.screen(0) << " STEREO_LEFT\n" << xvfb.screen(1) << " STEREO_RIGHT\n";
    const std::map<std::string, std::optional<std::string>> env = {
        {"WLN_SCRIPT_ANSWERING", "1"},  // each eye's answers in its own log
        {"WLN_STEREO_FILE", dir + "/stereo.cfg"},
        {"WLN_STEREO_SEPARATION", "0.5"},
        {"WLN_STEREO_PROTUBERANCE", std::nullopt},
        {"WLN_BIG_POINTS_SIZE", "5"},
        {"WLN_GECONFIG_FILE", dir + "/earth.cfg"},
        {"WLN_STEREO_MODE", std::nullopt},
        {"WLN_GOOGLEEARTH_MODE", std::nullopt}};

    Eye eyes[2] = {Eye("STEREO_LEFT"), Eye("STEREO_RIGHT")};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(eyes[i].role);
        Eye& eye = eyes[i];
        eye.display = XOpenDisplay(xvfb.screen(i).c_str());
        ASSERT_NE(eye.display, nullptr);
        const uint32_t format = servertest::windowFormat(eye.display);
        ASSERT_NE(format, 0u);
        servertest::PipedServer server(dir, i, wall, env, kBound);
        ASSERT_TRUE(server.feed(session(format)));
        // The picture is there once the last answer is.
        EXPECT_TRUE(wlntest::eventually([&] { return answers(server.log()).size() > kAnswers; }, kBound))
            << answers(server.log()).size() << " answers";
        std::optional<servertest::Tile> tile = servertest::mappedTile(eye.display);
        ASSERT_TRUE(tile.has_value());
        const wlntest::Image img = wlntest::grabDrawable(eye.display, tile->window, 0, 0, kSize, kSize);
        ASSERT_FALSE(img.empty());
        for (const Point& p : kPoints) {
            eye.spots[p.name] = overloadtest::findColour(img, p.shown[0], p.shown[1], p.shown[2]);
        }
        const std::vector<std::string> all = answers(server.log());
        if (!all.empty()) eye.answers.assign(all.begin() + 1, all.end());
        const wlntest::ChildResult r = server.finish();
        EXPECT_TRUE(r.exited && r.status == 0) << r.err;
        EXPECT_NE(r.err.find("has viewpoint " + std::string(eye.role)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Attention WLN"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
        if (::testing::Test::HasFailure()) {
            wlntest::writePng(::testing::TempDir() + "stereo_wall_" + std::to_string(i) + ".png", img);
        }
    }

    // Every plug-in's calls leave GL without an error; the point batch put the
    // application's size back.
    const GLenum noError = GL_NO_ERROR;
    const float one = 1.0f;
    for (const Eye& eye : eyes) {
        SCOPED_TRACE(eye.role);
        ASSERT_EQ(eye.answers.size(), static_cast<size_t>(kAnswers));
        for (Answer a : {kAfterStereo, kAfterShaderFix, kAfterPoints, kAfterSwap}) {
            EXPECT_EQ(eye.answers[a], hexOf(&noError, 4)) << "glGetError " << a;
        }
        EXPECT_EQ(eye.answers[kPointSize], hexOf(&one, 4));
    }
    // The vertex program received row 0 of the eye's projection: the tile's
    // (1, 0, 0, 0) enlarged twice and moved by half the view, (2, 0, -1, 0);
    // its frustum shifted by 0.25 (the 0.125 of the whole view, enlarged) and
    // the eye moved by half the separation.
    const float leftRow[4] = {2, 0, -0.75f, 0.5f}, rightRow[4] = {2, 0, -1.25f, -0.5f};
    EXPECT_EQ(eyes[0].answers[kParameter], hexOf(leftRow, 16));
    EXPECT_EQ(eyes[1].answers[kParameter], hexOf(rightRow, 16));

    // Each point drawn 5 x 5 instead of 1 x 1, in its inverted colour.
    for (const Eye& eye : eyes) {
        for (const Point& p : kPoints)
            EXPECT_EQ(eye.spots.at(p.name).count, 25) << eye.role << " " << p.name;
    }
    const auto& left = eyes[0].spots;
    const auto& right = eyes[1].spots;
    for (const Point& p : kPoints)
        EXPECT_EQ(left.at(p.name).y, right.at(p.name).y) << p.name;
    // Same pixel at zero parallax; nearer, crossed (the left eye's image to the
    // right of the right eye's); farther, uncrossed. In pixels: the frustum shift
    // 0.125 and the eye offset 0.25 / distance, of the wall's half width of 200.
    EXPECT_EQ(left.at("zero parallax").x, kSize / 2);
    EXPECT_EQ(left.at("zero parallax").x, right.at("zero parallax").x);
    EXPECT_NEAR(left.at("near").x - right.at("near").x, kSize * (2 * (0.25 / 1.5 - 0.125)), 1.01);
    EXPECT_GT(left.at("near").x, right.at("near").x);
    EXPECT_NEAR(left.at("far").x - right.at("far").x, kSize * (2 * (0.25 / 6 - 0.125)), 1.01);
}

}  // namespace
