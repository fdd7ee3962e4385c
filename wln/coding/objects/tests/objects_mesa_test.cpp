// The object decoders against Mesa on an X server of the test's own: a stream
// of the other byte order draws what the native stream draws, buffer data is
// converted once and again after a change, shaders keep the application's
// names when the server made one of its own first, and client arrays stay
// valid as they grow.
#define GL_GLEXT_PROTOTYPES 1
#include "tile_gl_support.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objects_fixture.h"
#include "picture.h"
#include "wlnBufferObjects.h"
#include "wlnClientArrays.h"
#include "wlnDataConversion.h"
#include "wlnNameMaps.h"
#include "wlnObjectNames.h"
#include "wlnSlots.h"

namespace {

using wlntest::StreamEncoder;

// REAL calls GL without going through glOpTable. countingMapBuffer depends on this: it sits in the
// table's glMapBuffer slot, and a call through that slot would come back to itself.
#define REAL(name) WLN_SYSTEM(name)

constexpr int kSize = 64;
// The pointer width of this build, 4 or 8 bytes. The encoder and the _glBufferData<W> decoder must
// agree on it, since sizes and offsets are written with ptr().
constexpr int W = static_cast<int>(sizeof(void*));

// Counts the mappings made through the table's slot, which is how the tests see that a conversion
// happened or was spared. SetUp does not clear it, so a test sets it to zero itself or compares
// with an earlier value.
int mapCalls = 0;
void* countingMapBuffer(GLenum target, GLenum access) {
    ++mapCalls;
    return REAL(glMapBuffer)(target, access);
}

// Runs the decoders against a real GL context of 64 x 64 pixels, opened anew for each test. The
// decoders keep their state (bindings, buffer records, client arrays) outside this class, so SetUp
// and TearDown clear it; otherwise names such as 21, which several tests use, would meet the
// leftovers of an earlier test.
class ObjectsMesa : public tiletest::TileSuite<256, 256> {
protected:
    void SetUp() override {
        TileSuite::SetUp();
        // The record of another test's context may stand under this one's handle.
        wlnForgetClientArrayState();
        tiletest::writeWallFile(dir_.file("wall.cfg"), xvfb_->screen(0) + " 64 64 0 0 64 64 plain\n");
        // A failed open returns from SetUp at once, and gtest then leaves out the test body but
        // still runs TearDown, which therefore must not count on a current context of this tile.
        ASSERT_TRUE(tile_.open(0, 0x100, kSize, kSize));
        // The context has to be current before the viewport is set, because the viewport is state
        // of the current context.
        tile_.makeCurrent(kSize, kSize);
        REAL(glViewport)(0, 0, kSize, kSize);
        // Conversions map a buffer through this slot, so each one is counted, while the tests' own
        // REAL calls are not.
        glOpTable[wlnOp_glMapBuffer] = reinterpret_cast<wlnProc>(&countingMapBuffer);
    }
    void TearDown() override {
        objtest::dropBufferRecords();
        // GL's own bindings are left alone here; these are the decoders' notes of them. They are
        // set to zero before updateCurBuffer(), so that it runs on the cleared values, and before
        // the base class takes its part down.
        currArrayBuffer = currElementArrayBuffer = currPixelPackBuffer = currPixelUnpackBuffer = 0;
        currGenericBuffer = 0;
        updateCurBuffer();
        wlnForgetClientArrayState();
        TileSuite::TearDown();
    }

    // Decodes one command's arguments in the given byte order; they must be
    // consumed exactly.
    void cmd(glWrapper d, bool swapped, const std::function<void(StreamEncoder&)>& write) {
        // The encoder's bytes die when cmd returns. A decoder that takes an array from client
        // memory must therefore have copied it by then, since the draw comes in a later cmd.
        StreamEncoder e(swapped, W);
        write(e);
        setNeedSwap(swapped ? 1 : 0);
        char* end = e.data() + e.size();
        // The end passed is the exact end of the arguments, with no bytes of a next command behind
        // it. A decoder that drops the command and returns null fails here, as does one that reads
        // too little. A draw that is skipped must still consume its arguments.
        EXPECT_EQ(d(e.data(), end), end);
    }

    // With both matrices at identity, vertex coordinates are clip coordinates: a quad from -0.5 to
    // 0.5 covers the middle 32 x 32 of the 64 x 64 pixels. This also undoes a scale left by an
    // earlier pass. The background is black because coloured() counts what is not black.
    void clear() {
        REAL(glMatrixMode)(GL_PROJECTION);
        REAL(glLoadIdentity)();
        REAL(glMatrixMode)(GL_MODELVIEW);
        REAL(glLoadIdentity)();
        REAL(glClearColor)(0, 0, 0, 1);
        REAL(glClear)(GL_COLOR_BUFFER_BIT);
    }

    wlntest::Image picture() {
        std::vector<uint8_t> px(kSize * kSize * 3);
        // Alignment 1 keeps rows free of padding whatever kSize is, so 64 * 64 * 3 = 12288 bytes
        // hold the picture. No pixel pack buffer may be bound here, or GL would take px.data() as
        // an offset into it.
        REAL(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
        REAL(glReadPixels)(0, 0, kSize, kSize, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return wlntest::fromGLReadPixels(kSize, kSize, px.data());
    }

    // Counts pixels with at least one channel above zero. Something drawn in pure black is not
    // counted, so the test colours keep a channel lit.
    static long coloured(const wlntest::Image& im) {
        long n = 0;
        for (size_t i = 0; i < im.rgb.size(); i += 3)
            n += (im.rgb[i] | im.rgb[i + 1] | im.rgb[i + 2]) != 0;
        return n;
    }

    // The name also goes into the file name of the difference picture, so two comparisons of one
    // test need different names or the second would overwrite the first.
    void expectSame(const wlntest::Image& got, const wlntest::Image& want, const char* name) {
        auto c = wlntest::compareImages(got, want, 0, 0.0, dir_.file(std::string(name) + "-diff.png"));
        EXPECT_TRUE(c.same) << name << ": " << c.differing << " pixels differ, see " << c.diffPng;
    }

    tiletest::GLTile tile_;
};

// Eight vertices, of which the indices use 4 to 7 (a quad over the middle),
// then their colours; vertices 0 to 3 lie far away.
std::vector<float> meshVertices() {
    // Sixteen floats, 64 bytes, so colours written behind them start at byte 64. The value 9 lies
    // outside the clip range of -1 to 1: an index wrongly read as 0 to 3 would pull the shape out
    // of the quad and change the picture.
    return {9,     9,     9,    9,     9,    9,    9,     9,  // unused
            -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
}
// Vertex 4 gets (1, 0.5, 0.75), vertex 6 gets (0.25, 1, 0.75), and vertices 5 and 7 get (0.25,
// 0.5, 0.75). The differing corners make a mixed-up vertex visible. Vertex 4 starts at float 12,
// the place the mesh test later overwrites.
std::vector<float> meshColours() {
    std::vector<float> c(8 * 3, 0.0f);
    for (int v = 4; v < 8; ++v) {
        c[v * 3 + 0] = v == 4 ? 1.0f : 0.25f;
        c[v * 3 + 1] = v == 6 ? 1.0f : 0.5f;
        c[v * 3 + 2] = 0.75f;
    }
    return c;
}

// Each float is written as an element of its own, so a swapped encoder reverses the bytes within
// each group of four and keeps the order of the floats.
void writeFloats(StreamEncoder& e, const std::vector<float>& v) {
    for (float f : v)
        e.f32(f);
}

// Each pass adds two pictures, before and after a colour change: 0 and 1 come from the native
// stream, 2 and 3 from the swapped one. The native pass runs first and gives the pictures the
// swapped pass is held against.
TEST_F(ObjectsMesa, SwappedIndexedBufferMeshDrawsTheNativePicture) {
    std::vector<wlntest::Image> pictures;
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        // Both passes use the buffer names 11 and 12, and the end of a pass deletes them in GL
        // directly, without a decoder. Without this the second pass would start on the records of
        // the first.
        objtest::dropBufferRecords();
        mapCalls = 0;
        clear();
        cmd(_glGenBuffers, swapped, [](StreamEncoder& e) { e.counted(std::vector<uint32_t>{11, 12}); });
        cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(11); });
        cmd(_glBufferData<W>, swapped, [](StreamEncoder& e) {
            // 16 vertex floats and 24 colour floats, 64 + 96 = 160 bytes in all, so one buffer
            // feeds two arrays.
            e.u32(GL_ARRAY_BUFFER).ptr(16 * 4 + 24 * 4).u32(GL_STATIC_DRAW).u8(0);
            writeFloats(e, meshVertices());
            writeFloats(e, meshColours());
        });
        cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ELEMENT_ARRAY_BUFFER).u32(12); });
        cmd(_glBufferData<W>, swapped, [](StreamEncoder& e) {
            // Twelve bytes of padding, then six indices of two bytes, which is why the draw passes
            // offset 12. Padding of -1 reads as index 65535, far past the eight vertices, so a
            // decoder that ignored the offset would not get the right picture.
            e.u32(GL_ELEMENT_ARRAY_BUFFER).ptr(12 + 12).u32(GL_STATIC_DRAW).u8(0);
            for (int i = 0; i < 6; ++i)
                e.i16(-1);  // padding before the indices
            for (int16_t i : {4, 5, 6, 6, 7, 4})
                e.i16(i);
        });
        // With an array buffer bound, the last argument is an offset into it and no data follows.
        // With none bound, as in the client array tests below, the same argument is a vertex count
        // and the vertices come after it. The decoder has to know the binding to find the end of
        // the command.
        cmd(_glVertexPointer, swapped, [](StreamEncoder& e) { e.i32(2).u32(GL_FLOAT).i32(0).i32(0); });
        // Offset 64 skips the 16 vertex floats of four bytes each.
        cmd(_glColorPointer, swapped, [](StreamEncoder& e) { e.i32(3).u32(GL_FLOAT).i32(0).i32(64); });
        WLN_LIVE(glEnableClientState)(GL_VERTEX_ARRAY);
        WLN_LIVE(glEnableClientState)(GL_COLOR_ARRAY);
        auto draw = [&] {
            cmd(_glDrawElements, swapped,
                [](StreamEncoder& e) { e.u32(GL_TRIANGLES).i32(6).u32(GL_UNSIGNED_SHORT).i32(12); });
        };
        draw();
        pictures.push_back(picture());
        // The quad covers about 32 * 32 = 1024 pixels and the limit is 4096 / 8 = 512. Without
        // this check two empty pictures would compare as equal.
        EXPECT_GT(coloured(pictures.back()), kSize * kSize / 8);
        // Indices, vertices and colours converted once (three mappings); a
        // native stream maps nothing.
        EXPECT_EQ(mapCalls, swapped ? 3 : 0);
        draw();
        EXPECT_EQ(mapCalls, swapped ? 3 : 0);  // nothing converted again

        // A changed colour is converted at the next draw.
        cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(11); });
        // Offset 64 + 4 * 12 = 112 is float 12 of the colours, the red of vertex 4. The twelve
        // bytes turn its colour from (1, 0.5, 0.75) into (0, 0, 1).
        cmd(_glBufferSubData<W>, swapped, [](StreamEncoder& e) {
            e.u32(GL_ARRAY_BUFFER).ptr(64 + 4 * 12).ptr(12).u32(0).f32(0.0f).f32(0.0f).f32(1.0f);
        });
        clear();
        draw();
        // Three mappings from before plus two for vertices and colours. The indices are in buffer
        // 12, which did not change, so they are not mapped again.
        EXPECT_EQ(mapCalls, swapped ? 5 : 0);  // both arrays of the changed buffer
        pictures.push_back(picture());

        // The application gets its own bytes back from a map.
        transport_.takeRequests();
        // The requests made so far were taken off just before, so the two expected below belong to
        // this command.
        cmd(_glMapBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(GL_READ_ONLY); });
        auto requests = transport_.takeRequests();
        ASSERT_EQ(requests.size(), 2u);
        // The expected bytes are encoded in the stream's own byte order. In the swapped pass GL's
        // store has been converted by now, so an answer taken from it unchanged would not match.
        StreamEncoder want(swapped, W);
        writeFloats(want, meshVertices());
        std::vector<float> colours = meshColours();
        // Floats 12 to 14 are the colour of vertex 4 after the change, so the answer must also
        // hold the later glBufferSubData.
        colours[12] = 0, colours[13] = 0, colours[14] = 1;
        writeFloats(want, colours);
        EXPECT_EQ(requests[0].data, std::vector<unsigned char>(want.data(), want.data() + want.size()));

        WLN_LIVE(glDisableClientState)(GL_VERTEX_ARRAY);
        WLN_LIVE(glDisableClientState)(GL_COLOR_ARRAY);
        // The bindings go back to zero through the decoders, so that their notes and GL agree. The
        // deletion below goes to GL alone and tells the decoders nothing.
        cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(0); });
        cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ELEMENT_ARRAY_BUFFER).u32(0); });
        GLuint names[2] = {11, 12};
        REAL(glDeleteBuffers)(2, names);
    }
    expectSame(pictures[2], pictures[0], "mesh");
    expectSame(pictures[3], pictures[1], "mesh-changed");
    EXPECT_FALSE(wlntest::compareImages(pictures[1], pictures[0]).same);  // the change shows
}

const char* kVertexShader =
    "attribute vec2 pos;\n"
    "attribute vec3 col;\n"
    "varying vec3 c;\n"
    "void main() { c = col; gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char* kFragmentShader =
    "varying vec3 c;\n"
    "void main() { gl_FragColor = vec4(c, 1.0); }\n";

// Generic attributes in one interleaved buffer: a float position, a
// normalised unsigned-short colour and an integer scale (1000 leaves the
// colour as it is), 20 bytes a vertex.
const char* kAttribVertexShader =
    "#version 130\n"
    "in vec2 pos;\n"
    "in vec3 col;\n"
    "in int k;\n"
    "out vec3 c;\n"
    "void main() { c = col * (float(k) / 1000.0); gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char* kAttribFragmentShader =
    "#version 130\n"
    "in vec3 c;\n"
    "void main() { gl_FragColor = vec4(c, 1.0); }\n";

// Built with direct GL calls, so the program has GL's own name and must be used and deleted with
// direct calls too; the decoders' name maps know nothing of it. Both passes share the one program.
GLuint attribProgram() {
    GLuint vs = REAL(glCreateShader)(GL_VERTEX_SHADER);
    GLuint fs = REAL(glCreateShader)(GL_FRAGMENT_SHADER);
    REAL(glShaderSource)(vs, 1, &kAttribVertexShader, nullptr);
    REAL(glShaderSource)(fs, 1, &kAttribFragmentShader, nullptr);
    REAL(glCompileShader)(vs);
    REAL(glCompileShader)(fs);
    GLuint program = REAL(glCreateProgram)();
    REAL(glAttachShader)(program, vs);
    REAL(glAttachShader)(program, fs);
    // Attribute locations take effect only at the next link, so they are bound before it. 3, 5 and
    // 6 are the indices the pointer commands of the test send.
    REAL(glBindAttribLocation)(program, 3, "pos");
    REAL(glBindAttribLocation)(program, 5, "col");
    REAL(glBindAttribLocation)(program, 6, "k");
    REAL(glLinkProgram)(program);
    GLint linked = 0;
    REAL(glGetProgramiv)(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    return program;
}

// Eight bytes of position, six of colour and two of padding bring the integer to offset 16, and
// the vertex to 20 bytes. The casts keep the bits of the colour: 0xFFFF goes out as -1.
void attribVertex(StreamEncoder& e, float x, float y, uint16_t r, uint16_t g, uint16_t b) {
    e.f32(x).f32(y).i16(static_cast<int16_t>(r)).i16(static_cast<int16_t>(g)).i16(static_cast<int16_t>(b)).i16(0);
    // 1000 is 0x000003E8. Left in the wrong byte order it would read as 0xE8030000, a negative
    // number, and the shader's colours would fall below zero and come out black.
    e.i32(1000);
}

// A GLSL draw from generic attributes in a buffer: a stream of the other byte
// order draws the native picture, converting each attribute once; a second
// draw converts nothing, and a change is converted at the next draw.
TEST_F(ObjectsMesa, SwappedGenericAttributesInABufferDrawTheNativePicture) {
    // The 32-bit build runs under qemu-i386, whose AVX2 gathers with ymm4 as
    // the index read the wrong addresses; llvmpipe's generated vertex fetch
    // for this draw is one, and faults. ctest runs this program on an emulated
    // CPU without AVX2 (see CMakeLists.txt); a 32-bit run offered AVX2 skips it.
    if (sizeof(void*) == 4 && __builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "32-bit run with AVX2: the emulator's AVX2 gathers fault in llvmpipe's vertex fetch";
    }
    // Pictures are stored as in the mesh test: native before and after the change, then the same
    // two for the swapped stream.
    const GLuint program = attribProgram();
    std::vector<wlntest::Image> pictures;
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        objtest::dropBufferRecords();
        mapCalls = 0;
        clear();
        REAL(glUseProgram)(program);
        cmd(_glGenBuffers, swapped, [](StreamEncoder& e) { e.counted(std::vector<uint32_t>{21}); });
        cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(21); });
        cmd(_glBufferData<W>, swapped, [](StreamEncoder& e) {
            e.u32(GL_ARRAY_BUFFER).ptr(4 * 20).u32(GL_STATIC_DRAW).u8(0);
            // Most of the colour values change when their bytes are swapped: 0x0100 would become
            // 0x0001 and 0x1234 would become 0x3412. A colour left unconverted therefore shows in
            // the picture, which 0xFFFF alone would not do.
            attribVertex(e, -0.5f, -0.5f, 0xFFFF, 0x1234, 0x0100);
            attribVertex(e, 0.5f, -0.5f, 0x0100, 0xFFFF, 0x8000);
            attribVertex(e, 0.5f, 0.5f, 0x4000, 0x0200, 0xFFFF);
            attribVertex(e, -0.5f, 0.5f, 0xC000, 0xC000, 0x0300);
        });
        // The three arrays share a stride of 20 and start at 0, 8 and 16. They differ in element
        // size (four, two and four bytes), so the buffer cannot be swapped as a whole; each array
        // has to be converted by its own elements, leaving the bytes of the others alone.
        cmd(_glVertexAttribPointer, swapped,
            [](StreamEncoder& e) { e.u32(3).i32(2).u32(GL_FLOAT).u8(0).i32(20).i32(0); });
        cmd(_glVertexAttribPointer, swapped,
            [](StreamEncoder& e) { e.u32(5).i32(3).u32(GL_UNSIGNED_SHORT).u8(1).i32(20).i32(8); });
        // The shader declares k as an int, so the integer form of the pointer call is needed; the
        // other form would hand the value over as a float.
        cmd(_glVertexAttribIPointerEXT, swapped, [](StreamEncoder& e) { e.u32(6).i32(1).u32(GL_INT).i32(20).i32(16); });
        for (GLuint i : {3u, 5u, 6u})
            WLN_LIVE(glEnableVertexAttribArray)(i);
        auto draw = [&] {
            cmd(_glDrawArrays, swapped, [](StreamEncoder& e) { e.u32(GL_TRIANGLE_FAN).i32(0).i32(4); });
        };
        draw();
        pictures.push_back(picture());
        EXPECT_GT(coloured(pictures.back()), kSize * kSize / 8);
        EXPECT_EQ(mapCalls, swapped ? 3 : 0);  // each attribute once
        draw();
        EXPECT_EQ(mapCalls, swapped ? 3 : 0);  // nothing converted again

        // A changed colour is converted at the next draw.
        cmd(_glBufferSubData<W>, swapped,
            [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(8).ptr(6).u32(0).i16(0).i16(0).i16(-1); });
        clear();
        draw();
        // Three more mappings: although only colour bytes changed, each of the three attributes
        // read from this buffer is converted again.
        EXPECT_EQ(mapCalls, swapped ? 6 : 0);
        pictures.push_back(picture());

        for (GLuint i : {3u, 5u, 6u})
            WLN_LIVE(glDisableVertexAttribArray)(i);
        REAL(glUseProgram)(0);
        cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(0); });
        GLuint name = 21;
        REAL(glDeleteBuffers)(1, &name);
    }
    REAL(glDeleteProgram)(program);
    expectSame(pictures[2], pictures[0], "attributes");
    expectSame(pictures[3], pictures[1], "attributes-changed");
    EXPECT_FALSE(wlntest::compareImages(pictures[1], pictures[0]).same);  // the change shows
}

// The length sent counts the terminating zero, so the string is built from strlen + 1 bytes; a
// string made from the pointer alone would lose the zero.
void shaderSource(StreamEncoder& e, GLuint shader, const char* text) {
    const std::string s(text, std::strlen(text) + 1);
    e.u32(shader).i32(1).i32(static_cast<int32_t>(s.size())).bytes(s);
}

// The first shader and program take names from GL before the application makes its own, so the
// names in the stream cannot simply be assumed to be GL's. The commands use the application's
// names throughout, and the pictures show whether each reached the right object.
TEST_F(ObjectsMesa, ShadersKeepTheApplicationsNamesAfterOneOfTheServersOwn) {
    // The server (a plug-in, say) makes a shader and a program first.
    GLuint own = REAL(glCreateShader)(GL_VERTEX_SHADER);
    GLuint ownProgram = REAL(glCreateProgram)();
    ASSERT_NE(own, 0u);
    std::vector<wlntest::Image> pictures;
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        // The objects of the native pass are not deleted, so their names 1 to 3 stay taken. The
        // swapped pass uses 10 to 12.
        const GLuint base = swapped ? 10 : 1;  // application names
        clear();
        // The stream carries the name the application has chosen, after the shader type. The
        // decoder creates the shader and notes which GL name stands behind it.
        cmd(_glCreateShader, swapped, [&](StreamEncoder& e) { e.u32(GL_VERTEX_SHADER).u32(base); });
        cmd(_glShaderSource, swapped, [&](StreamEncoder& e) { shaderSource(e, base, kVertexShader); });
        cmd(_glCompileShader, swapped, [&](StreamEncoder& e) { e.u32(base); });
        cmd(_glCreateShader, swapped, [&](StreamEncoder& e) { e.u32(GL_FRAGMENT_SHADER).u32(base + 1); });
        cmd(_glShaderSource, swapped, [&](StreamEncoder& e) { shaderSource(e, base + 1, kFragmentShader); });
        cmd(_glCompileShader, swapped, [&](StreamEncoder& e) { e.u32(base + 1); });
        cmd(_glCreateProgram, swapped, [&](StreamEncoder& e) { e.u32(base + 2); });
        cmd(_glAttachShader, swapped, [&](StreamEncoder& e) { e.u32(base + 2).u32(base); });
        cmd(_glAttachShader, swapped, [&](StreamEncoder& e) { e.u32(base + 2).u32(base + 1); });
        // The explicit length 4 keeps the terminating zero in the string; without it the
        // constructor would stop after "pos". Both locations have to be sent before the link
        // command to take effect.
        cmd(_glBindAttribLocation, swapped,
            [&](StreamEncoder& e) { e.u32(base + 2).u32(0).block(std::string("pos\0", 4)); });
        cmd(_glBindAttribLocation, swapped,
            [&](StreamEncoder& e) { e.u32(base + 2).u32(1).block(std::string("col\0", 4)); });
        cmd(_glLinkProgram, swapped, [&](StreamEncoder& e) { e.u32(base + 2); });
        cmd(_glUseProgram, swapped, [&](StreamEncoder& e) { e.u32(base + 2); });

        GLint compiled = 0, linked = 0;
        // Direct GL calls do not translate names, so the application's names are looked up first.
        // The link status also covers the vertex shader, since a program does not link with a
        // shader that failed to compile.
        REAL(glGetShaderiv)(serverShaderId(base + 1), GL_COMPILE_STATUS, &compiled);
        REAL(glGetProgramiv)(serverProgramId(base + 2), GL_LINK_STATUS, &linked);
        EXPECT_EQ(compiled, GL_TRUE);
        EXPECT_EQ(linked, GL_TRUE);
        EXPECT_NE(serverShaderId(base), own);

        // Two attribute arrays from client memory; the second is enlarged later
        // and the first must stay where GL reads it.
        cmd(_glVertexAttribPointer, swapped, [](StreamEncoder& e) {
            e.u32(0).i32(2).u32(GL_FLOAT).u8(0).i32(0).i32(4);
            writeFloats(e, {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f});
        });
        // Red depends on v % 4 only (0, 8000, 16000, 24000), so the first four vertices are the
        // same for any count. The arrays of 4 and of 400 vertices must therefore give the same
        // picture, although the data grows from 24 to 2400 bytes.
        auto colours = [&](int count) {
            cmd(_glVertexAttribPointer, swapped, [&](StreamEncoder& e) {
                e.u32(1).i32(3).u32(GL_SHORT).u8(1).i32(0).i32(count);
                for (int v = 0; v < count; ++v)
                    e.i16(static_cast<int16_t>(8000 * (v % 4))).i16(30000).i16(16000);
            });
        };
        colours(4);
        WLN_LIVE(glEnableVertexAttribArray)(0);
        WLN_LIVE(glEnableVertexAttribArray)(1);
        cmd(_glDrawArrays, swapped, [](StreamEncoder& e) { e.u32(GL_TRIANGLE_FAN).i32(0).i32(4); });
        pictures.push_back(picture());
        EXPECT_GT(coloured(pictures.back()), kSize * kSize / 8);
        // Growing attribute 1 may move its storage. Attribute 0 is not sent again, so GL still
        // reads it through the pointer it was given before; if growing one array moved the other,
        // the next draw would read freed memory or the wrong data.
        colours(400);
        clear();
        cmd(_glDrawArrays, swapped, [](StreamEncoder& e) { e.u32(GL_TRIANGLE_FAN).i32(0).i32(4); });
        pictures.push_back(picture());
        WLN_LIVE(glDisableVertexAttribArray)(0);
        WLN_LIVE(glDisableVertexAttribArray)(1);
        cmd(_glUseProgram, swapped, [](StreamEncoder& e) { e.u32(0); });
    }
    // Each pass stores two pictures, so 0 and 1 are the native stream before and after the growth
    // and 2 is the swapped stream before it.
    expectSame(pictures[1], pictures[0], "shader-grown");
    expectSame(pictures[2], pictures[0], "shader-swapped");
    REAL(glDeleteShader)(own);
    REAL(glDeleteProgram)(ownProgram);
}

// A decoder that still took buffer 21 as bound would read the vertex count as an offset and leave
// the vertices unread; cmd would report this, as the end would not be reached.
TEST_F(ObjectsMesa, ClientArraysAfterDeletingTheBoundBuffer) {
    std::vector<wlntest::Image> pictures;
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        objtest::dropBufferRecords();
        clear();
        cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(21); });
        cmd(_glBufferData<W>, swapped, [](StreamEncoder& e) {
            e.u32(GL_ARRAY_BUFFER).ptr(16).u32(GL_STATIC_DRAW).u8(0).f32(0).f32(0).f32(0).f32(0);
        });
        // The application deletes the bound buffer.
        GLuint name = 21;
        REAL(glDeleteBuffers)(1, &name);
        // GL unbinds a buffer when it is deleted in the current context. The direct deletion above
        // does not pass through the decoders, so this brings their note of the binding in line.
        forgetBoundBuffer(21);
        // Shorts cannot hold 0.5, so the corners are at -1 and 1 and the matrix below halves them
        // to the usual quad in the middle.
        cmd(_glVertexPointer, swapped, [](StreamEncoder& e) {
            e.i32(2).u32(GL_SHORT).i32(0).i32(4);
            for (int16_t v : {-1, -1, 1, -1, 1, 1, -1, 1})
                e.i16(v);
        });
        cmd(_glColorPointer, swapped, [](StreamEncoder& e) {
            e.i32(3).u32(GL_FLOAT).i32(0).i32(4);
            writeFloats(e, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0});
        });
        WLN_LIVE(glEnableClientState)(GL_VERTEX_ARRAY);
        WLN_LIVE(glEnableClientState)(GL_COLOR_ARRAY);
        REAL(glMatrixMode)(GL_MODELVIEW);
        // The scale multiplies the current matrix; clear() at the start of the pass has set that
        // to identity, so the second pass does not shrink the quad twice.
        REAL(glScalef)(0.5f, 0.5f, 1.0f);
        // With no element buffer bound, the indices follow the arguments. The explicit length 6 is
        // needed because the string starts with a zero byte and would otherwise be empty.
        cmd(_glDrawElements, swapped, [](StreamEncoder& e) {
            e.u32(GL_TRIANGLES).i32(6).u32(GL_UNSIGNED_BYTE).i32(0).bytes(std::string("\0\1\2\2\3\0", 6));
        });
        WLN_LIVE(glDisableClientState)(GL_VERTEX_ARRAY);
        WLN_LIVE(glDisableClientState)(GL_COLOR_ARRAY);
        pictures.push_back(picture());
        EXPECT_GT(coloured(pictures.back()), kSize * kSize / 8);
    }
    expectSame(pictures[1], pictures[0], "client-arrays");
}

TEST_F(ObjectsMesa, PixelBuffersConvertOnceAndRefreshTheCopy) {
    // decodePixelBuffer and readPixelBuffer are called directly in this test, not through cmd, so
    // the byte order is set by hand as well.
    setNeedSwap(1);
    // An unpack buffer of 4 x 2 RGBA shorts at offset 8, from a swapped stream.
    StreamEncoder app(true, W);
    // Four shorts, eight bytes, in front of the pixels. They show later that a conversion or a
    // read back at offset 8 leaves the bytes before it alone.
    for (int i = 0; i < 4; ++i)
        app.i16(-1);
    for (int i = 0; i < 32; ++i)
        app.i16(static_cast<int16_t>(i * 100));
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_PIXEL_UNPACK_BUFFER).u32(31); });
    cmd(_glBufferData<W>, true, [&](StreamEncoder& e) {
        e.u32(GL_PIXEL_UNPACK_BUFFER).ptr(app.size()).u32(GL_STATIC_DRAW).u8(0).raw(app.data(), app.buffer().size());
    });
    // 4 * 2 pixels of four shorts are 64 bytes. From offset 8 they end at 72, exactly the end of
    // the buffer, so this is the largest rectangle of that width that still fits.
    const wlnPixelRows rows = wlnPixelLayout(4, 2, 1, GL_RGBA, GL_UNSIGNED_SHORT, wlnPixelStore{});
    mapCalls = 0;
    EXPECT_TRUE(decodePixelBuffer(31, rows, GL_UNSIGNED_SHORT, 8));
    EXPECT_TRUE(decodePixelBuffer(31, rows, GL_UNSIGNED_SHORT, 8));
    EXPECT_EQ(mapCalls, 1);  // the same rectangle converts once
    std::vector<int16_t> gl(32);
    // Reads GL's own store, which must now be in this machine's order: short 1 is 1 * 100 and
    // short 31 is 31 * 100. The buffer has to be bound to the target named here.
    REAL(glGetBufferSubData)(GL_PIXEL_UNPACK_BUFFER, 8, 64, gl.data());
    EXPECT_EQ(gl[1], 100);
    EXPECT_EQ(gl[31], 3100);
    // A rectangle beyond the buffer is not converted.
    testing::internal::CaptureStderr();
    // Three rows need 96 bytes and would end at 104 of 72. The call must refuse before it maps
    // anything, as the unchanged count shows.
    EXPECT_FALSE(decodePixelBuffer(31, wlnPixelLayout(4, 3, 1, GL_RGBA, GL_UNSIGNED_SHORT, wlnPixelStore{}),
                                   GL_UNSIGNED_SHORT, 8));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("do not lie in"), std::string::npos);
    EXPECT_EQ(mapCalls, 1);

    // GL packs server-order pixels into the buffer: the copy gets them back in
    // the application's order.
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_PIXEL_UNPACK_BUFFER).u32(0); });
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_PIXEL_PACK_BUFFER).u32(31); });
    std::vector<int16_t> packed(32);
    for (int i = 0; i < 32; ++i)
        packed[i] = static_cast<int16_t>(7 * i);
    // Stands in for GL packing pixels into the buffer: it writes GL's store directly, so the
    // decoders' copy is out of date until readPixelBuffer fetches the bytes.
    REAL(glBufferSubData)(GL_PIXEL_PACK_BUFFER, 8, 64, packed.data());
    readPixelBuffer(31, rows, GL_UNSIGNED_SHORT, 8);
    // The copy must hold the first eight bytes as they were and the new pixels in swapped order.
    StreamEncoder want(true, W);
    for (int i = 0; i < 4; ++i)
        want.i16(-1);
    for (int16_t v : packed)
        want.i16(v);
    const LocalBufferRecord* r = findBufferRecord(31);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r->data, want.data(), want.buffer().size()), 0);

    // GL wrote over what was converted, perhaps as elements of another size:
    // the same rectangle unpacked again is converted again from the copy.
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_PIXEL_PACK_BUFFER).u32(0); });
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_PIXEL_UNPACK_BUFFER).u32(31); });
    // readPixelBuffer may have mapped the buffer too, so the count is compared with its value at
    // this point, not with a fixed number.
    const int maps = mapCalls;
    // The rectangle and format are the same as before, yet it must be converted again because GL's
    // store was rewritten in between. Skipping it as already converted is what this check would
    // catch.
    EXPECT_TRUE(decodePixelBuffer(31, rows, GL_UNSIGNED_SHORT, 8));
    EXPECT_EQ(mapCalls, maps + 1);
    REAL(glGetBufferSubData)(GL_PIXEL_UNPACK_BUFFER, 8, 64, gl.data());
    EXPECT_EQ(gl, packed);
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_PIXEL_UNPACK_BUFFER).u32(0); });
    GLuint name = 31;
    REAL(glDeleteBuffers)(1, &name);
}

// One buffer of a swapped stream read as vertices (floats) and as pixels
// (shorts) over the same bytes: each conversion rewrites GL's bytes by its own
// elements, so the other kind is converted again at its next use, and GL
// always reads what that use needs. Indices beside the vertices stay converted.
TEST_F(ObjectsMesa, OneBufferReadAsVerticesAndAsPixelsIsConvertedForEachUse) {
    constexpr GLuint kShared = 33;
    const std::vector<float> floats = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.25f, 0.75f};
    StreamEncoder app(true, W);
    writeFloats(app, floats);
    // Eight vertex floats fill bytes 0 to 31, so the four indices start at byte 32, the offset the
    // draw passes. The whole buffer is 40 bytes.
    for (int16_t i : {0, 1, 2, 3})
        app.i16(i);  // indices after the vertices
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(kShared); });
    cmd(_glBufferData<W>, true, [&](StreamEncoder& e) {
        e.u32(GL_ARRAY_BUFFER).ptr(app.size()).u32(GL_STATIC_DRAW).u8(0).raw(app.data(), app.buffer().size());
    });
    cmd(_glVertexPointer, true, [](StreamEncoder& e) { e.i32(2).u32(GL_FLOAT).i32(0).i32(0); });
    // The same buffer is now bound as array buffer and as element buffer. The array binding has to
    // last through the test, because glBytes reads through it.
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ELEMENT_ARRAY_BUFFER).u32(kShared); });
    WLN_LIVE(glEnableClientState)(GL_VERTEX_ARRAY);
    auto draw = [&] {
        cmd(_glDrawElements, true, [](StreamEncoder& e) { e.u32(GL_POINTS).i32(4).u32(GL_UNSIGNED_SHORT).i32(32); });
    };
    // The 32 bytes of vertices as a row of 4 RGBA pixels of shorts.
    const wlnPixelRows rows = wlnPixelLayout(4, 1, 1, GL_RGBA, GL_UNSIGNED_SHORT, wlnPixelStore{});
    auto unpack = [&] {
        cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_PIXEL_UNPACK_BUFFER).u32(kShared); });
        EXPECT_TRUE(decodePixelBuffer(kShared, rows, GL_UNSIGNED_SHORT, 0));
        cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_PIXEL_UNPACK_BUFFER).u32(0); });
    };
    auto glBytes = [] {
        std::vector<unsigned char> b(32);
        REAL(glGetBufferSubData)(GL_ARRAY_BUFFER, 0, 32, b.data());
        return b;
    };
    // The two expectations differ because the swap unit differs. -0.5f is 0xBF000000, sent as BF
    // 00 00 00. Converted as a float it becomes 00 00 00 BF, converted as two shorts 00 BF 00 00.
    // GL's store can hold only one of these at a time, so each use has to bring back its own.
    std::vector<unsigned char> asFloats(32), asShorts(32);
    std::memcpy(asFloats.data(), floats.data(), 32);
    for (size_t i = 0; i < 32; i += 2) {
        asShorts[i] = app.buffer()[i + 1];
        asShorts[i + 1] = app.buffer()[i];
    }
    draw();
    EXPECT_EQ(glBytes(), asFloats);
    const int afterFirstDraw = mapCalls;
    draw();
    EXPECT_EQ(mapCalls, afterFirstDraw);  // vertices and indices stay converted side by side
    unpack();
    EXPECT_EQ(glBytes(), asShorts);
    draw();
    EXPECT_EQ(glBytes(), asFloats);  // the vertices converted again
    unpack();
    EXPECT_EQ(glBytes(), asShorts);  // and the pixels again
    WLN_LIVE(glDisableClientState)(GL_VERTEX_ARRAY);
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ELEMENT_ARRAY_BUFFER).u32(0); });
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(0); });
    GLuint name = kShared;
    REAL(glDeleteBuffers)(1, &name);
    forgetBoundBuffer(kShared);
}

// A draw, an index or a glArrayElement that reaches past a client array's
// copy (or an enabled array that has none) is skipped with a message, so GL
// never reads past the copy; the next valid call still draws.
TEST_F(ObjectsMesa, DrawsReachingPastTheClientArraysAreSkipped) {
    auto drawArrays = [this](bool swapped, GLenum mode, int32_t first, int32_t count) {
        cmd(_glDrawArrays, swapped, [=](StreamEncoder& e) { e.u32(mode).i32(first).i32(count); });
    };
    struct Case {
        const char* name;
        std::function<void(bool)> call;
    };
    // The copy holds three vertices of eight bytes, 24 in all, and each case asks for more or for
    // an array with no copy. The huge first also tests the arithmetic: 0x7ffffff0 * 8 does not fit
    // in 32 bits and would wrap to 0xffffff80, so the bound cannot be worked out in 32-bit bytes.
    const Case cases[] = {
        {"30,000,000 points", [&](bool sw) { drawArrays(sw, GL_POINTS, 0, 30000000); }},
        {"a huge first", [&](bool sw) { drawArrays(sw, GL_TRIANGLES, 0x7ffffff0, 3); }},
        {"a negative first", [&](bool sw) { drawArrays(sw, GL_TRIANGLES, -1, 3); }},
        {"an index of 0x0fffffff",
         [&](bool sw) {
             cmd(_glDrawElements, sw, [](StreamEncoder& e) {
                 e.u32(GL_TRIANGLES).i32(3).u32(GL_UNSIGNED_INT).i32(0).i32(0).i32(1).i32(0x0fffffff);
             });
         }},
        {"a range to 0x0fffffff",
         [&](bool sw) {
             // The indices sent are 0, 1 and 2 and would all be valid; it is the end of the range
             // that passes the copy, and that alone must get the call skipped.
             cmd(_glDrawRangeElements, sw, [](StreamEncoder& e) {
                 e.u32(GL_TRIANGLES).u32(0).u32(0x0fffffff).i32(3).u32(GL_UNSIGNED_SHORT).i16(0).i16(1).i16(2);
             });
         }},
        {"glArrayElement 0x0fffffff",
         [&](bool) {
             WLN_LIVE(glBegin)(GL_TRIANGLES);
             // Elements 0 and 1 are valid and reach GL. Two vertices make no triangle, so the
             // picture stays black if the third is skipped.
             for (GLint i : {0, 1, 0x0fffffff})
                 WLN_LIVE(glArrayElement)(i);
             WLN_LIVE(glEnd)();
         }},
        {"an enabled colour array never given",
         [&](bool sw) {
             // No colour pointer is sent in this test, so the enabled array has no copy at all. It
             // is turned off again because the valid draws below would be skipped too.
             WLN_LIVE(glEnableClientState)(GL_COLOR_ARRAY);
             drawArrays(sw, GL_TRIANGLES, 0, 3);
             WLN_LIVE(glDisableClientState)(GL_COLOR_ARRAY);
         }},
    };
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        cmd(_glVertexPointer, swapped, [](StreamEncoder& e) {
            e.i32(2).u32(GL_FLOAT).i32(0).i32(3);
            writeFloats(e, {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f});
        });
        WLN_LIVE(glEnableClientState)(GL_VERTEX_ARRAY);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            clear();
            testing::internal::CaptureStderr();
            c.call(swapped);
            const std::string err = testing::internal::GetCapturedStderr();
            // Both parts of the message are required, and the picture must be empty: a call that
            // is reported but still drawn fails as well.
            EXPECT_NE(err.find("Attention WLN: "), std::string::npos) << err;
            EXPECT_NE(err.find("skipped"), std::string::npos) << err;
            EXPECT_EQ(coloured(picture()), 0);
        }
        // The three vertices the copy holds draw, by a draw and element by element.
        clear();
        drawArrays(swapped, GL_TRIANGLES, 0, 3);
        const long drawn = coloured(picture());
        // The triangle is 32 pixels wide and 32 high, about 512 pixels; the limit is 4096 / 16 =
        // 256.
        EXPECT_GT(drawn, kSize * kSize / 16);
        clear();
        WLN_LIVE(glBegin)(GL_TRIANGLES);
        for (GLint i : {0, 1, 2})
            WLN_LIVE(glArrayElement)(i);
        WLN_LIVE(glEnd)();
        // The same three vertices given one by one must cover exactly as many pixels, which also
        // shows that the skipped cases left the arrays usable.
        EXPECT_EQ(coloured(picture()), drawn);
        WLN_LIVE(glDisableClientState)(GL_VERTEX_ARRAY);
    }
}

// Every array kind fed from a buffer object is bounded by the store GL has for
// that buffer (offset, stride, element size): each call reaching exactly its
// last vertex reaches GL, one reaching one past it is skipped with a message.
// An array whose buffer has no store holds no vertex, and a store specified
// anew bounds the next call.
TEST_F(ObjectsMesa, CallsReachingPastAnArraysBufferAreSkipped) {
    constexpr GLuint kArrays = 51, kElements = 52, kEmpty = 53;
    // A start other than zero, so that a bound worked out without the offset would allow a vertex
    // too many for some of the arrays.
    constexpr int32_t kOffset = 8;
    // One kind of array: how its pointer command is written and decoded, and how it is switched
    // on. A cap of 0 means a generic attribute, chosen by its index instead of a client state.
    struct Kind {
        const char* name;
        int32_t bytes;   // of one element
        int32_t stride;  // 0: packed
        std::function<void(StreamEncoder&, int32_t stride, int32_t offset)> pointer;
        glWrapper decode;
        GLenum cap;  // a client state; 0 with an attribute index
        GLuint attribute;
    };
    const Kind kinds[] = {
        {"vertex, packed", 8, 0, [](StreamEncoder& e, int32_t s, int32_t o) { e.i32(2).u32(GL_FLOAT).i32(s).i32(o); },
         _glVertexPointer, GL_VERTEX_ARRAY, 0},
        {"normal", 12, 16, [](StreamEncoder& e, int32_t s, int32_t o) { e.u32(GL_FLOAT).i32(s).i32(o); },
         _glNormalPointer, GL_NORMAL_ARRAY, 0},
        {"colour", 4, 12, [](StreamEncoder& e, int32_t s, int32_t o) { e.i32(4).u32(GL_UNSIGNED_BYTE).i32(s).i32(o); },
         _glColorPointer, GL_COLOR_ARRAY, 0},
        {"secondary colour", 12, 20,
         [](StreamEncoder& e, int32_t s, int32_t o) { e.i32(3).u32(GL_FLOAT).i32(s).i32(o); }, _glSecondaryColorPointer,
         GL_SECONDARY_COLOR_ARRAY, 0},
        {"colour index", 4, 8, [](StreamEncoder& e, int32_t s, int32_t o) { e.u32(GL_FLOAT).i32(s).i32(o); },
         _glIndexPointer, GL_INDEX_ARRAY, 0},
        {"edge flag", 1, 3, [](StreamEncoder& e, int32_t s, int32_t o) { e.i32(s).i32(o); }, _glEdgeFlagPointer,
         GL_EDGE_FLAG_ARRAY, 0},
        {"fog coordinate", 4, 0, [](StreamEncoder& e, int32_t s, int32_t o) { e.u32(GL_FLOAT).i32(s).i32(o); },
         _glFogCoordPointer, GL_FOG_COORD_ARRAY, 0},
        {"texture coordinate of unit 1", 4, 6,
         [](StreamEncoder& e, int32_t s, int32_t o) { e.i32(2).u32(GL_SHORT).i32(s).i32(o); }, _glTexCoordPointer,
         GL_TEXTURE_COORD_ARRAY, 0},
        {"generic attribute 0", 12, 0,
         [](StreamEncoder& e, int32_t s, int32_t o) { e.u32(0).i32(3).u32(GL_FLOAT).u8(0).i32(s).i32(o); },
         _glVertexAttribPointer, 0, 0},
        {"integer generic attribute 5", 4, 12,
         [](StreamEncoder& e, int32_t s, int32_t o) { e.u32(5).i32(1).u32(GL_INT).i32(s).i32(o); },
         _glVertexAttribIPointerEXT, 0, 5},
    };
    struct Call {
        const char* name;
        std::function<void(bool swapped, int16_t last)> call;
    };
    // Each call reaches vertex `last` as its highest, whatever its form: a count of last + 1, or
    // the indices 0 and last. The order matters, because the checks after the loop use entry 0
    // (glArrayElement) and entry 1 (glDrawArrays) by position.
    const Call calls[] = {
        {"glArrayElement",
         [](bool, int16_t last) {
             WLN_LIVE(glBegin)(GL_POINTS);
             WLN_LIVE(glArrayElement)(last);
             WLN_LIVE(glEnd)();
         }},
        {"glDrawArrays",
         [this](bool sw, int16_t last) {
             cmd(_glDrawArrays, sw, [=](StreamEncoder& e) { e.u32(GL_POINTS).i32(0).i32(last + 1); });
         }},
        {"glDrawElements",
         [this](bool sw, int16_t last) {
             cmd(_glDrawElements, sw,
                 [=](StreamEncoder& e) { e.u32(GL_POINTS).i32(2).u32(GL_UNSIGNED_SHORT).i32(0).i16(0).i16(last); });
         }},
        {"glDrawRangeElements",
         [this](bool sw, int16_t last) {
             cmd(_glDrawRangeElements, sw, [=](StreamEncoder& e) {
                 e.u32(GL_POINTS)
                     .u32(0)
                     .u32(static_cast<uint32_t>(last))
                     .i32(2)
                     .u32(GL_UNSIGNED_SHORT)
                     .i16(0)
                     .i16(last);
             });
         }},
        {"glDrawElements from an element buffer",
         [this](bool sw, int16_t last) {
             // The element buffer is filled anew with the two indices for each call and unbound
             // afterwards, so that the other calls can send their indices in the stream.
             cmd(_glBindBuffer, sw, [](StreamEncoder& e) { e.u32(GL_ELEMENT_ARRAY_BUFFER).u32(kElements); });
             cmd(_glBufferData<W>, sw, [=](StreamEncoder& e) {
                 e.u32(GL_ELEMENT_ARRAY_BUFFER).ptr(4).u32(GL_STATIC_DRAW).u8(0).i16(0).i16(last);
             });
             cmd(_glDrawElements, sw, [](StreamEncoder& e) { e.u32(GL_POINTS).i32(2).u32(GL_UNSIGNED_SHORT).i32(0); });
             cmd(_glBindBuffer, sw, [](StreamEncoder& e) { e.u32(GL_ELEMENT_ARRAY_BUFFER).u32(0); });
         }},
    };
    // Skipped (with its message) or not.
    auto skipped = [](const std::function<void()>& call) {
        testing::internal::CaptureStderr();
        call();
        const std::string err = testing::internal::GetCapturedStderr();
        const bool reported = err.find("Attention WLN: ") != std::string::npos;
        // The prefix and the word "skipped" must come together or not at all, so another message
        // from the decoders fails the test and is not taken for a skip.
        EXPECT_EQ(reported, err.find("skipped") != std::string::npos) << err;
        return reported;
    };
    auto enable = [](const Kind& k, bool on) {
        if (k.cap == 0) {
            (on ? WLN_LIVE(glEnableVertexAttribArray) : WLN_LIVE(glDisableVertexAttribArray))(k.attribute);
        } else {
            (on ? WLN_LIVE(glEnableClientState) : WLN_LIVE(glDisableClientState))(k.cap);
        }
    };
    // A buffer of `vertices` elements from kOffset on, `step` apart.
    auto specify = [this](bool sw, GLuint name, const Kind& k, int vertices) {
        // A stride of 0 means the elements follow one another directly, so the step is the size of
        // one element.
        const int32_t step = k.stride > 0 ? k.stride : k.bytes;
        // The last vertex needs its own bytes but not a whole stride. Three normals of 12 bytes,
        // 16 apart, take 8 + 2 * 16 + 12 = 52 bytes. A bound that counted whole strides would ask
        // for 56 and refuse the last vertex.
        const int32_t size = kOffset + (vertices - 1) * step + k.bytes;
        cmd(_glBindBuffer, sw, [=](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(name); });
        cmd(_glBufferData<W>, sw, [=](StreamEncoder& e) {
            // The values do not matter, since only the skipping is checked, so zeros do for every
            // kind.
            e.u32(GL_ARRAY_BUFFER).ptr(size).u32(GL_STATIC_DRAW).u8(0).bytes(std::string(size, '\0'));
        });
    };
    auto point = [this](bool sw, const Kind& k, int32_t offset) {
        if (k.decode == _glTexCoordPointer) {
            // The texture coordinate pointer and its enable belong to the active unit. Unit 1
            // stays active after this, so that enable() acts on the same unit; the loop sets unit
            // 0 again at its end.
            cmd(_glClientActiveTexture, sw, [](StreamEncoder& e) { e.u32(GL_TEXTURE1); });
        }
        cmd(k.decode, sw, [&](StreamEncoder& e) { k.pointer(e, k.stride, offset); });
    };
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        objtest::dropBufferRecords();
        for (const Kind& k : kinds) {
            SCOPED_TRACE(k.name);
            // Generic attribute 0 takes the place of the vertex position in GL, so it needs no
            // vertex array beside it, and neither does the vertex array itself.
            const bool position = k.cap == GL_VERTEX_ARRAY || (k.cap == 0 && k.attribute == 0);
            if (!position) {
                // Vertices from a copy of eight, so that the calls draw.
                cmd(_glVertexPointer, swapped, [](StreamEncoder& e) {
                    // The last number is a count because no array buffer is bound here. Eight
                    // vertices are more than the four the calls ask for at most, so the array
                    // under test is the one that sets the bound.
                    e.i32(2).u32(GL_FLOAT).i32(0).i32(8);
                    for (int i = 0; i < 16; ++i)
                        e.f32(0.0f);
                });
                WLN_LIVE(glEnableClientState)(GL_VERTEX_ARRAY);
            }
            specify(swapped, kArrays, k, 3);
            point(swapped, k, kOffset);
            // The array keeps the buffer that was bound when its pointer was given. With nothing
            // bound at the call, the bound can only come from that buffer and not from the current
            // binding.
            cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(0); });
            enable(k, true);
            for (const Call& c : calls) {
                SCOPED_TRACE(c.name);
                // Vertex 2 is the third and last. For the packed vertices, index 3 would need 8 +
                // 3 * 8 + 8 = 40 bytes and the store has 32.
                EXPECT_FALSE(skipped([&] { c.call(swapped, 2); })) << "the last vertex";
                EXPECT_TRUE(skipped([&] { c.call(swapped, 3); })) << "one past the last";
            }
            // The store specified anew for one element bounds the next call.
            specify(swapped, kArrays, k, 1);
            cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(0); });
            EXPECT_FALSE(skipped([&] { calls[0].call(swapped, 0); }));
            EXPECT_TRUE(skipped([&] { calls[0].call(swapped, 1); }));
            // A buffer without a store holds no element.
            cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(kEmpty); });
            point(swapped, k, 0);
            cmd(_glBindBuffer, swapped, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(0); });
            EXPECT_TRUE(skipped([&] { calls[0].call(swapped, 0); }));
            EXPECT_TRUE(skipped([&] { calls[1].call(swapped, 0); }));

            enable(k, false);
            if (k.decode == _glTexCoordPointer) {
                cmd(_glClientActiveTexture, swapped, [](StreamEncoder& e) { e.u32(GL_TEXTURE0); });
            }
            // Turns off the vertices added for the kinds that are not positions. The next kind may
            // be attribute 0, which must be the only array to set the bound.
            WLN_LIVE(glDisableClientState)(GL_VERTEX_ARRAY);
        }
        GLuint names[] = {kArrays, kElements, kEmpty};
        REAL(glDeleteBuffers)(3, names);
        for (GLuint name : names)
            forgetBoundBuffer(name);
    }
}

// On a stream of the other byte order a draw converts the texture
// coordinates of every unit it reads from a buffer, whichever unit the
// client made active last; that unit stays active.
TEST_F(ObjectsMesa, SwappedTextureCoordinatesOfEveryUnitAreConverted) {
    constexpr GLuint kCoords = 71;
    const std::vector<float> coords = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f};
    // The coordinates belong to unit 1. With unit 0 active, the draw must look at a unit other
    // than the active one to find them; with unit 1 active, it must not leave another unit behind.
    for (GLenum activeAtDraw : {GL_TEXTURE0, GL_TEXTURE1}) {
        SCOPED_TRACE(activeAtDraw == GL_TEXTURE0 ? "unit 0 active at the draw" : "unit 1 active at the draw");
        cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(kCoords); });
        // The data is sent again in swapped order in both rounds, so the second cannot pass on
        // what the first converted.
        cmd(_glBufferData<W>, true, [&](StreamEncoder& e) {
            e.u32(GL_ARRAY_BUFFER).ptr(24).u32(GL_STATIC_DRAW).u8(0);
            writeFloats(e, coords);
        });
        cmd(_glClientActiveTexture, true, [](StreamEncoder& e) { e.u32(GL_TEXTURE1); });
        cmd(_glTexCoordPointer, true, [](StreamEncoder& e) { e.i32(2).u32(GL_FLOAT).i32(0).i32(0); });
        WLN_LIVE(glEnableClientState)(GL_TEXTURE_COORD_ARRAY);
        cmd(_glClientActiveTexture, true, [=](StreamEncoder& e) { e.u32(activeAtDraw); });
        // No vertex array is enabled, so the picture would tell nothing; the check reads the
        // buffer's store, where the conversion shows.
        cmd(_glDrawArrays, true, [](StreamEncoder& e) { e.u32(GL_POINTS).i32(0).i32(3); });
        std::vector<float> store(coords.size());
        REAL(glGetBufferSubData)(GL_ARRAY_BUFFER, 0, 24, store.data());
        // The store must equal the floats in this machine's order. Not converted, 0.25
        // (0x3E800000) would read as 0x0000803E, a number close to zero.
        EXPECT_EQ(store, coords);
        GLint active = 0;
        REAL(glGetIntegerv)(GL_CLIENT_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(static_cast<GLenum>(active), activeAtDraw);
        // The enable is kept for each unit, so unit 1 has to be active again before its array is
        // turned off.
        cmd(_glClientActiveTexture, true, [](StreamEncoder& e) { e.u32(GL_TEXTURE1); });
        WLN_LIVE(glDisableClientState)(GL_TEXTURE_COORD_ARRAY);
        cmd(_glClientActiveTexture, true, [](StreamEncoder& e) { e.u32(GL_TEXTURE0); });
        cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(0); });
    }
    GLuint name = kCoords;
    REAL(glDeleteBuffers)(1, &name);
    forgetBoundBuffer(kCoords);
}

// Raised by the five functions below, which take the place of GL's draws. They draw nothing, so a
// draw let through by mistake can be counted without GL reading the data.
int drawsReachingGL = 0;
void countDrawArrays(GLenum, GLint, GLsizei) {
    ++drawsReachingGL;
}
void countDrawArraysInstanced(GLenum, GLint, GLsizei, GLsizei) {
    ++drawsReachingGL;
}
void countDrawElements(GLenum, GLsizei, GLenum, const void*) {
    ++drawsReachingGL;
}
void countDrawElementsInstanced(GLenum, GLsizei, GLenum, const void*, GLsizei) {
    ++drawsReachingGL;
}
void countDrawRangeElements(GLenum, GLuint, GLuint, GLsizei, GLenum, const void*) {
    ++drawsReachingGL;
}
// Returns null, as glMapBuffer does when it fails.
void* refuseMapBuffer(GLenum, GLenum) {
    return nullptr;
}

// On a stream of the other byte order, a draw whose buffer data could not be
// converted (it passes the buffer's copy, or GL does not map the buffer) is
// skipped with its message on every draw path that converts: GL never draws
// from bytes in the application's order. Converted, the same draw reaches GL.
TEST_F(ObjectsMesa, SwappedDrawsOfDataNotConvertedAreSkipped) {
    constexpr GLuint kArrays = 61, kElements = 62;
    // The five draw entries of glOpTable are replaced until the end of the test, when the slots
    // put the saved entries back.
    objtest::Slot drawArrays(wlnOp_glDrawArrays, &countDrawArrays);
    objtest::Slot drawArraysInstanced(wlnOp_glDrawArraysInstancedEXT, &countDrawArraysInstanced);
    objtest::Slot drawElements(wlnOp_glDrawElements, &countDrawElements);
    objtest::Slot drawElementsInstanced(wlnOp_glDrawElementsInstancedEXT, &countDrawElementsInstanced);
    objtest::Slot drawRangeElements(wlnOp_glDrawRangeElements, &countDrawRangeElements);
    auto indices = [](StreamEncoder& e, int16_t n) {
        for (int16_t i = 0; i < n; ++i)
            e.i16(i);
    };
    struct Call {
        const char* name;
        std::function<void(int16_t vertices)> draw;
    };
    const Call calls[] = {
        {"glDrawArrays",
         [&](int16_t n) { cmd(_glDrawArrays, true, [=](StreamEncoder& e) { e.u32(GL_POINTS).i32(0).i32(n); }); }},
        {"glDrawArraysInstancedEXT",
         [&](int16_t n) {
             cmd(_glDrawArraysInstancedEXT, true, [=](StreamEncoder& e) { e.u32(GL_POINTS).i32(0).i32(n).i32(1); });
         }},
        {"glDrawElements",
         [&](int16_t n) {
             cmd(_glDrawElements, true, [&](StreamEncoder& e) {
                 e.u32(GL_POINTS).i32(n).u32(GL_UNSIGNED_SHORT).i32(0);
                 indices(e, n);
             });
         }},
        {"glDrawElementsInstancedEXT",
         [&](int16_t n) {
             cmd(_glDrawElementsInstancedEXT, true, [&](StreamEncoder& e) {
                 e.u32(GL_POINTS).i32(n).i32(1).u32(GL_UNSIGNED_SHORT).i32(0);
                 indices(e, n);
             });
         }},
        {"glDrawRangeElements",
         [&](int16_t n) {
             cmd(_glDrawRangeElements, true, [&](StreamEncoder& e) {
                 // The range ends at n - 1, the highest index sent, so the range itself gives no
                 // reason to skip the call.
                 e.u32(GL_POINTS).u32(0).u32(static_cast<uint32_t>(n - 1)).i32(n).u32(GL_UNSIGNED_SHORT);
                 indices(e, n);
             });
         }},
        {"glDrawElements from an element buffer",
         [&](int16_t n) {
             // The indices are sent anew for each draw, so they need a conversion of their own.
             // When GL refuses to map, this path can fail on the indices as well as on the
             // vertices.
             cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ELEMENT_ARRAY_BUFFER).u32(kElements); });
             cmd(_glBufferData<W>, true, [&](StreamEncoder& e) {
                 e.u32(GL_ELEMENT_ARRAY_BUFFER).ptr(2 * n).u32(GL_STATIC_DRAW).u8(0);
                 indices(e, n);
             });
             cmd(_glDrawElements, true,
                 [=](StreamEncoder& e) { e.u32(GL_POINTS).i32(n).u32(GL_UNSIGNED_SHORT).i32(0); });
             cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ELEMENT_ARRAY_BUFFER).u32(0); });
         }},
    };
    // Four vertices in the copy; GL's store is given room for eight behind
    // the decoders' back, as a store and its copy that differ would have: the
    // draw past the copy is bounded by the store as the stream sized it.
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(kArrays); });
    cmd(_glBufferData<W>, true, [](StreamEncoder& e) {
        e.u32(GL_ARRAY_BUFFER).ptr(32).u32(GL_STATIC_DRAW).u8(0);
        writeFloats(e, {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f});
    });
    // Replaces GL's store with 64 bytes, room for eight vertices, while the decoders still know
    // 32. A draw of six needs 48 bytes: GL would accept it, but the size from the stream does not.
    REAL(glBufferData)(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    cmd(_glVertexPointer, true, [](StreamEncoder& e) { e.i32(2).u32(GL_FLOAT).i32(0).i32(0); });
    cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(0); });
    WLN_LIVE(glEnableClientState)(GL_VERTEX_ARRAY);
    // One state of the buffer and what should come of it. A null map leaves the mapping as it is;
    // converted tells whether the draw reaches GL, and pastTheStore allows the message of the
    // bounds check in place of the one about conversion.
    struct Case {
        const char* name;
        int16_t vertices;
        wlnProc map;
        bool converted;
        bool noCopy = false;        // the buffer specified anew, larger than the copies kept
        bool pastTheStore = false;  // skipped before any conversion, past what the store holds
    };
    const Case cases[] = {
        {"within the copy", 4, nullptr, true},
        {"past the copy, within GL's store", 6, nullptr, false, false, true},
        {"GL does not map the buffer", 4, reinterpret_cast<wlnProc>(&refuseMapBuffer), false},
        {"no copy of the buffer is kept", 4, nullptr, false, true},
    };
    // The case without a copy specifies the buffer anew and leaves it without one, so it has to
    // stay last; a case after it would find nothing to convert from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.noCopy) {
            // A limit of 16 is below the 32 bytes sent, so the record is kept but its data stays
            // null. The usual limit comes back at once, so that the small element buffer of the
            // last call still gets its copy.
            wlnSetBufferCopyLimit(16);
            cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(kArrays); });
            cmd(_glBufferData<W>, true, [](StreamEncoder& e) {
                e.u32(GL_ARRAY_BUFFER).ptr(32).u32(GL_STATIC_DRAW).u8(0);
                writeFloats(e, {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f});
            });
            cmd(_glBindBuffer, true, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(0); });
            wlnSetBufferCopyLimit(kWlnBufferCopyLimit);
            ASSERT_EQ(findBufferRecord(kArrays)->data, nullptr);
        }
        // Without a replacement the slot is filled with the entry it already has, which changes
        // nothing. The slot ends with the case, so a refused mapping does not carry over to the
        // next one.
        objtest::Slot map(wlnOp_glMapBuffer, c.map != nullptr ? c.map : glOpTable[wlnOp_glMapBuffer]);
        for (const Call& call : calls) {
            SCOPED_TRACE(call.name);
            // Makes each call convert the vertices itself. Otherwise the first draw's conversion
            // would serve the later ones, and the case where GL does not map the buffer would find
            // its data already converted and draw.
            resetBufferConversion(&findBufferRecord(kArrays)->conversion);
            drawsReachingGL = 0;
            testing::internal::CaptureStderr();
            call.draw(c.vertices);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(drawsReachingGL, c.converted ? 1 : 0) << err;
            // Six vertices are stopped by the bounds check before any conversion, so its message,
            // naming the 4 vertices the arrays hold, counts as well.
            const bool reported = err.find("not converted") != std::string::npos ||
                                  (c.pastTheStore && err.find("past the 4 of the enabled arrays") != std::string::npos);
            EXPECT_EQ(reported, !c.converted) << err;
            // A draw that reaches GL must print no skip message, and one that is held back must
            // print it: the count, the reason and the message have to agree.
            EXPECT_EQ(err.find("call skipped") == std::string::npos, c.converted) << err;
        }
    }
    WLN_LIVE(glDisableClientState)(GL_VERTEX_ARRAY);
    GLuint names[] = {kArrays, kElements};
    REAL(glDeleteBuffers)(2, names);
    for (GLuint name : names)
        forgetBoundBuffer(name);
}

}  // namespace
