// An occlusion query over two render server programs, each on an X server of
// the test's own, fed through the real socket transport by
// this process playing the application side: every server contributes its own
// tile's figure to the gather, scaled back to application pixels, so the
// parts add up to what the application's window shows.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "socket_wall.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wlntest::StreamEncoder;

constexpr uint64_t kDisplay = 0x11, kContext = 0x71, kDrawable = 0x51;
const std::string kName = ":0";

void name(StreamEncoder& e) {
    e.u32(static_cast<uint32_t>(kName.size() + 1));
    e.raw(kName.c_str(), kName.size() + 1);
}

DataBuffer* buffer(ClientTransport* c, StreamEncoder& e) {
    DataBuffer* b = c->allocDataBuffer(static_cast<int>(e.buffer().size()));
    std::memcpy(b->cursor, e.data(), e.buffer().size());
    b->cursor += e.buffer().size();
    return b;
}

// A double-buffered RGBA window configuration of the display.
uint32_t windowFormat(Display* d) {
    int n = 0;
    GLXFBConfig* configs = glXGetFBConfigs(d, DefaultScreen(d), &n);
    uint32_t id = 0;
    for (int i = 0; i < n && id == 0; ++i) {
        auto attr = [&](int a) {
            int v = 0;
            glXGetFBConfigAttrib(d, configs[i], a, &v);
            return v;
        };
        XVisualInfo* vi = glXGetVisualFromFBConfig(d, configs[i]);
        if (vi != nullptr && vi->depth == 24 && attr(GLX_DOUBLEBUFFER) == 1 && (attr(GLX_RENDER_TYPE) & GLX_RGBA_BIT) &&
            (attr(GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT) && attr(GLX_RED_SIZE) == 8) {
            id = static_cast<uint32_t>(attr(GLX_FBCONFIG_ID));
        }
        if (vi != nullptr) XFree(vi);
    }
    if (configs != nullptr) XFree(configs);
    return id;
}

TEST(QueryOverTwoRenderServers, EveryTileContributesItsScaledFigure) {
    // One X server a tile, so that both tiles number their configurations
    // alike, as the identical screens of a wall do.
    wlntest::Xvfb::Options xo;
    xo.width = 320;
    xo.height = 240;
    xo.extraArgs = {"-listen", "tcp", "-ac"};
    wlntest::Xvfb left(xo), right(xo);
    ASSERT_TRUE(left.running()) << left.error();
    ASSERT_TRUE(right.running()) << right.error();
    Display* d = XOpenDisplay(left.display().c_str());
    ASSERT_NE(d, nullptr);
    const uint32_t format = windowFormat(d);
    XCloseDisplay(d);
    ASSERT_NE(format, 0u);

    wlntest::TempDir tmp("wln_query_wall_");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.path();
    fs::create_directories(dir + "/wlnroot");
    fs::create_symlink(WLN_TEST_MESA_GL, dir + "/wlnroot/libGL.so");
    const std::string wall = dir + "/wall.cfg";
    {
        FILE* f = fopen(wall.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "127.0.0.1:%d.0 640 240 0 0 320 240 plain\n127.0.0.2:%d.0 640 240 320 0 320 240 plain\n",
                left.number(), right.number());
        fclose(f);
    }

    wlnsocktest::WallOptions o;
    o.servers = 2;
    o.startCommand = "cd '" + dir + "' && WLN_TEST_HARNESS='" + std::string(WLN_TEST_SERVER) + "' " +
                     wlnsocktest::defaultStartCommand();
    o.serverEnv = {
        {"WLN_DISPLAY", wall}, {"WLN_RENDER_ON_CLIENT", "0"}, {"WLN_BANNER_TIME", "0"}, {"WLN_RENDER_POINTER", "0"}};
    std::vector<double> figures;
    {
        wlnsocktest::SocketWall w(o);
        ASSERT_TRUE(w.started()) << w.err(1) << w.err(2);
        ClientTransport* c = w.client();

        // The visual formats (none of the application's own), answered by the
        // first server; every server makes its record of the display.
        StreamEncoder formats;
        formats.op(wlnOp_QVCommand).u32(2).u32(0).ptr(kDisplay).u32(0);
        name(formats);
        int length = -1;
        void* answer = nullptr;
        c->get_one_variable(buffer(c, formats), 0, &length, &answer);
        free(answer);

        // A 320 x 120 window on the 640 x 240 wall (scale 2); a quad over its
        // left three quarters, counted by a samples-passed query.
        StreamEncoder e;
        e.op(wlnOp_glXCreateContext).ptr(kDisplay).u32(format).ptr(0).ptr(kContext).u32(1);
        name(e);
        e.op(wlnOp_glXMakeCurrent).ptr(kDisplay).u32(format).ptr(kDrawable).ptr(kContext);
        e.i32(320).i32(120).u32(0).i32(0).i32(0).ptr(0).ptr(0);
        name(e);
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
        c->wln_flush(buffer(c, e));

        StreamEncoder result;
        result.op(wlnOp_glGetQueryObjectuiv).u32(1).u32(GL_QUERY_RESULT);
        double own = 0;
        void* parts = nullptr;
        int count = 0;
        c->gather_fixed(buffer(c, result), 8, &own, &parts, &count);
        ASSERT_NE(parts, nullptr) << w.err(1) << w.err(2);
        // The application side's own part first, then one from each server.
        ASSERT_EQ(count, 2);
        for (int i = 1; i <= count; ++i) {
            double f = 0;
            std::memcpy(&f, static_cast<char*>(parts) + 8 * i, 8);
            figures.push_back(f);
        }
        free(parts);

        w.finish();
        ASSERT_TRUE(w.waitForServers(30s));
        for (int id = 1; id <= 2; ++id) {
            SCOPED_TRACE("server " + std::to_string(id));
            const std::string err = w.err(id);
            EXPECT_EQ(w.status(id), 0) << err;
            EXPECT_EQ(err.find("release"), std::string::npos) << err;
            EXPECT_EQ(err.find("WLN Error"), std::string::npos) << err;
            EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        }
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
