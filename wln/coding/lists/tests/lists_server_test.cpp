// Display lists through the render server program on an X server of the
// test's own, fed by the scripted transport plug-in: the tiles of a 2 x 2
// wall show the same picture whether a lit, rotated model and its projection
// come from display lists or are drawn directly, in both byte orders. The
// projection list is compiled while the application window is small and
// called after it was enlarged: only a replay with the tile projection of the
// moment puts the model where the direct drawing puts it. A list calling
// itself ends with its message, and the server goes on.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "eventually.h"
#include "picture.h"
#include "server_session.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"

namespace {

namespace fs = std::filesystem;
using wlntest::StreamEncoder;

using servertest::kDisplay;

constexpr uint64_t kContext = 0x71, kDrawable = 0x51;
const std::chrono::milliseconds kBound{30000};  // liveness guard only

void makeCurrent(StreamEncoder& e, uint32_t format, int w, int h) {
    servertest::makeCurrent(e, format, kContext, kDrawable, w, h);
}

// Projection in application window pixels.
void projection(StreamEncoder& e) {
    e.op(wlnOp_glMatrixMode).u32(GL_PROJECTION);
    e.op(wlnOp_glLoadIdentity);
    e.op(wlnOp_glOrtho).f64(0).f64(1600).f64(0).f64(900).f64(-400).f64(400);
    e.op(wlnOp_glMatrixMode).u32(GL_MODELVIEW);
}

// A lit, shaded pyramid of four faces, 500 pixels wide, around the origin.
void model(StreamEncoder& e) {
    const float light[] = {0.3f, 0.5f, 1.0f, 0.0f};
    const float diffuse[] = {0.9f, 0.6f, 0.2f, 1.0f};
    e.op(wlnOp_glEnable).u32(GL_LIGHTING).op(wlnOp_glEnable).u32(GL_LIGHT0).op(wlnOp_glEnable).u32(GL_DEPTH_TEST);
    e.op(wlnOp_glLightfv).u32(GL_LIGHT0).u32(GL_POSITION).array(light, 4);
    e.op(wlnOp_glMaterialfv).u32(GL_FRONT_AND_BACK).u32(GL_DIFFUSE).array(diffuse, 4);
    e.op(wlnOp_glBegin).u32(GL_TRIANGLES);
    const float apex[3] = {0, 0, 250};
    const float base[5][2] = {{-250, -250}, {250, -250}, {250, 250}, {-250, 250}, {-250, -250}};
    for (int i = 0; i < 4; ++i) {
        const float* a = base[i];
        const float* b = base[i + 1];
        // The face's normal, unnormalised (GL_NORMALIZE is on).
        const float mx = (a[0] + b[0]) / 2, my = (a[1] + b[1]) / 2;
        e.op(wlnOp_glNormal3f).f32(mx).f32(my).f32(250);
        e.op(wlnOp_glVertex3f).f32(a[0]).f32(a[1]).f32(0);
        e.op(wlnOp_glVertex3f).f32(b[0]).f32(b[1]).f32(0);
        e.op(wlnOp_glVertex3f).f32(apex[0]).f32(apex[1]).f32(apex[2]);
    }
    e.op(wlnOp_glEnd);
    e.op(wlnOp_glDisable).u32(GL_LIGHTING);
}

enum class Drawing { Direct, Lists };

// Formats exchanged (an answered buffer), a context made current on a small
// window, lists compiled (or not), the window enlarged to 1600 x 900 (the
// whole wall, the model across all four tiles), then frames: cleared,
// projection, the model rotated, and a swap, twice (the first frame cleared
// again before its swap). With lists a
// self-calling list is called before the frames, and a list holding a
// viewport, a query and a swap with the frame barrier after them.
std::vector<wlntest::RecordedBuffer> session(uint32_t format, Drawing how, bool reversed) {
    std::vector<std::pair<uint16_t, StreamEncoder>> buffers;
    auto buffer = [&](uint16_t flags) -> StreamEncoder& {
        buffers.emplace_back(flags, StreamEncoder(reversed));
        return buffers.back().second;
    };
    StreamEncoder& formats = buffer(DATA_FLAG_REPLIES);
    formats.op(wlnOp_QVCommand).u32(2).u32(0).ptr(kDisplay).u32(0);
    servertest::displayName(formats);

    StreamEncoder* e = &buffer(0);
    servertest::createContext(*e, format, kContext);
    makeCurrent(*e, format, 400, 150);
    if (how == Drawing::Lists) {
        e->op(wlnOp_glNewList).u32(1).u32(GL_COMPILE);
        projection(*e);
        e->op(wlnOp_glEndList);
        e->op(wlnOp_glNewList).u32(2).u32(GL_COMPILE);
        model(*e);
        e->op(wlnOp_glEndList);
        e->op(wlnOp_glNewList).u32(3).u32(GL_COMPILE);
        e->op(wlnOp_glCallList).u32(3);
        e->op(wlnOp_glEndList);
        // A list holding commands that answer or wait for the other servers; the
        // application side sends each of those at the end of a buffer that
        // announces answers.
        e->op(wlnOp_glNewList).u32(4).u32(GL_COMPILE);
        e->op(wlnOp_glViewport).i32(0).i32(0).i32(400).i32(150).i32(400).i32(150);
        buffer(DATA_FLAG_REPLIES).op(wlnOp_glGetIntegerv).u32(GL_VIEWPORT);
        buffer(DATA_FLAG_REPLIES).op(wlnOp_glXSwapBuffers).ptr(kDisplay).ptr(kDrawable).u32(3).u32(0);
        e = &buffer(0);
        e->op(wlnOp_glEndList);
    } else {
        e->op(wlnOp_glViewport).i32(0).i32(0).i32(400).i32(150).i32(400).i32(150);
    }
    makeCurrent(*e, format, 1600, 900);
    e->op(wlnOp_glViewport).i32(0).i32(0).i32(1600).i32(900).i32(1600).i32(900);
    if (how == Drawing::Lists) e->op(wlnOp_glCallList).u32(3);
    e->op(wlnOp_glEnable).u32(GL_NORMALIZE);
    // Two frames: the host's drawable takes its new size at the first swap.
    for (int frame = 0; frame < 2; ++frame) {
        e->op(wlnOp_glClearColor).f32(0).f32(0).f32(0.5f).f32(1);
        e->op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (how == Drawing::Lists) {
            e->op(wlnOp_glCallList).u32(1);
        } else {
            projection(*e);
        }
        e->op(wlnOp_glLoadIdentity);
        e->op(wlnOp_glTranslatef).f32(800).f32(450).f32(0);
        e->op(wlnOp_glRotatef).f32(35.0f).f32(1).f32(0.5f).f32(0.2f);
        if (how == Drawing::Lists) {
            e->op(wlnOp_glCallList).u32(2);
        } else {
            model(*e);
        }
        // The first frame is drawn at the drawable's old size. It is cleared
        // again before its swap, so that only the second frame shows the model:
        // on a loaded machine the first could otherwise be read twice alike and
        // be taken for the picture.
        if (frame == 0) e->op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        e->op(wlnOp_glXSwapBuffers).ptr(kDisplay).ptr(kDrawable).u32(0).u32(0);
    }
    // Answers nothing and waits for nobody; its viewport would only matter
    // to a later frame.
    if (how == Drawing::Lists) e->op(wlnOp_glCallList).u32(4);
    e->op(wlnOp_glFinish);

    std::vector<wlntest::RecordedBuffer> out;
    for (auto& [flags, b] : buffers)
        out.push_back({flags, std::vector<uint8_t>(b.buffer().begin(), b.buffer().end())});
    return out;
}

// Samples (every 8th pixel each way) where the model shows over the dark
// blue background.
int litSamples(const wlntest::Image& picture) {
    int lit = 0;
    for (int y = 0; y < picture.height; y += 8) {
        for (int x = 0; x < picture.width; x += 8)
            lit += picture.px(x, y)[0] > 40 ? 1 : 0;
    }
    return lit;
}

class ListsServer : public servertest::ServerOnDisplayTest {
protected:
    void SetUp() override {
        ServerOnDisplayTest::SetUp();
        if (HasFatalFailure()) return;
        wall_ = dir_ + "/wall.cfg";
        // A 2 x 2 wall of 1920 x 1080 tiles; each server shows its tile on the
        // test's screen in turn.
        std::ofstream wall(wall_);
        for (int i = 0; i < 4; ++i) {
            wall << xvfb_->display() << ".0 3840 2160 " << 1920 * (i % 2) << " " << 1080 * (i / 2)
                 << " 1920 1080 plain\n";
        }
    }

    struct Shown {
        wlntest::Image picture;
        std::string err;
        bool exited = false;
        std::string log;  // the transport's
    };

    // Runs one server of the wall on the session and reads its tile window
    // back once the frame is there.
    Shown show(int index, Drawing how, bool reversed) {
        Shown shown;
        servertest::PipedServer server(dir_, index, wall_, {}, kBound);
        if (server.feed(session(format_, how, reversed), reversed)) {
            // The frame is there once the model shows and two reads agree.
            wlntest::eventually(
                [&] {
                    const std::optional<servertest::Tile> t = servertest::mappedTile(display_);
                    if (!t) return false;
                    wlntest::Image now = wlntest::grabDrawable(display_, t->window, 0, 0, t->width, t->height);
                    const bool settled = litSamples(now) > 50 && now.rgb == shown.picture.rgb;
                    shown.picture = std::move(now);
                    return settled;
                },
                kBound);
        }
        const wlntest::ChildResult r = server.finish();  // the end of the stream: the server shuts down
        shown.exited = r.exited && r.status == 0;
        shown.err = r.err;
        shown.log = server.log();
        return shown;
    }

    std::string wall_;
};

TEST_F(ListsServer, ListsShowWhatDirectDrawingShows) {
    for (bool reversed : {false, true}) {
        for (int index : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::string(reversed ? "swapped" : "native") + " stream, tile " + std::to_string(index));
            Shown direct = show(index, Drawing::Direct, reversed);
            Shown lists = show(index, Drawing::Lists, reversed);
            for (const Shown* s : {&direct, &lists}) {
                EXPECT_TRUE(s->exited) << s->err;
                EXPECT_EQ(s->err.find("Sanitizer"), std::string::npos) << s->err;
                EXPECT_EQ(s->err.find("runtime error:"), std::string::npos) << s->err;
            }
            ASSERT_FALSE(direct.picture.empty());
            ASSERT_FALSE(lists.picture.empty());
            EXPECT_GT(litSamples(direct.picture), 50);  // the model shows on both tiles
            const std::string diff = (fs::temp_directory_path() / ("wln_lists_tile" + std::to_string(index) + ".png"));
            wlntest::Comparison c = wlntest::compareImages(lists.picture, direct.picture, 0, 0.0, diff);
            EXPECT_TRUE(c.same) << c.differing << " pixels differ, " << c.diffPng;
            EXPECT_NE(lists.err.find("nests deeper than 64"), std::string::npos) << lists.err;
            // The replayed query and swap asked the transport for nothing: one
            // release for each buffer that announced answers, the answers of the
            // exchange and the query on the answering server only, one barrier.
            EXPECT_EQ(lists.err.find("during a display-list replay"), std::string::npos) << lists.err;
            EXPECT_EQ(lists.err.find("something bad happened"), std::string::npos) << lists.err;
            auto count = [&](const std::string& what) {
                int n = 0;
                for (std::size_t at = lists.log.find(what); at != std::string::npos; at = lists.log.find(what, at + 1))
                    ++n;
                return n;
            };
            EXPECT_EQ(count("\nrelease"), 3) << lists.log;
            EXPECT_EQ(count("\nbarrier"), 1) << lists.log;
            EXPECT_EQ(count("\nsend_"), index == 0 ? 2 : 0) << lists.log;
        }
    }
}

}  // namespace
