// The server's overloads as installed at start-up, the list, texture and
// buffer overloads, the wgl commands that are only stepped over, and the QV
// coordinate conversions and display name. Fake host entry points record what
// reaches the real-GL table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wall_test_support.h"
#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnDisplayLists.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnQVEntryPoints.h"
#include "wlnRecordingTable.h"
#include "wlnServerOverloads.h"
#include "wlnStreamEncoder.h"
#include "wlnTileProjection.h"
#include "wlnTileRaster.h"
#include "wlnTileViewport.h"
#include "wlnTileWindows.h"
#include "wlnTransportBinding.h"

namespace {

// Log shared by the fakes: an entry holds the call's name and arguments as text, so one vector
// comparison checks what was called, with which values and in what order. SetUp empties it, and
// tests that check several calls in turn clear it in between.
std::vector<std::string> seen;

void fakeCallList(GLuint list) {
    seen.push_back("list " + std::to_string(list));
}
void fakeDeleteLists(GLuint list, GLsizei range) {
    seen.push_back("delete " + std::to_string(list) + " " + std::to_string(range));
}
// Logs one entry per buffer name, not per call, so an expected log shows which names arrived but
// not how they were grouped into calls.
void fakeDeleteBuffers(GLsizei n, const GLuint* b) {
    for (GLsizei i = 0; i < n; ++i)
        seen.push_back("buffer " + std::to_string(b[i]));
}
// SetUp does not reset this counter. The texture test expects names from 100 on, so it relies on
// no earlier test in the same process having generated textures through the fake.
GLuint nextTexture = 100;
void fakeGenTextures(GLsizei n, GLuint* t) {
    for (GLsizei i = 0; i < n; ++i)
        t[i] = nextTexture++;
}
// Only the address is used: a slot still holding it after an installation was left alone.
void fakeSentinel() {}

// Fixture that swaps four host entry points for the fakes and gives each test a context with list
// base 10. The context is not made current here; tests that need one set currContextInfo
// themselves.
class ServerOverloads : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole table is copied before any slot is replaced, so TearDown can put back the real
        // entries whatever a test changes in it.
        std::memcpy(system_, system_glOpTable, sizeof system_);
        system_glOpTable[wlnOp_glCallList] = reinterpret_cast<wlnProc>(&fakeCallList);
        system_glOpTable[wlnOp_glDeleteLists] = reinterpret_cast<wlnProc>(&fakeDeleteLists);
        system_glOpTable[wlnOp_glDeleteBuffers] = reinterpret_cast<wlnProc>(&fakeDeleteBuffers);
        system_glOpTable[wlnOp_glGenTextures] = reinterpret_cast<wlnProc>(&fakeGenTextures);
        seen.clear();
        // With this base, list name 1 reaches the host as 11, so a missing or doubled offset shows
        // in the logged number.
        context_.listBase = 10;
    }
    void TearDown() override {
        std::memcpy(system_glOpTable, system_, sizeof system_);
        // These globals may point at context_ or at locals of the test body, which end with the
        // test, so they are cleared before the next one starts.
        currContextInfo = nullptr;
        currDrawableInfo = nullptr;
        currLocalDisplay = nullptr;
        // Recorded list names would carry over and widen the range that a later glDeleteLists
        // passes to the host.
        wlnResetDisplayLists();
    }

    wlntest::ScopedRecordingTable recording_;  // glOpTable, glWrappers and needswap come back
    walltest::WallState state_;
    wlnProc system_[NUM_GL_FUNCTIONS];
    LocalContextInfo context_{};
};

// The overloads have many signatures; casting each to wlnProc lets them be stored in a slot and
// compared with it.
wlnProc proc(auto f) {
    return reinterpret_cast<wlnProc>(f);
}

// The slots after installation in each combination of wall mode and unscaled
// bitmaps; slots the server does not overload keep what they held.
TEST_F(ServerOverloads, SlotsAfterInstallation) {
    const wlnProc sentinel = proc(&fakeSentinel);
    struct Case {
        const char* name;
        bool wall, unscaled;
        wlnProc bitmap;
    };
    // The scaled bitmap overload is expected only with wall mode on and unscaled bitmaps off; the
    // other three combinations get the plain one.
    const Case cases[] = {
        {"wall, scaled bitmaps", true, false, proc(&server_glBitmapScaled)},
        {"wall, unscaled bitmaps", true, true, proc(&server_glBitmap)},
        {"no wall", false, false, proc(&server_glBitmap)},
        {"no wall, unscaled bitmaps", false, true, proc(&server_glBitmap)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WLN_WLN_ENABLE_VAR = k.wall;
        WLN_UNSCALED_BITMAPS_VAR = k.unscaled;
        // Cleared for each case so that the check at the end of the loop proves this installation
        // set it, not the one before.
        wlnWallModeRestored = nullptr;
        // The overloads go into a separate table filled with the sentinel, so the live table stays
        // out of it. The wrappers are global and are changed in place, hence the copy on the next
        // line.
        std::vector<wlnProc> t(NUM_GL_FUNCTIONS, sentinel);
        const std::vector<glWrapper> before(std::begin(glWrappers), std::end(glWrappers));
        installServerOverloads(t.data());

        // Expected contents by slot. The bitmap row follows the case, the four rows after it hold
        // overloads only in wall mode, and the last two are slots that must keep the sentinel.
        const std::pair<int, wlnProc> always[] = {
            {wlnOp_glViewport, proc(&_updateTileScaling)},
            {wlnOp_glScissor, proc(&server_glScissor)},
            {wlnOp_glGetIntegerv, proc(&server_glGetIntegerv)},
            {wlnOp_glMatrixMode, proc(&server_glMatrixMode)},
            {wlnOp_glPointSize, proc(&server_glPointSize)},
            {wlnOp_glGenTextures, proc(&server_glGenTextures)},
            {wlnOp_glBindTexture, proc(&server_glBindTexture)},
            {wlnOp_glCallList, proc(&server_glCallList)},
            {wlnOp_glCallLists, proc(&server_glCallLists)},
            {wlnOp_glDeleteLists, proc(&server_glDeleteLists)},
            {wlnOp_glListBase, proc(&server_glListBase)},
            {wlnOp_glDeleteBuffers, proc(&server_glDeleteBuffers)},
            {wlnOp_glDeleteBuffersARB, proc(&server_glDeleteBuffers)},
            {wlnOp_glXMakeCurrent, proc(&server_glXMakeCurrent)},
            {wlnOp_glXMakeContextCurrent, proc(&server_glXMakeContextCurrent)},
            {wlnOp_glXCopyContext, proc(&server_glXCopyContext)},
            {wlnOp_glXDestroyContext, proc(&server_glXDestroyContext)},
            {wlnOp_glXDestroyWindow, proc(&server_glXDestroyWindow)},
            {wlnOp_glXSelectEvent, proc(&server_glXSelectEvent)},
            {wlnOp_glXSwapBuffers, proc(&server_glXSwapBuffers)},
            {wlnOp_QVRaiseWindow, proc(&server_QVRaiseWindow)},
            {wlnOp_QVGetDisplayName, proc(&server_QVGetDisplayName)},
            {wlnOp_QVCoordsClientToServer, proc(&server_QVCoordsClientToServer)},
            {wlnOp_QVBandwidthTest, proc(&server_QVBandwidthTest)},
            {wlnOp_glBitmap, k.bitmap},
            {wlnOp_glOrtho, k.wall ? proc(&server_glOrtho) : sentinel},
            {wlnOp_glLoadTransposeMatrixfARB, k.wall ? proc(&server_glLoadTransposeMatrixf) : sentinel},
            {wlnOp_glRasterPos2d, k.wall ? proc(&server_glRasterPos2d) : sentinel},
            {wlnOp_glRasterPos4sv, k.wall ? proc(&server_glRasterPos4sv) : sentinel},
            {wlnOp_glClear, sentinel},
            {wlnOp_glXCreateContext, sentinel},
        };
        for (const auto& [op, fn] : always)
            EXPECT_EQ(t[op], fn) << opNames[op];
        // This walks the op numbers from QVRaiseWindow to QVBandwidthTest, so a new op placed
        // between them needs an overload too. QVCommand lies outside the range and must stay
        // untouched.
        for (int op = wlnOp_QVRaiseWindow; op <= wlnOp_QVBandwidthTest; ++op)
            EXPECT_NE(t[op], sentinel) << opNames[op];
        EXPECT_EQ(t[wlnOp_QVCommand], sentinel);
        std::vector<int> replaced;
        // Comparing every wrapper with its copy also catches one replaced by mistake. The indexes
        // are gathered in rising order, so the expected list must be in op number order.
        for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
            if (glWrappers[op] != before[static_cast<size_t>(op)]) replaced.push_back(op);
        }
        EXPECT_EQ(replaced, (std::vector<int>{wlnOp_wglCreateBufferRegionARB, wlnOp_wglDeleteBufferRegionARB,
                                              wlnOp_wglSaveBufferRegionARB, wlnOp_wglRestoreBufferRegionARB,
                                              wlnOp_wglBindTexImageARB, wlnOp_wglReleaseTexImageARB,
                                              wlnOp_wglSetPbufferAttribARB}));
        // Without this the next case would copy wrappers that are already replaced, find no
        // difference and report an empty list.
        for (int op : replaced)
            glWrappers[op] = before[static_cast<size_t>(op)];
        EXPECT_NE(wlnWallModeRestored, nullptr);
    }
}

// When wall mode comes back at the first tile display (no multi-head server
// found), its overloads go into the default table and into the live slots
// that no plug-in has wrapped; a wrapped slot keeps its plug-in.
TEST_F(ServerOverloads, WallModeRestoredBringsItsOverloads) {
    // The fixture looks after the live table and the wrappers but not the default table, so this
    // test saves it and puts it back itself.
    wlnProc savedDefault[NUM_GL_FUNCTIONS];
    std::memcpy(savedDefault, defaultOpTable, sizeof savedDefault);
    WLN_WLN_ENABLE_VAR = false;
    WLN_UNSCALED_BITMAPS_VAR = false;
    // Starting from the sentinel everywhere shows which slots either step filled; glClear must
    // still hold it at the end.
    std::fill(std::begin(glOpTable), std::end(glOpTable), proc(&fakeSentinel));
    const std::vector<glWrapper> wrappers(std::begin(glWrappers), std::end(glWrappers));
    installServerOverloads(glOpTable);
    // The installation also replaces wrappers, which this test does not look at, so they go back
    // at once.
    std::copy(wrappers.begin(), wrappers.end(), std::begin(glWrappers));
    // The default table now equals the live one, so the glOrtho slot changed below is the only
    // place where they differ.
    std::memcpy(defaultOpTable, glOpTable, sizeof savedDefault);
    const wlnProc plugin = proc(&fakeCallList);
    glOpTable[wlnOp_glOrtho] = plugin;  // a plug-in wrapped this slot
    ASSERT_NE(wlnWallModeRestored, nullptr);
    // The flag is turned on before the callback runs, so the callback sees wall mode as enabled.
    WLN_WLN_ENABLE_VAR = true;
    wlnWallModeRestored();
    // The wrapped slot is still updated in the default table; only the live entry is left to the
    // plug-in.
    EXPECT_EQ(defaultOpTable[wlnOp_glOrtho], proc(&server_glOrtho));
    EXPECT_EQ(glOpTable[wlnOp_glOrtho], plugin);
    EXPECT_EQ(glOpTable[wlnOp_glRasterPos2d], proc(&server_glRasterPos2d));
    // This slot already held the plain bitmap overload from the first installation. It moves to
    // the scaled one because wall mode is now on and unscaled bitmaps are off.
    EXPECT_EQ(glOpTable[wlnOp_glBitmap], proc(&server_glBitmapScaled));
    EXPECT_EQ(glOpTable[wlnOp_glViewport], proc(&_updateTileScaling));
    EXPECT_EQ(glOpTable[wlnOp_glClear], proc(&fakeSentinel));
    std::memcpy(defaultOpTable, savedDefault, sizeof savedDefault);
}

// glCallLists over every element type, each name offset by the list base;
// types that name no lists, a null array and no current context call nothing.
TEST_F(ServerOverloads, CallListsOverEveryElementType) {
    struct Case {
        const char* name;
        GLenum type;
        std::vector<unsigned char> bytes;  // in this host's order
        GLsizei n;
        std::vector<std::string> lists;
    };
    // Appends the raw bytes of each argument in turn. The size comes from the argument's type, so
    // the cases spell out int8_t, int16_t and so on; a bare 2 would add the bytes of an int.
    auto bytesOf = [](auto... v) {
        std::vector<unsigned char> b;
        (([&] {
             unsigned char raw[sizeof(v)];
             std::memcpy(raw, &v, sizeof(v));
             b.insert(b.end(), raw, raw + sizeof(v));
         })(),
         ...);
        return b;
    };
    // Every expected name includes the base of 10: byte -1 gives 9, and 0xFFFFFFFF wraps round to
    // 9. Float 2.9 is cut to 2 and gives 12. The multi-byte types put the high byte first on any
    // host, so {1, 2} is 1 * 256 + 2 = 258 and gives 268.
    const Case cases[] = {
        {"bytes", GL_BYTE, bytesOf(int8_t{-1}, int8_t{2}), 2, {"list 9", "list 12"}},
        {"unsigned bytes", GL_UNSIGNED_BYTE, {1, 2, 3}, 3, {"list 11", "list 12", "list 13"}},
        {"shorts", GL_SHORT, bytesOf(int16_t{-2}), 1, {"list 8"}},
        {"unsigned shorts", GL_UNSIGNED_SHORT, bytesOf(uint16_t{300}), 1, {"list 310"}},
        {"type 0x140B as unsigned shorts", 0x140B, bytesOf(uint16_t{300}), 1, {"list 310"}},
        {"ints", GL_INT, bytesOf(int32_t{5}), 1, {"list 15"}},
        {"unsigned ints wrap", GL_UNSIGNED_INT, bytesOf(uint32_t{0xFFFFFFFF}), 1, {"list 9"}},
        {"floats truncated", GL_FLOAT, bytesOf(2.9f), 1, {"list 12"}},
        {"floats beyond int's range held, NaN as 0",
         GL_FLOAT,
         bytesOf(-3.8e25f, 3e9f, std::nanf("")),
         3,
         {"list " + std::to_string(static_cast<GLuint>(INT_MIN) + 10),
          "list " + std::to_string(static_cast<GLuint>(INT_MAX) + 10), "list 10"}},
        {"two bytes", GL_2_BYTES, {1, 2}, 1, {"list 268"}},
        {"three bytes", GL_3_BYTES, {1, 2, 3}, 1, {"list " + std::to_string(0x010203 + 10)}},
        {"four bytes", GL_4_BYTES, {1, 2, 3, 4}, 1, {"list " + std::to_string(0x01020304 + 10)}},
        {"doubles", GL_DOUBLE, bytesOf(1.0), 1, {}},
        {"another type", GL_RGBA, {1}, 1, {}},
    };
    currContextInfo = &context_;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        seen.clear();
        server_glCallLists(k.n, k.type, k.bytes.data());
        EXPECT_EQ(seen, k.lists);
    }
    seen.clear();
    // The null array is tried while a context is current, and the two calls after the reset have
    // valid arguments but no context, so each call has just one reason to do nothing.
    server_glCallLists(1, GL_UNSIGNED_BYTE, nullptr);
    currContextInfo = nullptr;
    const unsigned char one = 1;
    server_glCallLists(1, GL_UNSIGNED_BYTE, &one);
    server_glCallList(1);
    EXPECT_TRUE(seen.empty());

    // The base is the context's, set by glListBase without the host's call.
    currContextInfo = &context_;
    // The new base replaces 10, so element 1 becomes 41. A single glCallList takes its name as it
    // is, which is why 3 stays 3 below.
    server_glListBase(40);
    server_glCallLists(1, GL_UNSIGNED_BYTE, &one);
    server_glCallList(3);
    EXPECT_EQ(seen, (std::vector<std::string>{"list 41", "list 3"}));
}

// glDeleteLists with a huge range costs one host call, over the names that
// ever named a list (GL visits each name of its range); buffers the server
// never saw make no call, known ones delete the server's name and its copy.
TEST_F(ServerOverloads, DeletingListsBuffersAndTextures) {
    server_glDeleteLists(1, INT_MAX);
    EXPECT_TRUE(seen.empty());  // no name has named a list yet
    // Name 40 is now the highest recorded, so the range from 1 is cut to 40 - 1 + 1 = 40 names,
    // giving "delete 1 40".
    note_display_list_names(40, 1);
    server_glDeleteLists(1, INT_MAX);
    EXPECT_EQ(seen, std::vector<std::string>{"delete 1 40"});

    seen.clear();
    // The record and its data both come from malloc and are handed over to the table; the test
    // does not free them.
    auto* r = static_cast<LocalBufferRecord*>(malloc(sizeof(LocalBufferRecord)));
    *r = LocalBufferRecord{};
    r->name = 7;
    r->size = 16;
    r->data = malloc(16);
    // The key 3 is the client's name, while the record's name 7 is the one the host knows.
    LocalBufferTable().insert(3, r);
    // Name 4 is unknown and the second 3 is already gone by the time it is reached, so only one
    // host delete of buffer 7 may follow.
    const GLuint names[] = {4, 3, 3};
    server_glDeleteBuffers(3, names);
    EXPECT_EQ(seen, std::vector<std::string>{"buffer 7"});
    EXPECT_EQ(LocalBufferTable().find(3), LocalBufferTable().end());

    // Client texture names are recorded with the server's; a name recorded
    // already is reported and its new server name left unrecorded.
    GLuint textures[] = {5, 15, 5};
    testing::internal::CaptureStderr();
    // The host hands out 100, 101 and 102 in turn. Client names 5 and 15 take the first two; the
    // repeated 5 conflicts, so 5 still maps to 100 and 102 is recorded nowhere.
    server_glGenTextures(3, textures);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WLN: Texture ID conflict.\nWLN: Could not store texture IDs.\n");
    EXPECT_EQ(wlnServerTextureName(5), 100u);
    EXPECT_EQ(wlnServerTextureName(15), 101u);
    // All three names were requested from the host, including the one that could not be stored.
    EXPECT_EQ(nextTexture, 103u);
}

// The seven wgl commands are stepped over at both widths and in both byte
// orders; the length of wglSetPbufferAttribARB is a stream word, and a
// negative or oversized one drops the buffer.
TEST_F(ServerOverloads, WglCommandsAreSteppedOver) {
    // The decoders are templates on the pointer width, so a small function turns the loop's
    // run-time width into the matching instantiation. The two counts are the bytes each decoder
    // must step over at width 4 and width 8.
    struct Case {
        const char* name;
        glWrapper (*decoder)(int width);
        int bytes4, bytes8;
    };
    const Case cases[] = {
        {"wglCreateBufferRegionARB",
         [](int w) -> glWrapper { return w == 4 ? &_wglCreateBufferRegionARB<4> : &_wglCreateBufferRegionARB<8>; }, 24,
         24},
        {"wglDeleteBufferRegionARB",
         [](int w) -> glWrapper { return w == 4 ? &_wglDeleteBufferRegionARB<4> : &_wglDeleteBufferRegionARB<8>; }, 8,
         8},
        {"wglSaveBufferRegionARB",
         [](int w) -> glWrapper { return w == 4 ? &_wglSaveBufferRegionARB<4> : &_wglSaveBufferRegionARB<8>; }, 24, 24},
        {"wglRestoreBufferRegionARB",
         [](int w) -> glWrapper { return w == 4 ? &_wglRestoreBufferRegionARB<4> : &_wglRestoreBufferRegionARB<8>; },
         32, 32},
        {"wglBindTexImageARB",
         [](int w) -> glWrapper { return w == 4 ? &_wglBindTexImageARB<4> : &_wglBindTexImageARB<8>; }, 8, 12},
        {"wglReleaseTexImageARB",
         [](int w) -> glWrapper { return w == 4 ? &_wglReleaseTexImageARB<4> : &_wglReleaseTexImageARB<8>; }, 8, 12},
    };
    for (int width : {4, 8}) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(width) + (reversed ? ", other byte order" : ""));
            setNeedSwap(reversed ? 1 : 0);
            for (const Case& k : cases) {
                SCOPED_TRACE(k.name);
                const int n = width == 4 ? k.bytes4 : k.bytes8;
                std::vector<char> b(static_cast<size_t>(n) + 2, 0x7f);  // two bytes of the next command
                // The result must point at the command's own end, not at the end of the buffer, so
                // the two extra bytes stay for the next decoder.
                EXPECT_EQ(k.decoder(width)(b.data(), b.data() + b.size()), b.data() + n);
                testing::internal::CaptureStderr();
                // With one byte missing the command must be refused with null. Stderr is captured
                // only to keep the test output quiet; its text is not checked here.
                EXPECT_EQ(k.decoder(width)(b.data(), b.data() + n - 1), nullptr);
                testing::internal::GetCapturedStderr();
            }
            auto attrib = width == 4 ? &_wglSetPbufferAttribARB<4> : &_wglSetPbufferAttribARB<8>;
            struct Length {
                const char* name;
                int32_t length;
                int extra;     // bytes present after the fixed part
                int consumed;  // -1: dropped
            };
            // Twelve and zero each leave two bytes over, to show that the decoder stops where the
            // length says. The length of 40 claims more than the 14 bytes present.
            const Length lengths[] = {
                {"twelve", 12, 14, 12}, {"zero", 0, 2, 0}, {"negative", -8, 14, -1}, {"beyond the buffer", 40, 14, -1}};
            for (const Length& l : lengths) {
                SCOPED_TRACE(l.name);
                // The encoder writes in the byte order under test, so the length is read correctly
                // only if the decoder swaps it when needed.
                wlntest::StreamEncoder e(reversed, width);
                e.ptr(0x1234).i32(l.length);
                for (int i = 0; i < l.extra; ++i)
                    e.u8(0);
                char* begin = e.data();
                testing::internal::CaptureStderr();
                char* after = attrib(begin, begin + e.size());
                const std::string err = testing::internal::GetCapturedStderr();
                if (l.consumed < 0) {
                    EXPECT_EQ(after, nullptr);
                    EXPECT_NE(err.find("Attention WLN: "), std::string::npos);
                } else {
                    // The fixed part is a pointer of the stream's width and the four-byte length.
                    // At width 8 a length of twelve gives 8 + 4 + 12 = 24 of the 26 bytes.
                    EXPECT_EQ(after - begin, width + 4 + l.consumed);
                }
            }
        }
    }
    setNeedSwap(0);
}

// The coordinate conversions use the drawable's scale, rounded; a point on
// the tile's edge counts as on the tile.
TEST_F(ServerOverloads, CoordinateConversionsAndWindowSize) {
    // The tile covers x from 1920 to 3840 and y from 0 to 1080 in wall pixels; results are
    // relative to its origin.
    LocalDisplay tile{};
    tile.tile_x = 1920;
    tile.tile_y = 0;
    tile.tile_width = 1920;
    tile.tile_height = 1080;
    LocalDrawableInfo d{};
    d.scaleX = d.scaleY = 2.6f;
    // The fraction shows that the window size is cut, not rounded: the width is expected as 640
    // further down.
    d.localRect[2] = 640.9f;
    d.localRect[3] = 480;
    int x = 1, y = 1;
    EXPECT_EQ(server_QVCoordsClientToServer(&x, &y), 0);  // nothing current
    currLocalDisplay = &tile;
    currDrawableInfo = &d;
    struct Case {
        const char* name;
        int x, y;
        int tx, ty;
        int on;
    };
    // The y results are not limited to the tile: 1082 lies past its height of 1080, so the point
    // is off. 1477 rounds to 3840, exactly the tile's width of 1920 from its origin, and still
    // counts as on.
    const Case cases[] = {
        {"left of the tile", 100, 100, 260 - 1920, 260, 0},
        {"on the tile", 1000, 100, 2600 - 1920, 260, 1},
        {"on the right edge", 1477, 0, 3840 - 1920, 0, 1},  // 1477 * 2.6 = 3840.2
        {"above the tile", 1000, 416, 680, 1082, 0},        // 416 * 2.6 = 1081.6
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        x = k.x;
        y = k.y;
        // The coordinates are converted even when the result is 0, so a caller gets usable values
        // for points off the tile.
        EXPECT_EQ(server_QVCoordsClientToServer(&x, &y), k.on);
        EXPECT_EQ(x, k.tx);
        EXPECT_EQ(y, k.ty);
        // The way back returns 1 for points off the tile as well. Rounding recovers the start
        // value: (1920 + 1920) / 2.6 is 1476.9, which gives 1477, and 1082 / 2.6 is 416.2, which
        // gives 416.
        EXPECT_EQ(server_QVCoordsServerToClient(&x, &y), 1);
        EXPECT_EQ(x, k.x);
        EXPECT_EQ(y, k.y);
    }
    // Coordinates far beyond any wall are held at int's bounds.
    x = INT_MAX;
    y = INT_MIN;
    // The scaled x stays at exactly INT_MAX although 1920 is taken off for the tile, so the limit
    // has to be applied after that subtraction.
    EXPECT_EQ(server_QVCoordsClientToServer(&x, &y), 0);
    EXPECT_EQ(x, INT_MAX);
    EXPECT_EQ(y, INT_MIN);
    EXPECT_EQ(server_QVCoordsClientToServer(nullptr, &y), 0);
    int w = 0, h = 0;
    EXPECT_EQ(server_QVGetWindowSize(&w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(server_QVGetWindowSize(nullptr, &h), 0);
    EXPECT_EQ(server_QVGetXState(), 0);
}

// The display name comes from the wall file once and is kept: the caller
// does not free it, and later changes of the file do not change it.
TEST_F(ServerOverloads, DisplayNameIsTheTilesAndKept) {
    wlntest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string wall = dir.file("wall.cfg");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server reads it. The comment line must be skipped, and the two leading spaces are part of
    // the name expected below.
    std::ofstream(wall) << "# tiles\n  node3:0.1 2048 768 0 0 1024 768 plain\n";
    setenv("WLN_DISPLAY", wall.c_str(), 1);
    walltest::TestTransport t(0, true);
    transport = &t;
    const char* name = server_QVGetDisplayName();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "  node3:0.1");
    std::ofstream(wall) << "other:0.0 1 1 0 0 1 1 plain\n";
    // This compares pointers, not text: the second call must return the same storage, so a caller
    // may hold on to the first result.
    EXPECT_EQ(server_QVGetDisplayName(), name);
    unsetenv("WLN_DISPLAY");
}

}  // namespace
