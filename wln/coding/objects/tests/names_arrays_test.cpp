// Object names and strings from the stream, client-array copies and the
// conversion of typed data, against the recording table.
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstring>
#include <string>
#include <vector>

#include "objects_fixture.h"
#include "wlnArrayRecord.h"
#include "wlnClientArrays.h"
#include "wlnDataConversion.h"
#include "wlnNameMaps.h"
#include "wlnObjectNames.h"
#include "wlnOpcodes.h"

namespace {

using objtest::Slot;
using wlntest::StreamEncoder;

// Builds command streams with StreamEncoder, runs single decoders over them through consumed() and
// checks how many bytes were taken and what reached GL. A Slot puts a fake into one entry of an
// operation table. The fakes are plain functions that cannot capture, so they leave their
// arguments in variables at file level, which a test must reset before it reads them. The element
// buffer test looks at the table's recorded calls instead. The Conversion tests use no decoder:
// they set the swap flag and call the conversion functions on local buffers.
constexpr int W = static_cast<int>(sizeof(void*));

class Names : public objtest::ObjectsTest {
protected:
    // Returns the number of bytes the decoder took. The tests compare it with the size written,
    // because a decoder that stops short or runs on would read the next command from the wrong
    // place.
    long run(glWrapper d, const std::function<void(StreamEncoder&)>& write, bool swapped = false) {
        return consumed(d, swapped, W, write);
    }
};

struct ShaderSourceCall {
    GLuint shader = 0;
    std::vector<std::string> strings;
    std::vector<GLint> lengths;
    int calls = 0;
} shaderSource;
// Needs a length array, since it reads count entries without a null check. The strings are copied
// by length and not up to a terminator, so a terminator left inside the length would show up in
// the comparison.
void fakeShaderSource(GLuint shader, GLsizei count, const GLchar* const* strings, const GLint* lengths) {
    shaderSource.calls++;
    shaderSource.shader = shader;
    shaderSource.strings.clear();
    shaderSource.lengths.assign(lengths, lengths + count);
    for (GLsizei i = 0; i < count; ++i)
        shaderSource.strings.emplace_back(strings[i], static_cast<size_t>(lengths[i]));
}

// The stream's lengths count the terminator and those given to GL do not: 6, 0, 4 become 5, 0, 3.
// The bytes taken are 8 for shader and count, 12 for three lengths and 10 for the text, the same
// in both byte orders.
TEST_F(Names, ShaderSourceLengthsLeaveOutTheTerminator) {
    Slot s(wlnOp_glShaderSource, &fakeShaderSource);
    // Application shader 5 stands for server shader 50, so the fake must see 50.
    addShaderId(5, 1, 50);
    for (bool swapped : {false, true}) {
        shaderSource = {};
        EXPECT_EQ(run(
                      _glShaderSource,
                      [](StreamEncoder& e) {
                          e.u32(5)
                              .i32(3)
                              .i32(6)
                              .i32(0)
                              .i32(4)
                              .bytes(std::string("abcde\0", 6))
                              .bytes(std::string("xyz\0", 4));
                      },
                      swapped),
                  8 + 12 + 10);
        EXPECT_EQ(shaderSource.shader, 50u);
        // A length of 0 stays 0: GL is never asked to look for a terminator.
        EXPECT_EQ(shaderSource.lengths, (std::vector<GLint>{5, 0, 3}));
        EXPECT_EQ(shaderSource.strings, (std::vector<std::string>{"abcde", "", "xyz"}));
    }
}

struct NameCall {
    GLuint program = 0;
    GLuint index = 0;
    bool null = false;
    std::string name;
    int calls = 0;
} nameCall;
// The name is copied during the call, so the checks do not depend on the decoder's buffer
// afterwards. The new count is worked out before the assignment replaces the struct, so it carries
// on from the old one.
void fakeBindAttrib(GLuint program, GLuint index, const GLchar* name) {
    nameCall = {program, index, name == nullptr, name != nullptr ? name : "", nameCall.calls + 1};
}

// A name that lacks its terminator must not reach GL, yet its block is still consumed whole. The
// 12 bytes are program, index and block length; "posxyz" therefore takes 18 although no call is
// made.
TEST_F(Names, StringsMustEndInsideTheirBlock) {
    Slot a(wlnOp_glBindAttribLocation, &fakeBindAttrib);
    Slot f(wlnOp_glBindFragDataLocationEXT, &fakeBindAttrib);
    struct Case {
        const char* name;
        glWrapper decode;
        std::string block;
        bool called;
        bool null;
    };
    // The explicit lengths keep the terminator as part of the block, so "pos" makes 4 bytes. The
    // plain literals lose theirs on conversion to std::string, which gives the unterminated cases.
    const Case cases[] = {
        {"attribute name", _glBindAttribLocation, std::string("pos\0", 4), true, false},
        {"attribute name without its terminator", _glBindAttribLocation, "posxyz", false, false},
        {"output name", _glBindFragDataLocationEXT, std::string("colour\0", 7), true, false},
        {"output name of length 0: none", _glBindFragDataLocationEXT, "", true, true},
        {"output name without its terminator", _glBindFragDataLocationEXT, "colour", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nameCall = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.decode, [&](StreamEncoder& e) { e.u32(4).u32(1).block(c.block); }),
                  12 + static_cast<long>(c.block.size()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(nameCall.calls, c.called ? 1 : 0);
        // The message and the call exclude each other: a name is either passed on silently or
        // reported and dropped.
        EXPECT_EQ(err.find("without its terminator") != std::string::npos, !c.called);
        if (c.called) {
            EXPECT_EQ(nameCall.null, c.null);
            // The block minus its last byte is the expected name. The null case has an empty block
            // with no last byte to drop, and the fake stores an empty string for it.
            EXPECT_EQ(nameCall.name, c.null ? "" : c.block.substr(0, c.block.size() - 1));
        }
    }
}

// Filled by both the delete fake and the glUseProgram fake, so it holds the names of the latest of
// these calls only.
std::vector<GLuint> namesSeen;
void fakeNames(GLsizei n, const GLuint* names) {
    namesSeen.assign(names, names + n);
}
// One counter serves queries, shaders and programs. The numbers expected in the test therefore
// depend on the order in which the objects are created.
GLuint nextServerName = 100;
void fakeGenNames(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        names[i] = nextServerName++;
}
GLuint fakeCreateProgram() {
    return nextServerName++;
}
GLuint fakeCreateShader(GLenum) {
    return nextServerName++;
}
void fakeUseProgram(GLuint program) {
    namesSeen = {program};
}

// Follows names through creation, use and deletion. The first pass gives queries 1 to 4 the server
// names 100 to 103, the second 104 to 107; the shader then gets 108 and the program 109.
TEST_F(Names, ServerNamesAreRecordedAndUsedForTheApplicationsNames) {
    Slot gen(wlnOp_glGenQueries, &fakeGenNames);
    Slot del(wlnOp_glDeleteQueries, &fakeNames);
    Slot createProgram(wlnOp_glCreateProgram, &fakeCreateProgram);
    Slot createShader(wlnOp_glCreateShader, &fakeCreateShader);
    Slot use(wlnOp_glUseProgram, &fakeUseProgram);
    nextServerName = 100;
    for (bool swapped : {false, true}) {
        EXPECT_EQ(run(
                      _glGenQueries,
                      [](StreamEncoder& e) {
                          e.counted(std::vector<uint32_t>{1, 2, 3, 4});
                      },
                      swapped),
                  20);
    }
    // The second generation of the same names replaces the pairs.
    EXPECT_EQ(serverQueryId(1), 104u);
    // The reverse lookup must follow the replacement as well: 107 is the fourth name of the second
    // pass.
    EXPECT_EQ(clientQueryId(107), 4u);
    EXPECT_EQ(run(
                  _glDeleteQueries,
                  [](StreamEncoder& e) {
                      e.counted(std::vector<uint32_t>{1, 2, 9});
                  },
                  true),
              16);
    // 1 and 2 are translated to 104 and 105. 9 was never generated and goes to GL unchanged.
    EXPECT_EQ(namesSeen, (std::vector<GLuint>{104, 105, 9}));
    EXPECT_EQ(queryTable().size(), 2u);  // 3 and 4 stay
    // Once its pair is gone, a name translates to itself again.
    EXPECT_EQ(serverQueryId(1), 1u);

    // A shader the server made first does not shift the application's names.
    EXPECT_EQ(run(_glCreateShader, [](StreamEncoder& e) { e.u32(GL_VERTEX_SHADER).u32(1); }), 8);
    EXPECT_EQ(run(_glCreateProgram, [](StreamEncoder& e) { e.u32(2); }), 4);
    // The shader and the program are counted in the same table, hence two entries after one of
    // each was created.
    EXPECT_EQ(programTable().size(), 2u);
    EXPECT_EQ(serverShaderId(1), 108u);
    EXPECT_EQ(serverProgramId(2), 109u);
    EXPECT_EQ(run(_glUseProgram, [](StreamEncoder& e) { e.u32(2); }), 4);
    EXPECT_EQ(namesSeen, (std::vector<GLuint>{109}));

    // The overloads of the ordinary decoders translate too.
    std::vector<wlnProc> table(NUM_GL_FUNCTIONS, nullptr);
    // The table starts out all null, so an entry that is set afterwards can only come from this
    // call.
    wlnInstallObjectOverloads(table.data());
    EXPECT_NE(table[wlnOp_glIsProgram], nullptr);
    EXPECT_NE(table[wlnOp_glBindFramebufferEXT], nullptr);
    EXPECT_EQ(table[wlnOp_glUseProgram], nullptr);  // its decoder translates already
}

class Arrays : public objtest::ObjectsTest {};

struct AttribCall {
    GLuint index;
    const void* pointer;
};
std::vector<AttribCall> attribCalls;
// Expects a stride of 0 because GL is given the tightly packed copy, whatever stride the
// application used.
void fakeAttribPointer(GLuint index, GLint, GLenum, GLboolean, GLsizei stride, const void* pointer) {
    EXPECT_EQ(stride, 0);
    attribCalls.push_back({index, pointer});
}

// The fixed part takes 21 bytes: five 4-byte values and the one-byte normalized flag. Each element
// adds two floats, so 3, 50 and 2 elements add 24, 400 and 16 bytes.
TEST_F(Arrays, EachAttributeKeepsItsOwnCopy) {
    Slot s(wlnOp_glVertexAttribPointer, &fakeAttribPointer);
    attribCalls.clear();
    auto attrib = [&](GLuint index, int count) {
        return consumed(_glVertexAttribPointer, false, W, [&](StreamEncoder& e) {
            e.u32(index).i32(2).u32(GL_FLOAT).u8(0).i32(0).i32(count);
            for (int i = 0; i < 2 * count; ++i)
                e.f32(static_cast<float>(index * 100 + i));
        });
    };
    EXPECT_EQ(attrib(0, 3), 21 + 24);
    EXPECT_EQ(attrib(1, 3), 21 + 24);
    const void* first = attribCalls[0].pointer;
    // Taken once both attributes have a copy, so that later differences come from attribute 1
    // alone.
    const size_t copies = wlnClientArrayCopies();
    const kelINT64 bytes = wlnClientArrayBytes();
    // Enlarging the second leaves the first where GL reads it.
    EXPECT_EQ(attrib(1, 50), 21 + 400);
    EXPECT_EQ(wlnClientArrayCopies(), copies);
    EXPECT_EQ(wlnClientArrayBytes(), bytes - 24 + 400);  // grown to exactly its size
    float v[6];
    // Reads through the pointer GL got for attribute 0 before attribute 1 grew. Its sixth float
    // was sent as 0 * 100 + 5.
    std::memcpy(v, first, sizeof v);
    EXPECT_EQ(v[5], 5.0f);
    // Fewer elements reuse the copy.
    EXPECT_EQ(attrib(1, 2), 21 + 16);
    EXPECT_EQ(wlnClientArrayBytes(), bytes - 24 + 400);
    // Call 2 is the one with 50 elements. The smaller array that follows must land at the same
    // address.
    EXPECT_EQ(attribCalls.back().pointer, attribCalls[2].pointer);
}

std::vector<std::vector<float>> vertexData;
// Reads exactly four vertices, so the test must send that many: with size 3 this makes 12 floats.
void fakeVertexPointer(GLint size, GLenum, GLsizei stride, const void* pointer) {
    EXPECT_EQ(stride, 0);
    const auto* f = static_cast<const float*>(pointer);
    vertexData.emplace_back(f, f + 4 * size);
}
int texCoordCalls = 0;
void fakeTexCoordPointer(GLint, GLenum, GLsizei, const void*) {
    ++texCoordCalls;
}
// Sends the same vertices in both byte orders and expects equal floats. The stride of 16 describes
// the application's array; the stream itself holds 12 floats without gaps, and GL is told 0.
TEST_F(Arrays, SwappedElementsArriveInOurByteOrderAndUnitsAreBounded) {
    Slot vp(wlnOp_glVertexPointer, &fakeVertexPointer);
    Slot tp(wlnOp_glTexCoordPointer, &fakeTexCoordPointer);
    vertexData.clear();
    for (bool swapped : {false, true}) {
        consumed(_glVertexPointer, swapped, W, [](StreamEncoder& e) {
            e.i32(3).u32(GL_FLOAT).i32(16).i32(4);
            for (int i = 0; i < 12; ++i)
                e.f32(i + 0.25f);
        });
    }
    ASSERT_EQ(vertexData.size(), 2u);
    EXPECT_EQ(vertexData[0], vertexData[1]);
    EXPECT_EQ(vertexData[1][11], 11.25f);

    // Selects the unit first, then sends two coordinate pairs. Only the bytes of the second
    // command are returned: 16 for the fixed part and 16 for four floats.
    auto texCoords = [&](GLenum unit) {
        consumed(_glClientActiveTexture, false, W, [&](StreamEncoder& e) { e.u32(unit); });
        return consumed(_glTexCoordPointer, false, W, [](StreamEncoder& e) {
            e.i32(2).u32(GL_FLOAT).i32(0).i32(2);
            for (int i = 0; i < 4; ++i)
                e.f32(1);
        });
    };
    texCoordCalls = 0;
    EXPECT_EQ(texCoords(GL_TEXTURE3), 16 + 16);
    EXPECT_EQ(texCoordCalls, 1);
    // A unit the host does not have: GL keeps the unit it has, the
    // coordinates go to that unit as GL takes them, and the record follows GL.
    EXPECT_EQ(texCoords(GL_TEXTURE0 + 40), 16 + 16);
    EXPECT_EQ(texCoords(GL_TEXTURE0 - 1), 16 + 16);
    // The two refused units still had their coordinates passed on, which makes three calls, and
    // unit 3 stays selected.
    EXPECT_EQ(texCoordCalls, 3);
    EXPECT_EQ(wln::arrays::clientUnit(), 3);
}

std::vector<const void*> vertexPointers;
void fakeVertexPointerAt(GLint, GLenum, GLsizei, const void* pointer) {
    vertexPointers.push_back(pointer);
}
GLXContext hostCurrent = nullptr;
GLXContext fakeGetCurrentContext() {
    return hostCurrent;
}

// The copies are kept per context GL has current: growing one context's copy
// leaves the other's where GL reads it.
TEST_F(Arrays, EachContextKeepsItsOwnCopies) {
    Slot vp(wlnOp_glVertexPointer, &fakeVertexPointerAt);
    // This entry goes into system_glOpTable, unlike the GL fakes, which use the Slot's default
    // table.
    Slot cc(wlnOp_glXGetCurrentContext, &fakeGetCurrentContext, system_glOpTable);
    vertexPointers.clear();
    auto vertices = [&](uintptr_t context, int count) {
        // The handle is just a number made to look like a context; nothing may dereference it.
        hostCurrent = reinterpret_cast<GLXContext>(context);
        consumed(_glVertexPointer, false, W, [&](StreamEncoder& e) {
            e.i32(2).u32(GL_FLOAT).i32(0).i32(count);
            for (int i = 0; i < 2 * count; ++i)
                e.f32(static_cast<float>(context + i));
        });
    };
    vertices(0x71, 2);
    vertices(0x72, 2);
    vertices(0x72, 100);  // grows the second context's copy only
    // Done before the ASSERT, which leaves the test on failure and would otherwise keep the
    // made-up context current for later tests.
    hostCurrent = nullptr;
    ASSERT_EQ(vertexPointers.size(), 3u);
    EXPECT_NE(vertexPointers[0], vertexPointers[1]);
    float v[4];
    std::memcpy(v, vertexPointers[0], sizeof v);
    // Context 0x71 sent 0x71 + i for i from 0 to 3, so the last float shows that its copy was
    // neither moved nor overwritten.
    EXPECT_EQ(v[3], static_cast<float>(0x71 + 3));
}

struct BindCall {
    GLenum target;
    GLuint name;
};
std::vector<BindCall> binds;
void fakeBindBuffer(GLenum target, GLuint name) {
    binds.push_back({target, name});
}
std::vector<uint16_t> rangeIndices;
// Searches the binds from the newest back, so only the latest element buffer binding counts.
// Without one there is nothing to check. The indices are read as 16-bit values, so the test must
// send GL_UNSIGNED_SHORT.
void fakeDrawRangeElements(GLenum, GLuint, GLuint, GLsizei count, GLenum, const void* indices) {
    // The element buffer must be unbound while GL reads the indices from memory.
    for (auto it = binds.rbegin(); it != binds.rend(); ++it) {
        if (it->target == GL_ELEMENT_ARRAY_BUFFER) {
            EXPECT_EQ(it->name, 0u);
            break;
        }
    }
    const auto* i = static_cast<const uint16_t*>(indices);
    rangeIndices.assign(i, i + count);
}

// The indices 4, 7, 5 arrive in the other byte order and must reach GL converted, whether or not
// an element buffer is bound.
TEST_F(Arrays, RangeDrawsReadTheirIndicesFromTheStreamAlsoWithAnElementBuffer) {
    Slot b(wlnOp_glBindBuffer, &fakeBindBuffer);
    Slot d(wlnOp_glDrawRangeElements, &fakeDrawRangeElements);
    for (bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "element buffer bound" : "no element buffer");
        binds.clear();
        currElementArrayBuffer = bound ? 12 : 0;
        // Has to follow each change of currElementArrayBuffer made here, so that the state derived
        // from it is brought up to date.
        updateCurBuffer();
        long written = 0;
        EXPECT_EQ(consumed(
                      _glDrawRangeElements, true, W,
                      [](StreamEncoder& e) {
                          e.u32(GL_TRIANGLES).u32(4).u32(7).i32(3).u32(GL_UNSIGNED_SHORT).i16(4).i16(7).i16(5);
                      },
                      &written),
                  written);
        EXPECT_EQ(rangeIndices, (std::vector<uint16_t>{4, 7, 5}));
        std::vector<GLuint> elementBinds;
        for (const BindCall& c : binds) {
            if (c.target == GL_ELEMENT_ARRAY_BUFFER) elementBinds.push_back(c.name);
        }
        // Unbound for the draw, bound again afterwards.
        EXPECT_EQ(elementBinds, bound ? (std::vector<GLuint>{0, 12}) : std::vector<GLuint>{});
    }
}

// Indices GL would read past the bound element buffer skip the draw, also
// when no client array limits it (GL reads the indices anyway).
TEST_F(Arrays, ElementDrawsStayInsideTheElementBuffer) {
    // The host's binding and the decoder's own record must name the same buffer, so both are set
    // to 12.
    host_.bind(GL_ELEMENT_ARRAY_BUFFER, 12);
    host_.buffers[12] = {6, GL_STATIC_DRAW};
    currElementArrayBuffer = 12;
    updateCurBuffer();
    struct Case {
        const char* name;
        kelINT32 count, offset;
        bool drawn;
    };
    const Case cases[] = {
        {"three indices in six bytes", 3, 0, true},   {"four indices in six bytes", 4, 0, false},
        {"the last index past the end", 2, 4, false}, {"an offset past the end", 1, 8, false},
        {"a negative offset", 1, -2, false},
    };
    for (bool instanced : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (instanced ? ", instanced" : ""));
            // Cleared for each case, so a draw from the case before is not counted again.
            wlntest::recordedCalls().clear();
            consumed(instanced ? _glDrawElementsInstancedEXT : _glDrawElements, false, W, [&](StreamEncoder& e) {
                e.u32(GL_POINTS).i32(k.count);
                // The instanced command carries its instance count between the index count and the
                // type. Leaving it out would shift the fields after it.
                if (instanced) e.i32(1);
                e.u32(GL_UNSIGNED_SHORT).i32(k.offset);
            });
            const int op = instanced ? wlnOp_glDrawElementsInstancedEXT : wlnOp_glDrawElements;
            int draws = 0;
            for (const auto& c : wlntest::recordedCalls())
                draws += c.op == op ? 1 : 0;
            EXPECT_EQ(draws, k.drawn ? 1 : 0);
        }
    }
    // The binding is a global that outlives the test, so it is put back to none.
    currElementArrayBuffer = 0;
    updateCurBuffer();
}

TEST(Conversion, TypedDataFromTheOtherByteOrder) {
    walltest::WallState state;
    setNeedSwap(1);
    StreamEncoder e(true);
    e.f32(1.0f).f32(2.0f).f32(3.0f);
    float out[3] = {0, 0, 0};
    char* src = e.data();
    void* dst = out;
    // Source and destination go in by address because the function moves the source past what it
    // read, here 3 * 4 bytes. Both pointers are therefore set anew before each further call.
    typeSize(&src, &dst, 3, GL_FLOAT);
    EXPECT_EQ(src, e.data() + 12);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[2], 3.0f);

    // Byte sequences are never reordered.
    for (GLenum type : {GLenum(GL_UNSIGNED_BYTE), GLenum(GL_2_BYTES), GLenum(GL_4_BYTES)}) {
        char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        char copy[8] = {};
        src = bytes;
        dst = copy;
        // The counts are chosen so that each type covers all 8 bytes: 8 of one byte, 4 of two, 2
        // of four.
        typeSize(&src, &dst, type == GL_UNSIGNED_BYTE ? 8 : type == GL_2_BYTES ? 4 : 2, type);
        EXPECT_EQ(std::memcmp(bytes, copy, 8), 0);
    }

    // Strided arrays: only the components are converted, the gaps are kept.
    StreamEncoder s(true);
    // Two elements of 8 bytes, each with two shorts and a 4-byte gap. The gaps are zero in the
    // source, so copying them would wipe the 0x7F filling of the destination.
    s.i16(1).i16(2).u32(0).i16(3).i16(4).u32(0);
    int16_t conv[6] = {};
    std::memset(conv, 0x7F, sizeof conv);
    // The destination has 6 shorts, which ends right after the second element's components.
    // Writing that element's trailing gap would run past the array.
    performConvert(conv, s.data(), 2, 2, GL_SHORT, 8);
    EXPECT_EQ(conv[0], 1);
    EXPECT_EQ(conv[1], 2);
    EXPECT_EQ(conv[4], 3);
    EXPECT_EQ(conv[5], 4);
    EXPECT_EQ(conv[2], 0x7F7F);

    testing::internal::CaptureStderr();
    src = e.data();
    dst = out;
    // 0x1234 is 4660 in decimal, the number in the expected message. An unknown type is reported
    // and handled as a 4-byte unsigned integer.
    typeSize(&src, &dst, 1, 0x1234);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Attention WLN: typeSize using default statement: type = 4660  We are using UINT."),
              std::string::npos);
    EXPECT_EQ(out[0], 1.0f);
}

TEST(Conversion, PixelBlocksInPlace) {
    walltest::WallState state;
    struct Case {
        const char* name;
        bool swapped;
        int byteCount;
        bool converted;
        const char* message;
    };
    // Four pixels of four shorts make 32 bytes. 30 does not match that, so the block is reported
    // and left as it was; a native stream needs no conversion and gives no message.
    const Case cases[] = {
        {"2 x 2 RGBA shorts", true, 32, true, nullptr},
        {"byte count that does not fit", true, 30, false, "total byte count"},
        {"native stream", false, 32, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setNeedSwap(c.swapped ? 1 : 0);
        // Eight bytes more than the largest block, to show writes past its end. The ascending
        // values make each swapped pair visible.
        std::vector<char> block(40);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i);
        const std::vector<char> before = block;
        char* p = block.data();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(_DecodeGLVoidInPlace(p, block.data() + block.size(), 4, GL_RGBA, GL_UNSIGNED_SHORT, c.byteCount));
        std::string err = testing::internal::GetCapturedStderr();
        // The pointer moves by the stated byte count even when nothing was converted, so the
        // reader stays in step with the stream.
        EXPECT_EQ(p, block.data() + c.byteCount);
        EXPECT_EQ(err.find("total byte count") != std::string::npos, c.message != nullptr) << err;
        for (int i = 0; i < c.byteCount; i += 2) {
            if (c.converted) {
                EXPECT_EQ(block[i], before[i + 1]);
                EXPECT_EQ(block[i + 1], before[i]);
            } else {
                EXPECT_EQ(block[i], before[i]);
            }
        }
        EXPECT_EQ(block[c.byteCount], before[c.byteCount]);  // nothing beyond the block
    }
    // A block passing the end of its buffer is not touched.
    char small[8] = {};
    char* p = small;
    // 32 bytes are asked for and 8 are there: the call fails and leaves the pointer where it was.
    EXPECT_FALSE(_DecodeGLVoidInPlace(p, small + 8, 4, GL_RGBA, GL_UNSIGNED_SHORT, 32));
    EXPECT_EQ(p, small);
}

}  // namespace
