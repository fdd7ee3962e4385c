// The render server program itself, on an X server of the test's own, fed by
// the scripted transport plug-in through a pipe that stays open while the
// picture is read back: an application session (visual formats, a context, a
// make-current on an application window, a clear, a quad and a swap) must show
// on the tile window, which lies where the tile's share of the enlarged
// application window falls; a make-context-current makes the draw and the
// read window.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "eventually.h"
#include "server_session.h"
#include "picture.h"
#include "wlnAllClaimTables.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"

namespace {

using servertest::Tile;
using wlntest::StreamEncoder;

constexpr uint64_t kContext = 0x71, kDrawable = 0x51;
const std::chrono::milliseconds kBound{20000};  // liveness guard only

// The session: formats exchanged (an answered buffer), then a context made
// current twice on a 1600 x 600 window, cleared to blue, a green quad over
// the right half of the window, and a swap.
std::vector<wlntest::RecordedBuffer> session(uint32_t format) {
    StreamEncoder e;
    servertest::createContext(e, format, kContext);
    for (int i = 0; i < 2; ++i)
        servertest::makeCurrent(e, format, kContext, kDrawable, 1600, 600);
    e.op(wlnOp_glClearColor).f32(0).f32(0).f32(1).f32(1);
    e.op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT);
    e.op(wlnOp_glColor3f).f32(0).f32(1).f32(0);
    e.op(wlnOp_glBegin).u32(GL_QUADS);
    const float corners[4][2] = {{0, -1}, {1, -1}, {1, 1}, {0, 1}};
    for (const auto& v : corners)
        e.op(wlnOp_glVertex2f).f32(v[0]).f32(v[1]);
    e.op(wlnOp_glEnd);
    e.op(wlnOp_glXSwapBuffers).ptr(servertest::kDisplay).ptr(kDrawable).u32(0).u32(0);
    e.op(wlnOp_glFinish);
    // A second context on a draw and a read drawable of their own: both get
    // their tile windows, unmapped while the first one is shown.
    servertest::createContext(e, format, kContext + 1);
    e.op(wlnOp_glXMakeContextCurrent).ptr(servertest::kDisplay).u32(format).u32(format).ptr(kDrawable + 1);
    e.ptr(kDrawable + 2).ptr(kContext + 1).i32(100).i32(100).u32(0).i32(100).i32(100).u32(0);
    servertest::displayName(e);
    return {servertest::formatExchange(), servertest::toBuffer(e, 0)};
}

bool colourAt(Display* d, Window w, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    wlntest::Image img = wlntest::grabDrawable(d, w, x, y, 1, 1);
    return !img.empty() && img.px(0, 0)[0] == r && img.px(0, 0)[1] == g && img.px(0, 0)[2] == b;
}

class GlxServer : public servertest::ServerOnDisplayTest {
protected:
    void SetUp() override {
        for (int u : wlnUnclaimedOpcodes(wlnAllClaimTables, wlnAllClaimTablesCount)) {
            if (u == wlnOp_glXSwapBuffers) GTEST_SKIP() << "no decoder for glXSwapBuffers yet";
        }
        ServerOnDisplayTest::SetUp();
    }
};

// A 1600 x 600 window on a 3840 x 1080 wall of two 1920 x 1080 tiles is
// enlarged 1.8 times to 2880 x 1080: the first tile shows its left 1920
// columns, the second the remaining 960, each at its tile's geometry; the
// quad over the window's right half starts at wall column 1440.
TEST_F(GlxServer, SessionShowsOnTheTileWindow) {
    struct Case {
        const char* name;
        int index;
        Tile want;
        std::vector<std::pair<int, bool>> columns;  // window column, green (else blue)
    };
    const Case cases[] = {
        {"tile at the origin", 0, {0, 0, 1920, 1080, 0}, {{100, false}, {1430, false}, {1450, true}, {1900, true}}},
        {"tile at 1920 with window offsets", 1, {10, 20, 960, 1080, 0}, {{5, true}, {900, true}}},
    };
    const std::string wall = dir_ + "/wall.cfg";
    std::ofstream(wall) << xvfb_->display() << ".0 3840 1080 0 0 1920 1080 plain\n"
                        << xvfb_->display() << ".0 3840 1080 1920 0 1920 1080 pos 10 20\n";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        servertest::PipedServer server(dir_, k.index, wall, {}, kBound);
        if (server.feed(session(format_))) {
            std::optional<Tile> t;
            const bool shown = wlntest::eventually(
                [&] {
                    t = servertest::mappedTile(display_);
                    return t &&
                           colourAt(display_, t->window, k.columns.back().first, 540, k.columns.back().second ? 0 : 0,
                                    k.columns.back().second ? 255 : 0, k.columns.back().second ? 0 : 255);
                },
                kBound);
            EXPECT_TRUE(shown);
            if (shown) {
                EXPECT_EQ(t->x, k.want.x);
                EXPECT_EQ(t->y, k.want.y);
                EXPECT_EQ(t->width, k.want.width);
                EXPECT_EQ(t->height, k.want.height);
                for (const auto& [column, green] : k.columns) {
                    EXPECT_TRUE(colourAt(display_, t->window, column, 540, 0, green ? 255 : 0, green ? 0 : 255))
                        << column;
                }
            }
            EXPECT_TRUE(wlntest::eventually([&] { return servertest::tileWindowCount(display_) == 3; }, kBound))
                << servertest::tileWindowCount(display_) << " tile windows";
        } else {
            ADD_FAILURE() << "the server never read its stream";
        }
        wlntest::ChildResult r = server.finish();  // the end of the stream: the server shuts down
        EXPECT_TRUE(r.exited && r.status == 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
        // Only the answering server sends the format list; both end the reply
        // phase of the exchange once.
        const std::string text = server.log();
        EXPECT_EQ(text.find("send_variable") != std::string::npos, k.index == 0) << text;
        EXPECT_NE(text.find("release"), std::string::npos) << text;
        EXPECT_EQ(text.find("release"), text.rfind("release")) << text;
    }
}

// With the pointer drawn by the servers (WLN_RENDER_POINTER=1), a swap that
// carries the application's pointer puts the small cross (the window is
// enlarged 1.8 times) on the tile that shows that point of the window, centred
// where the point lands there; the other tile shows no cross.
TEST_F(GlxServer, PointerCrossOnTheTileThatShowsIt) {
    // Window point (1100, 300) from the top: wall column 1980, the second tile's
    // column 60; wall row 540 from the top on both tiles.
    const int px = 1100, py = 300;
    auto pointerSession = [&] {
        StreamEncoder e;
        servertest::createContext(e, format_, kContext);
        servertest::makeCurrent(e, format_, kContext, kDrawable, 1600, 600);
        e.op(wlnOp_glClearColor).f32(0).f32(0).f32(1).f32(1);
        e.op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT);
        e.op(wlnOp_glXSwapBuffers).ptr(servertest::kDisplay).ptr(kDrawable).u32(0).u32(0).u32(1).i32(px).i32(py);
        e.op(wlnOp_glFinish);
        return std::vector<wlntest::RecordedBuffer>{servertest::formatExchange(), servertest::toBuffer(e, 0)};
    };
    // White pixels (the cross) in a square of 31 around (x, y) of the tile window.
    auto crossPixels = [&](const Tile& t, int x, int y, int* cx, int* cy) {
        wlntest::Image img = wlntest::grabDrawable(display_, t.window, x - 15, y - 15, 31, 31);
        int n = 0, sx = 0, sy = 0;
        for (int j = 0; j < img.height; ++j)
            for (int i = 0; i < img.width; ++i) {
                const uint8_t* q = img.px(i, j);
                if (q[0] == 255 && q[1] == 255 && q[2] == 255) {
                    ++n;
                    sx += i;
                    sy += j;
                }
            }
        if (n > 0 && cx && cy) {
            *cx = x - 15 + sx / n;
            *cy = y - 15 + sy / n;
        }
        return n;
    };
    const std::string wall = dir_ + "/wall.cfg";
    std::ofstream(wall) << xvfb_->display() << ".0 3840 1080 0 0 1920 1080 plain\n"
                        << xvfb_->display() << ".0 3840 1080 1920 0 1920 1080 plain\n";
    struct Case {
        int index;
        bool cross;
    };
    for (const Case k : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(k.index);
        servertest::PipedServer server(dir_, k.index, wall, {{"WLN_RENDER_POINTER", "1"}}, kBound);
        ASSERT_TRUE(server.feed(pointerSession())) << "the server never read its stream";
        std::optional<Tile> t;
        ASSERT_TRUE(wlntest::eventually(
            [&] {
                t = servertest::mappedTile(display_);
                return t && colourAt(display_, t->window, 5, 5, 0, 0, 255);
            },
            kBound));
        // Let the swap and its cross reach the window.
        int cx = -1, cy = -1;
        const int want = k.cross ? 36 : 0;  // two bars of 10 x 2, sharing 2 x 2
        const bool seen = wlntest::eventually([&] { return crossPixels(*t, 60, 540, &cx, &cy) == want; },
                                              std::chrono::milliseconds(k.cross ? 5000 : 500));
        EXPECT_EQ(crossPixels(*t, 60, 540, &cx, &cy), want);
        if (k.cross && seen) {
            EXPECT_NEAR(cx, 60, 1);
            EXPECT_NEAR(cy, 539, 1);
        }
        wlntest::ChildResult r = server.finish();
        EXPECT_TRUE(r.exited && r.status == 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
}

}  // namespace
