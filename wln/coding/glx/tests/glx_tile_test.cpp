// Tile windows and the GLX overloads on a real X server with Mesa behind the
// tables: contexts made by the decoders, made current on application
// drawables, windows placed, mapped, raised, swapped and destroyed; and frame
// lock through the swap-group shim.
#include "glx_test_support.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DataBuffer.h"
#include "wlnClaims.h"
#include "wlnDmx.h"
#include "wlnGlxDecoders.h"
#include "wlnModeFlags.h"
#include "wlnQVEntryPoints.h"
#include "wlnSlots.h"
#include "wlnTileTransform.h"
#include "wlnTileWindows.h"
#include "wlnVisualFormats.h"
#include "wlnXErrors.h"

extern const wlnClaimTable wlnQueryClaims;
extern const wlnClaimTable wlnObjectClaims;
extern const wlnClaimTable wlnListClaims;

namespace {

using glxtest::GlxCommands;
using glxtest::kDisplay;
using glxtest::kDisplayName;

constexpr XID kContext = 0x71;

class GlxTile : public glxtest::GlxSuite<640, 480> {
protected:
    void SetUp() override {
        GlxSuite::SetUp();
        tile_ = openTile();
        ASSERT_NE(tile_, nullptr);
        format_ = windowFormat();
        ASSERT_NE(format_, 0u);
    }
    void decode(GlxCommands& c) { ASSERT_TRUE(c.run()); }
    void createContext(XID id) {
        GlxCommands c(sizeof(void*), false);
        c.createContext(kDisplay, format_, 0, id, kDisplayName);
        decode(c);
        ASSERT_NE(findLocalContextInfo(id), nullptr);
    }
    void makeCurrent(XID drawable, XID context, int w = 400, int h = 300, XID parent = 0, uint32_t format = 0) {
        GlxCommands c(sizeof(void*), false);
        c.makeCurrent(kDisplay, format != 0 ? format : format_, drawable, context, w, h, 0, 0, 0, parent, kDisplayName);
        decode(c);
    }
    // The object decoders' claims installed, and `context` current on a window.
    void currentWithObjectClaims(XID context) {
        const wlnClaimTable* objects[] = {&wlnObjectClaims};
        wlnInstallClaims(objects, 1);
        createContext(context);
        makeCurrent(0x51, context);
    }
    // Decodes the buffer; what the decoders said on standard error.
    std::string decodeSaying(wlntest::StreamEncoder& e) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(decodeBuffer(e.data(), e.size()));
        return testing::internal::GetCapturedStderr();
    }
    Window windowOf(XID drawable) {
        LocalDrawableInfo* d = findLocalDrawableInfo(drawable);
        return d != nullptr ? d->window : 0;
    }
    bool mapped(Window w) {
        XWindowAttributes a{};
        return w != 0 && XGetWindowAttributes(tile_->display, w, &a) && a.map_state != IsUnmapped;
    }
    GLint projectionDepth() {
        GLint depth = 0;
        WLN_SYSTEM(glGetIntegerv)(GL_PROJECTION_STACK_DEPTH, &depth);
        return depth;
    }

    LocalDisplay* tile_ = nullptr;
    uint32_t format_ = 0;
};

// WLN_INITIAL_SCALED_WINDOW: the N-th window is the first one shown; later
// ones wait while one is mapped.
TEST_F(GlxTile, MappingRuleOfTheInitialScaledWindow) {
    struct Case {
        const char* setting;  // null: unset
        std::vector<bool> mappedAfter;
    };
    const Case cases[] = {
        {nullptr, {true}},
        {"1", {true, false}},
        {"2", {false, true, false}},
        {"3", {false, false, true}},
    };
    createContext(kContext);
    XID drawable = 0x100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.setting != nullptr ? k.setting : "unset");
        if (k.setting != nullptr) {
            setenv("WLN_INITIAL_SCALED_WINDOW", k.setting, 1);
        } else {
            unsetenv("WLN_INITIAL_SCALED_WINDOW");
        }
        wlnResetTileWindows();
        mappedWindowsList().clear();
        std::vector<XID> made;
        for (size_t i = 0; i < k.mappedAfter.size(); ++i) {
            made.push_back(++drawable);
            makeCurrent(drawable, kContext);
            ASSERT_NE(windowOf(drawable), 0u);
        }
        XSync(tile_->display, False);
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(mapped(windowOf(made[i])), k.mappedAfter[i]) << i;
    }
}

// The tile projection is pushed at the first make-current of a context only;
// a pbuffer gets none and no tile window.
TEST_F(GlxTile, ProjectionPushedOnceAndNeverForPbuffers) {
    createContext(kContext);
    makeCurrent(0x51, kContext);
    EXPECT_EQ(projectionDepth(), 2);
    makeCurrent(0x51, kContext);
    EXPECT_EQ(projectionDepth(), 2);
    EXPECT_EQ(currDrawableInfo, findLocalDrawableInfo(0x51));
    EXPECT_EQ(currContextInfo, findLocalContextInfo(kContext));

    createContext(0x72);
    GlxCommands p(sizeof(void*), false);
    p.createPbuffer(kDisplay, format_, 0x61, 0, {1, 32, 2, 32}, kDisplayName);
    decode(p);
    ASSERT_NE(findLocalPbuffer(0x61), 0u);
    makeCurrent(0x61, 0x72, 32, 32);
    EXPECT_EQ(WLN_SYSTEM(glXGetCurrentDrawable)(), findLocalPbuffer(0x61));
    EXPECT_EQ(projectionDepth(), 1);
    EXPECT_EQ(windowOf(0x61), 0u);
}

// glXMakeContextCurrent makes the read drawable's window as well; the draw
// drawable stays the current one. Drawable 0 releases everything.
TEST_F(GlxTile, MakeContextCurrentMakesTheReadWindowAndZeroReleases) {
    createContext(kContext);
    GlxCommands c(sizeof(void*), false);
    c.makeContextCurrent(kDisplay, format_, format_, 0x52, 0x53, kContext, 200, 100, 0, 400, 300, 0, kDisplayName);
    decode(c);
    EXPECT_NE(windowOf(0x52), 0u);
    EXPECT_NE(windowOf(0x53), 0u);
    EXPECT_EQ(currDrawableInfo, findLocalDrawableInfo(0x52));
    EXPECT_EQ(WLN_SYSTEM(glXGetCurrentReadDrawable)(), windowOf(0x53));
    EXPECT_EQ(projectionDepth(), 2);

    makeCurrent(0, 0);
    EXPECT_EQ(currDrawableInfo, nullptr);
    EXPECT_EQ(currContextInfo, nullptr);
    EXPECT_EQ(WLN_SYSTEM(glXGetCurrentContext)(), nullptr);
}

// The tile window covers the tile's share of the enlarged application
// window, moved by the tile's origin and the wall entry's window offsets.
TEST_F(GlxTile, TileWindowGeometry) {
    struct Case {
        const char* name;
        std::string wall;
        int x, y, width, height;
    };
    // A 1600 x 600 window on a 3840 x 1080 wall: scale 1.8, 2880 x 1080.
    const Case cases[] = {
        {"tile at the origin", "3840 1080 0 0 1920 1080 plain", 0, 0, 1920, 1080},
        {"tile at 1920", "3840 1080 1920 0 1920 1080 plain", 0, 0, 960, 1080},
        {"tile at 1920 with offsets", "3840 1080 1920 0 1920 1080 pos 10 20", 10, 20, 960, 1080},
    };
    XID drawable = 0x200;
    XID context = 0x80;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        writeWall(k.wall);
        // A display of its own for each wall entry.
        const XID display = 0x40 + drawable;
        ++context;
        ++drawable;
        GlxCommands c(sizeof(void*), false);
        c.createContext(display, format_, 0, context, kDisplayName)
            .makeCurrent(display, format_, drawable, context, 1600, 600, 0, 0, 0, 0, kDisplayName);
        decode(c);
        Window w = windowOf(drawable);
        ASSERT_NE(w, 0u);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(FindLocalDisplay(display)->display, w, &a));
        EXPECT_EQ(a.x, k.x);
        EXPECT_EQ(a.y, k.y);
        EXPECT_EQ(a.width, k.width);
        EXPECT_EQ(a.height, k.height);
        EXPECT_TRUE(a.override_redirect);
        WLN_SYSTEM(glXMakeCurrent)(FindLocalDisplay(display)->display, None, nullptr);
    }
}

// What the application names that the tile does not know is never bound,
// swapped or recorded; destruction frees every record and pointer.
TEST_F(GlxTile, UnknownAndDestroyedObjects) {
    createContext(kContext);
    // A format without a server visual: no window, not made current.
    testing::internal::CaptureStderr();
    makeCurrent(0x55, kContext, 400, 300, 0, 0xBAD);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("has no tile window"), std::string::npos) << err;
    EXPECT_EQ(WLN_SYSTEM(glXGetCurrentContext)(), nullptr);

    // A swap of a drawable the server never saw creates no record.
    WLN_LIVE(glXSwapBuffers)(reinterpret_cast<Display*>(kDisplay), 0x99);
    EXPECT_EQ(findLocalDrawableInfo(0x99), nullptr);

    makeCurrent(0x51, kContext);
    makeCurrent(0x57, kContext, 400, 300, 0x51);  // a child inside 0x51's window
    const Window w = windowOf(0x51);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(findLocalDrawableInfo(0x57)->rootInfo, findLocalDrawableInfo(0x51));
    WLN_LIVE(glXSwapBuffers)(reinterpret_cast<Display*>(kDisplay), 0x51);

    const unsigned long before = wlnXErrorCount();
    WLN_LIVE(glXDestroyWindow)(reinterpret_cast<Display*>(kDisplay), 0x51);
    EXPECT_EQ(findLocalDrawableInfo(0x51), nullptr);
    EXPECT_EQ(findLocalDrawableInfo(0x57)->rootInfo, nullptr);
    EXPECT_EQ(findLocalDrawableInfo(0x57)->window, 0u);
    for (Window m : mappedWindowsList())
        EXPECT_NE(m, w);
    XWindowAttributes a{};
    testing::internal::CaptureStderr();
    XGetWindowAttributes(tile_->display, w, &a);
    EXPECT_TRUE(wlnXErrorSince(tile_->display, before));  // the tile window is gone
    testing::internal::GetCapturedStderr();

    LocalDrawableInfo* child = findLocalDrawableInfo(0x57);
    ASSERT_EQ(child->contextInfo, findLocalContextInfo(kContext));
    WLN_LIVE(glXDestroyContext)(reinterpret_cast<Display*>(kDisplay), reinterpret_cast<GLXContext>(kContext));
    EXPECT_EQ(findLocalContextInfo(kContext), nullptr);
    EXPECT_EQ(child->contextInfo, nullptr);
    EXPECT_EQ(currContextInfo, nullptr);
}

// Destroying the current context: GL keeps a current context alive and would
// go on writing selection hits into the buffer that is freed with the
// context's record, so the host context is released first. The commands that
// follow are decoded, and a buffer that asks for answers is released once.
TEST_F(GlxTile, DestroyingTheCurrentContextReleasesItFirst) {
    const wlnClaimTable* queries[] = {&wlnQueryClaims};
    wlnInstallClaims(queries, 1);
    createContext(kContext);
    makeCurrent(0x51, kContext);
    LocalContextInfo* c = findLocalContextInfo(kContext);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(WLN_SYSTEM(glXGetCurrentContext)(), c->glxContext);

    auto run = [&](wlntest::StreamEncoder& e, bool replies) {
        DataBuffer* b = transport_.allocDataBuffer(static_cast<int>(e.size()));
        std::memcpy(b->data, e.data(), static_cast<size_t>(e.size()));
        b->length = static_cast<int32_t>(e.size());
        b->headerFlags = replies ? DATA_FLAG_REPLIES : 0;
        transport_.pushBuffer(b);
        DataBuffer* popped = transport_.popBuffer();
        const bool ok = decodeBuffer(reinterpret_cast<char*>(popped->data), popped->length);
        size_t requests = transport_.takeRequests().size();
        transport_.finishBuffer(popped);
        requests += transport_.takeRequests().size();
        return std::make_pair(ok, requests);
    };
    wlntest::StreamEncoder select(false);
    select.op(wlnOp_glSelectBuffer).i32(64).op(wlnOp_glRenderMode).u32(GL_SELECT).u32(1);
    EXPECT_TRUE(run(select, false).first);
    ASSERT_NE(c->selectBuffer, nullptr);

    WLN_LIVE(glXDestroyContext)(reinterpret_cast<Display*>(kDisplay), reinterpret_cast<GLXContext>(kContext));
    EXPECT_EQ(WLN_SYSTEM(glXGetCurrentContext)(), nullptr);
    EXPECT_EQ(currContextInfo, nullptr);

    wlntest::StreamEncoder draw(false);
    draw.op(wlnOp_glPushName).u32(7).op(wlnOp_glBegin).u32(GL_TRIANGLES);
    for (int v = 0; v < 3; ++v)
        draw.op(wlnOp_glVertex2f).f32(v == 1 ? 1.0f : 0.0f).f32(v == 2 ? 1.0f : 0.0f);
    draw.op(wlnOp_glEnd).op(wlnOp_glRenderMode).u32(GL_RENDER).u32(0);
    const auto [ok, requests] = run(draw, true);
    EXPECT_TRUE(ok);
    EXPECT_EQ(requests, 1u);  // the release, nothing else
}

// Deleting the buffer an array reads unbinds it from the array in GL, which
// then takes the array's offset for client memory: the array holds nothing
// from then on, and an element call is skipped.
TEST_F(GlxTile, AnArraysDeletedBufferHoldsNoVertex) {
    currentWithObjectClaims(kContext);
    wlntest::StreamEncoder setUp(false);
    setUp.op(wlnOp_glBindBuffer).u32(GL_ARRAY_BUFFER).u32(5);
    setUp.op(wlnOp_glBufferData).u32(GL_ARRAY_BUFFER).ptr(36).u32(GL_STATIC_DRAW).u8(0).bytes(std::string(36, '\0'));
    setUp.op(wlnOp_glVertexPointer).i32(3).u32(GL_FLOAT).i32(0).i32(0);
    setUp.op(wlnOp_glEnableClientState).u32(GL_VERTEX_ARRAY);
    setUp.op(wlnOp_glBegin).u32(GL_POINTS).op(wlnOp_glArrayElement).i32(2).op(wlnOp_glEnd);
    EXPECT_EQ(decodeSaying(setUp).find("Attention WLN: "), std::string::npos);
    wlntest::StreamEncoder deleted(false);
    deleted.op(wlnOp_glDeleteBuffers).i32(1).u32(5);
    deleted.op(wlnOp_glBegin).u32(GL_POINTS).op(wlnOp_glArrayElement).i32(0).op(wlnOp_glEnd);
    const std::string err = decodeSaying(deleted);
    EXPECT_NE(err.find("Attention WLN: glArrayElement reads vertices 0 to 0, past the 0 of the enabled arrays"),
              std::string::npos)
        << err;
    WLN_LIVE(glDisableClientState)(GL_VERTEX_ARRAY);
}

// What GL reads for a draw is bounded by the server's own record of the
// arrays, also where GL cannot be asked: a glBegin a list left open (GL
// answers no query), a glBegin open in another context, an array a list
// enables, a stride GL reports cut to 16 bits, arrays the client attribute
// stack gives back. Each case sets its arrays up in a context of its own and
// ends with a call that would read far past them: it is skipped with its
// message. The controls read only what is there and draw without a message.
TEST_F(GlxTile, DrawsStayInsideWhatTheRecordKnowsWhereGLCannotBeAsked) {
    const wlnClaimTable* claims[] = {&wlnObjectClaims, &wlnListClaims};
    wlnInstallClaims(claims, 2);
    constexpr XID kOther = 0x7f;
    createContext(kOther);
    using Stream = wlntest::StreamEncoder;
    // What the decoders say for a stream made current in `context` first.
    auto in = [this](XID context, const std::function<void(Stream&)>& write) {
        makeCurrent(0x51, context);
        Stream e(false);
        write(e);
        return decodeSaying(e);
    };
    // Three client vertices; a 48-byte buffer object.
    auto threeVertices = [](Stream& e) {
        e.op(wlnOp_glVertexPointer).i32(3).u32(GL_FLOAT).i32(0).i32(3);
        for (int i = 0; i < 9; ++i)
            e.f32(0.0f);
    };
    auto buffer48 = [](Stream& e) {
        e.op(wlnOp_glBindBuffer).u32(GL_ARRAY_BUFFER).u32(5);
        e.op(wlnOp_glBufferData).u32(GL_ARRAY_BUFFER).ptr(48).u32(GL_STATIC_DRAW).u8(0).bytes(std::string(48, '\0'));
    };
    auto element = [](Stream& e, int32_t i) {
        e.op(wlnOp_glBegin).u32(GL_POINTS).op(wlnOp_glArrayElement).i32(i).op(wlnOp_glEnd);
    };
    auto list = [](Stream& e, uint32_t name, const std::function<void(Stream&)>& body) {
        e.op(wlnOp_glNewList).u32(name).u32(GL_COMPILE);
        body(e);
        e.op(wlnOp_glEndList);
    };
    const std::string past3 =
        "Attention WLN: glArrayElement reads vertices 268435456 to 268435456, past the 3 of the "
        "enabled arrays; call skipped";
    struct Case {
        const char* name;
        std::function<std::string(XID self)> run;
        std::vector<std::string> said;  // in order; none: nothing is said
    };
    const Case cases[] = {
        {"a glBegin a list leaves open",
         [&](XID self) {
             return in(self, [&](Stream& e) {
                 threeVertices(e);
                 e.op(wlnOp_glEnableClientState).u32(GL_VERTEX_ARRAY);
                 list(e, 1, [](Stream& l) { l.op(wlnOp_glBegin).u32(GL_POINTS); });
                 e.op(wlnOp_glCallList).u32(1);
                 e.op(wlnOp_glVertexPointer).i32(3).u32(GL_FLOAT).i32(0).i32(0);
                 e.op(wlnOp_glArrayElement).i32(0x10000000).op(wlnOp_glEnd);
             });
         },
         {"Attention WLN: glVertexPointer between glBegin and glEnd; call skipped", past3}},
        {"a glBegin open in another context",
         [&](XID self) {
             std::string said = in(self, [&](Stream& e) {
                 threeVertices(e);
                 e.op(wlnOp_glEnableClientState).u32(GL_VERTEX_ARRAY);
                 e.op(wlnOp_glBegin).u32(GL_POINTS);
             });
             said +=
                 in(kOther, [](Stream& e) { e.op(wlnOp_glEnd).op(wlnOp_glDisableClientState).u32(GL_VERTEX_ARRAY); });
             return said + in(self, [](Stream& e) {
                        e.op(wlnOp_glDisableClientState).u32(GL_VERTEX_ARRAY);
                        e.op(wlnOp_glArrayElement).i32(0x10000000).op(wlnOp_glEnd);
                    });
         },
         {"Attention WLN: glDisableClientState between glBegin and glEnd; call skipped", past3}},
        {"an array a list enables",
         [&](XID self) {
             return in(self, [&](Stream& e) {
                 threeVertices(e);
                 e.op(wlnOp_glDrawArrays).u32(GL_POINTS).i32(0).i32(3);
                 list(e, 2, [](Stream& l) { l.op(wlnOp_glEnable).u32(GL_VERTEX_ARRAY); });
                 e.op(wlnOp_glCallList).u32(2);
                 element(e, 0x10000000);
                 e.op(wlnOp_glDrawArrays).u32(GL_POINTS).i32(0).i32(1000);
             });
         },
         {past3, "Attention WLN: glDrawArrays reads vertices 0 to 999, past the 3 of the enabled arrays"}},
        {"a generic attribute's stride GL reports cut",
         [&](XID self) {
             return in(self, [&](Stream& e) {
                 buffer48(e);
                 e.op(wlnOp_glVertexAttribPointer).u32(0).i32(3).u32(GL_FLOAT).u8(0).i32(0x7ffffff0).i32(0);
                 e.op(wlnOp_glEnableVertexAttribArray).u32(0);
                 e.op(wlnOp_glBindBuffer).u32(GL_ARRAY_BUFFER).u32(0);
                 element(e, 1);
                 e.op(wlnOp_glDisableVertexAttribArray).u32(0);
             });
         },
         {"Attention WLN: GL does not report the array glVertexAttribPointer set as it was given",
          "Attention WLN: glArrayElement reads vertices 1 to 1, past the 0 of the enabled arrays; call skipped"}},
        {"a vertex array's stride GL reports cut",
         [&](XID self) {
             return in(self, [&](Stream& e) {
                 buffer48(e);
                 e.op(wlnOp_glVertexPointer).i32(3).u32(GL_FLOAT).i32(0x7ffffff0).i32(0);
                 e.op(wlnOp_glEnableClientState).u32(GL_VERTEX_ARRAY);
                 e.op(wlnOp_glBindBuffer).u32(GL_ARRAY_BUFFER).u32(0);
                 element(e, 1);
             });
         },
         {"Attention WLN: GL does not report the array glVertexPointer set as it was given",
          "Attention WLN: glArrayElement reads vertices 1 to 1, past the 0 of the enabled arrays; call skipped"}},
        {"a stride GL reports as the stride the array had",
         [&](XID self) {
             return in(self, [&](Stream& e) {
                 buffer48(e);
                 e.op(wlnOp_glVertexAttribPointer).u32(0).i32(3).u32(GL_FLOAT).u8(0).i32(0).i32(0);
                 e.op(wlnOp_glVertexAttribPointer).u32(0).i32(3).u32(GL_FLOAT).u8(0).i32(0x7fff0000).i32(0);
                 e.op(wlnOp_glEnableVertexAttribArray).u32(0);
                 e.op(wlnOp_glBindBuffer).u32(GL_ARRAY_BUFFER).u32(0);
                 element(e, 1);
                 e.op(wlnOp_glDisableVertexAttribArray).u32(0);
             });
         },
         {"Attention WLN: GL does not report the array glVertexAttribPointer set as it was given",
          "Attention WLN: glArrayElement reads vertices 1 to 1, past the 0 of the enabled arrays; call skipped"}},
        {"arrays the client attribute stack gives back",
         [&](XID self) {
             return in(self, [&](Stream& e) {
                 threeVertices(e);
                 e.op(wlnOp_glEnableClientState).u32(GL_VERTEX_ARRAY);
                 e.op(wlnOp_glPushClientAttrib).u32(GL_CLIENT_VERTEX_ARRAY_BIT);
                 e.op(wlnOp_glVertexPointer).i32(3).u32(GL_FLOAT).i32(0).i32(100);
                 for (int i = 0; i < 300; ++i)
                     e.f32(0.0f);
                 element(e, 50);
                 e.op(wlnOp_glPopClientAttrib);
                 element(e, 50);
             });
         },
         {"Attention WLN: glArrayElement reads vertices 50 to 50, past the 3 of the enabled arrays; call skipped"}},
        {"control: a list that closes its glBegin and enables an array, read within",
         [&](XID self) {
             return in(self, [&](Stream& e) {
                 list(e, 3, [](Stream& l) {
                     l.op(wlnOp_glBegin).u32(GL_POINTS).op(wlnOp_glVertex2f).f32(0.0f).f32(0.0f).op(wlnOp_glEnd);
                     l.op(wlnOp_glEnable).u32(GL_VERTEX_ARRAY);
                 });
                 e.op(wlnOp_glCallList).u32(3);
                 threeVertices(e);
                 element(e, 2);
                 e.op(wlnOp_glDrawArrays).u32(GL_POINTS).i32(0).i32(3);
             });
         },
         {}},
    };
    XID context = 0x90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        createContext(++context);
        const std::string err = c.run(context);
        size_t at = 0;
        for (const std::string& m : c.said) {
            const size_t p = err.find(m, at);
            EXPECT_NE(p, std::string::npos) << "missing in order: " << m << "\n" << err;
            if (p != std::string::npos) at = p + m.size();
        }
        if (c.said.empty()) {
            EXPECT_EQ(err.find("Attention WLN: "), std::string::npos) << err;
        }
    }
    in(context, [](Stream& e) { e.op(wlnOp_glDeleteBuffers).i32(1).u32(5); });
}

// A make-current GL refuses leaves GL drawing in the context it had, and the
// server's current context stays that one, with its buffer bindings: the
// buffers the server files under its current context are those GL uses.
TEST_F(GlxTile, AMakeCurrentGLRefusesLeavesTheServerOnGLsContext) {
    currentWithObjectClaims(kContext);
    LocalContextInfo* current = findLocalContextInfo(kContext);
    ASSERT_EQ(currContextInfo, current);
    wlntest::StreamEncoder bind(false);
    bind.op(wlnOp_glBindBuffer).u32(GL_ELEMENT_ARRAY_BUFFER).u32(5);
    decodeSaying(bind);
    ASSERT_EQ(currElementArrayBuffer, 5u);
    testing::internal::CaptureStderr();
    makeCurrent(0x51, 0x99);  // a context the stream never created
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(currContextInfo, current);
    EXPECT_EQ(currElementArrayBuffer, 5u);
    EXPECT_EQ(WLN_SYSTEM(glXGetCurrentContext)(), current->glxContext);
    wlntest::StreamEncoder cleanUp(false);
    cleanUp.op(wlnOp_glBindBuffer).u32(GL_ELEMENT_ARRAY_BUFFER).u32(0).op(wlnOp_glDeleteBuffers).i32(1).u32(5);
    decodeSaying(cleanUp);
}

// glArrayElementEXT is glArrayElement under another opcode: under either, an
// element past the client array's copy is skipped with a message and one in
// it reaches GL.
TEST_F(GlxTile, AnElementPastTheClientArrayIsSkippedUnderEitherOpcode) {
    currentWithObjectClaims(kContext);
    wlntest::StreamEncoder setUp(false);
    setUp.op(wlnOp_glVertexPointer).i32(2).u32(GL_FLOAT).i32(0).i32(3);
    for (float f : {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f})
        setUp.f32(f);
    setUp.op(wlnOp_glEnableClientState).u32(GL_VERTEX_ARRAY);
    EXPECT_EQ(decodeSaying(setUp).find("Attention WLN: "), std::string::npos);
    for (int op : {wlnOp_glArrayElement, wlnOp_glArrayElementEXT}) {
        SCOPED_TRACE(op);
        wlntest::StreamEncoder elements(false);
        elements.op(wlnOp_glBegin).u32(GL_POINTS).op(op).i32(2).op(op).i32(3).op(wlnOp_glEnd);
        const std::string err = decodeSaying(elements);
        EXPECT_NE(err.find("Attention WLN: glArrayElement reads vertices 3 to 3, past the 3 of the enabled arrays; "
                           "call skipped"),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("vertices 2 to 2"), std::string::npos) << err;
    }
    WLN_LIVE(glDisableClientState)(GL_VERTEX_ARRAY);
}

// glClientActiveTextureARB is glClientActiveTexture under another opcode:
// under either, the unit it selects is the one a following glTexCoordPointer
// with client data fills (in GL and in the server's record of the unit).
TEST_F(GlxTile, TheClientUnitIsSelectedUnderEitherOpcode) {
    // A context of its own: no unit selected before the first case.
    constexpr XID kUnitsContext = 0x7e;
    currentWithObjectClaims(kUnitsContext);
    GLint units = 0;
    WLN_LIVE(glGetIntegerv)(GL_MAX_TEXTURE_COORDS, &units);
    if (units < 3) GTEST_SKIP() << "the host GL has " << units << " texture coordinate units";
    struct Case {
        int op;
        GLenum unit;
    };
    for (const Case c :
         {Case{wlnOp_glClientActiveTextureARB, GL_TEXTURE2}, Case{wlnOp_glClientActiveTexture, GL_TEXTURE1}}) {
        SCOPED_TRACE(c.op);
        wlntest::StreamEncoder e(false);
        e.op(c.op).u32(c.unit);
        e.op(wlnOp_glTexCoordPointer).i32(2).u32(GL_FLOAT).i32(0).i32(3);
        for (float f : {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f})
            e.f32(f);
        EXPECT_TRUE(decodeBuffer(e.data(), e.size()));
        GLvoid* pointer = nullptr;
        WLN_LIVE(glGetPointerv)(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
        ASSERT_NE(pointer, nullptr);
        EXPECT_EQ(static_cast<const float*>(pointer)[2], 1.0f);
    }
    WLN_LIVE(glClientActiveTexture)(GL_TEXTURE0);
}

// QVRaiseWindow maps and raises the drawable's windows and, where the host
// offers swap groups, joins group 1 bound to barrier 1, repairing what is
// there; frame lock is set up once per run.
TEST_F(GlxTile, RaiseWindowAndFrameLock) {
    struct Case {
        const char* name;
        int offer, result;
        unsigned group, barrier;
        bool retrace;
        std::string first, second;  // shim calls at the first and second raise
        std::string message;        // printed at the first raise only
    };
    const Case cases[] = {
        {"in group 1 at barrier 1", 1, 1, 1, 1, true, "max query ", "query ", ""},
        {"in group 2 at barrier 2", 1, 1, 2, 2, true, "max query bind(1,0) join(0) join(1) bind(1,1) ", "query ", ""},
        {"in no group", 1, 1, 0, 0, true, "max query join(1) bind(1,1) ", "query ", ""},
        {"group 1 at barrier 3", 1, 1, 1, 3, true, "max query bind(1,0) bind(1,1) ", "query ", ""},
        {"extension missing", 0, 1, 0, 0, true, "", "",
         "WLN: NVIDIA framelock: is not supported on the graphics hardware on "},
        {"queries fail", 1, 0, 0, 0, true, "max ", "", "WLN: NVIDIA framelock: Error querying MaxSwapGroupsNV on "},
        {"swap on retrace off", 1, 1, 0, 0, false, "", "", ""},
    };
    createContext(kContext);
    makeCurrent(0x51, kContext);
    makeCurrent(0x52, kContext);
    const Window second = windowOf(0x52);
    XSync(tile_->display, False);
    ASSERT_FALSE(mapped(second));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wlnResetQVEntryPoints();
        gSwapOnRetrace = k.retrace;
        glxtest::swapShimSet(k.offer, k.group, k.barrier, 4, 1, k.result);
        testing::internal::CaptureStderr();
        server_QVRaiseWindow(0x52);
        EXPECT_EQ(glxtest::swapShimCalls(), k.first);
        glxtest::swapShimSet(k.offer, 1, 1, 4, 1, k.result);
        server_QVRaiseWindow(0x52);
        EXPECT_EQ(glxtest::swapShimCalls(), k.second);
        const std::string err = testing::internal::GetCapturedStderr();
        if (k.message.empty()) {
            EXPECT_EQ(err.find("framelock"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find(k.message), err.rfind(k.message)) << err;
            EXPECT_NE(err.find(k.message), std::string::npos) << err;
        }
        ASSERT_NE(framelockHandler, nullptr);
        EXPECT_TRUE(framelockHandler->initialised);
    }
    XSync(tile_->display, False);
    EXPECT_TRUE(mapped(second));
    bool listed = false;
    for (Window m : mappedWindowsList())
        listed = listed || m == second;
    EXPECT_TRUE(listed);
}

// QVRaiseWindow of drawable 0 takes the drawables in turn.
TEST_F(GlxTile, RaiseWindowZeroTakesTheDrawablesInTurn) {
    gSwapOnRetrace = false;
    createContext(kContext);
    makeCurrent(0x51, kContext);
    server_QVRaiseWindow(0);
    const XID first = lastRaisedDrawable;
    EXPECT_EQ(first, 0x51u);  // a single drawable is chosen
    makeCurrent(0x52, kContext);
    server_QVRaiseWindow(0);
    const XID second = lastRaisedDrawable;
    server_QVRaiseWindow(0);
    EXPECT_NE(second, lastRaisedDrawable);
    EXPECT_TRUE(mapped(windowOf(0x51)) && mapped(windowOf(0x52)));
}

// In DMX mode the tile window is the multi-head server's back-end window of
// this screen: none is created, the context is bound to that window, and
// QVRaiseWindow leaves the windows to the multi-head server.
class FakeDmx : public WlnDmx {
public:
    std::string screenName;
    Window backEnd = 0;
    Bool queryExtension(Display*, int*, int*) override { return True; }
    Bool getScreenCount(Display*, int* count) override {
        *count = 1;
        return True;
    }
    Bool getScreenAttributes(Display*, int, DMXScreenAttributes* a) override {
        a->displayName = const_cast<char*>(screenName.c_str());
        a->screenWindowWidth = 640;
        a->screenWindowHeight = 480;
        return True;
    }
    Bool getDesktopAttributes(Display*, DMXDesktopAttributes* a) override {
        a->width = 1280;
        a->height = 480;
        return True;
    }
    Bool getWindowAttributes(Display*, Window, int* count, int available, DMXWindowAttributes* a) override {
        if (available < 1) return False;
        *count = 1;
        a[0].window = backEnd;
        return True;
    }
};

TEST_F(GlxTile, DmxModeBindsTheBackEndWindow) {
    FakeDmx dmx;
    dmx.screenName = DisplayString(tile_->display);
    XVisualInfo* vi = serverVisualOfFormat(format_);
    ASSERT_NE(vi, nullptr);
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(tile_->display, RootWindow(tile_->display, vi->screen), vi->visual, AllocNone);
    dmx.backEnd = XCreateWindow(tile_->display, RootWindow(tile_->display, vi->screen), 0, 0, 64, 64, 0, vi->depth,
                                InputOutput, vi->visual, CWColormap, &wa);
    XSync(tile_->display, False);
    wlnSetDmx(&dmx);
    WLN_WLN_ENABLE_VAR = false;
    WLN_DMX_ENABLE_VAR = true;
    const XID display = 0x12;
    const std::string name = DisplayString(tile_->display);
    GlxCommands c(sizeof(void*), false);
    c.createContext(display, format_, 0, 0x91, name)
        .makeCurrent(display, format_, 0x92, 0x91, 400, 300, 0, 0, 0, 0, name);
    testing::internal::CaptureStderr();
    const bool decoded = c.run();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(decoded);
    EXPECT_NE(err.find("WLN: DMX Enabled on"), std::string::npos) << err;
    EXPECT_EQ(windowOf(0x92), dmx.backEnd);
    EXPECT_EQ(WLN_SYSTEM(glXGetCurrentDrawable)(), dmx.backEnd);
    EXPECT_TRUE(mappedWindowsList().empty());
    server_QVRaiseWindow(0x92);
    EXPECT_TRUE(mappedWindowsList().empty());
    EXPECT_EQ(framelockHandler, nullptr);

    WLN_LIVE(glXDestroyContext)(reinterpret_cast<Display*>(display), reinterpret_cast<GLXContext>(0x91));
    wlnSetDmx(nullptr);
    XDestroyWindow(tile_->display, dmx.backEnd);
}

}  // namespace
