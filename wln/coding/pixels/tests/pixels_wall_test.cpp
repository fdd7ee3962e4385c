// A 2 x 2 wall of render server programs, each on an X server of the test's
// own, fed through the real socket transport by this process playing the
// application side. A scene of flat quads, a textured quad and an image
// across both seams is drawn on the wall and, as the reference, by Mesa
// directly at the wall's size: a read-back straddling the seams must equal
// the reference exactly, and so must the wall after a copy from the lower
// left tile into the upper right one with the viewport starting inside the
// target tile. With the application window at half the wall's size, a
// read-back answers every application pixel with the reference's wall pixel
// (2 x + 1, 2 y + 1).
//
// Over sockets and over both MPI flavours (each under its own launcher), a
// copy across the seam of a wall of two tiles answers the application side's
// all-gather: its own part first, then each server's piece of the source.
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstring>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "server_session.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"

#if WLN_TEST_MPI
// The all-gather case runs the application side of an MPI job in this process:
// the MPI library keeps memory to the end of the process and its threads
// outlive the leak checker's stop, so this process checks no leaks.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

using servertest::clientBuffer;
using wlntest::StreamEncoder;

constexpr uint64_t kContext = 0x71, kDrawable = 0x51;
constexpr int kTile = 128;
constexpr int kWall = 2 * kTile;

// The scene, in the application window's pixels (the wall's at scale 1):
// flat quads across both seams.
struct Rect {
    float r, g, b;
    float x0, y0, x1, y1;
};
const Rect kScene[] = {
    {1, 0, 0, 40, 30, 200, 100},
    {0, 1, 0, 100, 110, 180, 240},
    {0, 0, 1, 60, 120, 140, 150},
    {1, 1, 0, 10, 10, 30, 250},
};

// An image across both seams: 40 x 30 RGBA pixels at (110, 110).
constexpr int kImageW = 40, kImageH = 30;
std::vector<unsigned char> image() {
    std::vector<unsigned char> px(4 * kImageW * kImageH);
    for (int i = 0; i < kImageW * kImageH; ++i) {
        px[4 * i] = static_cast<unsigned char>(6 * (i % kImageW));
        px[4 * i + 1] = static_cast<unsigned char>(8 * (i / kImageW));
        px[4 * i + 2] = 200;
        px[4 * i + 3] = 255;
    }
    return px;
}

// A 4 x 4 texture of distinct texels, drawn nearest on a quad of 64 x 64 at
// (96, 96): every texel covers 16 x 16 wall pixels, across both seams.
std::vector<unsigned char> texels() {
    std::vector<unsigned char> t(4 * 16);
    for (int i = 0; i < 16; ++i) {
        t[4 * i] = static_cast<unsigned char>(16 * i);
        t[4 * i + 1] = static_cast<unsigned char>(255 - 16 * i);
        t[4 * i + 2] = static_cast<unsigned char>(i % 2 == 0 ? 40 : 220);
        t[4 * i + 3] = 255;
    }
    return t;
}
constexpr float kQuad[4][4] = {{0, 0, 96, 96}, {1, 0, 160, 96}, {1, 1, 160, 160}, {0, 1, 96, 160}};

void encodeScene(StreamEncoder& e) {
    e.op(wlnOp_glMatrixMode).u32(GL_PROJECTION);
    e.op(wlnOp_glLoadIdentity);
    e.op(wlnOp_glOrtho).f64(0).f64(kWall).f64(0).f64(kWall).f64(-1).f64(1);
    e.op(wlnOp_glMatrixMode).u32(GL_MODELVIEW);
    e.op(wlnOp_glLoadIdentity);
    e.op(wlnOp_glClearColor).f32(0.25f).f32(0.25f).f32(0.25f).f32(1);
    e.op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT);
    for (const Rect& q : kScene) {
        e.op(wlnOp_glColor3f).f32(q.r).f32(q.g).f32(q.b);
        e.op(wlnOp_glRectf).f32(q.x0).f32(q.y0).f32(q.x1).f32(q.y1);
    }
    const std::vector<unsigned char> t = texels();
    e.op(wlnOp_glBindTexture).u32(GL_TEXTURE_2D).u32(5);
    e.op(wlnOp_glTexParameteri).u32(GL_TEXTURE_2D).u32(GL_TEXTURE_MIN_FILTER).i32(GL_NEAREST);
    e.op(wlnOp_glTexParameteri).u32(GL_TEXTURE_2D).u32(GL_TEXTURE_MAG_FILTER).i32(GL_NEAREST);
    e.op(wlnOp_glTexImage2D).u32(GL_TEXTURE_2D).i32(0).i32(GL_RGBA).i32(4).i32(4).i32(0).u32(GL_RGBA);
    e.u32(GL_UNSIGNED_BYTE).i32(static_cast<int32_t>(t.size())).u32(0).raw(t.data(), t.size());
    e.op(wlnOp_glEnable).u32(GL_TEXTURE_2D);
    e.op(wlnOp_glColor3f).f32(1).f32(1).f32(1);
    e.op(wlnOp_glBegin).u32(GL_QUADS);
    for (const auto& v : kQuad) {
        e.op(wlnOp_glTexCoord2f).f32(v[0]).f32(v[1]);
        e.op(wlnOp_glVertex2f).f32(v[2]).f32(v[3]);
    }
    e.op(wlnOp_glEnd);
    e.op(wlnOp_glDisable).u32(GL_TEXTURE_2D);
    const std::vector<unsigned char> px = image();
    e.op(wlnOp_glRasterPos2f).f32(110).f32(110);
    e.op(wlnOp_glDrawPixels).i32(kImageW).i32(kImageH).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).i32(4);
    e.i32(static_cast<int32_t>(px.size())).raw(px.data(), px.size());
}

// A frame of the reference: the viewport and a projection in pixels of w x h,
// cleared to grey.
void clearReference(int w, int h) {
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.25f, 0.25f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// zoom: the scale of the application window, by which the wall enlarges images.
void drawScene(float zoom) {
    clearReference(kWall, kWall);
    for (const Rect& q : kScene) {
        glColor3f(q.r, q.g, q.b);
        glRectf(q.x0, q.y0, q.x1, q.y1);
    }
    const std::vector<unsigned char> t = texels();
    glBindTexture(GL_TEXTURE_2D, 5);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.data());
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    for (const auto& v : kQuad) {
        glTexCoord2f(v[0], v[1]);
        glVertex2f(v[2], v[3]);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    const std::vector<unsigned char> px = image();
    glRasterPos2f(110, 110);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelZoom(zoom, zoom);
    glDrawPixels(kImageW, kImageH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glPixelZoom(1, 1);
}

// Mesa at the wall's size, in a pbuffer of the test's own.
class Reference {
public:
    explicit Reference(Display* d, int width = kWall, int height = kWall) : display_(d) {
        const int attrs[] = {GLX_DRAWABLE_TYPE,
                             GLX_PBUFFER_BIT,
                             GLX_RENDER_TYPE,
                             GLX_RGBA_BIT,
                             GLX_RED_SIZE,
                             8,
                             GLX_GREEN_SIZE,
                             8,
                             GLX_BLUE_SIZE,
                             8,
                             None};
        int n = 0;
        GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), attrs, &n);
        if (configs == nullptr || n == 0) return;
        const int pb[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
        pbuffer_ = glXCreatePbuffer(d, configs[0], pb);
        context_ = glXCreateNewContext(d, configs[0], GLX_RGBA_TYPE, nullptr, True);
        XFree(configs);
        ok_ = pbuffer_ != 0 && context_ != nullptr && glXMakeContextCurrent(d, pbuffer_, pbuffer_, context_);
    }
    ~Reference() {
        if (context_ != nullptr) {
            glXMakeContextCurrent(display_, None, None, nullptr);
            glXDestroyContext(display_, context_);
        }
        if (pbuffer_ != 0) glXDestroyPbuffer(display_, pbuffer_);
    }
    bool ok() const { return ok_; }
    std::vector<unsigned char> read(int x, int y, int w, int h) {
        std::vector<unsigned char> out(static_cast<size_t>(4 * w * h));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

private:
    Display* display_;
    GLXPbuffer pbuffer_ = 0;
    GLXContext context_ = nullptr;
    bool ok_ = false;
};

// The read-back pieces of every server put together into a w x h picture;
// `first` skips the parts that are no read-back piece (the application
// side's own part of an all-gather).
std::vector<unsigned char> assemble(const int* lengths, const void* results, int count, int first, int w, int h,
                                    std::string* why) {
    std::vector<unsigned char> image(static_cast<size_t>(4 * w * h), 0);
    const char* at = static_cast<const char*>(results);
    int pieces = 0;
    for (int i = 0; i < count && lengths != nullptr; ++i) {
        const char* piece = at;
        at += lengths[i];
        if (i < first || lengths[i] < 16) continue;
        int32_t hd[4];
        std::memcpy(hd, piece, 16);
        if (hd[2] <= 0 || hd[3] <= 0) continue;
        if (lengths[i] != 16 + 4 * hd[2] * hd[3]) {
            *why += "piece " + std::to_string(i) + " of a wrong length; ";
            continue;
        }
        ++pieces;
        for (int r = 0; r < hd[3]; ++r) {
            const int row = hd[1] + r;
            const int col = hd[0];
            if (row < 0 || row >= h || col < 0 || col + hd[2] > w) {
                *why += "piece " + std::to_string(i) + " outside the rectangle; ";
                break;
            }
            std::memcpy(&image[static_cast<size_t>(4 * (row * w + col))], piece + 16 + 4 * r * hd[2],
                        static_cast<size_t>(4 * hd[2]));
        }
    }
    *why += std::to_string(pieces) + " pieces";
    return image;
}

void encodeReadBack(StreamEncoder& e, int x, int y, int w, int h) {
    e.op(wlnOp_glReadPixels).i32(x).i32(y).i32(w).i32(h).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).i32(0);
}

// A read-back of the wall: the pieces of every server put together.
std::vector<unsigned char> readWall(ClientTransport* c, int x, int y, int w, int h, std::string* why) {
    StreamEncoder e;
    encodeReadBack(e, x, y, w, h);
    int* lengths = nullptr;
    void* results = nullptr;
    int count = 0;
    c->gather_variable(clientBuffer(c, e), &lengths, nullptr, 0, &results, &count);
    std::vector<unsigned char> image = assemble(lengths, results, count, 0, w, h, why);
    free(lengths);
    free(results);
    return image;
}

// Pixels that differ, as "x,y" of the first few.
std::string differences(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want, int w) {
    std::string out;
    int n = 0;
    for (size_t i = 0; i + 3 < got.size() && i + 3 < want.size(); i += 4) {
        if (std::memcmp(&got[i], &want[i], 3) != 0) {
            if (++n <= 5) {
                out += std::to_string((i / 4) % w) + "," + std::to_string((i / 4) / w) + " (" + std::to_string(got[i]) +
                       " " + std::to_string(got[i + 1]) + " " + std::to_string(got[i + 2]) + " for " +
                       std::to_string(want[i]) + " " + std::to_string(want[i + 1]) + " " + std::to_string(want[i + 2]) +
                       ") ";
            }
        }
    }
    return n == 0 ? "" : std::to_string(n) + " pixels differ: " + out;
}

// The formats exchanged, then the start of a buffer that makes a context
// current on an application window of w x h and sets the viewport to it.
StreamEncoder openWindow(ClientTransport* c, uint32_t format, int w, int h) {
    servertest::exchangeFormats(c);
    StreamEncoder e;
    servertest::createContext(e, format, kContext);
    servertest::makeCurrent(e, format, kContext, kDrawable, w, h);
    e.op(wlnOp_glViewport).i32(0).i32(0).i32(w).i32(h).i32(w).i32(h);
    return e;
}

TEST(PixelsOnAWallOfRenderServers, ReadBackAndCopyAcrossTheSeams) {
    // Servers 1 to 4 show the lower left, lower right, upper left and upper right tiles.
    servertest::WallOptions wo;
    wo.cols = wo.rows = 2;
    wo.tileWidth = wo.tileHeight = kTile;
    servertest::ServerWall w(wo);
    ASSERT_TRUE(w.started()) << w.error();
    Display* local = XOpenDisplay(w.display(0).c_str());
    ASSERT_NE(local, nullptr);
    const uint32_t format = w.format();
    {
        ClientTransport* c = w.client();
        StreamEncoder e = openWindow(c, format, kWall, kWall);
        encodeScene(e);
        c->wln_flush(clientBuffer(c, e));

        Reference ref(local);
        ASSERT_TRUE(ref.ok());
        drawScene(1);

        std::string why;
        // Straddling both seams.
        auto got = readWall(c, 100, 90, 60, 70, &why);
        EXPECT_EQ(differences(got, ref.read(100, 90, 60, 70), 60), "")
            << why << w.err(1) << w.err(2) << w.err(3) << w.err(4);

        // Copy the lower left tile's (20, 20, 90, 60) to (150, 140) on the upper
        // right tile, with the viewport starting inside that tile.
        StreamEncoder copy;
        copy.op(wlnOp_glViewport).i32(140).i32(130).i32(100).i32(100).i32(kWall).i32(kWall);
        copy.op(wlnOp_glWindowPos2iv).i32(150).i32(140);
        copy.op(wlnOp_glCopyPixels).i32(20).i32(20).i32(90).i32(60).u32(GL_COLOR);
        // Over sockets the servers exchange the parts among themselves; the
        // application side only announces the reply phase.
        c->wln_flush_2(clientBuffer(c, copy));
        glViewport(140, 130, 100, 100);
        glWindowPos2i(150, 140);
        glCopyPixels(20, 20, 90, 60, GL_COLOR);
        glFinish();

        why.clear();
        got = readWall(c, 0, 0, kWall, kWall, &why);
        EXPECT_EQ(differences(got, ref.read(0, 0, kWall, kWall), kWall), "") << why << w.err(4);

        // The application window at half the wall's size: scale 2. The scene
        // fills the wall as before; a read-back answers application pixels, each
        // the wall pixel (2 x + 1, 2 y + 1) of the reference.
        StreamEncoder half;
        servertest::makeCurrent(half, format, kContext, kDrawable, kTile, kTile);
        half.op(wlnOp_glViewport).i32(0).i32(0).i32(kTile).i32(kTile).i32(kTile).i32(kTile);
        encodeScene(half);
        c->wln_flush(clientBuffer(c, half));
        drawScene(2);
        why.clear();
        const int hx = 40, hy = 45, hw = 50, hh = 40;
        got = readWall(c, hx, hy, hw, hh, &why);
        const std::vector<unsigned char> full = ref.read(0, 0, kWall, kWall);
        std::vector<unsigned char> sampled(static_cast<size_t>(4 * hw * hh));
        for (int r = 0; r < hh; ++r) {
            for (int col = 0; col < hw; ++col) {
                const int wx = 2 * (hx + col) + 1;
                const int wy = 2 * (hy + r) + 1;
                std::memcpy(&sampled[static_cast<size_t>(4 * (r * hw + col))],
                            &full[static_cast<size_t>(4 * (wy * kWall + wx))], 4);
            }
        }
        EXPECT_EQ(differences(got, sampled, hw), "") << why;

        EXPECT_EQ(w.finish(), "");
    }
    XCloseDisplay(local);
}

class PixelsAllGather : public testing::TestWithParam<std::string> {};

// The servers exchange the copy's pieces among themselves and hand them to
// the application side, which asked for an all-gather.
TEST_P(PixelsAllGather, CopyAnswersTheApplicationsAllGather) {
    const std::string kind = GetParam();
#if !WLN_TEST_MPI
    if (kind != "socket") GTEST_SKIP() << "built without the MPI plug-ins";
#endif
    constexpr int kWide = 2 * kTile;
    servertest::WallOptions wo;
    wo.tileWidth = wo.tileHeight = kTile;
    wo.transport = kind;
    servertest::ServerWall w(wo);
    ASSERT_TRUE(w.started()) << w.error();
    Display* local = XOpenDisplay(w.display(0).c_str());
    ASSERT_NE(local, nullptr);
    {
        ClientTransport* c = w.client();
        StreamEncoder e = openWindow(c, w.format(), kWide, kTile);
        e.op(wlnOp_glMatrixMode).u32(GL_PROJECTION);
        e.op(wlnOp_glLoadIdentity);
        e.op(wlnOp_glOrtho).f64(0).f64(kWide).f64(0).f64(kTile).f64(-1).f64(1);
        e.op(wlnOp_glClearColor).f32(0.25f).f32(0.25f).f32(0.25f).f32(1);
        e.op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT);
        e.op(wlnOp_glColor3f).f32(1).f32(0).f32(0);
        e.op(wlnOp_glRectf).f32(10).f32(10).f32(60).f32(50);
        e.op(wlnOp_glColor3f).f32(0).f32(0).f32(1);
        e.op(wlnOp_glRectf).f32(30).f32(40).f32(100).f32(90);
        c->wln_flush(clientBuffer(c, e));

        // The left tile's (0, 0, 110, 100) to (140, 20) on the right tile, in a
        // buffer whose application side takes part in the all-gather: its own
        // part comes back first, then each server's piece of the source.
        StreamEncoder copy;
        copy.op(wlnOp_glWindowPos2iv).i32(140).i32(20);
        copy.op(wlnOp_glCopyPixels).i32(0).i32(0).i32(110).i32(100).u32(GL_COLOR);
        unsigned char own[7] = {1, 2, 3, 4, 5, 6, 7};
        int* lengths = nullptr;
        void* results = nullptr;
        int count = 0;
        c->gather_all_variable(clientBuffer(c, copy), &lengths, own, sizeof own, &results, &count);
        ASSERT_EQ(count, 3);
        ASSERT_NE(lengths, nullptr);
        ASSERT_NE(results, nullptr);
        EXPECT_EQ(lengths[0], 7);
        EXPECT_EQ(std::memcmp(results, own, sizeof own), 0);
        // The left tile holds the whole source, the right one nothing of it.
        EXPECT_EQ(lengths[1], 16 + 4 * 110 * 100);
        EXPECT_EQ(lengths[2], 16);
        free(lengths);
        free(results);

        // The copy is on the wall, and the stream goes on in step.
        std::string why;
        const std::vector<unsigned char> got = readWall(c, 0, 0, kWide, kTile, &why);
        Reference ref(local, kWide, kTile);
        ASSERT_TRUE(ref.ok());
        clearReference(kWide, kTile);
        glColor3f(1, 0, 0);
        glRectf(10, 10, 60, 50);
        glColor3f(0, 0, 1);
        glRectf(30, 40, 100, 90);
        glWindowPos2i(140, 20);
        glCopyPixels(0, 0, 110, 100, GL_COLOR);
        glFinish();
        EXPECT_EQ(differences(got, ref.read(0, 0, kWide, kTile), kWide), "") << why << w.err(1) << w.err(2);

        EXPECT_EQ(w.finish(), "");
    }
    XCloseDisplay(local);
}

INSTANTIATE_TEST_SUITE_P(Transports, PixelsAllGather, testing::Values("socket", "openmpi", "mpich"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
