// The query decoders against the answer pattern: for each decoder, on an
// answering server, a server that does not answer, and during a display-list
// replay, in both byte orders of the stream: the bytes consumed, whether GL is
// called, the answer's exact bytes and one release per reply phase.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "answer_fixture.h"
#include "wlnByteOrder.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnNameMaps.h"
#include "wlnQueryDecoders.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"

using answertest::AnswerFixture;
using answertest::Decoded;
using answertest::Role;
using answertest::text;
using answertest::words;
using wlntest::StreamEncoder;

namespace {

// What the fakes saw.
struct Call {
    // The table index of the entry point, the same number the stream uses as the command's opcode.
    int op;
    std::vector<uint32_t> words;
};
// Filled in call order by the fakes. Tests clear it before the step they look at, because an empty
// list is their proof that GL was not reached.
std::vector<Call> gCalls;

// Gives uint32_t for whatever index it gets, so that expanding Word<I>... over N indices yields a
// parameter list of N words. For N = 2 a vector fake becomes call(uint32_t, uint32_t, V*).
template <std::size_t>
using Word = uint32_t;

// How many values the fakes write: what the host GL would for the case.
int gWrite = 0;

// Writes 1, 2, ... n. The values differ, so a lost, repeated or misplaced element changes the
// answer's bytes; counting() builds the matching expectation.
template <class V>
void fill(V* out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<V>(i + 1);
}

// The primary template is only declared. The specialization below takes the index sequence apart,
// so its indices can become parameters.
template <int Op, class V, class Seq>
struct VecFake;
template <int Op, class V, std::size_t... I>
struct VecFake<Op, V, std::index_sequence<I...>> {
    // Stands in for a query that writes its result through a pointer. The number of values is read
    // from gWrite at the time of the call, so it may be set after the fake is installed.
    static void call(Word<I>... a, V* out) {
        gCalls.push_back({Op, {a...}});
        fill(out, gWrite);
    }
};
// N is the number of 32-bit arguments ahead of the output pointer. It must match the real entry
// point, since the cast to wlnProc removes the signature and the compiler can no longer check it.
template <int Op, class V, int N>
void installVec() {
    glOpTable[Op] = reinterpret_cast<wlnProc>(&VecFake<Op, V, std::make_index_sequence<N>>::call);
}

// The counterpart of VecFake for entry points that return their result: same unpacking of the
// index sequence, but no output pointer.
template <int Op, class R, class Seq>
struct ResultFake;
template <int Op, class R, std::size_t... I>
struct ResultFake<Op, R, std::index_sequence<I...>> {
    static R call(Word<I>... a) {
        gCalls.push_back({Op, {a...}});
        // 0x11 fits into a GLboolean as well as a GLenum. As one byte it looks the same in both
        // byte orders; as a word it becomes 11 00 00 00 or 00 00 00 11.
        return static_cast<R>(0x11);
    }
};
template <int Op, class R, int N>
void installResult() {
    // N counts all arguments here and may be 0, as for glGetError, where the fake takes no
    // parameters.
    glOpTable[Op] = reinterpret_cast<wlnProc>(&ResultFake<Op, R, std::make_index_sequence<N>>::call);
}

const GLubyte* fakeGetString(GLenum name) {
    gCalls.push_back({wlnOp_glGetString, {name}});
    return reinterpret_cast<const GLubyte*>("Mesa");
}

GLint fakeAttribLocation(GLuint program, const GLchar* name) {
    gCalls.push_back({wlnOp_glGetAttribLocation, {program, static_cast<uint32_t>(std::strlen(name))}});
    // Returns 7 only for exactly "pos", so a name read too short, too long or without its
    // terminator ends in -1, GL's answer for an unknown attribute.
    return std::strcmp(name, "pos") == 0 ? 7 : -1;
}

// Reports a length of 3 whatever the buffer can hold, and strncpy leaves the name unterminated
// when bufSize is 3 or less. The decoder therefore has to rely on its own bound and not on the
// reported length.
void fakeActiveUniform(GLuint program, GLuint index, GLsizei bufSize, GLsizei* length, GLint* size, GLenum* type,
                       GLchar* name) {
    gCalls.push_back({wlnOp_glGetActiveUniform, {program, index, static_cast<uint32_t>(bufSize)}});
    if (length) *length = 3;
    *size = 2;
    *type = GL_FLOAT_VEC3;
    if (bufSize > 0) std::strncpy(name, "abc", bufSize);
}

void fakeShaderInfoLog(GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* log) {
    gCalls.push_back({wlnOp_glGetShaderInfoLog, {shader, static_cast<uint32_t>(bufSize)}});
    const char text[] = "error: x";
    // Leaves room for the terminator. With bufSize 100 the minimum of 99 and 8 is 8, so eight
    // characters and a zero are written, and the reported length of 8 leaves the zero out.
    GLsizei n = std::min<GLsizei>(bufSize - 1, sizeof text - 1);
    std::memcpy(log, text, n);
    log[n] = 0;
    *length = n;
}

// Arrays that stay in the receive buffer may lie unaligned: read them bytewise.
uint32_t wordAt(const GLuint* p, int i) {
    // The copy avoids reading a misaligned GLuint, which is undefined behaviour; the offset is
    // counted in bytes, four for each element.
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(p) + 4 * i, 4);
    return w;
}

// Needs n of at least 1, because it reads the first and the last name.
GLboolean fakeTexturesResident(GLsizei n, const GLuint* names, GLboolean* residences) {
    gCalls.push_back({wlnOp_glAreTexturesResident, {static_cast<uint32_t>(n), wordAt(names, 0), wordAt(names, n - 1)}});
    for (int i = 0; i < n; ++i)
        residences[i] = GL_TRUE;
    return GL_TRUE;
}

GLboolean fakeProgramsResident(GLsizei n, const GLuint* ids, GLboolean* residences) {
    gCalls.push_back({wlnOp_glAreProgramsResidentNV, {static_cast<uint32_t>(n), wordAt(ids, 0)}});
    // Only the first program is not resident. For three programs the array is 0, 1, 1, which fits
    // the GL_FALSE returned below.
    for (int i = 0; i < n; ++i)
        residences[i] = i == 0 ? GL_FALSE : GL_TRUE;
    return GL_FALSE;
}

void fakeGetQueryiv(GLenum target, GLenum pname, GLint* out) {
    gCalls.push_back({wlnOp_glGetQueryiv, {target, pname}});
    *out = 500;  // the server's name of the active query
}

// Evaluator state the map fakes answer from: a map of order 3 x 2.
void fakeGetMapiv(GLenum target, GLenum query, GLint* out) {
    gCalls.push_back({wlnOp_glGetMapiv, {target, query}});
    // Only the order is answered; for any other query the output stays untouched.
    if (query == GL_ORDER) {
        out[0] = 3;
        out[1] = 2;
    }
}
void fakeGetMapfv(GLenum target, GLenum query, GLfloat* out) {
    gCalls.push_back({wlnOp_glGetMapfv, {target, query}});
    // The coefficients of a 3 x 2 map with four components each are 3 * 2 * 4 = 24 floats. The 4
    // for other queries is what a two-dimensional map's domain takes.
    fill(out, query == GL_COEFF ? 24 : 4);
}

void fakeGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data) {
    gCalls.push_back({wlnOp_glGetBufferSubData, {target, static_cast<uint32_t>(offset), static_cast<uint32_t>(size)}});
    // Writes exactly size bytes, so a decoder that reserves less than it asks for would be
    // overrun.
    std::memset(data, 0xAB, size);
}

void fakeProgramivARB(GLenum target, GLenum pname, GLint* out) {
    gCalls.push_back({wlnOp_glGetProgramivARB, {target, pname}});
    *out = pname == GL_PROGRAM_LENGTH_ARB ? 5 : 0;
}
void fakeProgramStringARB(GLenum target, GLenum pname, void* out) {
    gCalls.push_back({wlnOp_glGetProgramStringARB, {target, pname}});
    // Copies the five characters without a terminator, in line with the length of 5 reported
    // above. The expected answer has six bytes, so the terminating zero has to come from the
    // decoder.
    std::memcpy(out, "!!ARB", 5);
}

// Writes two names without looking at maxCount, so a caller must offer room for at least two; the
// table's row offers eight.
void fakeAttachedShaders(GLuint program, GLsizei maxCount, GLsizei* count, GLuint* shaders) {
    gCalls.push_back({wlnOp_glGetAttachedShaders, {program, static_cast<uint32_t>(maxCount)}});
    shaders[0] = 21;
    shaders[1] = 22;
    *count = 2;
}

// The bytes of values 1, 2, ... n of type V, in the answer's byte order.
template <class V>
std::vector<unsigned char> counting(int n, bool swapped) {
    std::vector<unsigned char> out;
    for (int i = 0; i < n; ++i) {
        V v = static_cast<V>(i + 1);
        unsigned char b[sizeof(V)];
        std::memcpy(b, &v, sizeof v);
        // Each value is reversed as a whole, so a double turns over eight bytes and not two words.
        // On a little-endian host counting<int32_t>(2, true) is 00 00 00 01 00 00 00 02, and
        // single bytes stay as they are.
        if (swapped) std::reverse(b, b + sizeof v);
        out.insert(out.end(), b, b + sizeof v);
    }
    return out;
}

// The first vector is taken by value and extended, so neither of the caller's vectors changes.
std::vector<unsigned char> cat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One expected send. The release that closes the reply phase is not listed in a row; the test adds
// it to the expected number of requests.
struct Answer {
    int kind;  // SMPI_SEND_FIXED or SMPI_SEND_VARIABLE
    std::vector<unsigned char> bytes;
};

struct Case {
    const char* name;
    int op;
    // Runs anew for each role and byte order, so it must stand being repeated.
    std::function<void()> install;             // fakes into glOpTable
    // Appends what follows the opcode; the test has already written the opcode itself.
    std::function<void(StreamEncoder&)> args;  // the command's arguments
    int write;                                 // values the fakes write
    // Takes the byte order, as the expected bytes may depend on it. It is consulted for the
    // answering role only, since the other roles send no answer.
    std::function<std::vector<Answer>(bool swapped)> answers;
    std::vector<int> glOps;  // the entry points GL sees on the answering server
};

constexpr int kFixed = ServerTransport::SMPI_SEND_FIXED;
constexpr int kVariable = ServerTransport::SMPI_SEND_VARIABLE;

// One row per query. Where a row uses installVec, its write count has to equal the number of
// values in the expected answer: fewer would leave part of the answer unwritten, more could
// overrun the decoder's room for the result.
std::vector<Case> cases() {
    return {
        {"glGetFloatv of GL_LINE_WIDTH",
         wlnOp_glGetFloatv,
         installVec<wlnOp_glGetFloatv, GLfloat, 1>,
         [](StreamEncoder& e) { e.u32(GL_LINE_WIDTH); },
         1,
         [](bool s) {
             return std::vector<Answer>{{kFixed, counting<float>(1, s)}};
         },
         {wlnOp_glGetFloatv}},
        {"glGetIntegerv of GL_VIEWPORT",
         wlnOp_glGetIntegerv,
         installVec<wlnOp_glGetIntegerv, GLint, 1>,
         [](StreamEncoder& e) { e.u32(GL_VIEWPORT); },
         4,
         [](bool s) {
             // A viewport is x, y, width and height: four integers, 16 bytes. The decoder has to
             // find that size from the parameter's name, as the command does not carry it.
             return std::vector<Answer>{{kFixed, counting<int32_t>(4, s)}};
         },
         {wlnOp_glGetIntegerv}},
        {"glGetDoublev of GL_MODELVIEW_MATRIX",
         wlnOp_glGetDoublev,
         installVec<wlnOp_glGetDoublev, GLdouble, 1>,
         [](StreamEncoder& e) { e.u32(GL_MODELVIEW_MATRIX); },
         16,
         [](bool s) {
             // A matrix is 16 doubles, so 128 bytes, each double swapped over its full eight
             // bytes.
             return std::vector<Answer>{{kFixed, counting<double>(16, s)}};
         },
         {wlnOp_glGetDoublev}},
        {"glGetBooleanv of GL_DEPTH_RANGE",
         wlnOp_glGetBooleanv,
         installVec<wlnOp_glGetBooleanv, GLboolean, 1>,
         [](StreamEncoder& e) { e.u32(GL_DEPTH_RANGE); },
         2,
         [](bool s) {
             // Booleans travel as one byte each, so both byte orders expect 01 02. The fake's 2
             // must arrive as it is and not be turned into GL_TRUE.
             return std::vector<Answer>{{kFixed, counting<uint8_t>(2, s)}};
         },
         {wlnOp_glGetBooleanv}},
        {"glGetClipPlane answers 32 bytes",
         wlnOp_glGetClipPlane,
         installVec<wlnOp_glGetClipPlane, GLdouble, 1>,
         [](StreamEncoder& e) { e.u32(GL_CLIP_PLANE0); },
         4,
         [](bool s) {
             return std::vector<Answer>{{kFixed, counting<double>(4, s)}};
         },
         {wlnOp_glGetClipPlane}},
        {"glGetLightfv of GL_SPOT_DIRECTION",
         wlnOp_glGetLightfv,
         installVec<wlnOp_glGetLightfv, GLfloat, 2>,
         [](StreamEncoder& e) { e.u32(GL_LIGHT0).u32(GL_SPOT_DIRECTION); },
         3,
         [](bool s) {
             // The size depends on the parameter: a spot direction has three components, 12 bytes,
             // where a light's colours and its position have four.
             return std::vector<Answer>{{kFixed, counting<float>(3, s)}};
         },
         {wlnOp_glGetLightfv}},
        {"glGetMaterialiv of GL_SHININESS",
         wlnOp_glGetMaterialiv,
         installVec<wlnOp_glGetMaterialiv, GLint, 2>,
         [](StreamEncoder& e) { e.u32(GL_FRONT).u32(GL_SHININESS); },
         1,
         [](bool s) {
             // The shininess is a single value, while the material's colours have four.
             return std::vector<Answer>{{kFixed, counting<int32_t>(1, s)}};
         },
         {wlnOp_glGetMaterialiv}},
        {"glGetTexEnvfv of GL_TEXTURE_ENV_COLOR",
         wlnOp_glGetTexEnvfv,
         installVec<wlnOp_glGetTexEnvfv, GLfloat, 2>,
         [](StreamEncoder& e) { e.u32(GL_TEXTURE_ENV).u32(GL_TEXTURE_ENV_COLOR); },
         4,
         [](bool s) {
             return std::vector<Answer>{{kFixed, counting<float>(4, s)}};
         },
         {wlnOp_glGetTexEnvfv}},
        {"glGetTexGendv of GL_TEXTURE_GEN_MODE",
         wlnOp_glGetTexGendv,
         installVec<wlnOp_glGetTexGendv, GLdouble, 2>,
         [](StreamEncoder& e) { e.u32(GL_S).u32(GL_TEXTURE_GEN_MODE); },
         1,
         [](bool s) {
             // The value is an enumerant, but the double variant of the query is asked, so it
             // travels as one eight-byte double.
             return std::vector<Answer>{{kFixed, counting<double>(1, s)}};
         },
         {wlnOp_glGetTexGendv}},
        {"glGetTexLevelParameteriv",
         wlnOp_glGetTexLevelParameteriv,
         installVec<wlnOp_glGetTexLevelParameteriv, GLint, 3>,
         [](StreamEncoder& e) { e.u32(GL_TEXTURE_2D).i32(1).u32(GL_TEXTURE_WIDTH); },
         1,
         [](bool s) {
             // The mipmap level in the middle is signed, hence i32; on the stream it takes four
             // bytes like its neighbours.
             return std::vector<Answer>{{kFixed, counting<int32_t>(1, s)}};
         },
         {wlnOp_glGetTexLevelParameteriv}},
        {"glGetTexParameterfv of GL_TEXTURE_BORDER_COLOR",
         wlnOp_glGetTexParameterfv,
         installVec<wlnOp_glGetTexParameterfv, GLfloat, 2>,
         [](StreamEncoder& e) { e.u32(GL_TEXTURE_2D).u32(GL_TEXTURE_BORDER_COLOR); },
         4,
         [](bool s) {
             return std::vector<Answer>{{kFixed, counting<float>(4, s)}};
         },
         {wlnOp_glGetTexParameterfv}},
        {"glGetVertexAttribfv of GL_CURRENT_VERTEX_ATTRIB",
         wlnOp_glGetVertexAttribfv,
         installVec<wlnOp_glGetVertexAttribfv, GLfloat, 2>,
         [](StreamEncoder& e) { e.u32(1).u32(GL_CURRENT_VERTEX_ATTRIB); },
         4,
         [](bool s) {
             // This query answers with the variable kind, where the similar queries above use the
             // fixed one. The kind is compared too, so changing it in the decoder fails this row.
             return std::vector<Answer>{{kVariable, counting<float>(4, s)}};
         },
         {wlnOp_glGetVertexAttribfv}},
        {"glGetCombinerInputParameterivNV",
         wlnOp_glGetCombinerInputParameterivNV,
         installVec<wlnOp_glGetCombinerInputParameterivNV, GLint, 4>,
         [](StreamEncoder& e) { e.u32(GL_COMBINER0_NV).u32(GL_RGB).u32(GL_VARIABLE_A_NV).u32(GL_COMBINER_INPUT_NV); },
         4,
         [](bool s) {
             return std::vector<Answer>{{kFixed, counting<int32_t>(4, s)}};
         },
         {wlnOp_glGetCombinerInputParameterivNV}},
        {"glGetIntegerIndexedvEXT of GL_VIEWPORT",
         wlnOp_glGetIntegerIndexedvEXT,
         installVec<wlnOp_glGetIntegerIndexedvEXT, GLint, 2>,
         [](StreamEncoder& e) { e.u32(GL_VIEWPORT).u32(0); },
         4,
         [](bool s) {
             return std::vector<Answer>{{kFixed, counting<int32_t>(4, s)}};
         },
         {wlnOp_glGetIntegerIndexedvEXT}},
        {"glIsEnabled answers one byte",
         wlnOp_glIsEnabled,
         installResult<wlnOp_glIsEnabled, GLboolean, 1>,
         [](StreamEncoder& e) { e.u32(GL_DEPTH_TEST); },
         0,
         [](bool) {
             // The byte is passed on as GL returned it, 0x11, and not reduced to 0 or 1.
             return std::vector<Answer>{{kFixed, {0x11}}};
         },
         {wlnOp_glIsEnabled}},
        {"glCheckFramebufferStatusEXT",
         wlnOp_glCheckFramebufferStatusEXT,
         installResult<wlnOp_glCheckFramebufferStatusEXT, GLenum, 1>,
         [](StreamEncoder& e) { e.u32(GL_FRAMEBUFFER_EXT); },
         0,
         [](bool s) {
             // The result is a GLenum, so it goes out as a whole word and follows the stream's
             // byte order.
             return std::vector<Answer>{{kFixed, words({0x11}, s)}};
         },
         {wlnOp_glCheckFramebufferStatusEXT}},
        {"glGetError",
         wlnOp_glGetError,
         installResult<wlnOp_glGetError, GLenum, 0>,
         [](StreamEncoder&) {},
         0,
         [](bool s) {
             // The command has no arguments: its opcode is all that stands on the stream.
             return std::vector<Answer>{{kFixed, words({0x11}, s)}};
         },
         {wlnOp_glGetError}},
        {"glGetString",
         wlnOp_glGetString,
         [] { glOpTable[wlnOp_glGetString] = reinterpret_cast<wlnProc>(&fakeGetString); },
         [](StreamEncoder& e) { e.u32(GL_VENDOR); },
         0,
         [](bool) {
             // The length 5 takes the literal's terminator in, so the answer is the four letters
             // and a zero. Text is the same in both byte orders.
             return std::vector<Answer>{{kVariable, text(std::string("Mesa", 5))}};
         },
         {wlnOp_glGetString}},
        {"glGetQueryiv of GL_CURRENT_QUERY answers the application's name",
         wlnOp_glGetQueryiv,
         [] {
             glOpTable[wlnOp_glGetQueryiv] = reinterpret_cast<wlnProc>(&fakeGetQueryiv);
             // Ties the application's query name 5 to the server's name 500. The fake reports 500,
             // so the expected 5 shows that the decoder translated the name back.
             addQueryId(5, 1, 500);
         },
         [](StreamEncoder& e) { e.u32(GL_SAMPLES_PASSED).u32(GL_CURRENT_QUERY); },
         0,
         [](bool s) {
             return std::vector<Answer>{{kFixed, words({5}, s)}};
         },
         {wlnOp_glGetQueryiv}},
        {"glGetProgramiv of a program",
         wlnOp_glGetProgramiv,
         installVec<wlnOp_glGetProgramiv, GLint, 2>,
         [](StreamEncoder& e) { e.u32(3).u32(GL_LINK_STATUS); },
         1,
         [](bool s) {
             return std::vector<Answer>{{kFixed, counting<int32_t>(1, s)}};
         },
         {wlnOp_glGetProgramiv}},
        {"glGetShaderiv of name 0 answers 0 without GL",
         wlnOp_glGetShaderiv,
         installVec<wlnOp_glGetShaderiv, GLint, 2>,
         [](StreamEncoder& e) { e.u32(0).u32(GL_COMPILE_STATUS); },
         1,
         [](bool s) {
             // The installed fake would have written 1. The 0 in the answer, together with the
             // empty list of GL calls, shows that the decoder answered by itself.
             return std::vector<Answer>{{kFixed, words({0}, s)}};
         },
         {}},
        {"glGetAttribLocation reads its name within its length",
         wlnOp_glGetAttribLocation,
         [] { glOpTable[wlnOp_glGetAttribLocation] = reinterpret_cast<wlnProc>(&fakeAttribLocation); },
         [](StreamEncoder& e) { e.u32(3).i32(4).raw("pos\0", 4); },
         0,
         [](bool s) {
             // The command's length of 4 counts the terminator of "pos". The fake returns 7 only
             // when it sees that very name.
             return std::vector<Answer>{{kFixed, words({7}, s)}};
         },
         {wlnOp_glGetAttribLocation}},
        {"glGetActiveUniform",
         wlnOp_glGetActiveUniform,
         [] { glOpTable[wlnOp_glGetActiveUniform] = reinterpret_cast<wlnProc>(&fakeActiveUniform); },
         [](StreamEncoder& e) { e.u32(3).u32(0).i32(16); },
         0,
         [](bool s) {
             // Length, size and type come first as three words, then the name with its terminator:
             // 12 + 4 = 16 bytes. Only the words follow the byte order.
             return std::vector<Answer>{{kVariable, cat(words({3, 2, GL_FLOAT_VEC3}, s), text(std::string("abc", 4)))}};
         },
         {wlnOp_glGetActiveUniform}},
        {"glGetActiveUniform with bufSize 0 answers 13 bytes",
         wlnOp_glGetActiveUniform,
         [] { glOpTable[wlnOp_glGetActiveUniform] = reinterpret_cast<wlnProc>(&fakeActiveUniform); },
         [](StreamEncoder& e) { e.u32(3).u32(0).i32(0); },
         0,
         [](bool s) {
             // Three zero words and an empty name make 12 + 1 = 13 bytes. GL is not asked at all,
             // as the empty list of entry points says.
             return std::vector<Answer>{{kVariable, cat(words({0, 0, 0}, s), {0})}};
         },
         {}},
        {"glGetActiveUniform whose name fills the buffer: measured within it",
         wlnOp_glGetActiveUniform,
         [] { glOpTable[wlnOp_glGetActiveUniform] = reinterpret_cast<wlnProc>(&fakeActiveUniform); },
         [](StreamEncoder& e) { e.u32(3).u32(0).i32(2); },
         0,
         [](bool s) {
             // With room for two characters the fake writes "ab" without a terminator and still
             // reports 3. The answer must say 2 and carry "ab" with a zero added, 15 bytes in all.
             return std::vector<Answer>{{kVariable, cat(words({2, 2, GL_FLOAT_VEC3}, s), text(std::string("ab", 3)))}};
         },
         {wlnOp_glGetActiveUniform}},
        {"glGetShaderInfoLog",
         wlnOp_glGetShaderInfoLog,
         [] { glOpTable[wlnOp_glGetShaderInfoLog] = reinterpret_cast<wlnProc>(&fakeShaderInfoLog); },
         [](StreamEncoder& e) { e.u32(9).i32(100); },
         0,
         [](bool) {
             // Eight characters and the terminator; the length GL reported is not sent in front of
             // them.
             return std::vector<Answer>{{kVariable, text(std::string("error: x", 9))}};
         },
         {wlnOp_glGetShaderInfoLog}},
        {"glGetAttachedShaders",
         wlnOp_glGetAttachedShaders,
         [] { glOpTable[wlnOp_glGetAttachedShaders] = reinterpret_cast<wlnProc>(&fakeAttachedShaders); },
         [](StreamEncoder& e) { e.u32(3).i32(8); },
         0,
         [](bool s) {
             // Only the two names GL returned are sent, not room for the eight asked for, and no
             // count goes ahead of them.
             return std::vector<Answer>{{kVariable, words({21, 22}, s)}};
         },
         {wlnOp_glGetAttachedShaders}},
        {"glAreTexturesResident answers its result alone",
         wlnOp_glAreTexturesResident,
         [] { glOpTable[wlnOp_glAreTexturesResident] = reinterpret_cast<wlnProc>(&fakeTexturesResident); },
         [](StreamEncoder& e) { e.i32(2).u32(4).u32(5).u8(0).u8(0); },
         0,
         [](bool) {
             // All textures are resident, so the array of residences is not sent. The two bytes
             // behind the names in the command still have to be consumed.
             return std::vector<Answer>{{kFixed, {1}}};
         },
         {wlnOp_glAreTexturesResident}},
        {"glAreProgramsResidentNV, not all resident: two answers",
         wlnOp_glAreProgramsResidentNV,
         [] { glOpTable[wlnOp_glAreProgramsResidentNV] = reinterpret_cast<wlnProc>(&fakeProgramsResident); },
         [](StreamEncoder& e) { e.i32(3).u32(4).u32(5).u32(6).u8(9).u8(9).u8(9); },
         0,
         [](bool) {
             // The result GL_FALSE goes first as one byte, then the residences as a second send of
             // one byte per program. Both belong to one reply phase and share a single release.
             return std::vector<Answer>{{kFixed, {0}}, {kFixed, {0, 1, 1}}};
         },
         {wlnOp_glAreProgramsResidentNV}},
        {"glGetMapfv of GL_COEFF, order 3 x 2: 24 floats",
         wlnOp_glGetMapfv,
         [] {
             // Both queries need a fake, because the decoder asks for the map's order first to
             // learn how many coefficients there are.
             glOpTable[wlnOp_glGetMapiv] = reinterpret_cast<wlnProc>(&fakeGetMapiv);
             glOpTable[wlnOp_glGetMapfv] = reinterpret_cast<wlnProc>(&fakeGetMapfv);
         },
         [](StreamEncoder& e) { e.u32(GL_MAP2_VERTEX_4).u32(GL_COEFF); },
         0,
         [](bool s) {
             // 24 floats are 96 bytes; the list below also fixes that the order is asked before
             // the coefficients.
             return std::vector<Answer>{{kVariable, counting<float>(24, s)}};
         },
         {wlnOp_glGetMapiv, wlnOp_glGetMapfv}},
        {"glGetMapiv of GL_ORDER",
         wlnOp_glGetMapiv,
         [] { glOpTable[wlnOp_glGetMapiv] = reinterpret_cast<wlnProc>(&fakeGetMapiv); },
         [](StreamEncoder& e) { e.u32(GL_MAP2_VERTEX_4).u32(GL_ORDER); },
         0,
         [](bool s) {
             // A two-dimensional map has two orders, so two words are sent; a one-dimensional one
             // has a single order.
             return std::vector<Answer>{{kVariable, words({3, 2}, s)}};
         },
         {wlnOp_glGetMapiv}},
        {"glGetMapdv of an unknown map answers nothing",
         wlnOp_glGetMapdv,
         [] {},
         [](StreamEncoder& e) { e.u32(0x1234).u32(GL_COEFF); },
         0,
         [](bool) {
             // An empty send is still a send: the request has to be there with no bytes in it, and
             // GL is not called.
             return std::vector<Answer>{{kVariable, {}}};
         },
         {}},
        {"glGetProgramStringARB",
         wlnOp_glGetProgramStringARB,
         [] {
             // The program's length is asked first, to size the buffer that the string is then
             // read into.
             glOpTable[wlnOp_glGetProgramivARB] = reinterpret_cast<wlnProc>(&fakeProgramivARB);
             glOpTable[wlnOp_glGetProgramStringARB] = reinterpret_cast<wlnProc>(&fakeProgramStringARB);
         },
         [](StreamEncoder& e) { e.u32(GL_VERTEX_PROGRAM_ARB).u32(GL_PROGRAM_STRING_ARB); },
         0,
         [](bool) {
             // Five characters from GL and the zero that the decoder puts behind them.
             return std::vector<Answer>{{kVariable, text(std::string("!!ARB", 6))}};
         },
         {wlnOp_glGetProgramivARB, wlnOp_glGetProgramStringARB}},
        {"glGetBufferSubData",
         wlnOp_glGetBufferSubData,
         [] { glOpTable[wlnOp_glGetBufferSubData] = reinterpret_cast<wlnProc>(&fakeGetBufferSubData); },
         [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(8).ptr(3); },
         0,
         [](bool) {
             // The three bytes are the buffer's raw contents. Their element type is not known, so
             // they are expected unswapped in both byte orders.
             return std::vector<Answer>{{kFixed, {0xAB, 0xAB, 0xAB}}};
         },
         {wlnOp_glGetBufferSubData}},
    };
}

class AnswerTable : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        // The flag is true by default. Left on, glGetString would release without asking GL, which
        // has a test of its own further down.
        kel_wln_render_on_client = false;
    }
    // GoogleTest builds a new test object for each test, so each one starts with freshly installed
    // tables and an empty transport.
    AnswerFixture fixture_;
};

// Runs each row in three roles and two byte orders. First the command is decoded alone and its GL
// calls and requests are compared; for the answering role it is then decoded again with a second
// command behind it.
TEST_F(AnswerTable, EveryDecoderInEveryRoleAndByteOrder) {
    for (const Case& c : cases()) {
        for (Role role : {Role::Answering, Role::NotAnswering, Role::Replay}) {
            for (bool swapped : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + answertest::roleName(role) +
                             (swapped ? ", swapped" : ", native"));
                gCalls.clear();
                c.install();
                gWrite = c.write;
                fixture_.setRole(role);
                // The decoders learn the byte order from this global and the encoder from its
                // argument, so the two have to agree.
                setNeedSwap(swapped ? 1 : 0);
                StreamEncoder e(swapped);
                e.op(c.op);
                c.args(e);
                // Measured before the second command is appended, so it marks where the first one
                // ends.
                const size_t length = e.buffer().size();
                // A command right behind that answers nothing (no context is current)
                // shows that the first consumed exactly its own bytes.
                e.op(wlnOp_glSelectBuffer).i32(1);
                std::vector<char> one(e.buffer().begin(), e.buffer().begin() + length);
                Decoded d = fixture_.decode(one);
                // ok means that decoding ended exactly at the buffer's end, so too few or too many
                // consumed bytes fail here.
                EXPECT_TRUE(d.ok) << d.err;
                // The decoder has to queue the release itself; one that finishBuffer supplied
                // would show up in this count.
                EXPECT_EQ(d.addedReleases, 0) << "a reply phase ended without its release";
                EXPECT_EQ(d.err.find("ignored"), std::string::npos) << d.err;

                std::vector<int> seen;
                for (const Call& call : gCalls)
                    seen.push_back(call.op);
                std::vector<int> kinds;
                for (const auto& r : d.requests)
                    kinds.push_back(r.kind);
                if (role == Role::Replay) {
                    // During a replay the bytes are consumed, but GL is not called and neither an
                    // answer nor a release is queued.
                    EXPECT_TRUE(seen.empty());
                    EXPECT_TRUE(kinds.empty());
                    continue;
                }
                // The release ends the reply phase, so it has to come after the answers.
                EXPECT_EQ(kinds.back(), ServerTransport::SMPI_RELEASE);
                if (role == Role::NotAnswering) {
                    EXPECT_TRUE(seen.empty());
                    // A server that does not answer queues the release and nothing else, and
                    // leaves GL alone.
                    EXPECT_EQ(kinds.size(), 1u);
                    continue;
                }
                EXPECT_EQ(seen, c.glOps);
                std::vector<Answer> want = c.answers(swapped);
                // One more than the answers, for the release. It is an assertion because the loop
                // below indexes the requests by the expected answers.
                ASSERT_EQ(d.requests.size(), want.size() + 1);
                for (size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(d.requests[i].kind, want[i].kind) << "answer " << i;
                    EXPECT_EQ(d.requests[i].data, want[i].bytes) << "answer " << i;
                }

                // Both commands in one buffer: the second starts where the first ended.
                gCalls.clear();
                // Reached in the answering role only, as the others have continued. Without the
                // duty to answer, the first command just steps over its arguments, which is all
                // this part needs.
                fixture_.setRole(Role::NotAnswering);
                Decoded both = fixture_.decode(e.buffer());
                EXPECT_TRUE(both.ok) << both.err;
            }
        }
    }
    // The swap setting is global and would otherwise carry over into the next test.
    setNeedSwap(0);
}

TEST_F(AnswerTable, OneFloatGoesOutAsItsBitPatternOnASwappedStream) {
    installVec<wlnOp_glGetFloatv, GLfloat, 1>();
    gWrite = 1;
    setNeedSwap(1);
    StreamEncoder e(true);
    e.op(wlnOp_glGetFloatv).u32(GL_LINE_WIDTH);
    Decoded d = fixture_.decode(e.buffer());
    setNeedSwap(0);
    ASSERT_EQ(d.requests.size(), 2u);
    // The fake writes 1.0f, whose bit pattern is 0x3F800000. On a little-endian host the swapped
    // stream carries its highest byte first; converting the value to an integer before the swap
    // would give 00 00 00 01 here.
    EXPECT_EQ(d.requests[0].data, (std::vector<unsigned char>{0x3F, 0x80, 0x00, 0x00}));
}

// glGetError and glRenderMode answer on the root of the answering group only,
// so that exactly one server answers where every server is a reply member.
TEST_F(AnswerTable, MembersThatAreNotTheRootLeaveGetErrorAlone) {
    installResult<wlnOp_glGetError, GLenum, 0>();
    // None of the roles covers a member that is not the root, so the flags are set directly.
    fixture_.setReplyFlags(true, false);
    StreamEncoder e;
    e.op(wlnOp_glGetError);
    Decoded d = fixture_.decode(e.buffer());
    EXPECT_TRUE(gCalls.empty());
    ASSERT_EQ(d.requests.size(), 1u);
    EXPECT_EQ(d.requests[0].kind, ServerTransport::SMPI_RELEASE);
}

// With the flag on, the decoder steps over the argument and releases, although this server is both
// a reply member and the root. The fake is installed so that a call to GL would be seen.
TEST_F(AnswerTable, GetStringWithRenderOnClientOnlyReleases) {
    glOpTable[wlnOp_glGetString] = reinterpret_cast<wlnProc>(&fakeGetString);
    kel_wln_render_on_client = true;
    StreamEncoder e;
    e.op(wlnOp_glGetString).u32(GL_VENDOR);
    Decoded d = fixture_.decode(e.buffer());
    EXPECT_TRUE(gCalls.empty());
    ASSERT_EQ(d.requests.size(), 1u);
    EXPECT_EQ(d.requests[0].kind, ServerTransport::SMPI_RELEASE);
}

// Commands cut short by the end of their buffer are dropped before GL or the
// transport see them; the reply phase still ends once.
TEST_F(AnswerTable, ArgumentsPastTheBufferAreDropped) {
    struct Short {
        const char* name;
        // Unlike the table's rows, these write the opcode too, so a case decides on the whole of
        // its bytes.
        std::function<void(StreamEncoder&)> args;
    };
    // The counts are picked to defeat careless bounds checks: 1 << 30 names of four bytes are 2^32
    // bytes, which is 0 in 32-bit arithmetic, and adding anything to the length 0x7FFFFFFF
    // overflows an int. The first case cuts inside an argument, with two of the four bytes of its
    // pname present.
    const Short cases[] = {
        {"glGetFloatv without its pname", [](StreamEncoder& e) { e.op(wlnOp_glGetFloatv).u16(0); }},
        {"glGetAttribLocation with a name longer than the buffer",
         [](StreamEncoder& e) { e.op(wlnOp_glGetAttribLocation).u32(1).i32(0x7FFFFFFF).raw("ab", 2); }},
        {"glAreTexturesResident with a count beyond the buffer",
         [](StreamEncoder& e) { e.op(wlnOp_glAreTexturesResident).i32(1 << 30).u32(1); }},
        {"glGetBufferSubData without its size", [](StreamEncoder& e) { e.op(wlnOp_glGetBufferSubData).u32(1).ptr(0); }},
    };
    installVec<wlnOp_glGetFloatv, GLfloat, 1>();
    for (const Short& c : cases) {
        SCOPED_TRACE(c.name);
        gCalls.clear();
        StreamEncoder e;
        c.args(e);
        Decoded d = fixture_.decode(e.buffer());
        // Decoding cannot end exactly at the buffer's end, so it has to report failure, and with a
        // message.
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.err.find("Attention WLN: "), std::string::npos) << d.err;
        EXPECT_TRUE(gCalls.empty());
        EXPECT_TRUE(d.requests.empty());
        // The dropped command queued nothing, so the one release is the one finishBuffer adds.
        // Without it, the reply phase would stay open.
        EXPECT_EQ(d.addedReleases, 1);
    }
}

// Selection: glRenderMode back to GL_RENDER answers the hit records that GL
// wrote into the context's select buffer, on the root only, once.
GLint gHits = 0;
// Hit records laid end to end as GL writes them: the number of names, the least and greatest
// depth, then the names. {1, 10, 20, 7} is one hit with the single name 7.
std::vector<GLuint> gRecords;
// The buffer the decoder last gave to GL. It must be set before fakeRenderMode goes back to
// GL_RENDER and be large enough for gRecords.
GLuint* gSelectBuffer = nullptr;
GLint fakeRenderMode(GLenum mode) {
    gCalls.push_back({wlnOp_glRenderMode, {mode}});
    if (mode != GL_RENDER) return 0;
    // The records appear only on the way back to GL_RENDER, as in GL, so an answer built before
    // this call would not contain them.
    std::copy(gRecords.begin(), gRecords.end(), gSelectBuffer);
    return gHits;
}
void fakeSelectBuffer(GLsizei size, GLuint* buffer) {
    gCalls.push_back({wlnOp_glSelectBuffer, {static_cast<uint32_t>(size)}});
    gSelectBuffer = buffer;
}
void fakeSystemGetIntegerv(GLenum pname, GLint* out) {
    // Serves the decoder's question for the current mode. It goes into the system table and is not
    // recorded, so it does not disturb tests that count the calls in gCalls.
    if (pname == GL_RENDER_MODE) *out = GL_RENDER;
}

class Selection : public AnswerTable {
protected:
    void SetUp() override {
        // The base class clears the recorded calls and the client-side flag first; the fakes and
        // the context come on top.
        AnswerTable::SetUp();
        glOpTable[wlnOp_glRenderMode] = reinterpret_cast<wlnProc>(&fakeRenderMode);
        glOpTable[wlnOp_glSelectBuffer] = reinterpret_cast<wlnProc>(&fakeSelectBuffer);
        system_glOpTable[wlnOp_glGetIntegerv] = reinterpret_cast<wlnProc>(&fakeSystemGetIntegerv);
        current_ = std::make_unique<answertest::CurrentContext>();
        context_ = current_->get();
    }
    // Drops the context, with its buffers, while the fixture and its tables are still in place.
    void TearDown() override { current_.reset(); }
    // Decodes one command in a buffer of its own, in the byte order that is set at the moment, so
    // a test switches the order with setNeedSwap alone.
    Decoded command(std::function<void(StreamEncoder&)> f) {
        StreamEncoder e(needswap == 1);
        f(e);
        return fixture_.decode(e.buffer());
    }
    std::unique_ptr<answertest::CurrentContext> current_;
    LocalContextInfo* context_ = nullptr;
};

TEST_F(Selection, HitsWithOneAndThreeNamesInBothByteOrders) {
    gHits = 2;
    // Two hits of different size: four words for the one with a single name and six for the one
    // with three names. Records of varying length make the decoder walk from one to the next by
    // its count of names.
    gRecords = {1, 10, 20, 7, 3, 11, 21, 1, 2, 3};
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        setNeedSwap(swapped);
        // GL needs its select buffer before selection mode is entered, hence the order of these
        // commands.
        command([](StreamEncoder& e) { e.op(wlnOp_glSelectBuffer).i32(128); });
        // The second word is 1 when no answer is to be given, as the test of who answers shows;
        // entering selection uses it here, and only the return asks for the hits.
        command([](StreamEncoder& e) { e.op(wlnOp_glRenderMode).u32(GL_SELECT).u32(1); });
        EXPECT_EQ(context_->renderMode, static_cast<GLenum>(GL_SELECT));
        Decoded d = command([](StreamEncoder& e) { e.op(wlnOp_glRenderMode).u32(GL_RENDER).u32(0); });
        ASSERT_EQ(d.requests.size(), 2u);
        EXPECT_EQ(d.requests[0].kind, ServerTransport::SMPI_SEND_VARIABLE);
        // The hit count and the ten words of the records make 11 words, 44 bytes; the rest of the
        // 128-word buffer is not sent.
        EXPECT_EQ(d.requests[0].data.size(), 44u);
        EXPECT_EQ(d.requests[0].data, words({2, 1, 10, 20, 7, 3, 11, 21, 1, 2, 3}, swapped));
        EXPECT_EQ(d.requests[1].kind, ServerTransport::SMPI_RELEASE);
        EXPECT_EQ(d.addedReleases, 0);
    }
    setNeedSwap(0);
}

TEST_F(Selection, WhoAnswersAndReleases) {
    struct Case {
        const char* name;
        bool member, root;
        uint32_t answerWord;
        // The requests expected from the decoder itself, in order; a release added by finishBuffer
        // is not among them.
        std::vector<int> kinds;
    };
    const int send = ServerTransport::SMPI_SEND_VARIABLE, release = ServerTransport::SMPI_RELEASE;
    const Case cases[] = {
        {"root", true, true, 0, {send, release}},
        {"member, not root", true, false, 0, {release}},
        {"neither", false, false, 0, {release}},
        {"answer word set: nothing sent, nothing released", true, true, 1, {}},
    };
    gHits = 1;
    gRecords = {1, 5, 6, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        command([](StreamEncoder& e) { e.op(wlnOp_glSelectBuffer).i32(16); });
        command([](StreamEncoder& e) { e.op(wlnOp_glRenderMode).u32(GL_SELECT).u32(1); });
        // Set only after selection has been entered, so the flags affect just the return to
        // GL_RENDER.
        fixture_.setReplyFlags(c.member, c.root);
        // Leaves only the calls of the return for the count below.
        gCalls.clear();
        uint32_t word = c.answerWord;
        Decoded d = command([word](StreamEncoder& e) { e.op(wlnOp_glRenderMode).u32(GL_RENDER).u32(word); });
        std::vector<int> kinds;
        for (auto& r : d.requests)
            kinds.push_back(r.kind);
        EXPECT_EQ(kinds, c.kinds);
        // GL switches the mode on every server.
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].op, wlnOp_glRenderMode);
        // Restores both flags, so the next case again enters selection as an answering server.
        fixture_.setRole(Role::Answering);
    }
}

TEST_F(Selection, ABufferIsReplacedOnlyWhenLargerAndWhileGLRenders) {
    command([](StreamEncoder& e) { e.op(wlnOp_glSelectBuffer).i32(128); });
    void* first = context_->selectBuffer;
    EXPECT_EQ(context_->selectBufferSize, 128);
    command([](StreamEncoder& e) { e.op(wlnOp_glSelectBuffer).i32(64); });
    // A request for 64 entries fits into the 128 already there, so buffer and recorded size both
    // stay.
    EXPECT_EQ(context_->selectBuffer, first);
    EXPECT_EQ(context_->selectBufferSize, 128);
    // In selection mode GL refuses a new buffer and keeps writing into the old
    // one, so the server must not free it.
    system_glOpTable[wlnOp_glGetIntegerv] = reinterpret_cast<wlnProc>(+[](GLenum, GLint* out) { *out = GL_SELECT; });
    // 256 exceeds the 128 there are, so nothing but the mode holds the replacement back.
    command([](StreamEncoder& e) { e.op(wlnOp_glSelectBuffer).i32(256); });
    EXPECT_EQ(context_->selectBuffer, first);
    EXPECT_EQ(context_->selectBufferSize, 128);
    // Between glBegin and glEnd GL answers no query and refuses the buffer too.
    system_glOpTable[wlnOp_glGetIntegerv] = reinterpret_cast<wlnProc>(+[](GLenum, GLint*) {});
    // The fake leaves its output unwritten. A decoder that took an unwritten mode for GL_RENDER
    // would replace the buffer here.
    command([](StreamEncoder& e) { e.op(wlnOp_glSelectBuffer).i32(256); });
    EXPECT_EQ(context_->selectBuffer, first);
    EXPECT_EQ(context_->selectBufferSize, 128);
}

}  // namespace

namespace {

// glGetBufferSubData carries offset and size as wide as the stream's pointers.
GLintptr gOffset = -1;
// Starts at -1, a size that no valid command carries, so a fake that was not called is told apart
// from one called with 0.
GLsizeiptr gSize = -1;
// Keeps offset and size in their full width, where fakeGetBufferSubData narrows them to 32 bits.
void recordBufferSubData(GLenum, GLintptr offset, GLsizeiptr size, void* data) {
    gOffset = offset;
    gSize = size;
    std::memset(data, 0x5C, size);
}

TEST_F(AnswerTable, BufferContentsInBothPointerWidths) {
    glOpTable[wlnOp_glGetBufferSubData] = reinterpret_cast<wlnProc>(&recordBufferSubData);
    for (int width : {4, 8}) {
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (swapped ? " swapped" : " native"));
            setNeedSwap(swapped);
            StreamEncoder e(swapped, width);
            // Offset and size take the encoder's pointer width each, so the command is 2 + 4 + 4 +
            // 4 = 14 bytes in one case and 2 + 4 + 8 + 8 = 22 in the other.
            e.op(wlnOp_glGetBufferSubData).u32(GL_ARRAY_BUFFER).ptr(12).ptr(6);
            // The width is a template argument of the decoder, so the matching instance is put
            // into the decoder table by hand. A mismatch with the encoder would misread the offset
            // and leave the command's end in the wrong place.
            glWrappers[wlnOp_glGetBufferSubData] =
                width == 4 ? &wln::decodeGetBufferSubData<4> : &wln::decodeGetBufferSubData<8>;
            Decoded d = fixture_.decode(e.buffer());
            EXPECT_TRUE(d.ok) << d.err;
            EXPECT_EQ(gOffset, 12);
            EXPECT_EQ(gSize, 6);
            ASSERT_EQ(d.requests.size(), 2u);
            // Raw bytes again: neither the pointer width nor the byte order may change them.
            EXPECT_EQ(d.requests[0].data, std::vector<unsigned char>(6, 0x5C));
        }
    }
    setNeedSwap(0);
    // A size no transport can carry is refused with an empty answer; the reply
    // phase still ends.
    StreamEncoder huge(false, 8);
    // 2^40 needs the eight-byte form. Cut down to 32 bits it would be 0 and pass for a harmless
    // request, so the size has to be judged in full width.
    huge.op(wlnOp_glGetBufferSubData).u32(GL_ARRAY_BUFFER).ptr(0).ptr(int64_t{1} << 40);
    glWrappers[wlnOp_glGetBufferSubData] = &wln::decodeGetBufferSubData<8>;
    Decoded d = fixture_.decode(huge.buffer());
    ASSERT_EQ(d.requests.size(), 2u);
    EXPECT_EQ(d.requests[0].kind, ServerTransport::SMPI_SEND_FIXED);
    // The answer is present but empty, so the two requests are an empty send and the release.
    EXPECT_TRUE(d.requests[0].data.empty());
    EXPECT_EQ(d.requests[1].kind, ServerTransport::SMPI_RELEASE);
}

float* gFeedback = nullptr;
GLsizei gFeedbackSize = -1;
// Notes what GL was given last and does not write to gCalls; the tests compare the pointer with
// the context's own buffer.
void recordFeedbackBuffer(GLsizei size, GLenum, GLfloat* buffer) {
    gFeedbackSize = size;
    gFeedback = buffer;
}

TEST_F(Selection, FeedbackBufferOwnedByTheServer) {
    glOpTable[wlnOp_glFeedbackBuffer] = reinterpret_cast<wlnProc>(&recordFeedbackBuffer);
    // The application's values travel and are stepped over; GL gets a buffer
    // of the server's own, kept while larger requests do not come.
    StreamEncoder e;
    // The arguments are the size in floats, the type and a word that is 1 when the application
    // passed no buffer. With 0, the size floats follow.
    e.op(wlnOp_glFeedbackBuffer).i32(8).u32(GL_3D).u32(0);
    for (int i = 0; i < 8; ++i)
        e.f32(float(i));
    // Two bytes of opcode, three words and eight floats: 46 bytes.
    EXPECT_EQ(e.buffer().size(), 2u + 12 + 32);
    // The command has no answer, so its buffer announces none. ok shows that the 32 bytes of
    // values were stepped over.
    EXPECT_TRUE(fixture_.decode(e.buffer(), false).ok);
    int capacity = 0;
    // Returns the context's own feedback buffer and writes its capacity in floats; the pointer is
    // kept to see whether later commands replace it.
    float* buffer = wln::wlnFeedbackBuffer(context_, &capacity);
    EXPECT_EQ(capacity, 8);
    EXPECT_EQ(gFeedback, buffer);
    EXPECT_EQ(gFeedbackSize, 8);
    const char* receive = e.data();
    EXPECT_FALSE(reinterpret_cast<const char*>(gFeedback) >= receive &&
                 reinterpret_cast<const char*>(gFeedback) < receive + e.buffer().size());

    StreamEncoder smaller;
    smaller.op(wlnOp_glFeedbackBuffer).i32(4).u32(GL_3D).u32(0);
    for (int i = 0; i < 4; ++i)
        smaller.f32(0);
    EXPECT_TRUE(fixture_.decode(smaller.buffer(), false).ok);
    EXPECT_EQ(gFeedback, buffer);
    // GL is told the size now asked for, 4, even though the buffer behind it still holds 8.
    EXPECT_EQ(gFeedbackSize, 4);

    // isNull: no values on the stream and no buffer for GL.
    StreamEncoder none;
    none.op(wlnOp_glFeedbackBuffer).i32(16).u32(GL_3D).u32(1);
    EXPECT_EQ(none.buffer().size(), 2u + 12);
    EXPECT_TRUE(fixture_.decode(none.buffer(), false).ok);
    EXPECT_EQ(gFeedback, nullptr);
    // The null went to GL only: the context keeps its buffer for a later request.
    EXPECT_EQ(wln::wlnFeedbackBuffer(context_, &capacity), buffer);
}

}  // namespace
