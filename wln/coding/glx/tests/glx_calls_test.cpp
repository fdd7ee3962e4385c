// The smaller GLX decoders: stream layouts in both pointer widths and byte
// orders, answers on the answering server only and never during replay, the
// swap with its pointer, barrier and release, fonts and memory ranges.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "answer_fixture.h"
#include "wlnByteOrder.h"
#include "wlnGlxCalls.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"
#include "wlnQueryDecoders.h"
#include "wlnTileTransform.h"
#include "wlnTileWindows.h"
#include "wlnVertexArrayRanges.h"

using answertest::AnswerFixture;
using answertest::Decoded;
using answertest::Role;
using answertest::text;
using answertest::words;
using wlntest::StreamEncoder;

namespace {

// The application's display as it appears in the stream, a plain number. SetUp gives the tile's
// record the same number, which is how the decoders get from it to the tile display.
constexpr unsigned long kAppDisplay = 0x4411;
// An address that the fakes only compare and never dereference. A fake that receives it knows that
// the display was taken from the tile's record and not straight from the stream.
Display* const kTileDisplay = reinterpret_cast<Display*>(0x7000);

// In the test of the synchronised swap the log is written from two threads, the decoder's and the
// one that completes the barrier, so each entry goes in under this lock.
std::mutex gLogMutex;
std::vector<std::string> gLog;
void note(const std::string& s) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back(s);
}

// Must come back as the words 1, 5, 6: the result first, then the two numbers in the order of the
// parameters.
Bool fakeQueryExtension(Display* d, int* errorBase, int* eventBase) {
    note(d == kTileDisplay ? "queryExtension" : "queryExtension on a wrong display");
    *errorBase = 5;
    *eventBase = 6;
    return True;
}
// Expected as the words 1, 4, 1. An answer with the result in front of both numbers, as
// glXQueryExtension gives it, would read 1, 1, 4 and fail.
Bool fakeQueryVersion(Display*, int* major, int* minor) {
    note("queryVersion");
    *major = 1;
    *minor = 4;
    return True;
}
const char* fakeClientString(Display*, int) {
    note("clientString");
    return "vendor";
}
const char* fakeServerString(Display*, int, int) {
    note("serverString");
    return nullptr;  // answered as the empty string
}
const char* fakeExtensionsString(Display*, int) {
    note("extensionsString");
    return "GLX_x";
}
// The query table expects this fake to stay uncalled, as it does fakeQueryDrawable and
// fakeQueryContext. The 1 they would store differs from the expected 0, so a wrong call shows in
// the answer as well as in the log.
int fakeFBConfigAttrib(Display*, GLXFBConfig, int, int* v) {
    note("fbConfigAttrib");
    *v = 1;
    return 0;
}
void fakeQueryDrawable(Display*, GLXDrawable, int, unsigned int* v) {
    note("queryDrawable");
    *v = 1;
}
int fakeQueryContext(Display*, GLXContext, int, int* v) {
    note("queryContext");
    *v = 1;
    return 0;
}
// The mask needs more than 16 bits and its bytes differ, so a cut value or a wrong byte order
// changes the answer.
void fakeSelectedEvent(Display*, GLXDrawable w, unsigned long* mask) {
    note("selectedEvent " + std::to_string(w));
    *mask = 0x12345;
}
int fakeVideoSync(unsigned int* counter) {
    note("videoSync");
    *counter = 9;
    return 0;
}
int fakeWaitVideoSync(int, int, unsigned int* counter) {
    note("waitVideoSync");
    *counter = 10;
    return 0;
}
// Identifiers are logged in decimal: drawable 0x55 of a stream appears as 85, 0x56 as 86 and 0x999
// as 2457.
void fakeSwap(unsigned long display, unsigned long drawable) {
    note("swap " + std::to_string(display) + " " + std::to_string(drawable));
}
void fakeSyncTileDisplay(Display* d) {
    note(d == kTileDisplay ? "sync tile" : "sync on a wrong display");
}
// The conversion to int cuts off the fraction, so a position of 7.5, 147.5 is logged as 7 147.
void fakeWindowPos2f(GLfloat x, GLfloat y) {
    note("windowPos " + std::to_string(int(x)) + " " + std::to_string(int(y)));
}
std::vector<GLubyte> gBitmap;
void fakeBitmap(GLsizei w, GLsizei, GLfloat, GLfloat, GLfloat, GLfloat, const GLubyte* bits) {
    note("bitmap " + std::to_string(w));
    // The crosses are square, so the width is the row count too. With an unpack alignment of 1
    // rows are padded to whole bytes only: 10 bits take 2 bytes and 20 in all, 25 bits take 4 and
    // 100, 50 bits take 7 and 350.
    gBitmap.assign(bits, bits + ((w + 7) / 8) * w);
}
void fakeNothing() {}
// Stands for an unpack alignment of 4, the value that the expected log of a pointer drawing shows
// being put back after the bitmap.
void fakeGetIntegerv(GLenum, GLint* v) {
    *v = 4;
}
void fakePixelStorei(GLenum, GLint v) {
    note("unpackAlignment " + std::to_string(v));
}

// Fakes go into two tables: glOpTable holds the GLX entries behind the application's commands,
// system_glOpTable the GL entries used to draw the pointer. SetUp fills its entries anew before
// each test, so a test may replace one of them without putting it back.
class GlxDecoders : public ::testing::Test {
public:
    void SetUp() override {
        gLog.clear();
        // Both flags change what the decoders do: with this one set server strings get no answer,
        // with the next one the swap's stream carries extra words.
        kel_wln_render_on_client = false;
        kel_wln_render_pointer = false;
        glOpTable[wlnOp_glXQueryExtension] = reinterpret_cast<wlnProc>(&fakeQueryExtension);
        glOpTable[wlnOp_glXQueryVersion] = reinterpret_cast<wlnProc>(&fakeQueryVersion);
        glOpTable[wlnOp_glXGetClientString] = reinterpret_cast<wlnProc>(&fakeClientString);
        glOpTable[wlnOp_glXQueryServerString] = reinterpret_cast<wlnProc>(&fakeServerString);
        glOpTable[wlnOp_glXQueryExtensionsString] = reinterpret_cast<wlnProc>(&fakeExtensionsString);
        glOpTable[wlnOp_glXGetFBConfigAttrib] = reinterpret_cast<wlnProc>(&fakeFBConfigAttrib);
        glOpTable[wlnOp_glXQueryDrawable] = reinterpret_cast<wlnProc>(&fakeQueryDrawable);
        glOpTable[wlnOp_glXQueryContext] = reinterpret_cast<wlnProc>(&fakeQueryContext);
        glOpTable[wlnOp_glXGetSelectedEvent] = reinterpret_cast<wlnProc>(&fakeSelectedEvent);
        glOpTable[wlnOp_glXGetVideoSyncSGI] = reinterpret_cast<wlnProc>(&fakeVideoSync);
        glOpTable[wlnOp_glXWaitVideoSyncSGI] = reinterpret_cast<wlnProc>(&fakeWaitVideoSync);
        glOpTable[wlnOp_glXSwapBuffers] = reinterpret_cast<wlnProc>(&fakeSwap);
        // The hook is global, so its old value is kept for TearDown.
        savedSyncTileDisplay_ = wln::syncTileDisplay;
        wln::syncTileDisplay = &fakeSyncTileDisplay;
        // These calls leave no trace, so the expected log of a pointer drawing holds just the
        // alignment, the position and the bitmap.
        for (int op : {wlnOp_glPushAttrib, wlnOp_glPopAttrib, wlnOp_glDisable, wlnOp_glEnable, wlnOp_glColor4f}) {
            system_glOpTable[op] = reinterpret_cast<wlnProc>(&fakeNothing);
        }
        system_glOpTable[wlnOp_glGetIntegerv] = reinterpret_cast<wlnProc>(&fakeGetIntegerv);
        system_glOpTable[wlnOp_glPixelStorei] = reinterpret_cast<wlnProc>(&fakePixelStorei);
        system_glOpTable[wlnOp_glWindowPos2f] = reinterpret_cast<wlnProc>(&fakeWindowPos2f);
        system_glOpTable[wlnOp_glBitmap] = reinterpret_cast<wlnProc>(&fakeBitmap);

        // This server's tile of the application's display, as the records hold it.
        tile_.display = kTileDisplay;
        tile_.app_display_id = kAppDisplay;
        // Display names in the stream are compared with this one, and a different name is
        // reported.
        tile_.app_display_string = const_cast<char*>(":0");
        tile_.tile_width = 100;
        tile_.tile_height = 100;
        // The list keeps the address of a fixture member, so TearDown has to take the entry out
        // before the fixture is destroyed.
        localDisplayList.append(&tile_);
    }
    void TearDown() override {
        wln::syncTileDisplay = savedSyncTileDisplay_;
        LocalDisplay* ld = nullptr;
        localDisplayList.removeFirst(&ld);
        // Tests point these two globals at the tile and at drawable records. Left set, the first
        // would lead the next test to a destroyed fixture.
        currLocalDisplay = nullptr;
        currDrawableInfo = nullptr;
        kel_wln_render_pointer = false;
    }

    // Decodes one command with the decoders of pointer width W.
    template <int W>
    Decoded decodeAt(int op, StreamEncoder& e) {
        // Replaces the one dispatch entry that the buffer's opcode selects, then decodes the
        // buffer the usual way. The encoder must have been built with the same W, because the
        // arguments carry no mark of their pointer width.
        glWrappers[op] = wln::glxDecodersOfWidth<W>()[op];
        return fixture_.decode(e.buffer());
    }

    AnswerFixture fixture_;
    LocalDisplay tile_{};
    void (*savedSyncTileDisplay_)(Display*) = nullptr;
};

// The count covers the terminating NUL: ":0" is sent as 3 and 3 bytes, "otherhost:3" as 12 and 12
// bytes.
void nameBlock(StreamEncoder& e, const std::string& name) {
    e.i32(static_cast<int32_t>(name.size() + 1)).raw(name.c_str(), name.size() + 1);
}

// One row of the query table. args writes what follows the opcode, and kind and answer describe
// the first request on the answering server. The release behind it is the same for each row and is
// checked in the loop.
struct QueryCase {
    const char* name;
    int op;
    std::function<void(StreamEncoder&)> args;
    int kind;
    std::function<std::vector<unsigned char>(bool swapped, int width)> answer;
    std::vector<std::string> calls;  // what GLX sees on the answering server
};

// Numbers are expected as fixed answers, strings with their NUL as variable ones. An empty call
// list means that the decoder has to answer without asking GLX.
std::vector<QueryCase> queryCases() {
    const int fixed = ServerTransport::SMPI_SEND_FIXED, variable = ServerTransport::SMPI_SEND_VARIABLE;
    return {
        {"glXQueryExtension",
         wlnOp_glXQueryExtension,
         [](StreamEncoder& e) { nameBlock(e.ptr(kAppDisplay), ":0"); },
         fixed,
         [](bool s, int) {
             return words({1, 5, 6}, s);
         },
         {"queryExtension"}},
        {"glXQueryVersion",
         wlnOp_glXQueryVersion,
         [](StreamEncoder& e) { nameBlock(e.ptr(kAppDisplay), ":0"); },
         fixed,
         [](bool s, int) {
             return words({1, 4, 1}, s);
         },
         {"queryVersion"}},
        {"glXGetClientString",
         wlnOp_glXGetClientString,
         [](StreamEncoder& e) { nameBlock(e.ptr(kAppDisplay).i32(GLX_VENDOR), ":0"); },
         variable,
         [](bool, int) { return text(std::string("vendor", 7)); },
         {"clientString"}},
        {"glXQueryServerString without a string answers the empty one",
         wlnOp_glXQueryServerString,
         [](StreamEncoder& e) { nameBlock(e.ptr(kAppDisplay).i32(0).i32(GLX_VERSION), ":0"); },
         variable,
         [](bool, int) { return std::vector<unsigned char>{0}; },
         {"serverString"}},
        {"glXQueryExtensionsString",
         wlnOp_glXQueryExtensionsString,
         [](StreamEncoder& e) { nameBlock(e.ptr(kAppDisplay).i32(0), ":0"); },
         variable,
         [](bool, int) { return text(std::string("GLX_x", 6)); },
         {"extensionsString"}},
        {"glXGetFBConfigAttrib of a configuration without record: zero, GLX not asked",
         wlnOp_glXGetFBConfigAttrib,
         [](StreamEncoder& e) { e.ptr(kAppDisplay).u32(0x21).i32(GLX_RED_SIZE); },
         fixed,
         [](bool s, int) { return words({0}, s); },
         {}},
        {"glXQueryDrawable of a drawable without a window: zero",
         wlnOp_glXQueryDrawable,
         [](StreamEncoder& e) { e.ptr(kAppDisplay).ptr(0x900).i32(GLX_WIDTH); },
         fixed,
         [](bool s, int) { return words({0}, s); },
         {}},
        {"glXQueryContext of an unknown context: zero",
         wlnOp_glXQueryContext,
         [](StreamEncoder& e) { e.ptr(kAppDisplay).ptr(0x901).i32(GLX_FBCONFIG_ID); },
         fixed,
         [](bool s, int) { return words({0}, s); },
         {}},
        {"glXGetSelectedEvent answers one pointer-wide mask",
         wlnOp_glXGetSelectedEvent,
         [](StreamEncoder& e) { nameBlock(e.ptr(kAppDisplay).ptr(0x902), ":0"); },
         fixed,
         [](bool s, int w) {
             // The mask is as wide as the application's pointers. At width 4 its bytes are 45 23
             // 01 00, swapped 00 01 23 45; at width 8 four zero bytes join at the high end, which
             // is the front once swapped.
             std::vector<unsigned char> out(w, 0);
             uint64_t v = 0x12345;
             std::memcpy(out.data(), &v, w);  // little-endian host
             if (s) std::reverse(out.begin(), out.end());
             return out;
         },
         {"selectedEvent 77"}},
        {"glXGetVideoSyncSGI",
         wlnOp_glXGetVideoSyncSGI,
         [](StreamEncoder&) {},
         fixed,
         [](bool s, int) { return words({9}, s); },
         {"videoSync"}},
    };
}

// W is a template argument because decodeAt picks its decoder table by it. Ten rows in three roles
// and two byte orders make 60 decodes per width.
template <int W>
void runQueryTable(GlxDecoders& t, AnswerFixture& fixture) {
    for (const QueryCase& c : queryCases()) {
        for (Role role : {Role::Answering, Role::NotAnswering, Role::Replay}) {
            for (bool swapped : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + answertest::roleName(role) +
                             (swapped ? ", swapped" : ", native") + ", width " + std::to_string(W));
                gLog.clear();
                fixture.setRole(role);
                // This global tells the decoders to swap, while the encoder's argument writes a
                // stream that needs it. The two have to agree.
                setNeedSwap(swapped);
                StreamEncoder e(swapped, W);
                e.op(c.op);
                c.args(e);
                Decoded d = t.decodeAt<W>(c.op, e);
                EXPECT_TRUE(d.ok) << d.err;
                EXPECT_EQ(d.addedReleases, 0);
                std::vector<int> kinds;
                for (auto& r : d.requests)
                    kinds.push_back(r.kind);
                // A replayed query neither asks GLX nor queues anything, not even the release.
                if (role == Role::Replay) {
                    EXPECT_TRUE(kinds.empty());
                    EXPECT_TRUE(gLog.empty());
                    continue;
                }
                // A server that is not the answering one still queues its release, but leaves GLX
                // alone.
                if (role == Role::NotAnswering) {
                    EXPECT_EQ(kinds, std::vector<int>{ServerTransport::SMPI_RELEASE});
                    EXPECT_TRUE(gLog.empty());
                    continue;
                }
                EXPECT_EQ(gLog, c.calls);
                // An assertion and not an expectation, because the next line reads the first
                // request.
                ASSERT_EQ(kinds, (std::vector<int>{c.kind, ServerTransport::SMPI_RELEASE}));
                EXPECT_EQ(d.requests[0].data, c.answer(swapped, W));
            }
        }
    }
    // The last round leaves the global flag set, so it is cleared for the tests that follow.
    setNeedSwap(0);
}

TEST_F(GlxDecoders, QueriesInEveryRoleByteOrderAndWidth) {
    // A drawable whose tile window exists, for the event mask.
    LocalDrawableInfo* info = getLocalDrawableInfo(0x902);
    // GLX must be asked about window 77, which belongs to the application's drawable 0x902 on this
    // tile, and not about 0x902 itself.
    info->window = 77;
    runQueryTable<4>(*this, fixture_);
    runQueryTable<8>(*this, fixture_);
}

// In this mode the server string is neither looked up nor answered, yet the release is still
// queued. In the query table the same command sends the empty string first.
TEST_F(GlxDecoders, ServerStringsAndVideoSyncWithRenderOnClient) {
    kel_wln_render_on_client = true;
    StreamEncoder s;
    s.op(wlnOp_glXQueryServerString).ptr(kAppDisplay).i32(0).i32(GLX_VERSION);
    nameBlock(s, ":0");
    Decoded d = fixture_.decode(s.buffer());
    ASSERT_EQ(d.requests.size(), 1u);
    EXPECT_EQ(d.requests[0].kind, ServerTransport::SMPI_RELEASE);
    EXPECT_TRUE(gLog.empty());

    // Waiting for the video sync happens on every server, but nothing answers.
    StreamEncoder w;
    // Divisor 2 and remainder 1 with no display in front, as in the parameters of the GLX call
    // itself.
    w.op(wlnOp_glXWaitVideoSyncSGI).i32(2).i32(1);
    d = fixture_.decode(w.buffer());
    EXPECT_TRUE(d.requests.empty());
    EXPECT_EQ(gLog, std::vector<std::string>{"waitVideoSync"});
    kel_wln_render_on_client = false;
    gLog.clear();
    // The same bytes again, now in a replay and with the mode off. Unlike the queries, the wait is
    // still carried out then.
    fixture_.setRole(Role::Replay);
    d = fixture_.decode(w.buffer());
    EXPECT_TRUE(d.requests.empty());
    EXPECT_EQ(gLog, std::vector<std::string>{"waitVideoSync"});
}

// A display name that does not match is no reason to drop the command. The buffer decodes, the
// mismatch goes to the error text, and the version is answered and released as usual.
TEST_F(GlxDecoders, ADifferentDisplayNameIsReportedAndAnswered) {
    StreamEncoder e;
    e.op(wlnOp_glXQueryVersion).ptr(kAppDisplay);
    nameBlock(e, "otherhost:3");
    Decoded d = fixture_.decode(e.buffer());
    EXPECT_TRUE(d.ok);
    EXPECT_NE(d.err.find("was opened as \":0\", not \"otherhost:3\""), std::string::npos) << d.err;
    ASSERT_EQ(d.requests.size(), 2u);
    EXPECT_EQ(d.requests[0].data, words({1, 4, 1}, false));
}

// The swap: a stream of four words and two pointer fields, one more word with
// the pointer flag clear and three more with it set.
TEST_F(GlxDecoders, SwapLayoutsAndModes) {
    // The sizes count what follows the opcode. Two identifiers and two words make 8 + 8 = 16 bytes
    // at width 4 and 16 + 8 = 24 at width 8. The pointer flag adds 4 bytes, and the coordinates 8
    // more, which gives 28 and 36.
    struct Case {
        const char* name;
        bool pointer;
        int flag;
        uint32_t mode;
        size_t argBytes4, argBytes8;
    };
    const Case cases[] = {
        {"mode 0, no pointer", false, 0, 0, 16, 24},
        {"mode 1", false, 0, 1, 16, 24},
        {"mode 2", false, 0, 2, 16, 24},
        {"pointer flag clear", true, 0, 0, 20, 28},
        {"pointer flag set", true, 1, 0, 28, 36},
    };
    for (const Case& c : cases) {
        for (int width : {4, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
            gLog.clear();
            // Nothing in the stream says whether the flag word is there. The decoder goes by this
            // global, so it has to match what is encoded below.
            kel_wln_render_pointer = c.pointer;
            StreamEncoder e(false, width);
            e.op(wlnOp_glXSwapBuffers).ptr(kAppDisplay).ptr(0x55).u32(c.mode).u32(0);
            if (c.pointer) {
                e.u32(c.flag);
                if (c.flag) e.i32(30).i32(40);
            }
            // The two bytes taken off are the opcode.
            EXPECT_EQ(e.buffer().size() - 2, width == 4 ? c.argBytes4 : c.argBytes8);
            Decoded d = width == 4 ? decodeAt<4>(wlnOp_glXSwapBuffers, e) : decodeAt<8>(wlnOp_glXSwapBuffers, e);
            EXPECT_TRUE(d.ok) << d.err;
            // Modes other than 3 neither wait nor release.
            EXPECT_TRUE(d.requests.empty());
            ASSERT_FALSE(gLog.empty());
            // Just the last entry is compared, so calls logged before the swap do not matter here.
            EXPECT_EQ(gLog.back(), "swap " + std::to_string(kAppDisplay) + " 85");
        }
    }
    // Left by the last case, the only one that sends coordinates.
    EXPECT_EQ(wln::lastPointerX, 30);
    EXPECT_EQ(wln::lastPointerY, 40);
}

// Mode 3: pointer, swap, the tile display's sync, barrier, release, in this
// order; the barrier blocks
// until the transport has completed it.
TEST_F(GlxDecoders, SynchronisedSwapMeetsTheBarrierThenReleases) {
    // The pointer is drawn only for a swap whose drawable has a record, so 0x56 gets one here,
    // with scale 1 and a window 100 high.
    LocalDrawableInfo* info = getLocalDrawableInfo(0x56);
    info->scaleX = info->scaleY = 1.0f;
    info->appWindow[3] = 100;
    currDrawableInfo = info;
    currLocalDisplay = &tile_;
    kel_wln_render_pointer = true;
    // The transport thread's part in the barrier: it completes the barrier and
    // leaves the rest of the buffer's requests to the fixture.
    auto& t = fixture_.transport();
    // Has to run beside the decode, because the decoder sleeps inside it until the barrier is
    // completed and this thread could not wake it. It takes exactly one request from the queue.
    std::thread barrier([&t] {
        ServerTransport::smpi_op* op = t.smpiDequeue();
        // Logged before the V below, so the entry is in place when the decoder wakes up.
        note("barrier " + std::to_string(op->kind));
        if (op->kind == ServerTransport::SMPI_SYNC_DISPLAY) op->done.V();
    });
    StreamEncoder e;
    e.op(wlnOp_glXSwapBuffers).ptr(kAppDisplay).ptr(0x56).u32(3).u32(0).u32(1).i32(10).i32(20);
    Decoded d = fixture_.decode(e.buffer());
    barrier.join();
    EXPECT_TRUE(d.ok) << d.err;
    EXPECT_EQ(d.addedReleases, 0);
    // The release follows the barrier, which the decoder waited for.
    ASSERT_EQ(d.requests.size(), 1u);
    EXPECT_EQ(d.requests[0].kind, ServerTransport::SMPI_RELEASE);
    std::lock_guard<std::mutex> lock(gLogMutex);
    // At scale 1 the cross is 10 wide and lands at 10 - 5 = 5 from the left and 100 - 20 - 5 = 75
    // from the bottom. It is drawn before the swap, since drawing afterwards would put it into the
    // next frame.
    const std::vector<std::string> want = {"unpackAlignment 1",
                                           "windowPos 5 75",
                                           "bitmap 10",
                                           "unpackAlignment 4",
                                           "swap " + std::to_string(kAppDisplay) + " 86",
                                           "sync tile",
                                           "barrier " + std::to_string(ServerTransport::SMPI_SYNC_DISPLAY)};
    EXPECT_EQ(gLog, want);
}

// An identifier from the stream that names no drawable makes no record.
TEST_F(GlxDecoders, ASwapOfAnUnknownDrawableDrawsNoPointer) {
    kel_wln_render_pointer = true;
    currLocalDisplay = &tile_;
    // The current drawable does have a record, so the pointer must stay away because of the
    // unknown identifier alone.
    currDrawableInfo = getLocalDrawableInfo(0x58);
    StreamEncoder e;
    e.op(wlnOp_glXSwapBuffers).ptr(kAppDisplay).ptr(0x999).u32(0).u32(0).u32(1).i32(1).i32(2);
    Decoded d = fixture_.decode(e.buffer(), false);
    EXPECT_TRUE(d.ok) << d.err;
    // findLocalDrawableInfo only looks and makes no record, so the check does not disturb what it
    // tests. The swap itself still goes through with the identifier from the stream.
    EXPECT_EQ(findLocalDrawableInfo(0x999), nullptr);
    EXPECT_EQ(gLog, std::vector<std::string>{"swap " + std::to_string(kAppDisplay) + " 2457"});
}

// Mode 3 is used because it does the most: a replay must leave out the swap, the barrier and the
// release. No thread completes a barrier in this test, so a decoder that queued one would wait.
TEST_F(GlxDecoders, AReplayedSwapDoesNothing) {
    fixture_.setRole(Role::Replay);
    StreamEncoder e;
    e.op(wlnOp_glXSwapBuffers).ptr(kAppDisplay).ptr(0x56).u32(3).u32(0);
    Decoded d = fixture_.decode(e.buffer());
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.requests.empty());
    EXPECT_TRUE(gLog.empty());
}

TEST_F(GlxDecoders, ASwapNeverHandsApplicationIdentifiersToTheHost) {
    // Puts the plain host function where the server's own entry belongs. It would take the
    // stream's numbers for a Display pointer and a drawable of this host, so the decoder has to
    // report the missing entry.
    glOpTable[wlnOp_glXSwapBuffers] = system_glOpTable[wlnOp_glXSwapBuffers];
    StreamEncoder e;
    e.op(wlnOp_glXSwapBuffers).ptr(kAppDisplay).ptr(0x56).u32(0).u32(0);
    Decoded d = fixture_.decode(e.buffer());
    EXPECT_TRUE(d.ok);
    EXPECT_NE(d.err.find("glXSwapBuffers has no server entry"), std::string::npos) << d.err;
}

TEST(PointerBitmaps, SizeFromScaleAndTheCrossChosen) {
    struct Case {
        float scale;
        int size;
    };
    // The size is ten times the scale, held between 1 and 50: 6.0 would give 60 and is cut to 50,
    // 0.05 gives 0.5 and is raised to 1. NAN compares false with both bounds and still has to end
    // at 1.
    const Case cases[] = {{1.5f, 15}, {2.0f, 20}, {4.0f, 40}, {6.0f, 50}, {0.05f, 1}, {0.0f, 1}, {NAN, 1}, {-3.0f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(wln::pointerBitmapSize(c.scale), c.size);
    }
}

TEST_F(GlxDecoders, CrossBitmapsAndTheirPositions) {
    // Crosses come in widths of 10, 25 and 50. Scale 1.5 asks for 15 and gets 10, 2.0 asks for 20
    // and gets 25, 4.0 asks for 40 and gets 50. The position goes by the width drawn: at 2.0 it is
    // 20 - 12.5 = 7.5 and 160 - 12.5 = 147.5.
    struct Case {
        float scale;
        std::string bitmap;
        std::string position;
        size_t row;  // a row to check, and its bytes
        std::vector<GLubyte> bytes;
    };
    // Pointer at (10, 20) of a window 100 high: (10, 80) from the bottom, scaled
    // by the current drawable, less half the cross.
    const Case cases[] = {
        {1.5f, "bitmap 10", "windowPos 10 115", 4, {0xFF, 0xC0}},
        {1.5f, "bitmap 10", "windowPos 10 115", 0, {0x0C, 0x00}},
        {2.0f, "bitmap 25", "windowPos 7 147", 12, {0xFF, 0xC1, 0xFF, 0x80}},
        {2.0f, "bitmap 25", "windowPos 7 147", 0, {0x00, 0x08, 0x00, 0x00}},
        {4.0f, "bitmap 50", "windowPos 15 295", 24, {0xFF, 0xFF, 0xF0, 0x00, 0xFF, 0xFF, 0xC0}},
        {4.0f, "bitmap 50", "windowPos 15 295", 10, {0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00}},
        {4.0f, "bitmap 50", "windowPos 15 295", 20, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    kel_wln_render_pointer = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitmap + " row " + std::to_string(c.row));
        LocalDrawableInfo* info = getLocalDrawableInfo(0x57);
        info->scaleX = info->scaleY = c.scale;
        info->appWindow[3] = 100;
        currDrawableInfo = info;
        currLocalDisplay = &tile_;
        gLog.clear();
        StreamEncoder e;
        // Mode 0 keeps the barrier out, which nothing would complete here.
        e.op(wlnOp_glXSwapBuffers).ptr(kAppDisplay).ptr(0x57).u32(0).u32(0).u32(1).i32(10).i32(20);
        fixture_.decode(e.buffer());
        // The first entry is the alignment, then come the position and the bitmap checked below.
        ASSERT_GE(gLog.size(), 3u);
        EXPECT_EQ(gLog[1], c.position);
        EXPECT_EQ(gLog[2], c.bitmap);
        // The expected bytes are one whole row, so their number is also the distance between rows:
        // 2, 4 or 7.
        size_t rowBytes = c.bytes.size();
        ASSERT_GE(gBitmap.size(), (c.row + 1) * rowBytes);
        EXPECT_EQ(std::vector<GLubyte>(gBitmap.begin() + c.row * rowBytes, gBitmap.begin() + (c.row + 1) * rowBytes),
                  c.bytes);
    }
}

TEST(Fonts, PatternOfAScaledName) {
    // The two resolutions and the average width are multiplied by the scale, 75 to 150 and 67 to
    // 134. Pixel size, point size, spacing, registry and encoding become wildcards.
    EXPECT_EQ(wln::scaledFontPattern("-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1", 2.0f),
              "-adobe-helvetica-medium-r-normal--*-*-150-150-*-134-*-*");
    // A name without the leading dash loses its first character, which stands where the dash is
    // expected. Missing fields become wildcards, or 0 where the number would have been scaled.
    EXPECT_EQ(wln::scaledFontPattern("fixed", 2.0f), "-ixed-*-*-*-*--*-*-0-0-*-0-*-*");
    EXPECT_EQ(wln::scaledFontPattern("", 1.0f), "-*-*-*-*-*--*-*-0-0-*-0-*-*");
    // A name longer than a working buffer is cut, never overrun.
    std::string longName = "-" + std::string(600, 'a');
    // 601 characters go in and at most 255 may come out.
    EXPECT_LE(wln::scaledFontPattern(longName.c_str(), 1.0f).size(), 255u);
    // The factor does not simply follow its argument: 3 stays 3, 20 is held at 10, and 150 gives
    // 1.
    EXPECT_EQ(wln::fontScaleFactor(20.0f), 10.0f);
    EXPECT_EQ(wln::fontScaleFactor(150.0f), 1.0f);
    EXPECT_EQ(wln::fontScaleFactor(3.0f), 3.0f);
}

void* gAllocated = reinterpret_cast<void*>(0xA000);
std::vector<void*> gFreed;
// The address moves on by 0x100 before it is returned, so the first block is 0xA100 and no two
// blocks are alike. Nothing here touches the memory behind it.
void* fakeAllocate(GLsizei, GLfloat, GLfloat, GLfloat) {
    gAllocated = static_cast<char*>(gAllocated) + 0x100;
    return gAllocated;
}
void fakeFree(void* p) {
    gFreed.push_back(p);
}

TEST_F(GlxDecoders, MemoryRangesFollowAllocationAndFree) {
    glOpTable[wlnOp_glXAllocateMemoryNV] = reinterpret_cast<wlnProc>(&fakeAllocate);
    glOpTable[wlnOp_glXFreeMemoryNV] = reinterpret_cast<wlnProc>(&fakeFree);
    // The table of ranges is global, so the test compares with the count it finds and does not
    // rely on 0.
    int before = nVertexArrayRanges;
    auto allocate = [this](uint64_t client) {
        StreamEncoder e;
        // The client's address comes last. It is the key by which the block is later found and
        // freed.
        e.op(wlnOp_glXAllocateMemoryNV).i32(64).f32(0).f32(0).f32(1).ptr(static_cast<int64_t>(client));
        return fixture_.decode(e.buffer(), false).err;
    };
    auto release = [this](uint64_t client) {
        StreamEncoder e;
        e.op(wlnOp_glXFreeMemoryNV).ptr(static_cast<int64_t>(client));
        fixture_.decode(e.buffer(), false);
    };
    EXPECT_EQ(allocate(0x10), "");
    void* first = findVertexArrayRange(reinterpret_cast<void*>(0x10));
    EXPECT_NE(first, nullptr);
    // Address 0x10 is still taken, so the second request is reported and the first block stays the
    // one behind it.
    EXPECT_NE(allocate(0x10).find("GLXALLOCATEMEMORYNV DECODE: memory has already been allocated"), std::string::npos);
    EXPECT_EQ(findVertexArrayRange(reinterpret_cast<void*>(0x10)), first);
    release(0x10);
    // The free must pass on the server's address and not the client's 0x10.
    EXPECT_EQ(gFreed, std::vector<void*>{first});
    EXPECT_EQ(findVertexArrayRange(reinterpret_cast<void*>(0x10)), nullptr);
    // Once freed, the client address may be used again and leads to a new block.
    EXPECT_EQ(allocate(0x10), "");
    EXPECT_NE(findVertexArrayRange(reinterpret_cast<void*>(0x10)), first);
    release(0x10);
    release(0x99);  // unknown: nothing
    EXPECT_EQ(gFreed.size(), 2u);
    EXPECT_EQ(nVertexArrayRanges, before);
}

struct WindowCall {
    unsigned long display, window;
    long config;
    std::vector<int> attributes;
};
std::vector<WindowCall> gWindows;
void fakeCreateWindow(unsigned long display, long config, unsigned long window, const int* attributes) {
    WindowCall c{display, window, config, {}};
    // The attributes stay in the receive buffer, maybe unaligned.
    for (int i = 0; attributes != nullptr; ++i) {
        int a;
        std::memcpy(&a, reinterpret_cast<const char*>(attributes) + 4 * i, 4);
        if (a == 0) break;
        c.attributes.push_back(a);
    }
    gWindows.push_back(c);
}

TEST_F(GlxDecoders, CreateWindowLayoutInBothWidthsAndByteOrders) {
    glOpTable[wlnOp_glXCreateWindow] = reinterpret_cast<wlnProc>(&fakeCreateWindow);
    for (int width : {4, 8}) {
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (swapped ? " swapped" : " native"));
            gWindows.clear();
            setNeedSwap(swapped);
            StreamEncoder e(swapped, width);
            // The configuration travels as a 32-bit word and must arrive as the long -2, so it has
            // to be sign-extended where long is wider.
            e.op(wlnOp_glXCreateWindow).ptr(kAppDisplay).ptr(0).i32(-2).ptr(0x77).ptr(0).u32(0).u32(0).u32(0);
            e.i32(3).i32(GLX_EVENT_MASK).i32(5).i32(0);
            // Four pointer fields, five words including the attribute count, and three attribute
            // words: 16 + 20 + 12 = 48 bytes at width 4, 32 + 20 + 12 = 64 at width 8.
            EXPECT_EQ(e.buffer().size() - 2, static_cast<size_t>(4 * width + 20 + 12));
            Decoded d = width == 4 ? decodeAt<4>(wlnOp_glXCreateWindow, e) : decodeAt<8>(wlnOp_glXCreateWindow, e);
            EXPECT_TRUE(d.ok) << d.err;
            ASSERT_EQ(gWindows.size(), 1u);
            EXPECT_EQ(gWindows[0].display, kAppDisplay);
            EXPECT_EQ(gWindows[0].window, 0x77u);
            EXPECT_EQ(gWindows[0].config, -2);
            EXPECT_EQ(gWindows[0].attributes, (std::vector<int>{GLX_EVENT_MASK, 5}));
        }
    }
    setNeedSwap(0);
}

// The selection and feedback buffers live as long as their context.
void fakeSystemDestroyContext(Display*, GLXContext) {}
// Reports normal rendering, because GL does not accept a new selection or feedback buffer while
// the mode that fills it is active.
void fakeRenderModeQuery(GLenum, GLint* v) {
    *v = GL_RENDER;
}
void fakeSelect(GLsizei, GLuint*) {}
void fakeFeedback(GLsizei, GLenum, GLfloat*) {}

TEST_F(GlxDecoders, DestroyingAContextFreesItsSelectionAndFeedbackBuffers) {
    system_glOpTable[wlnOp_glXDestroyContext] = reinterpret_cast<wlnProc>(&fakeSystemDestroyContext);
    system_glOpTable[wlnOp_glGetIntegerv] = reinterpret_cast<wlnProc>(&fakeRenderModeQuery);
    glOpTable[wlnOp_glSelectBuffer] = reinterpret_cast<wlnProc>(&fakeSelect);
    glOpTable[wlnOp_glFeedbackBuffer] = reinterpret_cast<wlnProc>(&fakeFeedback);
    // The zeroed record is handed over to the context table. Destroying the context ends it, so
    // the test must neither free it nor read its fields afterwards.
    auto* c = static_cast<LocalContextInfo*>(calloc(1, sizeof(LocalContextInfo)));
    c->contextId = 0x93;
    c->renderMode = GL_RENDER;
    LocalContextTable().insert(0x93, c);
    // The two commands below name no context, so their buffers go to the current one.
    currContextInfo = c;
    StreamEncoder e;
    e.op(wlnOp_glSelectBuffer).i32(64).op(wlnOp_glFeedbackBuffer).i32(2).u32(GL_2D).u32(0).f32(0).f32(0);
    ASSERT_TRUE(fixture_.decode(e.buffer(), false).ok);
    int capacity = 0;
    ASSERT_NE(wln::wlnFeedbackBuffer(c, &capacity), nullptr);
    ASSERT_NE(c->selectBuffer, nullptr);
    server_glXDestroyContext(reinterpret_cast<Display*>(kAppDisplay), reinterpret_cast<GLXContext>(0x93));
    // The destroyed context was the current one, and a pointer kept here would lead to a record
    // that is gone.
    EXPECT_EQ(currContextInfo, nullptr);
    EXPECT_EQ(wln::wlnFeedbackBuffer(c, &capacity), nullptr);  // the address only: the record is gone
    EXPECT_EQ(capacity, 0);
}

}  // namespace
