// Query decoders. Every GL call goes through the live table at the call's own
// opcode (or the one the call names), so that the server's overloads and the
// plug-ins see it.
//
// Memory that GL writes into is sized for what GL may write, never by the wire
// count alone: a pname the size helpers count short (GL_COMPRESSED_TEXTURE_FORMATS)
// or do not know would otherwise let GL write past the block.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnQueryDecoders.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "wlnAnswer.h"
#include "wlnByteOrder.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnNameMaps.h"
#include "wlnOpTables.h"
#include "wlnSizes.h"
#include "wlnSlots.h"
#include "DataBuffer.h"
#include "wlnClaims.h"

namespace wln {

namespace {

// Largest block a size from the stream may make us allocate for GL to write
// into (logs, sources, name lists, selection and feedback buffers): 16 MiB.
constexpr kelINT64 kMaxGLWrite = kelINT64{1} << 24;

// Brings a size from the stream or from GL into 0..limit before it sizes a block or an answer:
// with a limit of 100, -5 gives 0, 70 stays 70 and 300 gives 100. A caller that must know whether
// the value was changed compares the result with what it passed in, as decodeGetProgramStringARB
// does.
kelINT64 capped(kelINT64 n, kelINT64 limit) {
    return n < 0 ? 0 : (n > limit ? limit : n);
}

// Turns every index of a pack into the same word type, so that callWords can spell a parameter
// list of N words from an index sequence.
template <std::size_t>
using Word = kelUINT32;

// Builds the function type from the pack: with two indices and a GLint* tail the table entry is
// called as R(word, word, GLint*). The cast is unchecked, so this fits only functions whose
// leading parameters are all 32-bit integers or enums; a float or a pointer among them needs a
// decoder of its own.
template <int Op, class R, class... Tail, std::size_t... I>
R callWords(const kelUINT32* a, std::index_sequence<I...>, Tail... tail) {
    return reinterpret_cast<R (*)(Word<I>..., Tail...)>(glOpTable[Op])(a[I]..., tail...);
}

// Fills a in stream order. After an overrun the remaining words are 0, so the one result at the
// end covers all N. With N = 0, as for glGetError, nothing is read and the result is just the
// reader's state.
template <int N>
bool readWords(ArgReader& r, std::array<kelUINT32, N>& a) {
    for (auto& w : a)
        w = r.word();
    return r.ok();
}

using CountFn = unsigned (*)(const kelUINT32* a);
// The count functions from here to attribCount tell vectorQuery how many values to send, not how
// many GL may write. They get the call's words in parameter order, so a query of an object and a
// pname has the pname in a[1].
unsigned one(const kelUINT32*) {
    return 1;
}
unsigned four(const kelUINT32*) {
    return 4;
}
// In the glGet family the pname is the first word. The indexed variants keep it there too and have
// the index in a[1], so they share this function.
unsigned veclen(const kelUINT32* a) {
    return wln_glGet_veclen(a[0]);
}
unsigned lightCount(const kelUINT32* a) {
    return wln_light_vector_length(a[1]);
}
unsigned materialCount(const kelUINT32* a) {
    return wln_get_material_vec_len(a[1]);
}
// Only the mode is a single value here; a colour such as GL_TEXTURE_ENV_COLOR needs all four.
unsigned texEnvCount(const kelUINT32* a) {
    return a[1] == GL_TEXTURE_ENV_MODE ? 1 : 4;
}
// The mode is one value, a plane has four coefficients.
unsigned texGenCount(const kelUINT32* a) {
    return a[1] == GL_TEXTURE_GEN_MODE ? 1 : 4;
}
// Here four is the exception: only the border colour is answered with its four components.
unsigned borderCount(const kelUINT32* a) {
    return a[1] == GL_TEXTURE_BORDER_COLOR ? 4 : 1;
}
// The current value of an attribute has four components, while an array setting such as its size
// or stride is one value.
unsigned attribCount(const kelUINT32* a) {
    return a[1] == GL_CURRENT_VERTEX_ATTRIB ? 4 : 1;
}

// N words in, Count(args) values of V out; GL may write up to the room of
// the first argument's pname (glGet family) or 16 values.
template <int Op, class V, int N, CountFn Count, bool Variable = false, bool PnameRoom = false>
char* vectorQuery(char* p, char* end) {
    ArgReader r(Op, p, end);
    std::array<kelUINT32, N> a;
    if (!readWords<N>(r, a)) return nullptr;
    return answerCall(r.next(), [&] {
        unsigned n = Count(a.data());
        // Two sizes on purpose: n values are sent, room values are allocated. Outside the glGet
        // family a count of 1 still gets room for 16, so a pname for which GL writes a few more
        // values than the count function says does not run past the block. For GLint that means 64
        // bytes allocated and 4 sent.
        unsigned room = PnameRoom ? wlnGLWriteRoom(a[0], n) : (n > 16 ? n : 16);
        V* out = static_cast<V*>(answerAlloc(room * sizeof(V)));
        // When GL refuses the arguments it writes nothing, and the zeroed block goes out as it is.
        // The answer keeps its length either way.
        callWords<Op, void>(a.data(), std::make_index_sequence<N>{}, out);
        (Variable ? sendVariable : sendFixed)(out, n, sizeof(V));
    });
}

// N words in, the function's result out.
template <int Op, class R, int N, Answerer Who = Answerer::Member>
char* resultQuery(char* p, char* end) {
    ArgReader r(Op, p, end);
    std::array<kelUINT32, N> a;
    if (!readWords<N>(r, a)) return nullptr;
    return answerCall(
        r.next(),
        [&] {
            // The length on the wire follows the GL return type: 1 byte for a GLboolean, 4 for a
            // GLenum. Only the answering server makes the call, so for glGetError this decoder
            // takes the error flag from the root's GL and leaves the flags of the other servers
            // alone.
            R* out = static_cast<R*>(answerAlloc(sizeof(R)));
            *out = callWords<Op, R>(a.data(), std::make_index_sequence<N>{});
            sendFixed(out, 1, sizeof(R));
        },
        Who);
}

// glGetProgramiv, glGetShaderiv: 0 for a name this server does not map.
template <int Op, kelUINT32 (*ServerName)(kelUINT32)>
char* objectQuery(char* p, char* end) {
    ArgReader r(Op, p, end);
    kelUINT32 name = r.word();
    kelUINT32 pname = r.word();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        // One value is sent, but some pnames make GL write more, such as
        // GL_COMPUTE_WORK_GROUP_SIZE with three, hence the larger block.
        GLint* out = static_cast<GLint*>(answerAlloc(16 * sizeof(GLint)));
        kelUINT32 server = ServerName(name);
        // Asking GL about object 0 would set its error flag, so the call is left out and the
        // zeroed block supplies the 0.
        if (server != 0) reinterpret_cast<void (*)(GLuint, GLenum, GLint*)>(glOpTable[Op])(server, pname, out);
        sendFixed(out, 1, sizeof(GLint));
    });
}

char* decodeGetQueryiv(char* p, char* end) {
    ArgReader r(wlnOp_glGetQueryiv, p, end);
    kelUINT32 target = r.word();
    kelUINT32 pname = r.word();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        GLint* out = static_cast<GLint*>(answerAlloc(16 * sizeof(GLint)));
        reinterpret_cast<decltype(&glGetQueryiv)>(glOpTable[wlnOp_glGetQueryiv])(target, pname, out);
        // This is the one pname whose answer is an object's name, and GL gives the server's. It
        // has to be turned back into the application's id before sendFixed reverses the bytes; the
        // other answers are plain numbers and must not pass through the mapping.
        if (pname == GL_CURRENT_QUERY) out[0] = static_cast<GLint>(clientQueryId(static_cast<kelUINT32>(out[0])));
        sendFixed(out, 1, sizeof(GLint));
    });
}

// glGetAttribLocation, glGetUniformLocation, glGetFragDataLocationEXT:
// program, name length (its zero byte included), the name's bytes.
template <int Op>
char* locationQuery(char* p, char* end) {
    ArgReader r(Op, p, end);
    kelUINT32 program = r.word();
    kelINT32 length = r.int32();
    const char* bytes = r.bytes(length);
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        // A missing name is handed to GL as the empty one, never as a null pointer.
        char* name = copyName(bytes, length);
        GLint* out = static_cast<GLint*>(answerAlloc(sizeof(GLint)));
        *out = reinterpret_cast<GLint (*)(GLuint, const char*)>(glOpTable[Op])(serverProgramId(program), name);
        // GL is done with the name when the call returns, so it is freed here. The answer block
        // must not be, because sendFixed gives it to the transport.
        std::free(name);
        sendFixed(out, 1, sizeof(GLint));
    });
}

// glAreTexturesResident: n, n names, n bytes that GL fills and nobody reads.
char* decodeAreTexturesResident(char* p, char* end) {
    ArgReader r(wlnOp_glAreTexturesResident, p, end);
    kelINT32 n = r.int32();
    char* names = r.elements(n, 4);
    // GL writes its flags straight into these n bytes of the receive buffer, which bytes has
    // checked to lie within it. A negative n takes no bytes here and reaches GL unchanged, which
    // refuses it.
    char* residences = r.bytes(n);
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        GLboolean* out = static_cast<GLboolean*>(answerAlloc(1));
        *out = reinterpret_cast<decltype(&glAreTexturesResident)>(glOpTable[wlnOp_glAreTexturesResident])(
            n, reinterpret_cast<GLuint*>(names), reinterpret_cast<GLboolean*>(residences));
        sendFixed(out, 1, 1);
    });
}

// glAreProgramsResidentNV: the result, and GL's flags only when it is false.
char* decodeAreProgramsResidentNV(char* p, char* end) {
    ArgReader r(wlnOp_glAreProgramsResidentNV, p, end);
    kelINT32 n = r.int32();
    char* ids = r.elements(n, 4);
    char* flags = r.bytes(n);
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        kelINT32 count = n > 0 ? n : 0;
        GLboolean* perProgram = static_cast<GLboolean*>(answerAlloc(count));
        // The flags need a heap block of their own because the transport frees what it sends,
        // which a piece of the receive buffer does not allow. Starting from the bytes of the
        // stream means that flags GL leaves unwritten go back as they came.
        std::memcpy(perProgram, flags, count);
        GLboolean* result = static_cast<GLboolean*>(answerAlloc(1));
        *result = reinterpret_cast<GLboolean (*)(GLsizei, const GLuint*, GLboolean*)>(
            glOpTable[wlnOp_glAreProgramsResidentNV])(n, reinterpret_cast<GLuint*>(ids), perProgram);
        // Must be read before sendFixed, since the result block belongs to the transport after
        // that.
        bool resident = *result != 0;
        sendFixed(result, 1, 1);
        // Up to two answers leave before the single release, the result first and the flags
        // second. With n = 3 and one program not resident, 1 byte and then 3 bytes are sent. When
        // all are resident nobody takes the flags over, so they are freed here.
        if (resident) {
            std::free(perProgram);
        } else {
            sendFixed(perProgram, count, 1);
        }
    });
}

char* decodeGetString(char* p, char* end) {
    ArgReader r(wlnOp_glGetString, p, end);
    kelUINT32 name = r.word();
    if (!r.ok()) return nullptr;
    // The compute step is empty, but answerCall is still needed for its release: returning
    // r.next() directly would leave the transport thread waiting.
    if (kel_wln_render_on_client) {
        // The application side answers strings from its own GL.
        return answerCall(
            r.next(), [] {}, Answerer::Member);
    }
    return answerCall(r.next(), [&] {
        sendString(reinterpret_cast<const char*>(
            reinterpret_cast<decltype(&glGetString)>(glOpTable[wlnOp_glGetString])(name)));
    });
}

// glGetMapdv, glGetMapfv, glGetMapiv.
template <int Op, class V>
char* mapQuery(char* p, char* end) {
    ArgReader r(Op, p, end);
    kelUINT32 target = r.word();
    kelUINT32 query = r.word();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        auto get = reinterpret_cast<void (*)(GLenum, GLenum, V*)>(glOpTable[Op]);
        int d = wln_glGetMap_map_dim(target);
        int k = wln_glGetMap_control_point_dim(target);
        // A target the size helpers do not know is answered with an empty block instead of no
        // answer, since the application side waits for one. The single byte exists only so that
        // there is a heap block to hand over.
        if (d < 0 || k < 0) {
            sendVariable(answerAlloc(1), 0, sizeof(V));
            return;
        }
        // The orders are asked as integers through glGetMapiv whatever Op is, because the number
        // of coefficients depends on them. They start at 0, so a refused query leads to an empty
        // coefficient answer rather than a size from stray memory.
        GLint order[2] = {0, 0};
        reinterpret_cast<decltype(&glGetMapiv)>(glOpTable[wlnOp_glGetMapiv])(target, GL_ORDER, order);
        kelINT64 u = order[0] > 0 ? order[0] : 0;
        // v is the second order of a two-dimensional map, 0 if GL gives none, and 1 for a
        // one-dimensional map so that the product below holds for both. With k = 3, orders 4 and 5
        // give 3 * 4 * 5 = 60 values; a one-dimensional map of order 4 gives 12.
        kelINT64 v = d == 2 && order[1] > 0 ? order[1] : (d == 2 ? 0 : 1);
        kelINT64 n = 0;
        V* out = nullptr;
        switch (query) {
        case GL_COEFF:
            n = k * u * v;
            out = static_cast<V*>(answerAlloc(n * sizeof(V)));
            get(target, query, out);
            break;
        // Answered from the orders fetched above, converted one by one to V, so GL is not asked a
        // second time.
        case GL_ORDER:
            n = d;
            out = static_cast<V*>(answerAlloc(n * sizeof(V)));
            for (int i = 0; i < d; ++i)
                out[i] = static_cast<V>(order[i]);
            break;
        // Each axis has a start and an end: 2 values for one dimension, 4 for two.
        case GL_DOMAIN:
            n = 2 * d;
            out = static_cast<V*>(answerAlloc(n * sizeof(V)));
            get(target, query, out);
            break;
        // GL is not called for another query, so the block needs no room for values; n stays 0 and
        // the answer is empty.
        default:
            out = static_cast<V*>(answerAlloc(1));
            break;
        }
        sendVariable(out, n, sizeof(V));
    });
}

char* decodeGetProgramStringARB(char* p, char* end) {
    ArgReader r(wlnOp_glGetProgramStringARB, p, end);
    kelUINT32 target = r.word();
    kelUINT32 pname = r.word();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        // Stays 0 if GL refuses the length query; the answer is then at least one zero byte.
        GLint length = 0;
        reinterpret_cast<decltype(&glGetProgramivARB)>(glOpTable[wlnOp_glGetProgramivARB])(
            target, GL_PROGRAM_LENGTH_ARB, &length);
        kelINT64 l = capped(length, kMaxGLWrite);
        char* out = static_cast<char*>(answerAlloc(l + 1));
        // glGetProgramStringARB takes no buffer size and writes the whole string, so it may run
        // only when the whole string fits. l equals length only if capped changed nothing. For a
        // negative or too large length GL is not called and l + 1 zero bytes are sent. A string of
        // 120 characters is sent as 121 bytes.
        if (l == length) {
            reinterpret_cast<decltype(&glGetProgramStringARB)>(glOpTable[wlnOp_glGetProgramStringARB])(target, pname,
                                                                                                       out);
        }
        out[l] = 0;
        sendVariable(out, l + 1, 1);
    });
}

// glGetProgramInfoLog, glGetShaderInfoLog, glGetShaderSource: name, bufSize;
// the text GL writes and its zero byte.
template <int Op, kelUINT32 (*ServerName)(kelUINT32)>
char* textQuery(char* p, char* end) {
    ArgReader r(Op, p, end);
    kelUINT32 name = r.word();
    kelINT32 bufSize = r.int32();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        kelINT64 size = capped(bufSize, kMaxGLWrite);
        char* out = static_cast<char*>(answerAlloc(size + 1));
        GLsizei length = 0;
        // A size of zero or less leaves GL out altogether; the answer is then the single zero byte
        // of the block.
        if (size > 0) {
            reinterpret_cast<void (*)(GLuint, GLsizei, GLsizei*, char*)>(glOpTable[Op])(
                ServerName(name), static_cast<GLsizei>(size), &length, out);
        }
        // length does not count the zero byte, so one is added: a bufSize of 100 and a log of 30
        // characters give 31 bytes. The cap of size - 1 keeps the sent length within the block
        // whatever length GL reports.
        kelINT64 sent = capped(length, size > 0 ? size - 1 : 0) + 1;
        sendVariable(out, sent, 1);
    });
}

// glGetActiveAttrib, glGetActiveUniform: length, size, type, the name.
template <int Op>
char* activeQuery(char* p, char* end) {
    ArgReader r(Op, p, end);
    kelUINT32 program = r.word();
    kelUINT32 index = r.word();
    kelINT32 bufSize = r.int32();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        kelINT64 size = capped(bufSize, kMaxGLWrite);
        char* name = static_cast<char*>(answerAlloc(size + 1));
        // These start at 0, so an index that GL refuses is answered with three zero words and an
        // empty name.
        GLint count = 0;
        GLenum type = 0;
        GLsizei written = 0;
        if (size > 0) {
            reinterpret_cast<void (*)(GLuint, GLuint, GLsizei, GLsizei*, GLint*, GLenum*, char*)>(glOpTable[Op])(
                serverProgramId(program), index, static_cast<GLsizei>(size), &written, &count, &type, name);
        }
        // Measured within the buffer, never past it.
        kelINT32 l = static_cast<kelINT32>(strnlen(name, static_cast<size_t>(size)));
        // The layout is three 4-byte words, the name and its zero byte, the last already there
        // from answerAlloc. The name "pos" gives 12 + 3 + 1 = 16 bytes.
        char* out = static_cast<char*>(answerAlloc(12 + l + 1));
        kelINT32 words[3] = {l, count, static_cast<kelINT32>(type)};
        // Only the three words are reversed, and only here. The whole block is sent below with an
        // element size of 1, because a reversal in steps of 4 would scramble the name.
        if (needswap) reverseElements(reinterpret_cast<char*>(words), 3, 4);
        std::memcpy(out, words, 12);
        std::memcpy(out + 12, name, l);
        std::free(name);
        sendVariable(out, 12 + l + 1, 1);
    });
}

char* decodeGetAttachedShaders(char* p, char* end) {
    ArgReader r(wlnOp_glGetAttachedShaders, p, end);
    kelUINT32 program = r.word();
    kelINT32 maxCount = r.int32();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        // The limit is divided by 4 because room counts names of 4 bytes: at most 4194304 of them
        // fit into the largest block.
        kelINT64 room = capped(maxCount, kMaxGLWrite / 4);
        GLuint* out = static_cast<GLuint*>(answerAlloc(room * sizeof(GLuint)));
        GLsizei count = 0;
        if (room > 0) {
            reinterpret_cast<decltype(&glGetAttachedShaders)>(glOpTable[wlnOp_glGetAttachedShaders])(
                serverProgramId(program), static_cast<GLsizei>(room), &count, out);
        }
        // Capped by room once more, so that the sent length cannot exceed what was allocated. If
        // GL was not called, count is 0 and the answer is empty.
        sendVariable(out, capped(count, room), 4);
    });
}

// Values of one element of a uniform of a GLSL type; 0 for a type not known.
int uniformValues(GLenum type) {
    switch (type) {
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_BOOL:
        return 1;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
    case GL_UNSIGNED_INT_VEC2:
        return 2;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
    case GL_UNSIGNED_INT_VEC3:
        return 3;
    case GL_FLOAT_VEC4:
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
    case GL_UNSIGNED_INT_VEC4:
        return 4;
    // A matrix counts all its values, because GL returns it whole: 2 by 3 and 3 by 2 both have 6,
    // and 3 by 4 has 12.
    case GL_FLOAT_MAT2:
        return 4;
    case GL_FLOAT_MAT3:
        return 9;
    case GL_FLOAT_MAT4:
        return 16;
    case GL_FLOAT_MAT2x3:
    case GL_FLOAT_MAT3x2:
        return 6;
    case GL_FLOAT_MAT2x4:
    case GL_FLOAT_MAT4x2:
        return 8;
    case GL_FLOAT_MAT3x4:
    case GL_FLOAT_MAT4x3:
        return 12;
    // Leaves the switch instead of returning, because sampler types are recognised afterwards as
    // ranges of enum values.
    default:
        break;
    }
    // Samplers hold one texture unit.
    if ((type >= GL_SAMPLER_1D && type <= GL_SAMPLER_2D_RECT_SHADOW_ARB) ||
        (type >= GL_SAMPLER_1D_ARRAY && type <= GL_UNSIGNED_INT_SAMPLER_BUFFER)) {
        return 1;
    }
    return 0;
}

// The GLSL type of the uniform at a location: the active uniform whose
// location (or, for an array, the range of its elements' locations) holds it.
// 0 when none does.
GLenum uniformTypeAt(GLuint program, GLint location) {
    auto getProgramiv = reinterpret_cast<decltype(&glGetProgramiv)>(glOpTable[wlnOp_glGetProgramiv]);
    auto getActive = reinterpret_cast<decltype(&glGetActiveUniform)>(glOpTable[wlnOp_glGetActiveUniform]);
    auto getLocation = reinterpret_cast<decltype(&glGetUniformLocation)>(glOpTable[wlnOp_glGetUniformLocation]);
    // GL uses -1 for a uniform without a location, so a negative one cannot match and the search
    // is spared.
    if (location < 0) return 0;
    GLint uniforms = 0, maxLength = 0;
    getProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    getProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    // The extra byte keeps the block usable when GL reports a maximum of 0. The same number goes
    // to GL as the buffer size, so a longer name is cut and not written past the end.
    kelINT64 room = capped(maxLength, 4096) + 1;
    char* name = static_cast<char*>(answerAlloc(room));
    GLenum found = 0;
    // Walks the active uniforms until one matches, at the cost of two GL calls per uniform for
    // each query. Nothing is remembered between queries, so a program that is linked again needs
    // no clean-up here.
    for (GLint i = 0; i < uniforms && found == 0; ++i) {
        GLint size = 0;
        GLenum type = 0;
        // Cleared each round, so that a call which fails leaves an empty name and not the one of
        // the uniform before.
        std::memset(name, 0, room);
        getActive(program, static_cast<GLuint>(i), static_cast<GLsizei>(room), nullptr, &size, &type, name);
        GLint base = getLocation(program, name);
        // An array counts as one active uniform whose elements have consecutive locations from
        // base: with base 7 and size 4, locations 7 to 10 match and 11 does not. A negative base
        // belongs to a uniform without a location, such as a built-in one, and is passed over.
        if (base >= 0 && location >= base && location < base + (size > 0 ? size : 1)) found = type;
    }
    std::free(name);
    return found;
}

template <int Op, class V>
char* uniformQuery(char* p, char* end) {
    ArgReader r(Op, p, end);
    kelUINT32 program = r.word();
    kelINT32 location = r.int32();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        // Mapped once, because both the type search and the query itself need the server's
        // program.
        GLuint server = serverProgramId(program);
        int n = uniformValues(uniformTypeAt(server, location));
        // glGetUniform does not tell how many values it wrote, so the count comes from the type: a
        // vec3 sends 3. If the type is not found, the whole block of 16 goes out after a message,
        // and the values GL did not write are zero.
        if (n == 0) {
            fprintf(stderr, "ATTENTION WLN: Unknown GLSL type in %s\n",
                    Op == wlnOp_glGetUniformuivEXT ? "glGetUniformuiv" : "glGetUniformfv");
            n = 16;
        }
        // Room for the largest type, whatever GL thinks the location holds.
        V* out = static_cast<V*>(answerAlloc(16 * sizeof(V)));
        reinterpret_cast<void (*)(GLuint, GLint, V*)>(glOpTable[Op])(server, location, out);
        sendVariable(out, n, sizeof(V));
    });
}

// glGetProgramNamedParameterfvNV, glGetProgramNamedParameterdvNV.
template <int Op, class V>
char* namedParameterQuery(char* p, char* end) {
    ArgReader r(Op, p, end);
    kelUINT32 id = r.word();
    kelINT32 length = r.int32();
    const char* name = r.bytes(length);
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        // The name is passed with its length and needs no zero byte, so GL reads it where it lies
        // in the receive buffer, without copyName. Four values are sent, and the rest of the block
        // is spare room.
        V* out = static_cast<V*>(answerAlloc(16 * sizeof(V)));
        reinterpret_cast<void (*)(GLuint, GLsizei, const GLubyte*, V*)>(glOpTable[Op])(
            id, length > 0 ? length : 0, reinterpret_cast<const GLubyte*>(name), out);
        sendFixed(out, 4, sizeof(V));
    });
}

// --- selection and feedback -------------------------------------------------

struct Feedback {
    // Owned by the entry: decodeFeedbackBuffer allocates it and frees it on replacement, and
    // wlnFreeContextBuffers frees it at the end.
    float* buffer = nullptr;
    // In floats, not bytes.
    int capacity = 0;
};

// Holds one entry per context, shared by decodeFeedbackBuffer, wlnFreeContextBuffers and
// wlnFeedbackBuffer. The map is never deleted, so it still exists while static objects are
// destroyed at exit. The key is the context's address: the entry must go before the context does,
// or a later context at the same address would inherit the buffer.
std::unordered_map<LocalContextInfo*, Feedback>& feedbackBuffers() {
    static auto* m = new std::unordered_map<LocalContextInfo*, Feedback>;
    return *m;
}

// GL takes a new selection or feedback buffer only in render mode; in any
// other it refuses the call and keeps writing into the one it has. Inside
// glBegin/glEnd GL answers no query and refuses the buffer too: a mode GL
// does not tell is not render mode.
bool glTakesBuffers() {
    // 0 is not GL_RENDER, so a query that GL leaves unanswered makes the result false.
    GLint mode = 0;
    WLN_SYSTEM(glGetIntegerv)(GL_RENDER_MODE, &mode);
    return mode == GL_RENDER;
}

// Sends no answer and releases nothing. The hit records that GL writes into the buffer set here go
// back later, through decodeRenderMode.
char* decodeSelectBuffer(char* p, char* end) {
    ArgReader r(wlnOp_glSelectBuffer, p, end);
    kelINT32 size = r.int32();
    if (!r.ok()) return nullptr;
    LocalContextInfo* ctx = getCurrContextInfo();
    if (ctx == nullptr) return r.next();
    // The block is replaced only by a larger one and only when GL will accept it. In selection
    // mode GL keeps writing to the old address, so freeing it then would leave GL writing into
    // freed memory. A request for 512 entries with 1024 on hand reuses the block, and a negative
    // size goes on to GL, which refuses it.
    if (size > ctx->selectBufferSize && size <= kMaxGLWrite / 4 && glTakesBuffers()) {
        std::free(ctx->selectBuffer);
        ctx->selectBuffer = answerAlloc(static_cast<size_t>(size) * 4);
        ctx->selectBufferSize = size;
    }
    // A size beyond the buffer we have is GL's to refuse: it gets the buffer's
    // own capacity then, never more.
    GLsizei given = size > ctx->selectBufferSize ? ctx->selectBufferSize : size;
    reinterpret_cast<decltype(&glSelectBuffer)>(glOpTable[wlnOp_glSelectBuffer])(
        given, static_cast<GLuint*>(ctx->selectBuffer));
    return r.next();
}

char* decodeFeedbackBuffer(char* p, char* end) {
    ArgReader r(wlnOp_glFeedbackBuffer, p, end);
    kelINT32 size = r.int32();
    kelUINT32 type = r.word();
    kelUINT32 isNull = r.word();
    // Moves the cursor over the contents that came with the call; otherwise r.next() would point
    // into them and they would be read as the next command. A size of 100 skips 400 bytes.
    if (isNull == 0) r.bytes(static_cast<kelINT64>(size > 0 ? size : 0) * 4);  // never read: GL only writes
    if (!r.ok()) return nullptr;
    auto feedback = reinterpret_cast<decltype(&glFeedbackBuffer)>(glOpTable[wlnOp_glFeedbackBuffer]);
    if (isNull != 0) {
        feedback(size, type, nullptr);
        return r.next();
    }
    LocalContextInfo* ctx = getCurrContextInfo();
    if (ctx == nullptr) return r.next();
    // A context seen for the first time gets an empty entry here, with a null buffer and capacity
    // 0.
    Feedback& f = feedbackBuffers()[ctx];
    // The same rule as in decodeSelectBuffer: grow only, and only in render mode. Both size and
    // capacity count 4-byte values, hence the limit divided by 4.
    if (size > f.capacity && size <= kMaxGLWrite / 4 && glTakesBuffers()) {
        std::free(f.buffer);
        f.buffer = static_cast<float*>(answerAlloc(static_cast<size_t>(size) * 4));
        f.capacity = size;
    }
    feedback(size > f.capacity ? f.capacity : size, type, f.buffer);
    return r.next();
}

char* decodeRenderMode(char* p, char* end) {
    ArgReader r(wlnOp_glRenderMode, p, end);
    kelUINT32 mode = r.word();
    kelUINT32 answerWord = r.word();
    if (!r.ok()) return nullptr;
    // Called on every server, before any decision about answering, because it changes GL's state.
    // When selection mode ends, it returns the number of hit records.
    GLint hits = reinterpret_cast<decltype(&glRenderMode)>(glOpTable[wlnOp_glRenderMode])(mode);
    LocalContextInfo* ctx = getCurrContextInfo();
    if (ctx == nullptr) return r.next();
    // Hits are answered only on the way from selection back to render mode, and only if answerWord
    // is 0. The old mode has to be compared before the next line overwrites it. On the other paths
    // there is neither an answer nor a release, so this condition has to agree with when the
    // application side waits.
    bool wantsHits = answerWord == 0 && !gCallingDisplayList && ctx->renderMode == GL_SELECT && mode == GL_RENDER;
    ctx->renderMode = mode;
    if (!wantsHits) return r.next();
    return answerCall(
        r.next(),
        [&] {
            // Walk the hit records within the buffer GL wrote them into.
            const GLuint* words = static_cast<const GLuint*>(ctx->selectBuffer);
            kelINT64 capacity = words != nullptr ? ctx->selectBufferSize : 0;
            kelINT64 used = 0;
            for (GLint h = 0; h < hits && used < capacity; ++h) {
                // A hit record is a name count, a minimum and a maximum depth, then the names,
                // hence the 3: a hit with two names takes 5 words. The sum is made in 64 bits so
                // that a huge count cannot wrap around and pass the test below.
                kelINT64 record = static_cast<kelINT64>(words[used]) + 3;
                // A record that would cross the end is left out whole, along with those after it.
                if (used + record > capacity) break;
                used += record;
            }
            GLuint* out = static_cast<GLuint*>(answerAlloc((1 + used) * 4));
            // GL returns -1 when the records did not fit into the buffer. The loop above then does
            // nothing, and the answer is this one word. With two records of 4 and 5 words, 1 + 9 =
            // 10 words are sent.
            out[0] = static_cast<GLuint>(hits);
            if (used > 0) std::memcpy(out + 1, words, used * 4);
            sendVariable(out, 1 + used, 4);
        },
        Answerer::Root);
}

}  // namespace

template <int W>
char* decodeGetBufferSubData(char* p, char* end) {
    ArgReader r(wlnOp_glGetBufferSubData, p, end);
    kelUINT32 target = r.word();
    kelINT64 offset = static_cast<kelINT64>(r.pointer<W>());
    kelINT64 size = static_cast<kelINT64>(r.pointer<W>());
    // pointer reads the 4-byte field without a sign, so it is restored here: 0xFFFFFFF0 becomes
    // -16, which the range check can then see as negative.
    if (W == 4) {
        offset = static_cast<kelINT32>(offset);
        size = static_cast<kelINT32>(size);
    }
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        // The answer has the size the application asked for and waits for. A
        // range GL must not see (one whose end overflows, where GL's own check
        // would wrap around, or one past the recorded size of the bound buffer)
        // is refused and answered with that many zeros, so that the answers stay
        // in step; only a size no transport can carry is answered empty.
        const LocalBufferRecord* record = boundBufferRecord(target);
        const bool carried = size <= DataBuffer::MAX_CAPACITY;
        if (!carried || !wlnRangeInBuffer(record, offset, size, "glGetBufferSubData")) {
            fprintf(stderr, "Attention WLN: glGetBufferSubData of %lld bytes at offset %lld refused\n",
                    static_cast<long long>(size), static_cast<long long>(offset));
            // A refused read of 64 bytes sends 64 zeros; a negative size, or one above
            // MAX_CAPACITY, sends none.
            const kelINT64 zeros = carried && size > 0 ? size : 0;
            sendFixed(answerAlloc(static_cast<size_t>(zeros)), zeros, 1);
            return;
        }
        void* out = answerAlloc(static_cast<size_t>(size));
        // On a stream of the other byte order GL holds partly converted data; the
        // application's own bytes are in the buffer's copy.
        if (needswap && record != nullptr && record->data != nullptr) {
            std::memcpy(out, static_cast<const char*>(record->data) + offset, static_cast<size_t>(size));
        } else {
            reinterpret_cast<void (*)(GLenum, GLintptr, GLsizeiptr, void*)>(glOpTable[wlnOp_glGetBufferSubData])(
                target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), out);
        }
        // Sent as single bytes so that sendFixed reverses nothing: the element size of the
        // buffer's contents is not known here.
        sendFixed(out, size, 1);
    });
}
// The template's body is defined here, so these lines make both widths available to other
// translation units, whichever one the claim table below picks.
template char* decodeGetBufferSubData<4>(char*, char*);
template char* decodeGetBufferSubData<8>(char*, char*);

// To be called while the context still exists and once GL no longer writes into either buffer.
// Pointer and size are cleared together, so a second call does nothing and a later glSelectBuffer
// allocates afresh.
void wlnFreeContextBuffers(LocalContextInfo* context) {
    if (context == nullptr) return;
    std::free(context->selectBuffer);
    context->selectBuffer = nullptr;
    context->selectBufferSize = 0;
    auto it = feedbackBuffers().find(context);
    if (it != feedbackBuffers().end()) {
        std::free(it->second.buffer);
        feedbackBuffers().erase(it);
    }
}

// Uses find so that asking does not create an entry. capacity is written on both paths and must
// not be null; it counts floats. The buffer stays owned by the map, and the pointer holds only
// until a larger glFeedbackBuffer replaces it or wlnFreeContextBuffers frees it.
float* wlnFeedbackBuffer(LocalContextInfo* context, int* capacity) {
    auto it = feedbackBuffers().find(context);
    if (it == feedbackBuffers().end()) {
        *capacity = 0;
        return nullptr;
    }
    *capacity = it->second.capacity;
    return it->second.buffer;
}

}  // namespace wln

namespace {

using namespace wln;

// The template arguments carry the behaviour of a query: opcode, value type, number of words,
// count function, then variable answer and room by pname. glGetIntegerv thus reads one word,
// counts by it and sends GLints as a fixed answer. The value type must be the one GL writes, as it
// also sets the element size for the byte reversal, and a wrong number of words would put the
// stream out of step. The extra parentheses keep the commas of a template list from splitting the
// macro's argument.
const wlnClaim kQueryClaims[] = {
    WLN_CLAIM(glAreTexturesResident, decodeAreTexturesResident),
    WLN_CLAIM(glFeedbackBuffer, decodeFeedbackBuffer),
    WLN_CLAIM(glGetBooleanv, (vectorQuery<wlnOp_glGetBooleanv, GLboolean, 1, veclen, false, true>)),
    WLN_CLAIM(glGetClipPlane, (vectorQuery<wlnOp_glGetClipPlane, GLdouble, 1, four>)),
    WLN_CLAIM(glGetDoublev, (vectorQuery<wlnOp_glGetDoublev, GLdouble, 1, veclen, false, true>)),
    WLN_CLAIM(glGetError, (resultQuery<wlnOp_glGetError, GLenum, 0, Answerer::Root>)),
    WLN_CLAIM(glGetFloatv, (vectorQuery<wlnOp_glGetFloatv, GLfloat, 1, veclen, false, true>)),
    WLN_CLAIM(glGetIntegerv, (vectorQuery<wlnOp_glGetIntegerv, GLint, 1, veclen, false, true>)),
    WLN_CLAIM(glGetLightfv, (vectorQuery<wlnOp_glGetLightfv, GLfloat, 2, lightCount>)),
    WLN_CLAIM(glGetLightiv, (vectorQuery<wlnOp_glGetLightiv, GLint, 2, lightCount>)),
    WLN_CLAIM(glGetMapdv, (mapQuery<wlnOp_glGetMapdv, GLdouble>)),
    WLN_CLAIM(glGetMapfv, (mapQuery<wlnOp_glGetMapfv, GLfloat>)),
    WLN_CLAIM(glGetMapiv, (mapQuery<wlnOp_glGetMapiv, GLint>)),
    WLN_CLAIM(glGetMaterialfv, (vectorQuery<wlnOp_glGetMaterialfv, GLfloat, 2, materialCount>)),
    WLN_CLAIM(glGetMaterialiv, (vectorQuery<wlnOp_glGetMaterialiv, GLint, 2, materialCount>)),
    WLN_CLAIM(glGetString, decodeGetString),
    WLN_CLAIM(glGetTexEnvfv, (vectorQuery<wlnOp_glGetTexEnvfv, GLfloat, 2, texEnvCount>)),
    WLN_CLAIM(glGetTexEnviv, (vectorQuery<wlnOp_glGetTexEnviv, GLint, 2, texEnvCount>)),
    WLN_CLAIM(glGetTexGendv, (vectorQuery<wlnOp_glGetTexGendv, GLdouble, 2, texGenCount>)),
    WLN_CLAIM(glGetTexGenfv, (vectorQuery<wlnOp_glGetTexGenfv, GLfloat, 2, texGenCount>)),
    WLN_CLAIM(glGetTexGeniv, (vectorQuery<wlnOp_glGetTexGeniv, GLint, 2, texGenCount>)),
    WLN_CLAIM(glGetTexLevelParameterfv, (vectorQuery<wlnOp_glGetTexLevelParameterfv, GLfloat, 3, one>)),
    WLN_CLAIM(glGetTexLevelParameteriv, (vectorQuery<wlnOp_glGetTexLevelParameteriv, GLint, 3, one>)),
    WLN_CLAIM(glGetTexParameterfv, (vectorQuery<wlnOp_glGetTexParameterfv, GLfloat, 2, borderCount>)),
    WLN_CLAIM(glGetTexParameteriv, (vectorQuery<wlnOp_glGetTexParameteriv, GLint, 2, borderCount>)),
    WLN_CLAIM(glIsEnabled, (resultQuery<wlnOp_glIsEnabled, GLboolean, 1>)),
    WLN_CLAIM(glRenderMode, decodeRenderMode),
    WLN_CLAIM(glSelectBuffer, decodeSelectBuffer),
    WLN_CLAIM(glGetQueryiv, decodeGetQueryiv),
    WLN_CLAIM(glGetBufferSubData, decodeGetBufferSubData<kClaimWordBytes>),
    WLN_CLAIM(glGetBufferParameteriv, (vectorQuery<wlnOp_glGetBufferParameteriv, GLint, 2, one>)),
    WLN_CLAIM(glGetActiveAttrib, activeQuery<wlnOp_glGetActiveAttrib>),
    WLN_CLAIM(glGetActiveUniform, activeQuery<wlnOp_glGetActiveUniform>),
    WLN_CLAIM(glGetAttachedShaders, decodeGetAttachedShaders),
    WLN_CLAIM(glGetAttribLocation, locationQuery<wlnOp_glGetAttribLocation>),
    WLN_CLAIM(glGetProgramiv, (objectQuery<wlnOp_glGetProgramiv, serverProgramId>)),
    WLN_CLAIM(glGetProgramInfoLog, (textQuery<wlnOp_glGetProgramInfoLog, serverProgramId>)),
    WLN_CLAIM(glGetShaderiv, (objectQuery<wlnOp_glGetShaderiv, serverShaderId>)),
    WLN_CLAIM(glGetShaderInfoLog, (textQuery<wlnOp_glGetShaderInfoLog, serverShaderId>)),
    WLN_CLAIM(glGetShaderSource, (textQuery<wlnOp_glGetShaderSource, serverShaderId>)),
    WLN_CLAIM(glGetUniformLocation, locationQuery<wlnOp_glGetUniformLocation>),
    WLN_CLAIM(glGetUniformfv, (uniformQuery<wlnOp_glGetUniformfv, GLfloat>)),
    WLN_CLAIM(glGetUniformiv, (uniformQuery<wlnOp_glGetUniformiv, GLint>)),
    WLN_CLAIM(glGetVertexAttribdv, (vectorQuery<wlnOp_glGetVertexAttribdv, GLdouble, 2, attribCount, true>)),
    WLN_CLAIM(glGetVertexAttribfv, (vectorQuery<wlnOp_glGetVertexAttribfv, GLfloat, 2, attribCount, true>)),
    WLN_CLAIM(glGetVertexAttribiv, (vectorQuery<wlnOp_glGetVertexAttribiv, GLint, 2, attribCount, true>)),
    WLN_CLAIM(glGetProgramEnvParameterdvARB, (vectorQuery<wlnOp_glGetProgramEnvParameterdvARB, GLdouble, 2, four>)),
    WLN_CLAIM(glGetProgramEnvParameterfvARB, (vectorQuery<wlnOp_glGetProgramEnvParameterfvARB, GLfloat, 2, four>)),
    WLN_CLAIM(glGetProgramLocalParameterdvARB, (vectorQuery<wlnOp_glGetProgramLocalParameterdvARB, GLdouble, 2, four>)),
    WLN_CLAIM(glGetProgramLocalParameterfvARB, (vectorQuery<wlnOp_glGetProgramLocalParameterfvARB, GLfloat, 2, four>)),
    WLN_CLAIM(glGetProgramivARB, (vectorQuery<wlnOp_glGetProgramivARB, GLint, 2, one>)),
    WLN_CLAIM(glGetProgramStringARB, decodeGetProgramStringARB),
    WLN_CLAIM(glGetCombinerInputParameterfvNV, (vectorQuery<wlnOp_glGetCombinerInputParameterfvNV, GLfloat, 4, four>)),
    WLN_CLAIM(glGetCombinerInputParameterivNV, (vectorQuery<wlnOp_glGetCombinerInputParameterivNV, GLint, 4, four>)),
    WLN_CLAIM(glGetCombinerOutputParameterfvNV,
              (vectorQuery<wlnOp_glGetCombinerOutputParameterfvNV, GLfloat, 3, four>)),
    WLN_CLAIM(glGetCombinerOutputParameterivNV, (vectorQuery<wlnOp_glGetCombinerOutputParameterivNV, GLint, 3, four>)),
    WLN_CLAIM(glGetFinalCombinerInputParameterfvNV,
              (vectorQuery<wlnOp_glGetFinalCombinerInputParameterfvNV, GLfloat, 2, four>)),
    WLN_CLAIM(glGetFinalCombinerInputParameterivNV,
              (vectorQuery<wlnOp_glGetFinalCombinerInputParameterivNV, GLint, 2, four>)),
    WLN_CLAIM(glGetCombinerStageParameterfvNV, (vectorQuery<wlnOp_glGetCombinerStageParameterfvNV, GLfloat, 2, four>)),
    WLN_CLAIM(glAreProgramsResidentNV, decodeAreProgramsResidentNV),
    WLN_CLAIM(glGetTrackMatrixivNV, (vectorQuery<wlnOp_glGetTrackMatrixivNV, GLint, 3, one>)),
    WLN_CLAIM(glGetProgramNamedParameterfvNV, (namedParameterQuery<wlnOp_glGetProgramNamedParameterfvNV, GLfloat>)),
    WLN_CLAIM(glGetProgramNamedParameterdvNV, (namedParameterQuery<wlnOp_glGetProgramNamedParameterdvNV, GLdouble>)),
    WLN_CLAIM(glGetRenderbufferParameterivEXT, (vectorQuery<wlnOp_glGetRenderbufferParameterivEXT, GLint, 2, one>)),
    WLN_CLAIM(glCheckFramebufferStatusEXT, (resultQuery<wlnOp_glCheckFramebufferStatusEXT, GLenum, 1>)),
    WLN_CLAIM(glGetFramebufferAttachmentParameterivEXT,
              (vectorQuery<wlnOp_glGetFramebufferAttachmentParameterivEXT, GLint, 3, one>)),
    WLN_CLAIM(glGetProgramLocalParameterIivNV, (vectorQuery<wlnOp_glGetProgramLocalParameterIivNV, GLint, 2, four>)),
    WLN_CLAIM(glGetProgramLocalParameterIuivNV, (vectorQuery<wlnOp_glGetProgramLocalParameterIuivNV, GLuint, 2, four>)),
    WLN_CLAIM(glGetProgramEnvParameterIivNV, (vectorQuery<wlnOp_glGetProgramEnvParameterIivNV, GLint, 2, four>)),
    WLN_CLAIM(glGetProgramEnvParameterIuivNV, (vectorQuery<wlnOp_glGetProgramEnvParameterIuivNV, GLuint, 2, four>)),
    WLN_CLAIM(glGetVertexAttribIivEXT, (vectorQuery<wlnOp_glGetVertexAttribIivEXT, GLint, 2, attribCount, true>)),
    WLN_CLAIM(glGetVertexAttribIuivEXT, (vectorQuery<wlnOp_glGetVertexAttribIuivEXT, GLuint, 2, attribCount, true>)),
    WLN_CLAIM(glGetUniformuivEXT, (uniformQuery<wlnOp_glGetUniformuivEXT, GLuint>)),
    WLN_CLAIM(glGetFragDataLocationEXT, locationQuery<wlnOp_glGetFragDataLocationEXT>),
    WLN_CLAIM(glGetBooleanIndexedvEXT, (vectorQuery<wlnOp_glGetBooleanIndexedvEXT, GLboolean, 2, veclen, false, true>)),
    WLN_CLAIM(glGetIntegerIndexedvEXT, (vectorQuery<wlnOp_glGetIntegerIndexedvEXT, GLint, 2, veclen, false, true>)),
    WLN_CLAIM(glIsEnabledIndexedEXT, (resultQuery<wlnOp_glIsEnabledIndexedEXT, GLboolean, 2>)),
    WLN_CLAIM(glGetTexParameterIivEXT, (vectorQuery<wlnOp_glGetTexParameterIivEXT, GLint, 2, borderCount>)),
    WLN_CLAIM(glGetTexParameterIuivEXT, (vectorQuery<wlnOp_glGetTexParameterIuivEXT, GLuint, 2, borderCount>)),
};

}  // namespace

WLN_CLAIM_TABLE(wlnQueryClaims, "queries", kQueryClaims);
