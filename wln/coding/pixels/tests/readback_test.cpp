// Read-back and copy against fakes: the piece each server contributes to a
// read-back (its tile's part, resampled at a scale, empty off the tile or
// without a drawable, clamped or left unread by the test switches) with one
// gather and one release; the pack-buffer modes; and the copies that stay
// on their tile (a stencil copy, a copy while a list replays), which neither
// exchange nor release.
#include "pixel_decoder_fixture.h"

#include <cstdlib>

#include "wlnDisplayListHooks.h"
#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"
#include "wlnReadback.h"

namespace {

using namespace pixelstest;

// The fake tile: pixel (x, y) of the tile holds the bytes x, y, 7, 255.
struct Read {
    int x, y, w, h;
};
std::vector<Read> gReads;
void fakeReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum, GLenum, void* out) {
    gReads.push_back({x, y, w, h});
    if (reinterpret_cast<uintptr_t>(out) < 65536) return;  // an offset into the pack buffer
    auto* px = static_cast<unsigned char*>(out);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c, px += 4) {
            px[0] = static_cast<unsigned char>(x + c);
            px[1] = static_cast<unsigned char>(y + r);
            px[2] = 7;
            px[3] = 255;
        }
    }
}
std::vector<std::string> gDraws;
void fakeWindowPos2f(GLfloat x, GLfloat y) {
    gDraws.push_back("pos " + std::to_string(int(x)) + " " + std::to_string(int(y)));
}
void fakeWindowPos3d(GLdouble x, GLdouble y, GLdouble) {
    gDraws.push_back("back to " + std::to_string(int(x)) + " " + std::to_string(int(y)));
}
void fakeDrawPixels(GLsizei w, GLsizei h, GLenum, GLenum, const void*) {
    gDraws.push_back("draw " + std::to_string(w) + " " + std::to_string(h));
}
std::vector<long> gSubData;
void fakeBufferSubData(GLenum, GLintptr offset, GLsizeiptr size, const void* data) {
    gSubData.insert(gSubData.end(), {long(offset), long(size), data == nullptr ? 0L : 1L});
}

struct Piece {
    int32_t x, y, w, h;
    std::vector<unsigned char> pixels;
};
Piece piece(const std::vector<unsigned char>& data, bool swapped) {
    Piece p{};
    int32_t h[4];
    std::memcpy(h, data.data(), 16);
    if (swapped) {
        for (int32_t& v : h)
            v = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
    }
    p.x = h[0];
    p.y = h[1];
    p.w = h[2];
    p.h = h[3];
    p.pixels.assign(data.begin() + 16, data.end());
    return p;
}

class Readback : public PixelDecoderTest<bool> {
protected:
    void SetUp() override {
        gReads.clear();
        gDraws.clear();
        gSubData.clear();
        glOpTable[wlnOp_glReadPixels] = reinterpret_cast<wlnProc>(&fakeReadPixels);
        glOpTable[wlnOp_glBufferSubData] = reinterpret_cast<wlnProc>(&fakeBufferSubData);
        system_glOpTable[wlnOp_glWindowPos2f] = reinterpret_cast<wlnProc>(&fakeWindowPos2f);
        system_glOpTable[wlnOp_glDrawPixels] = reinterpret_cast<wlnProc>(&fakeDrawPixels);
        system_glOpTable[wlnOp_glWindowPos3d] = reinterpret_cast<wlnProc>(&fakeWindowPos3d);
        system_glOpTable[wlnOp_glBindBuffer] = reinterpret_cast<wlnProc>(+[](GLenum, GLuint) {});
        setNeedSwap(GetParam() ? 1 : 0);
        // A 2 x 2 wall of 256 x 256 tiles; this one is the upper right.
        display_.wall_width = display_.wall_height = 512;
        display_.tile_x = display_.tile_y = 256;
        display_.tile_width = display_.tile_height = 256;
        currLocalDisplay = &display_;
        LocalDrawableInfo* d = getLocalDrawableInfo(1);
        d->scaleX = d->scaleY = 1.0f;
        d->localRect[2] = d->localRect[3] = 256;
        d->contextInfo = &context_;
        currDrawableInfo = d;
        drawable_ = d;
        WLN_WLN_ENABLE_VAR = true;
        unsetenv("WLN_TEST_DO_READBACK");
        unsetenv("WLN_TEST_CLAMP_RECT_SIZE");
        wlnResetReadbackSwitches();
    }
    void TearDown() override {
        unsetenv("WLN_TEST_DO_READBACK");
        unsetenv("WLN_TEST_CLAMP_RECT_SIZE");
        wlnResetReadbackSwitches();
        PixelDecoderTest::TearDown();
    }
    StreamEncoder readPixels(int x, int y, int w, int h, int mode = 0) {
        StreamEncoder e(GetParam());
        e.op(wlnOp_glReadPixels).i32(x).i32(y).i32(w).i32(h).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).i32(mode);
        return e;
    }
    // One read-back: the piece, after checking its gather and release.
    Piece readBack(int x, int y, int w, int h) {
        StreamEncoder e = readPixels(x, y, w, h);
        Decoded r = fixture_.decode(e.buffer());
        EXPECT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.addedReleases, 0);
        if (r.requests.size() != 2u) {
            ADD_FAILURE() << "requests: " << r.requests.size() << r.err;
            return {};
        }
        EXPECT_EQ(r.requests[0].kind, ServerTransport::SMPI_GATHER_VARIABLE);
        EXPECT_EQ(r.requests[1].kind, ServerTransport::SMPI_RELEASE);
        return piece(r.requests[0].data, GetParam());
    }

    walltest::WallState state_;
    LocalDisplay display_{};
    LocalContextInfo context_{};
    LocalDrawableInfo* drawable_ = nullptr;
};

TEST_P(Readback, PiecesOfTheTile) {
    struct Case {
        const char* name;
        float scale;
        int x, y, w, h;
        Piece want;  // pixels not compared here
        Read read;   // the tile area read; w = 0: none
    };
    const Case cases[] = {
        {"straddling the lower left corner", 1, 200, 250, 100, 20, {56, 6, 44, 14, {}}, {0, 0, 44, 14}},
        {"inside the tile", 1, 300, 300, 8, 4, {0, 0, 8, 4, {}}, {44, 44, 8, 4}},
        {"wholly left of the tile", 1, 10, 300, 20, 20, {-1, -1, -1, -1, {}}, {0, 0, 0, 0}},
        {"of no size", 1, 300, 300, 0, 5, {-1, -1, -1, -1, {}}, {0, 0, 0, 0}},
        // Application pixels 150..160 are wall pixels 300..320.
        {"scale 2, inside", 2, 150, 150, 10, 10, {0, 0, 10, 10, {}}, {44, 44, 20, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drawable_->scaleX = drawable_->scaleY = c.scale;
        gReads.clear();
        Piece p = readBack(c.x, c.y, c.w, c.h);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.w, c.want.w);
        EXPECT_EQ(p.h, c.want.h);
        if (c.read.w == 0) {
            EXPECT_TRUE(gReads.empty());
            EXPECT_TRUE(p.pixels.empty());
            continue;
        }
        ASSERT_EQ(gReads.size(), 1u);
        EXPECT_EQ(gReads[0].x, c.read.x);
        EXPECT_EQ(gReads[0].y, c.read.y);
        EXPECT_EQ(gReads[0].w, c.read.w);
        EXPECT_EQ(gReads[0].h, c.read.h);
        ASSERT_EQ(p.pixels.size(), 4u * p.w * p.h);
        // Answer pixel (col, row) is tile-area pixel (2 col + 1, 2 row + 1) at scale 2.
        const int k = static_cast<int>(c.scale);
        for (int row = 0; row < p.h; ++row) {
            for (int col = 0; col < p.w; ++col) {
                const unsigned char* px = &p.pixels[4 * (row * p.w + col)];
                const int at = k == 1 ? 0 : 1;
                ASSERT_EQ(px[0], static_cast<unsigned char>(c.read.x + k * col + at)) << col << "," << row;
                ASSERT_EQ(px[1], static_cast<unsigned char>(c.read.y + k * row + at)) << col << "," << row;
                ASSERT_EQ(px[2], 7);
            }
        }
    }
}

TEST_P(Readback, TestSwitchesDrawableAndReplay) {
    setenv("WLN_TEST_CLAMP_RECT_SIZE", "0", 1);
    Piece clamped = readBack(300, 300, 8, 4);
    EXPECT_EQ(clamped.w, 0);
    EXPECT_EQ(clamped.h, 0);
    EXPECT_TRUE(clamped.pixels.empty());
    Piece stillEmpty = readBack(10, 10, 8, 4);
    EXPECT_EQ(stillEmpty.w, -1);

    unsetenv("WLN_TEST_CLAMP_RECT_SIZE");
    setenv("WLN_TEST_DO_READBACK", "0", 1);
    wlnResetReadbackSwitches();
    gReads.clear();
    Piece unread = readBack(300, 300, 8, 4);
    EXPECT_EQ(unread.w, 8);
    EXPECT_EQ(unread.pixels, std::vector<unsigned char>(128, 0));
    EXPECT_TRUE(gReads.empty());

    currDrawableInfo = nullptr;
    StreamEncoder e = readPixels(300, 300, 8, 4);
    Decoded r = fixture_.decode(e.buffer());
    ASSERT_EQ(r.requests.size(), 2u);
    EXPECT_EQ(piece(r.requests[0].data, GetParam()).w, -1);
    EXPECT_NE(r.err.find("WLN Error: No Current Drawable in glReadPixels call"), std::string::npos);
    currDrawableInfo = drawable_;

    fixture_.setRole(Role::Replay);
    r = fixture_.decode(readPixels(300, 300, 8, 4).buffer());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.requests.empty());
}

// Modes 1 and 2 reach the pack buffer only while GL has it bound: an offset
// never goes to GL as an address. Each buffer ends with a read-back of mode
// 0, which still gathers and releases.
TEST_P(Readback, PackBufferModes) {
    struct Case {
        const char* name;
        GLuint server;  // the pack buffer the stream has bound
        GLuint host;    // the one GL has bound
        bool reaches;
    };
    const Case cases[] = {
        {"pack buffer bound", 3, 3, true},
        {"none bound: mode 2 is dropped", 0, 0, false},
        {"bound, but GL did not take the bind", 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        curBuffer = c.server != 0;
        currPixelPackBuffer = c.server;
        host_.bind(GL_PIXEL_PACK_BUFFER, c.host);
        gSubData.clear();
        gReads.clear();
        // Mode 1 of size 0, of 8 bytes; mode 2 (a 64 x 64 read at offset 0x1000);
        // mode 3; mode 0.
        StreamEncoder e = readPixels(1, 2, 2, 1, 1);
        e.u32(16).u32(0);
        e.op(wlnOp_glReadPixels).i32(1).i32(2).i32(2).i32(1).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).i32(1).u32(4).u32(8);
        e.raw("abcdefgh", 8);
        e.op(wlnOp_glReadPixels).i32(0).i32(0).i32(64).i32(64).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).i32(2).u32(0x1000);
        e.op(wlnOp_glReadPixels).i32(1).i32(2).i32(2).i32(1).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).i32(3);
        e.op(wlnOp_glReadPixels).i32(300).i32(300).i32(8).i32(4).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).i32(0);
        Decoded r = fixture_.decode(e.buffer());
        EXPECT_TRUE(r.ok) << r.err;
        ASSERT_EQ(r.requests.size(), 2u);
        EXPECT_EQ(r.requests[0].kind, ServerTransport::SMPI_GATHER_VARIABLE);
        EXPECT_EQ(r.requests[1].kind, ServerTransport::SMPI_RELEASE);
        EXPECT_EQ(r.addedReleases, 0);
        EXPECT_EQ(gSubData, c.reaches ? (std::vector<long>{16, 0, 0, 4, 8, 1}) : std::vector<long>{});
        // Mode 2 reads at the application's own rectangle; mode 0 reads the tile.
        ASSERT_EQ(gReads.size(), c.reaches ? 2u : 1u);
        if (c.reaches) {
            EXPECT_EQ(gReads[0].w, 64);
            EXPECT_EQ(gReads[0].h, 64);
        }
        if (!c.reaches) {
            EXPECT_NE(r.err.find("Attention WLN: "), std::string::npos) << r.err;
        }
    }
}

TEST_P(Readback, CopiesThatStayOnTheTile) {
    // A stencil copy: consumed, nothing read, exchanged or released.
    StreamEncoder stencil(GetParam());
    stencil.op(wlnOp_glCopyPixels).i32(0).i32(0).i32(4).i32(4).u32(GL_STENCIL);
    Decoded r = fixture_.decode(stencil.buffer());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.requests.empty());
    EXPECT_EQ(r.addedReleases, 1);  // the decode loop's own, not the decoder's
    EXPECT_TRUE(gReads.empty());

    // While a list replays: this tile's part is read and drawn at the window
    // position, with no exchange and no release.
    context_.windowPos[0] = 10;
    context_.windowPos[1] = 20;
    context_.windowPos[3] = 1;
    fixture_.setRole(Role::Replay);
    StreamEncoder copy(GetParam());
    copy.op(wlnOp_glCopyPixels).i32(300).i32(290).i32(8).i32(4).u32(GL_COLOR);
    r = fixture_.decode(copy.buffer());
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.requests.empty());
    ASSERT_EQ(gReads.size(), 1u);
    EXPECT_EQ(gReads[0].x, 44);
    EXPECT_EQ(gReads[0].y, 34);
    EXPECT_EQ(gDraws, (std::vector<std::string>{"pos 10 20", "draw 8 4", "back to 10 20"}));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Readback, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "swapped" : "native"; });

}  // namespace
