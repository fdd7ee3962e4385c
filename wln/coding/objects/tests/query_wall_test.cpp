// An occlusion query over two render server programs, each on an X server of
// the test's own, fed through the real socket transport by
// this process playing the application side: every server contributes its own
// tile's figure to the gather, scaled back to application pixels, so the
// parts add up to what the application's window shows.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "server_session.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"

namespace {

using servertest::clientBuffer;
using wlntest::StreamEncoder;

constexpr uint64_t kContext = 0x71, kDrawable = 0x51;

TEST(QueryOverTwoRenderServers, EveryTileContributesItsScaledFigure) {
    // One X server a tile, so that both tiles number their configurations
    // alike, as the identical screens of a wall do.
    servertest::WallOptions o;
    o.tileWidth = 320;
    o.tileHeight = 240;
    std::vector<double> figures;
    {
        servertest::ServerWall w(o);
        ASSERT_TRUE(w.started()) << w.error();
        const uint32_t format = w.format();
        ClientTransport* c = w.client();

        // The visual formats (none of the application's own), answered by the
        // first server; every server makes its record of the display.
        servertest::exchangeFormats(c);

        // A 320 x 120 window on the 640 x 240 wall (scale 2); a quad over its
        // left three quarters, counted by a samples-passed query.
        StreamEncoder e;
        servertest::createContext(e, format, kContext);
        servertest::makeCurrent(e, format, kContext, kDrawable, 320, 120);
        e.op(wlnOp_glViewport).i32(0).i32(0).i32(320).i32(120).i32(320).i32(120);
        e.op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT);
        e.op(wlnOp_glGenQueries).i32(1).u32(1);
        e.op(wlnOp_glBeginQuery).u32(GL_SAMPLES_PASSED).u32(1);
        e.op(wlnOp_glBegin).u32(GL_QUADS);
        const float corners[4][2] = {{-1, -1}, {0.5f, -1}, {0.5f, 1}, {-1, 1}};
        for (const auto& v : corners)
            e.op(wlnOp_glVertex2f).f32(v[0]).f32(v[1]);
        e.op(wlnOp_glEnd);
        e.op(wlnOp_glEndQuery).u32(GL_SAMPLES_PASSED);
        c->wln_flush(clientBuffer(c, e));

        StreamEncoder result;
        result.op(wlnOp_glGetQueryObjectuiv).u32(1).u32(GL_QUERY_RESULT);
        double own = 0;
        void* parts = nullptr;
        int count = 0;
        c->gather_fixed(clientBuffer(c, result), 8, &own, &parts, &count);
        ASSERT_NE(parts, nullptr) << w.err(1) << w.err(2);
        // The application side's own part first, then one from each server.
        ASSERT_EQ(count, 2);
        for (int i = 1; i <= count; ++i) {
            double f = 0;
            std::memcpy(&f, static_cast<char*>(parts) + 8 * i, 8);
            figures.push_back(f);
        }
        free(parts);

        EXPECT_EQ(w.finish(), "");
    }
    // The quad covers 240 x 120 application pixels: 160 x 120 on the first
    // tile's half of the window and 80 x 120 on the second's, each tile
    // counting four wall samples per application pixel.
    std::sort(figures.begin(), figures.end());
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_NEAR(figures[0], 80.0 * 120, 240);
    EXPECT_NEAR(figures[1], 160.0 * 120, 240);
}

}  // namespace
