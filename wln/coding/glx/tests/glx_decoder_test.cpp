// The GLX context and drawable decoders at both pointer widths and in both
// byte orders, against fake host GLX entry points that record what reaches
// them: the golden layouts of the commands, the pbuffer attributes and answer,
// shared X pixmaps, destroying twice, and the refusals of sizes X would not
// take.
#include "glx_test_support.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

#include "wlnAppWindow.h"
#include "wlnByteOrder.h"
#include "wlnDisplayListHooks.h"
#include "wlnGlxDecoders.h"
#include "wlnVisualFormats.h"

namespace {

using glxtest::GlxCommands;
using glxtest::kDisplay;
using glxtest::kDisplayName;

// The length of this log also numbers the handles that the fakes return, so clearing it makes the
// numbers start again.
std::vector<std::string> calls;

std::string hex(unsigned long v) {
    char s[32];
    snprintf(s, sizeof s, "0x%lx", v);
    return s;
}

void record(const std::string& s) {
    calls.push_back(s);
}

// Fake host GLX: each records its arguments and returns a small handle.
GLXContext fakeCreateContext(Display*, XVisualInfo* vi, GLXContext share, Bool direct) {
    record("glXCreateContext visual " + hex(vi->visualid) + " share " + hex(reinterpret_cast<uintptr_t>(share)) +
           " direct " + std::to_string(direct));
    // The call is already in the log at this point, so the first one returns 0x1001. A handle thus
    // tells the place of its creating call, and its leading digit whether it is a context, a
    // pixmap or a pbuffer.
    return reinterpret_cast<GLXContext>(0x1000 + calls.size());
}
GLXContext fakeCreateNewContext(Display*, GLXFBConfig, int type, GLXContext share, Bool direct) {
    // The share argument is logged as received, which shows whether the application's context
    // identifier was turned into the host's handle.
    record("glXCreateNewContext type " + hex(type) + " share " + hex(reinterpret_cast<uintptr_t>(share)) + " direct " +
           std::to_string(direct));
    return reinterpret_cast<GLXContext>(0x1000 + calls.size());
}
// Unlike the destroy calls, this entry and the next are expected to receive the application's own
// numbers, such as drawable 0x51 and context 0x71, and not the handles returned above.
Bool fakeMakeCurrent(Display* d, GLXDrawable drawable, GLXContext c) {
    record("glXMakeCurrent " + hex(reinterpret_cast<uintptr_t>(d)) + " " + hex(drawable) + " " +
           hex(reinterpret_cast<uintptr_t>(c)));
    return True;
}
Bool fakeMakeContextCurrent(Display* d, GLXDrawable draw, GLXDrawable read, GLXContext c) {
    record("glXMakeContextCurrent " + hex(reinterpret_cast<uintptr_t>(d)) + " " + hex(draw) + " " + hex(read) + " " +
           hex(reinterpret_cast<uintptr_t>(c)));
    return True;
}
// Writes names and values alike up to the ending zero, and then that zero. A null list gives "
// null" and an empty one " 0", which keeps the two apart.
std::string attributeText(const int* a) {
    std::string s;
    for (; a != nullptr && *a != 0; ++a)
        s += " " + hex(static_cast<unsigned long>(*a));
    return a == nullptr ? " null" : s + " 0";
}
GLXPixmap fakeCreatePixmap(Display*, GLXFBConfig config, Pixmap, const int* attributes) {
    // A missing configuration changes the text, so the exact comparisons in the tests would fail
    // on it.
    record(std::string("glXCreatePixmap") + (config != nullptr ? "" : " no-config") + attributeText(attributes));
    return 0x2000 + calls.size();
}
GLXPixmap fakeCreateGLXPixmap(Display*, XVisualInfo* vi, Pixmap) {
    record("glXCreateGLXPixmap visual " + hex(vi->visualid));
    return 0x2000 + calls.size();
}
void fakeDestroyPixmap(Display*, GLXPixmap p) {
    record("glXDestroyPixmap " + hex(p));
}
void fakeDestroyGLXPixmap(Display*, GLXPixmap p) {
    record("glXDestroyGLXPixmap " + hex(p));
}
GLXPbuffer fakeCreatePbuffer(Display*, GLXFBConfig, const int* attributes) {
    record("glXCreatePbuffer" + attributeText(attributes));
    return 0x3000 + calls.size();
}
void fakeDestroyPbuffer(Display*, GLXPbuffer p) {
    record("glXDestroyPbuffer " + hex(p));
}
// The low byte of the attribute serves as its value: GLX_WIDTH is 0x801d and gives 0x1d. The five
// queries behind a pbuffer's answer thus get five different values, and their order can be
// checked.
void fakeQueryDrawable(Display*, GLXDrawable, int attribute, unsigned int* value) {
    *value = static_cast<unsigned>(attribute) & 0xff;
}

class GlxDecoders : public glxtest::GlxSuite<640, 480> {
protected:
    void SetUp() override {
        // The steps build on each other: the format is looked for once the tile is open, and its
        // visual once the format is known. The log is cleared after them, so the first call of a
        // test has number 1.
        GlxSuite::SetUp();
        local_ = openTile();
        ASSERT_NE(local_, nullptr);
        format_ = windowFormat();
        ASSERT_NE(format_, 0u);
        visual_ = serverVisualOfFormat(format_)->visualid;
        calls.clear();
        put(wlnOp_glXCreateContext, &fakeCreateContext);
        put(wlnOp_glXCreateNewContext, &fakeCreateNewContext);
        put(wlnOp_glXMakeCurrent, &fakeMakeCurrent);
        put(wlnOp_glXMakeContextCurrent, &fakeMakeContextCurrent);
        put(wlnOp_glXCreatePixmap, &fakeCreatePixmap);
        put(wlnOp_glXCreateGLXPixmap, &fakeCreateGLXPixmap);
        put(wlnOp_glXDestroyPixmap, &fakeDestroyPixmap);
        put(wlnOp_glXDestroyGLXPixmap, &fakeDestroyGLXPixmap);
        put(wlnOp_glXCreatePbuffer, &fakeCreatePbuffer);
        put(wlnOp_glXDestroyPbuffer, &fakeDestroyPbuffer);
        put(wlnOp_glXQueryDrawable, &fakeQueryDrawable);
    }
    // Takes a function of whatever signature. The cast drops the type, so the compiler does not
    // notice a fake whose parameters differ from those of the real entry.
    template <class F>
    static void put(int op, F f) {
        glOpTable[op] = reinterpret_cast<wlnProc>(f);
    }
    // Takes the waiting requests from the transport and writes each as kind, byte count and words.
    // The answer for a pbuffer and its release read "0:20 a b c d e;7:0;", and a queue without
    // requests gives the empty string.
    std::string requests() {
        std::ostringstream s;
        for (const auto& r : transport_.takeRequests()) {
            s << r.kind << ":" << r.data.size();
            // Only whole words are written; bytes left over would show in the count alone. The
            // words are read in host order, so an answer in the other byte order appears swapped.
            for (size_t i = 0; i + 4 <= r.data.size(); i += 4) {
                uint32_t v;
                std::memcpy(&v, &r.data[i], 4);
                s << " " << v;
            }
            s << ";";
        }
        return s.str();
    }

    LocalDisplay* local_ = nullptr;
    // The number by which the streams name a pixel format; visual_ is the host visual that the
    // server has matched to it.
    uint32_t format_ = 0;
    unsigned long visual_ = 0;
};

// The lengths of the commands at both widths: every field lies where the
// application put it, and a command one byte short drops its buffer.
TEST_F(GlxDecoders, CommandLengthsAtBothPointerWidths) {
    // The two lengths differ by 4 bytes for each pointer field: 24 and 36 mean three of them, 48
    // and 68 five. Names and attribute lists add the same number of bytes at both widths.
    struct Case {
        const char* name;
        std::function<void(GlxCommands&)> write;
        int length4, length8;  // argument bytes without a name
    };
    const std::string name = kDisplayName;  // 3 bytes with its NUL
    const Case cases[] = {
        {"glXCreateContext", [&](GlxCommands& c) { c.createContext(kDisplay, format_, 0, 0x71, name); }, 24 + 3,
         36 + 3},
        {"glXCreateNewContext",
         [&](GlxCommands& c) { c.createNewContext(kDisplay, format_, GLX_RGBA_TYPE, 0, 0x72, name); }, 28 + 3, 40 + 3},
        {"glXMakeCurrent", [&](GlxCommands& c) { c.makeCurrent(kDisplay, format_, 0, 0, 300, 200, 7, 0, 0, 0, name); },
         48 + 3, 68 + 3},
        {"glXMakeContextCurrent",
         [&](GlxCommands& c) { c.makeContextCurrent(kDisplay, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, name); }, 52 + 3,
         68 + 3},
        {"glXCreatePixmap",
         [&](GlxCommands& c) {
             c.createPixmap(kDisplay, format_, 0x61, 8, 8, 24, 0x62, {GLX_TEXTURE_TARGET_EXT, GLX_TEXTURE_2D_EXT});
         },
         32 + 8, 44 + 8},
        {"glXCreateGLXPixmap", [&](GlxCommands& c) { c.createGLXPixmap(kDisplay, format_, 0x63, 8, 8, 24, 0x64); }, 28,
         40},
        {"glXDestroyPixmap", [&](GlxCommands& c) { c.destroyPixmap(kDisplay, 0x62); }, 8, 16},
        {"glXDestroyGLXPixmap", [&](GlxCommands& c) { c.destroyGLXPixmap(kDisplay, 0x64); }, 8, 16},
        {"glXCreatePbuffer",
         [&](GlxCommands& c) {
             c.createPbuffer(kDisplay, format_, 0x65, 0, {1, 64, 2, 32}, name);
         },
         28 + 16 + 3, 40 + 16 + 3},
        {"glXDestroyPbuffer", [&](GlxCommands& c) { c.destroyPbuffer(kDisplay, 0x65); }, 8, 16},
    };
    for (int width : {4, 8}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + " at width " + std::to_string(width));
            // The whole command runs first and has to succeed, so that the refusal further down
            // can be put down to the missing byte.
            GlxCommands whole(width, false);
            k.write(whole);
            ASSERT_TRUE(whole.run());
            EXPECT_EQ(whole.lastLength(), width == 4 ? k.length4 : k.length8);

            GlxCommands cut(width, false);
            k.write(cut);
            std::vector<char>& b = cut.bytes();
            testing::internal::CaptureStderr();
            const int op = static_cast<int>(wln::loadWord<2>(b.data(), false));
            // The decoder is called by hand, past the two opcode bytes and with the end one byte
            // early. The missing byte is the last of a name or of the final field, so the length
            // check has to reach to the very end of the command.
            char* result = glxtest::glxDecoder(op, width)(b.data() + 2, b.data() + b.size() - 1);
            // A null return means that the buffer is dropped.
            EXPECT_EQ(result, nullptr);
            EXPECT_NE(testing::internal::GetCapturedStderr().find("Attention WLN: "), std::string::npos);
        }
    }
}

// One application session decoded at each width and byte order: the calls
// that reach the host and the records left behind are the same.
class GlxSession : public GlxDecoders, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(GlxSession, SameCallsAndRecordsAtEveryWidthAndOrder) {
    // Width and byte order shape the stream and the answer. The expected calls and records are the
    // same in all four runs.
    const auto [width, reversed] = GetParam();
    GlxCommands c(width, reversed);
    // Later commands need the earlier ones: context 0x72 shares with 0x71, and the three destroy
    // commands name what was made before them. Another order would also change the handles
    // expected below.
    c.createContext(kDisplay, format_, 0, 0x71, kDisplayName)
        .createNewContext(kDisplay, format_, GLX_RGBA_TYPE, 0x71, 0x72, kDisplayName)
        .makeCurrent(kDisplay, format_, 0x51, 0x71, 300, 200, 7, 10, 20, 0x50, kDisplayName)
        .makeContextCurrent(kDisplay, format_ + 0, format_, 0x52, 0x53, 0x72, 30, 40, 5, 320, 240, 6, kDisplayName)
        .createPixmap(kDisplay, format_, 0x61, 16, 8, 24, 0x62, {GLX_TEXTURE_TARGET_EXT, GLX_TEXTURE_2D_EXT})
        .createGLXPixmap(kDisplay, format_, 0x63, 16, 8, 24, 0x64)
        .createPbuffer(kDisplay, format_, 0x65, 1, {1, 64, 2, 32, 4, 1}, kDisplayName)
        .destroyPixmap(kDisplay, 0x62)
        .destroyGLXPixmap(kDisplay, 0x64)
        .destroyPbuffer(kDisplay, 0x65);
    ASSERT_TRUE(c.run());

    const std::string v = hex(visual_);
    // Handles follow from the place in this list. Context 0x71 became 0x1001 and returns as the
    // share of the second context; the pixmaps are calls 5 and 6 and are destroyed as 0x2005 and
    // 0x2006; the pbuffer is call 7 and is destroyed as 0x3007. The stream's attribute names 1, 2
    // and 4 have become GLX_PBUFFER_WIDTH, GLX_PBUFFER_HEIGHT and GLX_PRESERVED_CONTENTS.
    const std::vector<std::string> expected = {
        "glXCreateContext visual " + v + " share 0x0 direct 1",
        "glXCreateNewContext type 0x8014 share 0x1001 direct 1",
        "glXMakeCurrent 0x11 0x51 0x71",
        "glXMakeContextCurrent 0x11 0x52 0x53 0x72",
        "glXCreatePixmap 0x20d6 0x20dc 0",
        "glXCreateGLXPixmap visual " + v,
        "glXCreatePbuffer 0x8041 0x40 0x8040 0x20 0x801b 0x1 0",
        "glXDestroyPixmap 0x2005",
        "glXDestroyGLXPixmap 0x2006",
        "glXDestroyPbuffer 0x3007",
    };
    EXPECT_EQ(calls, expected);

    // Filled by glXMakeCurrent, whose stream gave the value 7, the position 10, 20 and the parent
    // 0x50.
    LocalDrawableInfo* d = findLocalDrawableInfo(0x51);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->visualId, static_cast<int>(format_));
    EXPECT_EQ(d->parentId, 0x50u);
    EXPECT_EQ(d->appValue, 7u);
    EXPECT_EQ(d->localDisplay, local_);
    EXPECT_FLOAT_EQ(d->appWindow[0], 10);
    EXPECT_FLOAT_EQ(d->appWindow[1], 20);
    EXPECT_FLOAT_EQ(d->scaleX, 1.0f);
    // The command names the drawable to draw to first, but gives the numbers of the other one
    // first: 30 by 40 with value 5 belongs to 0x53, 320 by 240 with value 6 to 0x52.
    LocalDrawableInfo* draw = findLocalDrawableInfo(0x52);
    LocalDrawableInfo* read = findLocalDrawableInfo(0x53);
    ASSERT_TRUE(draw != nullptr && read != nullptr);
    EXPECT_EQ(draw->appValue, 6u);
    EXPECT_FLOAT_EQ(draw->appWindow[2], 320);
    EXPECT_FLOAT_EQ(draw->projScaleX, 1.0f);
    EXPECT_EQ(read->appValue, 5u);
    EXPECT_FLOAT_EQ(read->appWindow[3], 40);
    // Only the drawable that is drawn to gets a projection scale; for the one that is read from it
    // stays 0.
    EXPECT_FLOAT_EQ(read->projScaleX, 0.0f);
    // The current size is that of the drawable last made current for drawing, so 320 by 240 has
    // replaced the 300 by 200 of the first command.
    EXPECT_EQ(currAppWidth, 320);
    EXPECT_EQ(currAppHeight, 240);
    ASSERT_NE(findLocalContextInfo(0x72), nullptr);
    // A new context record has to start with GL's own defaults, normal rendering and the modelview
    // matrix mode.
    EXPECT_EQ(findLocalContextInfo(0x72)->renderMode, static_cast<GLenum>(GL_RENDER));
    EXPECT_EQ(findLocalContextInfo(0x72)->attrStack->matrixMode, static_cast<GLenum>(GL_MODELVIEW));
    // The pbuffer's five values, in the application's byte order, then the release.
    auto word = [&](uint32_t v) { return reversed ? __builtin_bswap32(v) : v; };
    // Since requests() reads in host order, the reversed runs expect swapped words: 0x1d appears
    // as 0x1d000000. Five words make the 20 bytes, and the release carries no data.
    std::ostringstream answer;
    answer << "0:20 " << word(GLX_WIDTH & 0xff) << " " << word(GLX_HEIGHT & 0xff) << " "
           << word(GLX_PRESERVED_CONTENTS & 0xff) << " " << word(GLX_LARGEST_PBUFFER & 0xff) << " "
           << word(GLX_FBCONFIG_ID & 0xff) << ";7:0;";
    EXPECT_EQ(requests(), answer.str());
}

// Two widths and two byte orders make four runs, named from Width4Native to Width8Reversed.
INSTANTIATE_TEST_SUITE_P(WidthsAndOrders, GlxSession,
                         ::testing::Combine(::testing::Values(4, 8), ::testing::Values(false, true)),
                         [](const auto& info) {
                             return "Width" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Reversed" : "Native");
                         });

}  // namespace

namespace {

// The application's pbuffer attribute names, translated; unknown names are
// dropped with one warning each, sizes X would refuse create nothing, and the
// answer comes in every case.
TEST_F(GlxDecoders, PbufferAttributesAndAnswers) {
    // The words go out as pairs of a name number and a value.
    struct Case {
        const char* name;
        std::vector<int32_t> words;
        std::string call;  // what reaches the host; empty: nothing
        int warnings;
        bool created;
    };
    // Name 3 stands for GLX_LARGEST_PBUFFER, 0x801c. In the odd list the final 2 has no value, so
    // just the width reaches the host. The refused height 1 << 20 is 1048576, while sizes in the X
    // protocol have 16 bits.
    const Case cases[] = {
        {"size and an unknown name", {1, 640, 2, 480, 9, 1}, "glXCreatePbuffer 0x8041 0x280 0x8040 0x1e0 0", 1, true},
        {"odd count: the last word is not taken", {1, 64, 2}, "glXCreatePbuffer 0x8041 0x40 0", 0, true},
        {"names 5 to 7 dropped silently", {5, 1, 6, 1, 7, 1, 3, 1}, "glXCreatePbuffer 0x801c 0x1 0", 0, true},
        {"negative width refused", {1, -5, 2, 10}, "", 0, false},
        {"huge height refused", {1, 10, 2, 1 << 20}, "", 0, false},
    };
    // Counted up before each use, so a case looks for a pbuffer that no earlier case can have
    // made.
    XID id = 0x400;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        calls.clear();
        GlxCommands c(sizeof(void*), false);
        c.createPbuffer(kDisplay, format_, ++id, 1, k.words, kDisplayName);
        // Warnings are looked for on stdout and refusals on stderr, so both streams are captured.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(c.run());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(calls, k.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.call});
        int warnings = 0;
        // The first search wants the whole message, the following ones just its beginning. A
        // further warning with another text would therefore be counted as well.
        for (size_t p = out.find("KEL WLN Warning: Unrecognized attribute in glXCreatePbuffer.\n");
             p != std::string::npos; p = out.find("KEL WLN Warning", p + 1)) {
            ++warnings;
        }
        EXPECT_EQ(warnings, k.warnings) << out;
        EXPECT_EQ(findLocalPbuffer(id) != 0, k.created);
        if (!k.created) {
            EXPECT_NE(err.find("refused"), std::string::npos) << err;
        }
        // Answered (zeros when nothing was made) and released.
        const std::string r = requests();
        // For a pbuffer that was made, only the size of the answer and the release behind it are
        // checked here; GlxSession checks the values.
        EXPECT_EQ(r.substr(0, 5), "0:20 ");
        EXPECT_EQ(r.substr(r.size() - 5), ";7:0;");
        if (!k.created) {
            EXPECT_EQ(r, "0:20 0 0 0 0 0;7:0;");
        }
    }
}

// During a list replay the pbuffer is made but nothing is sent or released;
// without an answer wanted, neither.
TEST_F(GlxDecoders, NoAnswerDuringReplayOrWhenNotWanted) {
    gCallingDisplayList = true;
    GlxCommands c(sizeof(void*), false);
    c.createPbuffer(kDisplay, format_, 0x501, 1, {1, 8, 2, 8}, kDisplayName);
    ASSERT_TRUE(c.run());
    // Cleared before the second command, which has to stay silent for its own reason, the 0 in
    // front of its attribute list.
    gCallingDisplayList = false;
    EXPECT_NE(findLocalPbuffer(0x501), 0u);
    GlxCommands d(sizeof(void*), false);
    d.createPbuffer(kDisplay, format_, 0x502, 0, {1, 8, 2, 8}, kDisplayName);
    ASSERT_TRUE(d.run());
    // Taken once after both commands, so neither of them may have queued anything, not even a
    // release.
    EXPECT_EQ(requests(), "");
}

// Two GLX pixmaps of one X pixmap share its local pixmap; destroying one
// leaves the X pixmap, destroying it again is reported and changes nothing.
TEST_F(GlxDecoders, PixmapsShareTheirXPixmapAndDestroyingTwiceIsReported) {
    // Both create commands name X pixmap 0x61 and make GLX pixmaps of their own, 0x62 and 0x63.
    GlxCommands c(sizeof(void*), false);
    c.createPixmap(kDisplay, format_, 0x61, 16, 8, 24, 0x62, {})
        .createGLXPixmap(kDisplay, format_, 0x61, 16, 8, 24, 0x63)
        .destroyPixmap(kDisplay, 0x62);
    ASSERT_TRUE(c.run());
    // The X pixmap has one record for both and keeps it while 0x63 still uses it. Of the two GLX
    // pixmaps one record is left.
    EXPECT_EQ(LocalXPixmapTable().size(), 1u);
    EXPECT_EQ(LocalPixmapTable().size(), 1u);
    // For a command without attributes the host gets a null list, and not one that holds just the
    // ending zero.
    EXPECT_EQ(calls.front(), "glXCreatePixmap null");
    EXPECT_NE(findLocalPixmap(0x63), 0u);

    struct Case {
        const char* name;
        std::function<void(GlxCommands&)> write;
        const char* message;
    };
    // 0x62 was destroyed above and 0x99 was never made. Both are treated alike: one message, and
    // the buffer decodes to its end.
    const Case cases[] = {
        {"glXDestroyPixmap", [](GlxCommands& g) { g.destroyPixmap(kDisplay, 0x62); },
         "Attention WLN: Problem in glXDestroyPixmap serverside\n"},
        {"glXDestroyGLXPixmap", [](GlxCommands& g) { g.destroyGLXPixmap(kDisplay, 0x99); },
         "Attention WLN: Problem in glXDestroyGLXPixmap serverside\n"},
        {"glXDestroyPbuffer", [](GlxCommands& g) { g.destroyPbuffer(kDisplay, 0x99); },
         "Attention WLN: Problem in glXDestroyPbuffer serverside\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        calls.clear();
        GlxCommands g(sizeof(void*), false);
        k.write(g);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(g.run());
        // The whole output is compared, so a second message would fail too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.message);
        // An identifier without a record has no host handle, so there is nothing to pass on.
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(LocalPixmapTable().size(), 1u);
}

// Sizes and depths from the stream are checked before X sees them.
TEST_F(GlxDecoders, PixmapSizesXWouldRefuseCreateNothing) {
    struct Case {
        const char* name;
        uint32_t width, height, depth;
    };
    // 70000 is above 65535, the largest size that the 16 bits of the X protocol can hold. X
    // answers a zero size or a depth it does not support with an error.
    const Case cases[] = {
        {"width 0", 0, 8, 24}, {"height beyond X's range", 8, 70000, 24}, {"depth of no visual", 8, 8, 7}};
    XID id = 0x700;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        calls.clear();
        GlxCommands c(sizeof(void*), false);
        ++id;
        // Each case uses a new pair of identifiers, the GLX pixmap's being 0x100 above that of the
        // X pixmap.
        c.createPixmap(kDisplay, format_, id, k.width, k.height, k.depth, id + 0x100, {});
        testing::internal::CaptureStderr();
        ASSERT_TRUE(c.run());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(findLocalPixmap(id + 0x100), 0u);
    }
    // No record of the X pixmap may stay behind either, since a later command with the same
    // identifier would find it.
    EXPECT_EQ(LocalXPixmapTable().size(), 0u);
}

// Contexts: a format the server has not matched makes nothing (the
// configuration lookup leaves an empty entry), a context id already known
// keeps its first record.
TEST_F(GlxDecoders, ContextsOnlyForMatchedFormatsAndOncePerId) {
    GlxCommands c(sizeof(void*), false);
    c.createContext(kDisplay, 0xBAD, 0, 0x81, kDisplayName)
        .createNewContext(kDisplay, 0xBAE, GLX_RGBA_TYPE, 0, 0x82, kDisplayName)
        .createContext(kDisplay, format_, 0, 0x83, kDisplayName)
        .createContext(kDisplay, format_, 0, 0x83, kDisplayName);
    ASSERT_TRUE(c.run());
    EXPECT_EQ(findLocalContextInfo(0x81), nullptr);
    EXPECT_EQ(findLocalContextInfo(0x82), nullptr);
    // Looking up 0xBAE has left an entry whose value is null. A key found in this table therefore
    // does not prove that there is a configuration, and the value has to be tested as well.
    auto& match = ServerVisualFormats::formatMatchTable();
    ASSERT_NE(match.find(0xBAE), match.end());
    EXPECT_EQ(match.find(0xBAE)->value, nullptr);
    // One host call for four commands: two had no matched format, and the second use of 0x83 found
    // its record.
    EXPECT_EQ(calls.size(), 1u);
    ASSERT_NE(findLocalContextInfo(0x83), nullptr);
    // The handle of the first call, so the repeated command did not replace it.
    EXPECT_EQ(findLocalContextInfo(0x83)->glxContext, reinterpret_cast<GLXContext>(0x1001));
}

}  // namespace

namespace {

// Counts and lengths from the stream that would reach past the buffer drop
// it, whatever their size, at both widths.
TEST_F(GlxDecoders, HugeCountsAndLengthsDropTheBuffer) {
    // The arguments are written without an opcode, because the decoder is called directly and
    // expects to start behind it.
    struct Case {
        const char* name;
        int op;
        std::function<void(wlntest::StreamEncoder&)> write;
    };
    // Counts of 0x40000000 and 0xC0000000 words come to 0 bytes when multiplied by 4 in 32 bits.
    // The lengths 0xFFFFFFFF, 0x80000000 and 0xFFFFFFF0 are negative as signed numbers and would
    // move the end of the command backwards. So a count has to be held against the bytes left
    // before it is used to reckon an address.
    const Case cases[] = {
        {"context name length", wlnOp_glXCreateContext,
         [](wlntest::StreamEncoder& e) { e.ptr(kDisplay).u32(1).ptr(0).ptr(0x71).u32(1).u32(0xFFFFFFFFu); }},
        {"make-current name length", wlnOp_glXMakeCurrent,
         [](wlntest::StreamEncoder& e) {
             e.ptr(kDisplay).u32(1).ptr(0x51).ptr(0x71).i32(1).i32(1).u32(0).i32(0).i32(0).ptr(0).ptr(0).u32(
                 0x80000000u);
         }},
        {"pixmap attribute count", wlnOp_glXCreatePixmap,
         [](wlntest::StreamEncoder& e) {
             e.ptr(kDisplay).u32(1).ptr(0x61).u32(8).u32(8).u32(24).ptr(0x62).u32(0x40000000u);
         }},
        {"pbuffer attribute count", wlnOp_glXCreatePbuffer,
         [](wlntest::StreamEncoder& e) { e.ptr(kDisplay).ptr(0).u32(1).ptr(0x65).u32(1).u32(0xC0000000u); }},
        {"pbuffer name length", wlnOp_glXCreatePbuffer,
         [](wlntest::StreamEncoder& e) { e.ptr(kDisplay).ptr(0).u32(1).ptr(0x65).u32(1).u32(0).u32(0xFFFFFFF0u); }},
    };
    for (int width : {4, 8}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + " at width " + std::to_string(width));
            wlntest::StreamEncoder e(false, width);
            k.write(e);
            e.raw("0123456789abcdef", 16);  // a little more, never enough
            testing::internal::CaptureStderr();
            EXPECT_EQ(glxtest::glxDecoder(k.op, width)(e.data(), e.data() + e.size()), nullptr);
            EXPECT_NE(testing::internal::GetCapturedStderr().find("Attention WLN: "), std::string::npos);
        }
    }
    // Checked once for all ten runs: a command that is dropped must not have reached the host
    // before its length was found wrong.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(requests(), "");  // a dropped buffer's reply phase is the dispatcher's to end
}

}  // namespace
