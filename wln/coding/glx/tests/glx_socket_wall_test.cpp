// Two render server programs, each on its own screen of an X server of the
// test's own, fed through the real socket transport by this process playing
// the application side: answers of the first server reach the application in
// its byte order, a synchronised swap returns once both servers met at the
// barrier, other swaps release nothing, and every reply phase ends exactly
// once (the transport reports any release that is missing or repeated).
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <string>

#include "DataBuffer.h"
#include "server_session.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"

namespace {

using servertest::clientBuffer;
using wlntest::StreamEncoder;

constexpr uint64_t kDisplay = 0x11, kDrawable = 0x51;

TEST(SocketWallOfRenderServers, AnswersSwapsAndReleases) {
    servertest::WallOptions o;
    o.tileWidth = 320;
    o.tileHeight = 240;
    o.screensOfOneXServer = true;
    servertest::ServerWall w(o);
    ASSERT_TRUE(w.started()) << w.error();
    ClientTransport* c = w.client();

    // glXQueryExtension makes each server's record of the application's
    // display (which the swaps need) and is answered by the first server from
    // the GLX of its tile display.
    StreamEncoder query;
    const std::string name = ":0";
    query.op(wlnOp_glXQueryExtension).ptr(kDisplay).u32(static_cast<uint32_t>(name.size() + 1));
    query.raw(name.c_str(), name.size() + 1);
    kelINT32 glx[3] = {0, -1, -1};
    c->get_one_fixed(clientBuffer(c, query), 0, 12, glx);
    EXPECT_EQ(glx[0], 1) << w.err(1);
    EXPECT_GT(glx[1], 0);
    EXPECT_GE(glx[2], 0);

    // glGetError: answered by the first server alone, in this host's order.
    StreamEncoder error;
    error.op(wlnOp_glGetError);
    kelUINT32 code = 0xDEAD;
    c->get_one_fixed(clientBuffer(c, error), 0, 4, &code);
    EXPECT_EQ(code, 0u);

    // A synchronised swap returns once both servers have passed the barrier.
    StreamEncoder sync;
    sync.op(wlnOp_glXSwapBuffers).ptr(kDisplay).ptr(kDrawable).u32(3).u32(0);
    c->wln_swap(clientBuffer(c, sync), 3);

    // A plain swap: no barrier, no release.
    StreamEncoder plain;
    plain.op(wlnOp_glXSwapBuffers).ptr(kDisplay).ptr(kDrawable).u32(0).u32(0);
    c->wln_swap(clientBuffer(c, plain), 0);

    // A string answer after both: the stream and the reply phases are in step.
    StreamEncoder vendor;
    vendor.op(wlnOp_glGetString).u32(GL_VENDOR);
    int length = -1;
    void* text = nullptr;
    c->get_one_variable(clientBuffer(c, vendor), 0, &length, &text);
    ASSERT_GE(length, 1) << w.err(1) << w.err(2);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(static_cast<char*>(text)[length - 1], '\0');
    free(text);

    EXPECT_EQ(w.finish(), "");
}

}  // namespace
