// Query decoders, evaluator maps and glUnmapBuffer against Mesa's GL on an X
// server of the test's own, where the answer depends on what GL does.
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "answer_fixture.h"
#include "mesa_decoder_test.h"
#include "wlnByteOrder.h"
#include "wlnGLLibrary.h"
#include "wlnLocalRecords.h"
#include "wlnQueryDecoders.h"
#include "wlnSizes.h"
#include "wlnSlots.h"
#include "wlnStreamEncoder.h"
#include "wlnVisualFormats.h"
#include "xvfb.h"

using answertest::Decoded;
using wlntest::StreamEncoder;

// Mesa's software driver keeps a block for selection and feedback rendering
// past the destruction of the context that used it; only allocations made
// inside the driver are excused.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\n";
}

namespace {

constexpr int kSize = 16;

// Calls Mesa through the real-GL table, so the tests prepare and check state without passing
// through the decoders or glOpTable.
#define GL(name) WLN_SYSTEM(name)

class OnMesa : public answertest::MesaDecoderTest<kSize> {
protected:
    void SetUp() override {
        MesaDecoderTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure is
        // checked here before anything needs a current context.
        if (HasFatalFailure()) return;
        current_ = std::make_unique<answertest::CurrentContext>();
        record_ = current_->get();
    }
    void TearDown() override {
        current_.reset();
        MesaDecoderTest::TearDown();
    }

    Decoded decode(StreamEncoder& e) { return fixture_->decode(e.buffer()); }

    // Reads the bytes in host order; callers reverse the words of a swapped answer themselves. The
    // division drops a tail of fewer than 4 bytes, and memcpy avoids depending on the alignment of
    // the data.
    static std::vector<kelUINT32> wordsOf(const std::vector<unsigned char>& bytes) {
        std::vector<kelUINT32> w(bytes.size() / 4);
        std::memcpy(w.data(), bytes.data(), w.size() * 4);
        return w;
    }

    std::unique_ptr<answertest::CurrentContext> current_;
    LocalContextInfo* record_ = nullptr;
};

// The wire carries 4 values; GL writes one per format it knows.
TEST_F(OnMesa, CompressedTextureFormatsLeaveRoomForWhatGLWrites) {
    GLint formats = 0;
    GL(glGetIntegerv)(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &formats);
    std::vector<GLint> all(formats > 0 ? formats : 1);
    GL(glGetIntegerv)(GL_COMPRESSED_TEXTURE_FORMATS, all.data());
    StreamEncoder e;
    e.op(wlnOp_glGetIntegerv).u32(GL_COMPRESSED_TEXTURE_FORMATS);
    Decoded d = decode(e);
    ASSERT_EQ(d.requests.size(), 2u);
    // Four 4-byte values go out even when GL knows more formats, so the decoder then needs a
    // larger buffer than the answer it sends.
    ASSERT_EQ(d.requests[0].data.size(), 16u);
    std::vector<kelUINT32> answer = wordsOf(d.requests[0].data);
    for (int i = 0; i < 4 && i < formats; ++i)
        EXPECT_EQ(answer[i], static_cast<kelUINT32>(all[i])) << i;
    RecordProperty("compressed_formats", formats);
}

TEST_F(OnMesa, SelectionHitsWithOneAndThreeNames) {
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        setNeedSwap(swapped);
        StreamEncoder select(swapped);
        // The select buffer has to be in place before GL_SELECT is entered, or GL refuses the
        // mode, so the two commands must keep this order.
        select.op(wlnOp_glSelectBuffer).i32(64).op(wlnOp_glRenderMode).u32(GL_SELECT).u32(1);
        decode(select);
        GL(glInitNames)();
        GL(glPushName)(7);
        GL(glBegin)(GL_POINTS);
        GL(glVertex3f)(0, 0, 0);
        GL(glEnd)();
        // Changing the name stack after a hit closes the hit record, so the first point is
        // reported with 7 alone and the second with 7, 8 and 9.
        GL(glPushName)(8);
        GL(glPushName)(9);
        GL(glBegin)(GL_POINTS);
        GL(glVertex3f)(0.5f, 0, 0);
        GL(glEnd)();
        StreamEncoder render(swapped);
        render.op(wlnOp_glRenderMode).u32(GL_RENDER).u32(0);
        Decoded d = decode(render);
        ASSERT_EQ(d.requests.size(), 2u);
        EXPECT_EQ(d.requests[1].kind, ServerTransport::SMPI_RELEASE);
        std::vector<kelUINT32> w = wordsOf(d.requests[0].data);
        if (swapped) {
            for (auto& x : w)
                x = __builtin_bswap32(x);
        }
        ASSERT_EQ(w.size(), 11u);  // 4 + 4 x (4 + 6) bytes
        // Word 0 is the hit count. A hit is its number of names, two depths and the names, so the
        // first takes words 1 to 4 and the second words 5 to 10; the depths at 2, 3, 6 and 7 are
        // not compared.
        EXPECT_EQ(w[0], 2u);
        EXPECT_EQ(w[1], 1u);
        EXPECT_EQ(w[4], 7u);
        EXPECT_EQ(w[5], 3u);
        EXPECT_EQ((std::vector<kelUINT32>(w.begin() + 8, w.end())), (std::vector<kelUINT32>{7, 8, 9}));
        EXPECT_EQ(record_->renderMode, static_cast<GLenum>(GL_RENDER));
    }
    setNeedSwap(0);
}

// Does not look at the compile status: a shader that failed to compile makes the link fail, and
// the caller checks that.
GLuint compile(GLenum kind, const char* source) {
    GLuint s = GL(glCreateShader)(kind);
    GL(glShaderSource)(s, 1, &source, nullptr);
    GL(glCompileShader)(s);
    return s;
}

// Returns ~0u when no active uniform has this name. GL lists an array as name[0], so "pad" alone
// would not be found.
GLuint activeIndex(GLuint program, const char* name) {
    GLint count = 0;
    GL(glGetProgramiv)(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char buf[64] = {};
        GLint size = 0;
        GLenum type = 0;
        GL(glGetActiveUniform)(program, static_cast<GLuint>(i), sizeof buf, nullptr, &size, &type, buf);
        if (std::string(buf) == name) return static_cast<GLuint>(i);
    }
    return ~0u;
}

TEST_F(OnMesa, UniformValuesFoundByLocationNotByIndex) {
    // pad takes one index but a location for each of its five elements, which can push locations
    // and indexes apart. main uses each uniform, and pad up to element 4, so the linker has no
    // cause to drop or shorten one.
    const char* vs =
        "#version 120\n"
        "uniform float pad[5];\n"
        "uniform mat3 m;\n"
        "uniform vec2 v;\n"
        "uniform sampler2D tex;\n"
        "void main() {\n"
        "  gl_Position = vec4(m * vec3(v, pad[0] + pad[4]), 1.0) + texture2D(tex, v);\n"
        "}\n";
    GLuint program = GL(glCreateProgram)();
    GL(glAttachShader)(program, compile(GL_VERTEX_SHADER, vs));
    GL(glLinkProgram)(program);
    GLint linked = 0;
    GL(glGetProgramiv)(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);
    GL(glUseProgram)(program);
    const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    GL(glUniformMatrix3fv)(GL(glGetUniformLocation)(program, "m"), 1, GL_FALSE, m);
    GL(glUniform2f)(GL(glGetUniformLocation)(program, "v"), 0.25f, 0.5f);
    GL(glUniform1i)(GL(glGetUniformLocation)(program, "tex"), 3);

    struct Case {
        const char* name;
        std::vector<float> want;
    };
    const Case cases[] = {{"m", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"v", {0.25f, 0.5f}}, {"tex", {3}}};
    bool someDiffer = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GLint location = GL(glGetUniformLocation)(program, c.name);
        GLuint index = activeIndex(program, c.name);
        // Set by any one uniform that differs; if none did, a decoder that confused the two
        // numbers would pass unnoticed.
        someDiffer = someDiffer || static_cast<GLuint>(location) != index;
        StreamEncoder e;
        e.op(wlnOp_glGetUniformfv).u32(program).i32(location);
        Decoded d = decode(e);
        ASSERT_EQ(d.requests.size(), 2u);
        EXPECT_EQ(d.requests[0].kind, ServerTransport::SMPI_SEND_VARIABLE);
        // Sized from the answer, so the comparison checks the number of values too: 36 bytes for
        // m, 8 for v and 4 for tex.
        std::vector<float> got(d.requests[0].data.size() / 4);
        std::memcpy(got.data(), d.requests[0].data.data(), got.size() * 4);
        EXPECT_EQ(got, c.want);
    }
    EXPECT_TRUE(someDiffer) << "every location equals its index: the program shows nothing";
    // Unbound first, because GL merely marks a program for deletion while it is current.
    GL(glUseProgram)(0);
    GL(glDeleteProgram)(program);
}

// A map whose points came with an earlier call, in a buffer that has been
// reused since, still evaluates to the curve of those points.
TEST_F(OnMesa, MapWithThePointsOfAnEarlierBuffer) {
    const float points[6] = {-1, 0, 0, 1, 0, 0};  // a line across the window
    StreamEncoder first;
    first.op(wlnOp_glMap1f).u32(GL_MAP1_VERTEX_3).f32(0).f32(1).i32(3).i32(2).i32(6).u32(0).array(points, 6);
    decode(first);
    std::memset(first.data(), 0x55, first.buffer().size());
    // Same points, new domain [0, 2].
    StreamEncoder second;
    second.op(wlnOp_glMap1f).u32(GL_MAP1_VERTEX_3).f32(0).f32(2).i32(3).i32(2).i32(0).u32(1);
    decode(second);

    // The coefficients now belong to the second call, which carried no points; order 2 with 3
    // values a point gives the 6 floats.
    float coeff[6] = {};
    GL(glGetMapfv)(GL_MAP1_VERTEX_3, GL_COEFF, coeff);
    EXPECT_EQ(std::vector<float>(coeff, coeff + 6), std::vector<float>(points, points + 6));

    // Feedback of the point at u = 0.5: a quarter of the way along the line.
    StreamEncoder fb;
    fb.op(wlnOp_glFeedbackBuffer).i32(32).u32(GL_2D).u32(0);
    for (int i = 0; i < 32; ++i)
        fb.f32(0);
    decode(fb);
    GL(glEnable)(GL_MAP1_VERTEX_3);
    GL(glRenderMode)(GL_FEEDBACK);
    GL(glBegin)(GL_POINTS);
    // With the domain [0, 2], u = 0.5 gives x = -1 + 0.25 * 2 = -0.5, which is pixel (0.5 / 2) *
    // 16 = 4, and y = 0 is pixel 8. Had the old domain [0, 1] remained, x would be pixel 8.
    GL(glEvalCoord1f)(0.5f);
    GL(glEnd)();
    // Leaving feedback mode returns the number of floats written: a GL_2D point is the token, x
    // and y, hence 3.
    GLint values = GL(glRenderMode)(GL_RENDER);
    int capacity = 0;
    float* buffer = wln::wlnFeedbackBuffer(record_, &capacity);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(capacity, 32);
    ASSERT_EQ(values, 3);
    EXPECT_EQ(buffer[0], static_cast<float>(GL_POINT_TOKEN));
    EXPECT_FLOAT_EQ(buffer[1], kSize * 0.25f);
    EXPECT_FLOAT_EQ(buffer[2], kSize * 0.5f);
    GL(glDisable)(GL_MAP1_VERTEX_3);
}

TEST_F(OnMesa, UnmapBufferRespecifiesTheBoundBuffer) {
    GLuint buffer = 0;
    GL(glGenBuffers)(1, &buffer);
    GL(glBindBuffer)(GL_ARRAY_BUFFER, buffer);
    // The size of 8 and the static usage both differ from what the command sets, so neither check
    // below can pass on leftovers.
    GL(glBufferData)(GL_ARRAY_BUFFER, 8, "abcdefgh", GL_STATIC_DRAW);
    // As the bind decoder leaves it.
    currArrayBuffer = buffer;
    updateCurBuffer();
    std::string contents;
    for (int i = 0; i < 100; ++i)
        contents += char(i * 3 + 1);
    StreamEncoder e(true);
    setNeedSwap(1);
    e.op(wlnOp_glUnmapBuffer).u32(GL_ARRAY_BUFFER).u32(100).u32(GL_DYNAMIC_DRAW).raw(contents.data(), 100);
    decode(e);
    setNeedSwap(0);
    GLint size = 0, usage = 0;
    GL(glGetBufferParameteriv)(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    GL(glGetBufferParameteriv)(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
    std::string back(100, '\0');
    GL(glGetBufferSubData)(GL_ARRAY_BUFFER, 0, 100, back.data());
    EXPECT_EQ(back, contents);
    // And the buffer-contents query answers them.
    StreamEncoder q;
    // Offset 10 and length 5. The encoder is native again, to match the swap setting cleared
    // above.
    q.op(wlnOp_glGetBufferSubData).u32(GL_ARRAY_BUFFER).ptr(10).ptr(5);
    Decoded d = decode(q);
    ASSERT_EQ(d.requests.size(), 2u);
    EXPECT_EQ(std::string(d.requests[0].data.begin(), d.requests[0].data.end()), contents.substr(10, 5));
    GL(glDeleteBuffers)(1, &buffer);
    // The name is deleted, so the decoders' global binding must not carry it into a later test.
    currArrayBuffer = 0;
    updateCurBuffer();
}

// getFBConfigFormat fills every field with what glXGetFBConfigAttrib says.
TEST_F(OnMesa, ConfigurationRecordsAgreeWithGLX) {
    // Ties a GLX attribute to the byte offset of its field in VisualFormat, so a moved or resized
    // member makes the test fail.
    struct Field {
        int attribute;
        size_t offset;
        int width;  // 1: the low byte of the value
    };
    const Field fields[] = {
        {GLX_FBCONFIG_ID, 0, 4},
        {GLX_VISUAL_ID, 4, 4},
        {GLX_BUFFER_SIZE, 17, 1},
        {GLX_LEVEL, 18, 1},
        {GLX_DOUBLEBUFFER, 19, 1},
        {GLX_STEREO, 20, 1},
        {GLX_DEPTH_SIZE, 21, 1},
        {GLX_STENCIL_SIZE, 22, 1},
        {GLX_AUX_BUFFERS, 23, 1},
        {GLX_RED_SIZE, 24, 1},
        {GLX_GREEN_SIZE, 25, 1},
        {GLX_BLUE_SIZE, 26, 1},
        {GLX_ALPHA_SIZE, 27, 1},
        {GLX_ACCUM_RED_SIZE, 32, 1},
        {GLX_ACCUM_GREEN_SIZE, 33, 1},
        {GLX_ACCUM_BLUE_SIZE, 34, 1},
        {GLX_ACCUM_ALPHA_SIZE, 35, 1},
        {GLX_SAMPLE_BUFFERS, 36, 1},
        {GLX_SAMPLES, 37, 1},
        {GLX_RENDER_TYPE, 40, 4},
        {GLX_DRAWABLE_TYPE, 44, 4},
        {GLX_X_RENDERABLE, 48, 4},
        {GLX_TRANSPARENT_TYPE, 52, 4},
        {GLX_TRANSPARENT_RED_VALUE, 56, 1},
        {GLX_TRANSPARENT_GREEN_VALUE, 57, 1},
        {GLX_TRANSPARENT_BLUE_VALUE, 58, 1},
        {GLX_TRANSPARENT_ALPHA_VALUE, 59, 1},
        {GLX_TRANSPARENT_INDEX_VALUE, 60, 4},
        {GLX_X_VISUAL_TYPE, 64, 4},
        {GLX_CONFIG_CAVEAT, 68, 4},
        {GLX_MAX_PBUFFER_WIDTH, 72, 4},
        {GLX_MAX_PBUFFER_HEIGHT, 76, 4},
        {GLX_MAX_PBUFFER_PIXELS, 80, 4},
        {GLX_OPTIMAL_PBUFFER_WIDTH_SGIX, 84, 4},
        {GLX_OPTIMAL_PBUFFER_HEIGHT_SGIX, 88, 4},
        {GLX_FRAMEBUFFER_SRGB_CAPABLE_ARB, 112, 4},
    };
    int n = 0;
    GLXFBConfig* configs = GL(glXGetFBConfigs)(display_, 0, &n);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("configuration " + std::to_string(i));
        VisualFormat f;
        getFBConfigFormat(display_, configs[i], 0, &f);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&f);
        EXPECT_EQ(bytes[16], 1);
        EXPECT_EQ(f.screen, 0u);
        for (const Field& field : fields) {
            SCOPED_TRACE("attribute " + std::to_string(field.attribute));
            // The result code is not examined; an attribute that GLX refuses without writing
            // compares as 0.
            int value = 0;
            GL(glXGetFBConfigAttrib)(display_, configs[i], field.attribute, &value);
            if (field.width == 1) {
                // One-byte fields keep the low byte, so a value of 256 is expected as 0 and
                // GLX_DONT_CARE (0xFFFFFFFF) as 255.
                EXPECT_EQ(bytes[field.offset], static_cast<unsigned char>(value));
            } else {
                kelUINT32 word;
                std::memcpy(&word, bytes + field.offset, 4);
                EXPECT_EQ(word, static_cast<kelUINT32>(value));
            }
        }
        XVisualInfo* vi = GL(glXGetVisualFromFBConfig)(display_, configs[i]);
        // A configuration without an X visual must have a zero visualInfo; otherwise the field
        // holds a pointer widened to an integer.
        EXPECT_EQ(vi != nullptr, f.visualInfo != 0);
        if (vi != nullptr) XFree(vi);
        // The record's XVisualInfo is a separate allocation from vi, and the caller has to free
        // it.
        if (f.visualInfo != 0) XFree(reinterpret_cast<void*>(static_cast<uintptr_t>(f.visualInfo)));
    }
    XFree(configs);
    // A null configuration leaves the record as it was.
    VisualFormat untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    getFBConfigFormat(display_, nullptr, 0, &untouched);
    // The first byte stands for the whole record: it belongs to the configuration ID, the field at
    // offset 0 in the table.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&untouched)[0], 0x5A);
}

}  // namespace
