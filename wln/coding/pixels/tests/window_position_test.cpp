// The viewport and window-position decoders against fakes of the live table:
// the application window size over a sequence of viewports (and a replayed
// one), and every window-position form in both byte orders: the bytes it
// consumes, the GL entry it calls with the mapped position, and the position
// the context keeps.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wall_test_support.h"
#include "wlnAppWindow.h"
#include "wlnByteOrder.h"
#include "wlnDisplayListHooks.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnOpcodes.h"
#include "wlnQVEntryPoints.h"
#include "wlnRecordingTable.h"
#include "wlnStreamEncoder.h"
#include "wlnTileViewport.h"
#include "wlnWindowPosition.h"

using wlntest::StreamEncoder;

namespace {

// One GL call as a fake saw it. Arguments of every type are widened to double so that one vector
// comparison serves all the entries. scalingNeeded stays -1 except for the viewport fake, which
// fills it in.
struct Call {
    std::string entry;
    std::vector<double> args;
    int scalingNeeded = -1;
};
// The fakes are plain function pointers without a context argument, so they report through this
// global. SetUp empties it, and the looping tests empty it again before each case, because they
// expect exactly one call per decode.
std::vector<Call> gCalls;

// Copies updateScalingNeeded while the call is running, so the test checks the value in force when
// the decoder reaches GL, not whatever is left after it returns.
void fakeViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    gCalls.push_back({"glViewport", {double(x), double(y), double(w), double(h)}, updateScalingNeeded});
}
void fakePos2d(GLdouble x, GLdouble y) {
    gCalls.push_back({"glWindowPos2d", {x, y}});
}
void fakePos3d(GLdouble x, GLdouble y, GLdouble z) {
    gCalls.push_back({"glWindowPos3d", {x, y, z}});
}
void fakePos2f(GLfloat x, GLfloat y) {
    gCalls.push_back({"glWindowPos2f", {x, y}});
}
void fakePos3f(GLfloat x, GLfloat y, GLfloat z) {
    gCalls.push_back({"glWindowPos3f", {x, y, z}});
}
void fakePos2i(GLint x, GLint y) {
    // The casts are required: a non-constant int inside a braced list of doubles is a narrowing
    // conversion and would not compile. The float fakes need none, since float to double is not
    // narrowing.
    gCalls.push_back({"glWindowPos2i", {double(x), double(y)}});
}
void fakePos3i(GLint x, GLint y, GLint z) {
    gCalls.push_back({"glWindowPos3i", {double(x), double(y), double(z)}});
}

// Pastes the opcode index from the GL name and stores the fake there. The cast hides the signature
// from the compiler, so a fake must take exactly the parameter types of the entry it replaces.
#define FAKE(name, fn) glOpTable[wlnOp_##name] = reinterpret_cast<wlnProc>(&fn)

class WindowPosition : public ::testing::TestWithParam<bool> {
protected:
    // Only the plain 2/3 d, f and i entries get window-position fakes: the vector forms and the
    // short forms are expected to arrive through these. The coordinate mapping is the real server
    // function, so the expected numbers test it too.
    void SetUp() override {
        gCalls.clear();
        FAKE(glViewport, fakeViewport);
        FAKE(glWindowPos2d, fakePos2d);
        FAKE(glWindowPos3d, fakePos3d);
        FAKE(glWindowPos2f, fakePos2f);
        FAKE(glWindowPos3f, fakePos3f);
        FAKE(glWindowPos2i, fakePos2i);
        FAKE(glWindowPos3i, fakePos3i);
        FAKE(QVCoordsClientToServer, server_QVCoordsClientToServer);
        // The decoders' swap setting must agree with the byte order enc() writes, which comes from
        // the same test parameter.
        setNeedSwap(GetParam() ? 1 : 0);
        // Scale 2, the tile at (100, 0) of a wall of 512 x 256.
        display_.wall_width = 512;
        display_.wall_height = 256;
        // tile_y is not set and stays 0 from the value-initialised display_, so only x is shifted
        // by the tile origin.
        display_.tile_x = 100;
        display_.tile_width = 256;
        display_.tile_height = 256;
        currLocalDisplay = &display_;
        LocalDrawableInfo* d = getLocalDrawableInfo(1);
        d->scaleX = d->scaleY = 2.0f;
        d->contextInfo = &context_;
        currDrawableInfo = d;
        currContextInfo = &context_;
        WLN_WLN_ENABLE_VAR = true;
    }
    void TearDown() override {
        currAppWidth = currAppHeight = glV_currAppWidth = glV_currAppHeight = 0;
        updateScalingNeeded = 0;
        gCallingDisplayList = false;
    }

    StreamEncoder enc() const { return StreamEncoder(GetParam()); }

    // Runs a decoder over the encoded bytes; the bytes it consumed.
    long run(char* (*decoder)(char*, char*), StreamEncoder& e) {
        char* next = decoder(e.data(), e.data() + e.size());
        // A decoder that refuses its input returns null; -1 keeps that apart from any count of
        // consumed bytes.
        return next == nullptr ? -1 : next - e.data();
    }

    wlntest::ScopedRecordingTable recording_;
    walltest::WallState state_;
    LocalDisplay display_{};
    LocalContextInfo context_{};
};

// The steps build on each other and must run in this order. Changing 480 to 500 alone raises the
// flag, and repeating a size leaves it at 0. The replayed 320 x 200 neither raises it nor replaces
// the recorded 800 x 500, so the last step still counts as unchanged.
TEST_P(WindowPosition, ViewportsCarryTheApplicationWindowSize) {
    struct Step {
        const char* name;
        int appW, appH;
        bool replay;
        int scalingNeeded;  // as the viewport overload sees it
        int currW, currH;   // recorded application window size afterwards
    };
    const Step steps[] = {
        {"first size", 640, 480, false, 1, 640, 480},
        {"same size again", 640, 480, false, 0, 640, 480},
        {"new height only", 640, 500, false, 1, 640, 500},
        {"new width only", 800, 500, false, 1, 800, 500},
        {"replayed with the compiled size", 320, 200, true, 0, 800, 500},
        {"after the replay, unchanged", 800, 500, false, 0, 800, 500},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        gCalls.clear();
        gCallingDisplayList = s.replay;
        StreamEncoder e = enc();
        e.i32(1).i32(2).i32(30).i32(40).i32(s.appW).i32(s.appH);
        // Six 32-bit values: the rectangle and the application window size, 24 bytes.
        EXPECT_EQ(run(_glViewport, e), 24);
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].args, (std::vector<double>{1, 2, 30, 40}));
        EXPECT_EQ(gCalls[0].scalingNeeded, s.scalingNeeded);
        EXPECT_EQ(currAppWidth, s.currW);
        EXPECT_EQ(currAppHeight, s.currH);
        int w = -1, h = -1;
        getCurrentAppWindowSize(&w, &h);
        EXPECT_EQ(w, s.currW);
        EXPECT_EQ(h, s.currH);
    }
    // Five values make 20 of the 24 bytes, so the decoder must refuse the command.
    StreamEncoder shortOne = enc();
    shortOne.i32(1).i32(2).i32(30).i32(40).i32(5);
    EXPECT_EQ(run(_glViewport, shortOne), -1);
}

TEST_P(WindowPosition, EveryFormMapsOntoTheTile) {
    struct Case {
        const char* name;
        char* (*decoder)(char*, char*);
        std::function<void(StreamEncoder&)> args;
        long bytes;
        const char* entry;
        // The fraction goes before scaling: 10.7 becomes 10, then 2 * 10 - 100 = -80. Scaling
        // first would give 21.4 - 100 = -78.6. For the negative shorts, 2 * -3 - 100 = -106, which
        // also needs the sign kept when the 16 bits are widened.
        std::vector<double> gl;
        double z;
    };
    // (10.7, 20.2): 10 and 20 doubled, less the tile origin (100, 0).
    const Case cases[] = {
        {"2d", _glWindowPos2d, [](StreamEncoder& e) { e.f64(10.7).f64(20.2); }, 16, "glWindowPos2d", {-80, 40}, 0},
        {"2dv", _glWindowPos2dv, [](StreamEncoder& e) { e.f64(10.7).f64(20.2); }, 16, "glWindowPos2d", {-80, 40}, 0},
        {"2fv", _glWindowPos2fv, [](StreamEncoder& e) { e.f32(10.7f).f32(20.2f); }, 8, "glWindowPos2f", {-80, 40}, 0},
        {"2iv", _glWindowPos2iv, [](StreamEncoder& e) { e.i32(10).i32(20); }, 8, "glWindowPos2i", {-80, 40}, 0},
        {"2sv", _glWindowPos2sv, [](StreamEncoder& e) { e.i16(10).i16(20); }, 4, "glWindowPos2i", {-80, 40}, 0},
        {"negative short",
         _glWindowPos2sv,
         [](StreamEncoder& e) { e.i16(-3).i16(-1); },
         4,
         "glWindowPos2i",
         {-106, -2},
         0},
        {"3d",
         _glWindowPos3d,
         [](StreamEncoder& e) { e.f64(10.7).f64(20.2).f64(0.25); },
         24,
         "glWindowPos3d",
         {-80, 40, 0.25},
         0.25},
        {"3dv",
         _glWindowPos3dv,
         [](StreamEncoder& e) { e.f64(10.7).f64(20.2).f64(0.5); },
         24,
         "glWindowPos3d",
         {-80, 40, 0.5},
         0.5},
        {"3fv",
         _glWindowPos3fv,
         [](StreamEncoder& e) { e.f32(10.7f).f32(20.2f).f32(0.5f); },
         12,
         "glWindowPos3f",
         {-80, 40, 0.5},
         0.5},
        {"3iv",
         _glWindowPos3iv,
         [](StreamEncoder& e) { e.i32(10).i32(20).i32(1); },
         12,
         "glWindowPos3i",
         {-80, 40, 1},
         1},
        {"3sv",
         _glWindowPos3sv,
         [](StreamEncoder& e) { e.i16(10).i16(20).i16(1); },
         6,
         "glWindowPos3i",
         {-80, 40, 1},
         1},
        // Beyond 16 bits: a wide wall never wraps a position.
        {"wide wall",
         _glWindowPos2iv,
         [](StreamEncoder& e) { e.i32(20000).i32(0); },
         8,
         "glWindowPos2i",
         {39900, 0},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gCalls.clear();
        // Many cases expect the same -80 and 40, so without this reset a decoder that stored
        // nothing could pass on the previous case's position. It also shows that the
        // two-coordinate forms write z as 0.
        for (double& v : context_.windowPos)
            v = -1;
        StreamEncoder e = enc();
        c.args(e);
        e.u32(0xABCD);  // the next command's bytes stay untouched
        EXPECT_EQ(run(c.decoder, e), c.bytes);
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].entry, c.entry);
        EXPECT_EQ(gCalls[0].args, c.gl);
        EXPECT_EQ(context_.windowPos[0], c.gl[0]);
        EXPECT_EQ(context_.windowPos[1], c.gl[1]);
        EXPECT_EQ(context_.windowPos[2], c.z);
        EXPECT_EQ(context_.windowPos[3], 1.0);

        // A fresh encoder is needed because e carries an extra word: dropping its last byte would
        // still leave a whole command. Here "2d" has 15 of its 16 bytes, and the decoder must
        // refuse before calling GL.
        StreamEncoder cut = enc();
        c.args(cut);
        cut.buffer().pop_back();
        gCalls.clear();
        EXPECT_EQ(run(c.decoder, cut), -1);
        EXPECT_TRUE(gCalls.empty());
    }
}

// With no drawable there is no scale or tile origin to apply, but the fraction is still dropped.
// It is cut toward zero: -20.2 gives -20, where rounding down would give -21. The context is null
// as well, so the decoder must manage without a place to keep the position.
TEST_P(WindowPosition, WithoutADrawableThePositionIsSetUnmapped) {
    currDrawableInfo = nullptr;
    currContextInfo = nullptr;
    StreamEncoder e = enc();
    e.f64(10.7).f64(-20.2);
    EXPECT_EQ(run(_glWindowPos2d, e), 16);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].args, (std::vector<double>{10, -20}));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, WindowPosition, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "swapped" : "native"; });

}  // namespace
