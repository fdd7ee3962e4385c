// Two render server programs, each on its own screen of an X server of the
// test's own, fed through the real socket transport by this process playing
// the application side: answers of the first server reach the application in
// its byte order, a synchronised swap returns once both servers met at the
// barrier, other swaps release nothing, and every reply phase ends exactly
// once (the transport reports any release that is missing or repeated).
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "DataBuffer.h"
#include "socket_wall.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wlntest::StreamEncoder;

constexpr uint64_t kDisplay = 0x11, kDrawable = 0x51;

DataBuffer* buffer(ClientTransport* c, StreamEncoder& e) {
    DataBuffer* b = c->allocDataBuffer(static_cast<int>(e.buffer().size()));
    std::memcpy(b->cursor, e.data(), e.buffer().size());
    b->cursor += e.buffer().size();
    return b;
}

TEST(SocketWallOfRenderServers, AnswersSwapsAndReleases) {
    wlntest::Xvfb::Options xo;
    xo.screens = 2;
    xo.width = 320;
    xo.height = 240;
    // The tiles' displays are named by their hosts, so the servers reach them over TCP.
    xo.extraArgs = {"-listen", "tcp", "-ac"};
    wlntest::Xvfb xvfb(xo);
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    wlntest::TempDir tmp("wln_socket_servers_");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.path();
    fs::create_directories(dir + "/wlnroot");
    fs::create_symlink(WLN_TEST_MESA_GL, dir + "/wlnroot/libGL.so");
    const std::string wall = dir + "/wall.cfg";
    {
        const std::string n = std::to_string(xvfb.number());
        FILE* f = fopen(wall.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "127.0.0.1:%s.0 640 240 0 0 320 240 plain\n127.0.0.2:%s.1 640 240 320 0 320 240 plain\n", n.c_str(),
                n.c_str());
        fclose(f);
    }

    wlnsocktest::WallOptions o;
    o.servers = 2;
    // The default start script, running the render server in place of the harness.
    o.startCommand = "cd '" + dir + "' && WLN_TEST_HARNESS='" + std::string(WLN_TEST_SERVER) + "' " +
                     wlnsocktest::defaultStartCommand();
    o.serverEnv = {
        {"WLN_DISPLAY", wall}, {"WLN_RENDER_ON_CLIENT", "0"}, {"WLN_BANNER_TIME", "0"}, {"WLN_RENDER_POINTER", "0"}};
    {
        wlnsocktest::SocketWall w(o);
        ASSERT_TRUE(w.started()) << w.err(1) << w.err(2);
        ClientTransport* c = w.client();

        // glXQueryExtension makes each server's record of the application's
        // display (which the swaps need) and is answered by the first server from
        // the GLX of its tile display.
        StreamEncoder query;
        const std::string name = ":0";
        query.op(wlnOp_glXQueryExtension).ptr(kDisplay).u32(static_cast<uint32_t>(name.size() + 1));
        query.raw(name.c_str(), name.size() + 1);
        kelINT32 glx[3] = {0, -1, -1};
        c->get_one_fixed(buffer(c, query), 0, 12, glx);
        EXPECT_EQ(glx[0], 1) << w.err(1);
        EXPECT_GT(glx[1], 0);
        EXPECT_GE(glx[2], 0);

        // glGetError: answered by the first server alone, in this host's order.
        StreamEncoder error;
        error.op(wlnOp_glGetError);
        kelUINT32 code = 0xDEAD;
        c->get_one_fixed(buffer(c, error), 0, 4, &code);
        EXPECT_EQ(code, 0u);

        // A synchronised swap returns once both servers have passed the barrier.
        StreamEncoder sync;
        sync.op(wlnOp_glXSwapBuffers).ptr(kDisplay).ptr(kDrawable).u32(3).u32(0);
        c->wln_swap(buffer(c, sync), 3);

        // A plain swap: no barrier, no release.
        StreamEncoder plain;
        plain.op(wlnOp_glXSwapBuffers).ptr(kDisplay).ptr(kDrawable).u32(0).u32(0);
        c->wln_swap(buffer(c, plain), 0);

        // A string answer after both: the stream and the reply phases are in step.
        StreamEncoder vendor;
        vendor.op(wlnOp_glGetString).u32(GL_VENDOR);
        int length = -1;
        void* text = nullptr;
        c->get_one_variable(buffer(c, vendor), 0, &length, &text);
        ASSERT_GE(length, 1) << w.err(1) << w.err(2);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(static_cast<char*>(text)[length - 1], '\0');
        free(text);

        w.finish();
        ASSERT_TRUE(w.waitForServers(30s));
        for (int id = 1; id <= 2; ++id) {
            SCOPED_TRACE("server " + std::to_string(id));
            const std::string err = w.err(id);
            EXPECT_EQ(w.status(id), 0) << err;
            EXPECT_EQ(err.find("release"), std::string::npos) << err;
            EXPECT_EQ(err.find("WLN Error"), std::string::npos) << err;
            EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
            EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
        }
    }
}

}  // namespace
