// The private commands that act on tile windows, on a real X server with Mesa
// behind the tables: closing the current window and carrying on, mapping and
// unmapping, and the visual-format exchange answered in the application's
// byte order.
#include "glx_test_support.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "wlnByteOrder.h"
#include "wlnPrivateCommands.h"
#include "wlnSlots.h"
#include "wlnVisualFormats.h"
#include "wlnXErrors.h"

namespace {

using glxtest::GlxCommands;
using glxtest::kDisplay;
using glxtest::kDisplayName;
using wlntest::StreamEncoder;

// Encoded commands go through decodeBuffer, and the tests then ask the X server, GLX and the
// server's own records whether they agree on the outcome. SetUp opens the tile, installs the
// private decoders and creates one context; makeCurrent then gives a drawable its tile window and
// record, which the closing and mapping tests act on. The visual-format test instead reads the
// reply left in the transport. Records, the mapped-window list, the current context and the swap
// flag are global, so each step builds on the state left by the one before.
constexpr XID kContext = 0x71;
// Drawable fields are encoded and decoded at this program's own pointer width. Rows of the other
// width would consume 4 bytes too many or too few.
constexpr int W = static_cast<int>(sizeof(void*));

class PrivateTile : public glxtest::GlxSuite<640, 480> {
protected:
    void SetUp() override {
        GlxSuite::SetUp();
        tile_ = openTile();
        ASSERT_NE(tile_, nullptr);
        format_ = windowFormat();
        ASSERT_NE(format_, 0u);
        // Only the private opcodes are replaced, so private and GL commands can share one buffer,
        // as they do after the close below.
        for (std::size_t i = 0; i < kPrivateClaimCount; ++i) {
            const wlnClaim& c = wlnPrivateClaimRows<W>()[i];
            glWrappers[c.op] = c.decode;
        }
        GlxCommands c(W, false);
        c.createContext(kDisplay, format_, 0, kContext, kDisplayName);
        ASSERT_TRUE(c.run());
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so callers check the
    // window or context they need themselves.
    void makeCurrent(XID drawable) {
        GlxCommands c(W, false);
        c.makeCurrent(kDisplay, format_, drawable, kContext, 400, 300, 0, 0, 0, 0, kDisplayName);
        ASSERT_TRUE(c.run());
    }
    bool decode(StreamEncoder& e) { return decodeBuffer(e.data(), e.size()); }
    // Returns 0 both for a drawable without a record and for a record without a window.
    Window windowOf(XID drawable) {
        LocalDrawableInfo* d = findLocalDrawableInfo(drawable);
        return d != nullptr ? d->window : 0;
    }
    // The -1 of a failed query lies outside the X map states, which run from 0 (IsUnmapped) to 2
    // (IsViewable).
    int mapState(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(tile_->display, w, &a)) return -1;
        return a.map_state;
    }
    // The same membership test decides in wlnMapWindow whether a window may be mapped or unmapped
    // at all.
    static bool listed(Window w) {
        for (Window m : mappedWindowsList()) {
            if (m == w) return true;
        }
        return false;
    }

    LocalDisplay* tile_ = nullptr;
    uint32_t format_ = 0;
};

TEST_F(PrivateTile, ClosingTheCurrentWindowThenCarryingOn) {
    makeCurrent(0x51);
    // Taken before the close, because the record that holds the window is freed by it.
    const Window w = windowOf(0x51);
    ASSERT_NE(w, 0u);
    ASSERT_NE(currContextInfo, nullptr);
    ASSERT_TRUE(listed(w));

    StreamEncoder close;
    close.op(wlnOp_QVCommand).u32(kQVCloseWindow).u32(0).ptr(0x51);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(decode(close));
    const std::string err = testing::internal::GetCapturedStderr();
    // The message names the tile's X window, not the application's 0x51, so the expected text is
    // built from w.
    EXPECT_NE(err.find("Server closing window 0x" +
                       [&] {
                           char b[32];
                           snprintf(b, sizeof b, "%lx", w);
                           return std::string(b);
                       }()),
              std::string::npos)
        << err;
    EXPECT_EQ(findLocalDrawableInfo(0x51), nullptr);
    // The record has been freed, so a pointer kept here would dangle.
    EXPECT_EQ(currDrawableInfo, nullptr);
    EXPECT_EQ(currContextInfo, nullptr);
    EXPECT_EQ(WLN_SYSTEM(glXGetCurrentContext)(), nullptr);
    EXPECT_FALSE(listed(w));
    // Counted before the query, so that only errors from here on can satisfy the check. The query
    // names a destroyed window, and the capture around it keeps any error report out of the test's
    // output.
    const unsigned long before = wlnXErrorCount();
    testing::internal::CaptureStderr();
    mapState(w);
    EXPECT_TRUE(wlnXErrorSince(tile_->display, before));  // the window is gone
    testing::internal::GetCapturedStderr();

    // GL calls with nothing current, through the tile overloads, then a new
    // make-current of the same drawable.
    StreamEncoder more;
    more.op(wlnOp_glMatrixMode).u32(GL_PROJECTION);
    more.op(wlnOp_glOrtho).f64(0).f64(1).f64(0).f64(1).f64(-1).f64(1);
    more.op(wlnOp_glRasterPos2f).f32(0.5f).f32(0.5f);
    more.op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT);
    more.op(wlnOp_QVCommand).u32(kQVCloseWindow).u32(0).ptr(0x51);  // already closed: nothing
    EXPECT_TRUE(decode(more));
    // The old record is out of the table, so the same identifier gets a new one with its own
    // window. The close only released the context, which can therefore be made current again.
    makeCurrent(0x51);
    EXPECT_NE(windowOf(0x51), 0u);
    ASSERT_NE(currContextInfo, nullptr);
    EXPECT_NE(WLN_SYSTEM(glXGetCurrentContext)(), nullptr);
}

TEST_F(PrivateTile, MapAndUnmapOnlyWindowsTheServerMapped) {
    makeCurrent(0x51);  // the first window is shown
    makeCurrent(0x52);  // later ones wait while one is shown
    const Window first = windowOf(0x51), second = windowOf(0x52);
    ASSERT_TRUE(listed(first));
    ASSERT_FALSE(listed(second));
    ASSERT_NE(mapState(first), IsUnmapped);

    struct Step {
        const char* name;
        XID drawable;
        uint32_t map;
        Window window;
        bool shown;
    };
    // The order matters: the second row maps what the first unmapped. Unmapping leaves the window
    // on the list, so it can be mapped again. The window of 0x52 is not listed, so wlnMapWindow
    // returns before any X request and both its rows find it unmapped.
    const Step steps[] = {
        {"unmap the shown window", 0x51, 0, first, false},
        {"map it again", 0x51, 1, first, true},
        {"map a window the server never mapped", 0x52, 1, second, false},
        {"unmap it", 0x52, 0, second, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        StreamEncoder e;
        // The map flag precedes the drawable, the order in which _QVCommand reads the 4 + W bytes
        // after its header.
        e.op(wlnOp_QVCommand).u32(kQVMapWindow).u32(0).u32(s.map).ptr(s.drawable);
        EXPECT_TRUE(decode(e));
        EXPECT_EQ(mapState(s.window) != IsUnmapped, s.shown);
    }
    EXPECT_TRUE(listed(first));
}

TEST_F(PrivateTile, VisualFormatsAnsweredInTheApplicationsByteOrder) {
    const std::string name = kDisplayName;
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        // Governs both directions: how the request's fields are read and how the reply's words are
        // written.
        setNeedSwap(swapped ? 1 : 0);
        StreamEncoder e(swapped);
        e.op(wlnOp_QVCommand).u32(kQVExchangeVisualFormats).u32(0);
        // The length counts the terminating zero, which the raw bytes on the next line include.
        e.ptr(static_cast<int64_t>(kDisplay)).u32(0).u32(static_cast<uint32_t>(name.size() + 1));
        e.raw(name.c_str(), name.size() + 1);
        EXPECT_TRUE(decode(e));
        auto requests = transport_.takeRequests();
        ASSERT_GE(requests.size(), 1u);
        const auto& reply = requests[0].data;
        EXPECT_EQ(requests[0].kind, ServerTransport::SMPI_SEND_VARIABLE);
        auto& server = ServerVisualFormats::serverFormatList();
        ASSERT_FALSE(server.empty());
        // The reply is a 4-byte count followed by the records without gaps: three formats would
        // take 4 + 3 * sizeof(VisualFormat) bytes.
        ASSERT_EQ(reply.size(), 4 + server.length() * sizeof(VisualFormat));
        // Copies the bytes out, since the char buffer is no kelUINT32 object, and turns a swapped
        // word back to host order for comparison.
        auto word = [&](std::size_t at) {
            kelUINT32 v;
            std::memcpy(&v, &reply[at], 4);
            return swapped ? __builtin_bswap32(v) : v;
        };
        EXPECT_EQ(word(0), static_cast<kelUINT32>(server.length()));
        const VisualFormat& f = (*server.begin())->format;
        EXPECT_EQ(word(4 + offsetof(VisualFormat, fbconfigId)), f.fbconfigId);
        EXPECT_EQ(word(4 + offsetof(VisualFormat, renderType)), f.renderType);
        // A single byte has no order, so it must match without swapping in both runs.
        EXPECT_EQ(reply[4 + offsetof(VisualFormat, redSize)], static_cast<char>(f.redSize));
    }
    // The flag outlives the test; later tests here encode in native order and would be misread
    // with it set.
    setNeedSwap(0);
}

}  // namespace
