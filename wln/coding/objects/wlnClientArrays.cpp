#define GL_GLEXT_PROTOTYPES 1
#include "wlnClientArrays.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "kelByteOrder.h"
#include "wlnAllocation.h"
#include "wlnByteOrder.h"
#include "wlnDataConversion.h"
#include "wlnDispatch.h"
#include "wlnLocalRecords.h"
#include "wlnAnswer.h"
#include "wlnSlots.h"
#include "wlnTileTransform.h"
#include "wlnVertexArrayRanges.h"

namespace {

enum ArrayKind {
    kVertex,
    kNormal,
    kColor,
    kSecondaryColor,
    kIndex,
    kEdgeFlag,
    kFogCoord,
    kWeight,
    kMatrixIndex,
    kTexCoord,  // per client texture unit
    kAttrib,    // per attribute index, one kind per entry point
    kAttribARB,
    kAttribI,
    kDrawIndices,  // glDrawElements
    kInstancedIndices,
};

struct ClientArrayCopy {
    void* data = nullptr;
    kelINT64 capacity = 0;
    kelINT64 vertices = 0;  // as the last pointer call that filled it gave them
};

using CopyKey = std::tuple<unsigned long, int, kelINT64>;

// Never destroyed: GL may read a copy until the process ends.
std::map<CopyKey, ClientArrayCopy>& copies() {
    static auto* table = new std::map<CopyKey, ClientArrayCopy>;
    return *table;
}

// The client texture unit of each context (-1: none selected yet).
std::map<unsigned long, int>& clientUnits() {
    static std::map<unsigned long, int> table;
    return table;
}

unsigned long currentContextKey() {
    return currContextInfo != nullptr ? currContextInfo->contextId : 0;
}

// Every change of what GL's arrays read (a pointer call, an array enabled or
// disabled, the client attribute stack) makes the vertex limits of the draws
// be found again.
unsigned long arrayStateGeneration = 1;
void arrayStateChanged() {
    ++arrayStateGeneration;
}

// The copy of (current context, kind, index), grown to at least `bytes`.
void* copyArea(int kind, kelINT64 index, kelINT64 bytes) {
    ClientArrayCopy& c = copies()[CopyKey{currentContextKey(), kind, index}];
    if (bytes > c.capacity) {
        free(c.data);
        c.data = malloc(static_cast<size_t>(bytes));
        if (c.data == nullptr) allocFailure(__FILE__, __LINE__);
        c.capacity = bytes;
    }
    return c.data;
}

// Whether the pointer calls carry an offset in place of elements; GL gets it
// only while it has that buffer bound (bufferBoundOnHost).
bool arrayBufferBound() {
    return curBuffer && currArrayBuffer != 0;
}

// An offset word of the stream as the pointer GL takes for a bound buffer.
const void* offsetPointer(kelINT32 offset) {
    return reinterpret_cast<const void*>(static_cast<intptr_t>(offset));
}

// Reads `elements` elements of type that follow in the stream into the copy
// of (kind, index), converting each; null (the command dropped) when they
// pass the buffer. With convert false they are bytes, copied as they are.
void* arrayElements(wln::ArgReader& a, int kind, kelINT64 index, kelINT32 vertices, kelINT64 elements, GLenum type,
                    bool convert = true) {
    arrayStateChanged();
    const int esize = convert ? wlnGLTypeInfo(type).size : 1;
    if (elements < 0) elements = 0;
    const kelINT64 bytes = elements > a.left() ? a.left() + 1 : elements * esize;
    char* src = a.bytes(bytes);
    if (!a.ok()) return nullptr;
    void* dst = copyArea(kind, index, bytes);
    copies()[CopyKey{currentContextKey(), kind, index}].vertices = vertices > 0 ? vertices : 0;
    if (convert) {
        typeSize(&src, &dst, static_cast<int>(elements), type);
    } else if (bytes > 0) {
        std::memcpy(dst, src, static_cast<size_t>(bytes));
    }
    return dst;
}

kelINT64 product(kelINT32 count, kelINT32 size) {
    return count > 0 && size > 0 ? static_cast<kelINT64>(count) * size : 0;
}

// Pointer calls of [size][type][stride][count] layout.
template <int Op, int Kind>
char* sizedPointer(char* p, char* end, void (*fn)(GLint, GLenum, GLsizei, const void*)) {
    wln::ArgReader a(Op, p, end);
    kelINT32 size = a.int32();
    GLenum type = a.word();
    kelINT32 stride = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    arrayStateChanged();
    if (arrayBufferBound()) {
        if (bufferBoundOnHost(GL_ARRAY_BUFFER)) fn(size, type, stride, offsetPointer(count));
        return a.next();
    }
    void* copy = arrayElements(a, Kind, 0, count, product(count, size), type);
    if (copy == nullptr) return nullptr;
    fn(size, type, 0, copy);
    return a.next();
}

// Pointer calls of [type][stride][count] layout with `components` per element.
template <int Op, int Kind, int Components>
char* typedPointer(char* p, char* end, void (*fn)(GLenum, GLsizei, const void*)) {
    wln::ArgReader a(Op, p, end);
    GLenum type = a.word();
    kelINT32 stride = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    arrayStateChanged();
    if (arrayBufferBound()) {
        if (bufferBoundOnHost(GL_ARRAY_BUFFER)) fn(type, stride, offsetPointer(count));
        return a.next();
    }
    void* copy = arrayElements(a, Kind, 0, count, product(count, Components), type);
    if (copy == nullptr) return nullptr;
    fn(type, 0, copy);
    return a.next();
}

// glWeightPointerARB and glMatrixIndexPointerARB: no stride word, no buffer test.
template <int Op, int Kind>
char* unstridedPointer(char* p, char* end, void (*fn)(GLint, GLenum, GLsizei, const void*)) {
    wln::ArgReader a(Op, p, end);
    kelINT32 size = a.int32();
    GLenum type = a.word();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    void* copy = arrayElements(a, Kind, 0, count, product(count, size), type);
    if (copy == nullptr) return nullptr;
    fn(size, type, 0, copy);
    return a.next();
}

// Generic attributes: the float form carries a normalised flag, the integer
// form (Integer) does not.
template <int Op, int Kind, bool Integer = false, class Fn>
char* attribPointer(char* p, char* end, Fn fn) {
    wln::ArgReader a(Op, p, end);
    GLuint index = a.word();
    kelINT32 size = a.int32();
    GLenum type = a.word();
    GLboolean normalized = Integer ? GLboolean(GL_FALSE) : a.byte();
    kelINT32 stride = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    const auto call = [&](GLsizei s, const void* pointer) {
        if constexpr (Integer) {
            fn(index, size, type, s, pointer);
        } else {
            fn(index, size, type, normalized, s, pointer);
        }
    };
    arrayStateChanged();
    if (arrayBufferBound()) {
        if (bufferBoundOnHost(GL_ARRAY_BUFFER)) call(stride, offsetPointer(count));
        return a.next();
    }
    void* copy = arrayElements(a, Kind, index, count, product(count, size), type);
    if (copy == nullptr) return nullptr;
    call(0, copy);
    return a.next();
}

}  // namespace

char* _glVertexPointer(char* p, char* end) {
    return sizedPointer<wlnOp_glVertexPointer, kVertex>(p, end, WLN_LIVE(glVertexPointer));
}
char* _glColorPointer(char* p, char* end) {
    return sizedPointer<wlnOp_glColorPointer, kColor>(p, end, WLN_LIVE(glColorPointer));
}
char* _glSecondaryColorPointer(char* p, char* end) {
    return sizedPointer<wlnOp_glSecondaryColorPointer, kSecondaryColor>(p, end, WLN_LIVE(glSecondaryColorPointer));
}
char* _glNormalPointer(char* p, char* end) {
    return typedPointer<wlnOp_glNormalPointer, kNormal, 3>(p, end, WLN_LIVE(glNormalPointer));
}
char* _glIndexPointer(char* p, char* end) {
    return typedPointer<wlnOp_glIndexPointer, kIndex, 1>(p, end, WLN_LIVE(glIndexPointer));
}
char* _glFogCoordPointer(char* p, char* end) {
    return typedPointer<wlnOp_glFogCoordPointer, kFogCoord, 1>(p, end, WLN_LIVE(glFogCoordPointer));
}
char* _glWeightPointerARB(char* p, char* end) {
    return unstridedPointer<wlnOp_glWeightPointerARB, kWeight>(p, end, WLN_LIVE(glWeightPointerARB));
}
char* _glMatrixIndexPointerARB(char* p, char* end) {
    return unstridedPointer<wlnOp_glMatrixIndexPointerARB, kMatrixIndex>(p, end, WLN_LIVE(glMatrixIndexPointerARB));
}
char* _glVertexAttribPointer(char* p, char* end) {
    return attribPointer<wlnOp_glVertexAttribPointer, kAttrib>(p, end, WLN_LIVE(glVertexAttribPointer));
}
char* _glVertexAttribPointerARB(char* p, char* end) {
    return attribPointer<wlnOp_glVertexAttribPointerARB, kAttribARB>(p, end, WLN_LIVE(glVertexAttribPointerARB));
}

char* _glVertexAttribIPointerEXT(char* p, char* end) {
    return attribPointer<wlnOp_glVertexAttribIPointerEXT, kAttribI, true>(p, end, WLN_LIVE(glVertexAttribIPointerEXT));
}

char* _glEdgeFlagPointer(char* p, char* end) {
    wln::ArgReader a(wlnOp_glEdgeFlagPointer, p, end);
    kelINT32 stride = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    arrayStateChanged();
    if (arrayBufferBound()) {
        if (bufferBoundOnHost(GL_ARRAY_BUFFER)) WLN_LIVE(glEdgeFlagPointer)(stride, offsetPointer(count));
        return a.next();
    }
    void* copy = arrayElements(a, kEdgeFlag, 0, count, count, GL_UNSIGNED_BYTE, false);
    if (copy == nullptr) return nullptr;
    WLN_LIVE(glEdgeFlagPointer)(0, copy);
    return a.next();
}

namespace {

// The texture units GL has for texture coordinates on this host.
int hostTextureUnits() {
    GLint units = 0;
    WLN_LIVE(glGetIntegerv)(GL_MAX_TEXTURE_COORDS, &units);
    return units > 0 ? units : 1;
}

}  // namespace

char* _glTexCoordPointer(char* p, char* end) {
    wln::ArgReader a(wlnOp_glTexCoordPointer, p, end);
    kelINT32 size = a.int32();
    GLenum type = a.word();
    kelINT32 stride = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    arrayStateChanged();
    if (arrayBufferBound()) {
        if (bufferBoundOnHost(GL_ARRAY_BUFFER)) WLN_LIVE(glTexCoordPointer)(size, type, stride, offsetPointer(count));
        return a.next();
    }
    auto unit = clientUnits().find(currentContextKey());
    const int u = unit == clientUnits().end() ? -1 : unit->second;
    if (u < 0 || u >= hostTextureUnits()) {
        // No unit selected, or one the host does not have: the elements are
        // stepped over and GL's array stays as it is.
        const kelINT64 elements = product(count, size);
        const int esize = wlnGLTypeInfo(type).size;
        a.bytes(elements > a.left() ? a.left() + 1 : elements * esize);
        return a.ok() ? a.next() : nullptr;
    }
    void* copy = arrayElements(a, kTexCoord, u, count, product(count, size), type);
    if (copy == nullptr) return nullptr;
    WLN_LIVE(glTexCoordPointer)(size, type, 0, copy);
    return a.next();
}

char* _glClientActiveTexture(char* p, char* end) {
    wln::ArgReader a(wlnOp_glClientActiveTexture, p, end);
    GLenum texture = a.word();
    if (!a.ok()) return nullptr;
    const kelINT64 unit = static_cast<kelINT64>(texture) - GL_TEXTURE0;
    clientUnits()[currentContextKey()] = unit >= 0 && unit < 0x7fffffff ? static_cast<int>(unit) : -1;
    WLN_LIVE(glClientActiveTexture)(texture);
    return a.next();
}

namespace {

// The vertices and instances a draw may reach in the enabled arrays: an array
// GL reads from client memory must be one of our copies and is bounded by it,
// one fed from a buffer object by that buffer's store as GL has it; a draw, an
// index or a glArrayElement that reaches past the shortest one is skipped.
// GL is asked (its enables, buffer bindings and sizes, pointers, strides,
// sizes and types) once per change of the array state, of a buffer's store
// and of the context; inside glBegin/glEnd, where GL answers no query, the
// limit found at glBegin holds.
constexpr kelINT64 kUnbounded = INT64_MAX;

struct DrawLimit {
    unsigned long context = 0;
    unsigned long generation = 0;  // 0: never found
    kelINT64 vertices = kUnbounded;
    kelINT64 instances = kUnbounded;  // of the arrays advanced per instance
};
DrawLimit drawLimit;
bool insideBegin = false;

// Vertices of vertexBytes each that GL can read at pointer: none for memory
// that is not a copy of ours.
kelINT64 copyVertices(const void* pointer, kelINT64 vertexBytes) {
    if (pointer == nullptr || vertexBytes <= 0) return 0;
    for (const auto& [key, c] : copies()) {
        if (c.data == pointer) return std::min(c.vertices, c.capacity / vertexBytes);
    }
    return 0;
}

GLint hostInteger(GLenum pname) {
    GLint v = 0;
    WLN_LIVE(glGetIntegerv)(pname, &v);
    return v;
}

kelINT64 vertexBytes(GLint components, GLint type) {
    switch (type) {
    case GL_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
        return 4;  // one word holds every component
    default:
        break;
    }
    if (components == GL_BGRA) components = 4;
    const kelINT64 bytes =
        static_cast<kelINT64>(components) * (type != 0 ? wlnGLTypeInfo(static_cast<GLenum>(type)).size : 1);
    return bytes > 0 ? bytes : 1;
}

// The size of the store of buffer `name` as the host GL has it (0: none).
// Asked of the real GL with the buffer bound for the question; the binding
// the stream made is put back.
kelINT64 hostBufferSize(GLuint name) {
    GLint bound = 0, size = 0;
    WLN_SYSTEM(glGetIntegerv)(GL_ARRAY_BUFFER_BINDING, &bound);
    WLN_SYSTEM(glBindBuffer)(GL_ARRAY_BUFFER, name);
    WLN_SYSTEM(glGetBufferParameteriv)(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    WLN_SYSTEM(glBindBuffer)(GL_ARRAY_BUFFER, static_cast<GLuint>(bound));
    return size > 0 ? size : 0;
}

// Vertices of vertexBytes each, `stride` apart (0: packed), that GL can read
// from buffer `name` starting at the offset `pointer` stands for: none when
// the first one does not lie in the store.
kelINT64 bufferVertices(GLint name, const void* pointer, GLint stride, kelINT64 vertexBytes) {
    const kelINT64 size = hostBufferSize(static_cast<GLuint>(name));
    const auto offset = static_cast<kelINT64>(reinterpret_cast<uintptr_t>(pointer));
    const kelINT64 step = stride > 0 ? stride : vertexBytes;
    if (offset < 0 || offset > size || vertexBytes > size - offset) return 0;
    return (size - offset - vertexBytes) / step + 1;
}

// The vertices GL can read from an enabled array: its buffer's store when a
// buffer is bound to it, else our copy at pointer.
kelINT64 arrayVertices(GLint buffer, const void* pointer, GLint stride, kelINT64 vertexBytes) {
    return buffer != 0 ? bufferVertices(buffer, pointer, stride, vertexBytes) : copyVertices(pointer, vertexBytes);
}

struct FixedArray {
    GLenum cap, pointer, buffer, size, type, stride;
    GLint components;  // when size is 0
};

// The vertices the fixed-function array can give; kUnbounded when disabled.
kelINT64 fixedArrayVertices(const FixedArray& f) {
    if (hostInteger(f.cap) == 0) return kUnbounded;
    GLvoid* pointer = nullptr;
    WLN_LIVE(glGetPointerv)(f.pointer, &pointer);
    const GLint components = f.size != 0 ? hostInteger(f.size) : f.components;
    return arrayVertices(hostInteger(f.buffer), pointer, hostInteger(f.stride),
                         vertexBytes(components, f.type != 0 ? hostInteger(f.type) : 0));
}

void findDrawLimit() {
    static const FixedArray kFixed[] = {
        {GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_BUFFER_BINDING, GL_VERTEX_ARRAY_SIZE,
         GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE, 0},
        {GL_NORMAL_ARRAY, GL_NORMAL_ARRAY_POINTER, GL_NORMAL_ARRAY_BUFFER_BINDING, 0, GL_NORMAL_ARRAY_TYPE,
         GL_NORMAL_ARRAY_STRIDE, 3},
        {GL_COLOR_ARRAY, GL_COLOR_ARRAY_POINTER, GL_COLOR_ARRAY_BUFFER_BINDING, GL_COLOR_ARRAY_SIZE,
         GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE, 0},
        {GL_SECONDARY_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY_POINTER, GL_SECONDARY_COLOR_ARRAY_BUFFER_BINDING,
         GL_SECONDARY_COLOR_ARRAY_SIZE, GL_SECONDARY_COLOR_ARRAY_TYPE, GL_SECONDARY_COLOR_ARRAY_STRIDE, 0},
        {GL_INDEX_ARRAY, GL_INDEX_ARRAY_POINTER, GL_INDEX_ARRAY_BUFFER_BINDING, 0, GL_INDEX_ARRAY_TYPE,
         GL_INDEX_ARRAY_STRIDE, 1},
        {GL_EDGE_FLAG_ARRAY, GL_EDGE_FLAG_ARRAY_POINTER, GL_EDGE_FLAG_ARRAY_BUFFER_BINDING, 0, 0,
         GL_EDGE_FLAG_ARRAY_STRIDE, 1},
        {GL_FOG_COORD_ARRAY, GL_FOG_COORD_ARRAY_POINTER, GL_FOG_COORD_ARRAY_BUFFER_BINDING, 0, GL_FOG_COORD_ARRAY_TYPE,
         GL_FOG_COORD_ARRAY_STRIDE, 1},
    };
    kelINT64 vertices = kUnbounded, instances = kUnbounded;
    for (const FixedArray& f : kFixed)
        vertices = std::min(vertices, fixedArrayVertices(f));
    const GLint active = hostInteger(GL_CLIENT_ACTIVE_TEXTURE);
    if (active != 0) {
        const int units = hostTextureUnits();
        for (int u = 0; u < units; ++u) {
            WLN_LIVE(glClientActiveTexture)(GL_TEXTURE0 + u);
            vertices = std::min(vertices,
                                fixedArrayVertices({GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_POINTER,
                                                    GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING, GL_TEXTURE_COORD_ARRAY_SIZE,
                                                    GL_TEXTURE_COORD_ARRAY_TYPE, GL_TEXTURE_COORD_ARRAY_STRIDE, 0}));
        }
        WLN_LIVE(glClientActiveTexture)(static_cast<GLenum>(active));
    }
    const GLint attributes = std::min(hostInteger(GL_MAX_VERTEX_ATTRIBS), 64);
    for (GLint i = 0; i < attributes; ++i) {
        auto attribute = [i](GLenum pname) {
            GLint v = 0;
            WLN_LIVE(glGetVertexAttribiv)(static_cast<GLuint>(i), pname, &v);
            return v;
        };
        if (attribute(GL_VERTEX_ATTRIB_ARRAY_ENABLED) == 0) continue;
        GLvoid* pointer = nullptr;
        WLN_LIVE(glGetVertexAttribPointerv)(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        const kelINT64 n = arrayVertices(
            attribute(GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), pointer, attribute(GL_VERTEX_ATTRIB_ARRAY_STRIDE),
            vertexBytes(attribute(GL_VERTEX_ATTRIB_ARRAY_SIZE), attribute(GL_VERTEX_ATTRIB_ARRAY_TYPE)));
        const GLint divisor = attribute(GL_VERTEX_ATTRIB_ARRAY_DIVISOR);
        if (divisor > 0) {
            instances = std::min(instances, n > kUnbounded / divisor ? kUnbounded : n * divisor);
        } else {
            vertices = std::min(vertices, n);
        }
    }
    drawLimit.vertices = vertices;
    drawLimit.instances = instances;
}

const DrawLimit& currentDrawLimit() {
    const unsigned long context = currentContextKey();
    if (drawLimit.generation != arrayStateGeneration || drawLimit.context != context) {
        drawLimit.context = context;
        drawLimit.generation = arrayStateGeneration;
        if (insideBegin) {
            // Arrays changed inside glBegin/glEnd, where GL answers nothing: no
            // element is read until glEnd.
            drawLimit.vertices = drawLimit.instances = 0;
            drawLimit.generation = 0;
        } else {
            findDrawLimit();
        }
    }
    return drawLimit;
}

// True when vertices first .. last of `instances` instances lie in every
// enabled array; otherwise the call is reported and must be skipped. A draw of no vertices reads nothing.
bool arraysHold(const char* call, kelINT64 first, kelINT64 last, kelINT64 instances = 1) {
    if (last < first || instances < 1) return true;
    const DrawLimit& limit = currentDrawLimit();
    if (limit.vertices == kUnbounded && limit.instances == kUnbounded) return true;
    const bool vertices = limit.vertices == kUnbounded || (first >= 0 && last < limit.vertices);
    if (vertices && instances <= limit.instances) return true;
    if (!vertices) {
        fprintf(stderr,
                "Attention WLN: %s reads vertices %lld to %lld, past the %lld of the enabled arrays; call skipped\n",
                call, static_cast<long long>(first), static_cast<long long>(last),
                static_cast<long long>(limit.vertices));
    } else {
        fprintf(stderr, "Attention WLN: %s draws %lld instances, past the %lld of the enabled arrays; call skipped\n",
                call, static_cast<long long>(instances), static_cast<long long>(limit.instances));
    }
    return false;
}

// The lowest and highest of count indices of `size` bytes at p (host order).
std::pair<kelINT64, kelINT64> indexRange(const char* p, kelINT64 count, int size) {
    kelINT64 lo = 0, hi = -1;
    for (kelINT64 i = 0; i < count; ++i) {
        kelINT64 v;
        switch (size) {
        case 1:
            v = static_cast<kelUINT8>(p[i]);
            break;
        case 2:
            v = static_cast<uint16_t>(kel::loadWord<2>(p + 2 * i, false));
            break;
        default:
            v = static_cast<kelUINT32>(kel::loadWord<4>(p + 4 * i, false));
            break;
        }
        if (i == 0 || v < lo) lo = v;
        if (i == 0 || v > hi) hi = v;
    }
    return {lo, hi};
}

bool isIndexType(GLenum type) {
    return type == GL_UNSIGNED_BYTE || type == GL_UNSIGNED_SHORT || type == GL_UNSIGNED_INT;
}

// The client-array overloads: what changes the arrays GL reads, and the
// calls that read one element.
void enableArray(GLenum cap) {
    arrayStateChanged();
    WLN_SYSTEM(glEnableClientState)(cap);
}
void disableArray(GLenum cap) {
    arrayStateChanged();
    WLN_SYSTEM(glDisableClientState)(cap);
}
// GL takes the array capabilities in glEnable and glDisable too.
bool isArrayCap(GLenum cap) {
    switch (cap) {
    case GL_VERTEX_ARRAY:
    case GL_NORMAL_ARRAY:
    case GL_COLOR_ARRAY:
    case GL_SECONDARY_COLOR_ARRAY:
    case GL_INDEX_ARRAY:
    case GL_EDGE_FLAG_ARRAY:
    case GL_FOG_COORD_ARRAY:
    case GL_TEXTURE_COORD_ARRAY:
        return true;
    default:
        return false;
    }
}
void enableCap(GLenum cap) {
    if (isArrayCap(cap)) arrayStateChanged();
    WLN_SYSTEM(glEnable)(cap);
}
void disableCap(GLenum cap) {
    if (isArrayCap(cap)) arrayStateChanged();
    WLN_SYSTEM(glDisable)(cap);
}
void enableAttribArray(GLuint index) {
    arrayStateChanged();
    WLN_SYSTEM(glEnableVertexAttribArray)(index);
}
void disableAttribArray(GLuint index) {
    arrayStateChanged();
    WLN_SYSTEM(glDisableVertexAttribArray)(index);
}
void enableAttribArrayARB(GLuint index) {
    arrayStateChanged();
    WLN_SYSTEM(glEnableVertexAttribArrayARB)(index);
}
void disableAttribArrayARB(GLuint index) {
    arrayStateChanged();
    WLN_SYSTEM(glDisableVertexAttribArrayARB)(index);
}
void pushClientAttrib(GLbitfield mask) {
    arrayStateChanged();
    WLN_SYSTEM(glPushClientAttrib)(mask);
}
void popClientAttrib() {
    arrayStateChanged();
    WLN_SYSTEM(glPopClientAttrib)();
}
void begin(GLenum mode) {
    currentDrawLimit();  // found while GL still answers
    insideBegin = true;
    WLN_SYSTEM(glBegin)(mode);
}
void end() {
    insideBegin = false;
    WLN_SYSTEM(glEnd)();
}
void arrayElement(GLint i) {
    if (arraysHold("glArrayElement", i, i)) WLN_SYSTEM(glArrayElement)(i);
}
// A store specified anew may be the one an array reads.
void bufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    arrayStateChanged();
    WLN_SYSTEM(glBufferData)(target, size, data, usage);
}

// On a stream of the other byte order, converts the buffer data a draw reads
// (as performVBOConversion); false, reported, when some of it could not be:
// GL must not draw from bytes in the application's order.
bool drawConverted(const char* call, int first, int count, GLuint elementBuffer = 0, int indexCount = 0,
                   GLenum indexType = 0, kelINT64 indexOffset = 0) {
    if (!needswap || performVBOConversion(first, count, elementBuffer, indexCount, indexType, indexOffset)) {
        return true;
    }
    fprintf(stderr, "Attention WLN: %s reads buffer data that was not converted; call skipped\n", call);
    return false;
}

}  // namespace

void wlnBuffersDeleted() {
    arrayStateChanged();
}

void wlnForgetClientArrayState() {
    insideBegin = false;
    arrayStateChanged();
}

char* _glDrawArrays(char* p, char* end) {
    wln::ArgReader a(wlnOp_glDrawArrays, p, end);
    GLenum mode = a.word();
    kelINT32 first = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    if (!arraysHold("glDrawArrays", first, kelINT64{first} + count - 1)) return a.next();
    if (!drawConverted("glDrawArrays", first, count)) return a.next();
    WLN_LIVE(glDrawArrays)(mode, first, count);
    return a.next();
}

char* _glDrawArraysInstancedEXT(char* p, char* end) {
    wln::ArgReader a(wlnOp_glDrawArraysInstancedEXT, p, end);
    GLenum mode = a.word();
    kelINT32 first = a.int32();
    kelINT32 count = a.int32();
    kelINT32 primcount = a.int32();
    if (!a.ok()) return nullptr;
    if (!arraysHold("glDrawArraysInstancedEXT", first, kelINT64{first} + count - 1, primcount)) return a.next();
    if (!drawConverted("glDrawArraysInstancedEXT", first, count)) return a.next();
    WLN_LIVE(glDrawArraysInstancedEXT)(mode, first, count, primcount);
    return a.next();
}

namespace {

// Bytes of one index of type in the stream.
int streamIndexSize(GLenum type) {
    return type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : 4;
}

// Converts the vertex range of count indices at p (our byte order), as GL
// reads them; false (reported) when it could not. A range beyond what a
// conversion takes has passed the draw limit only with no array enabled.
bool convertIndexedRange(const char* call, const char* p, kelINT32 count, int size) {
    if (count < 1) return true;
    const auto [lo, hi] = indexRange(p, count, size);
    if (hi - lo + 1 > 0x7fffffff) return true;
    return drawConverted(call, static_cast<int>(lo), static_cast<int>(hi - lo + 1));
}

// Whether the indices of an element buffer's range reach only what the
// client arrays hold; false (reported) when they do not or the range passes
// the buffer.
bool bufferIndicesHeld(const char* call, kelINT32 count, GLenum type, kelINT32 offset, kelINT64 instances) {
    if (count <= 0) return true;
    if (!isIndexType(type)) return arraysHold(call, 0, 0, instances);
    // GL reads the indices whatever arrays are enabled.
    const int size = streamIndexSize(type);
    const kelINT64 bytes = kelINT64{count} * size;
    GLint bufferSize = 0;
    WLN_LIVE(glGetBufferParameteriv)(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &bufferSize);
    if (offset < 0 || offset > bufferSize || bytes > bufferSize - offset) {
        fprintf(stderr, "Attention WLN: %s reads indices past the element buffer; call skipped\n", call);
        return false;
    }
    if (currentDrawLimit().vertices == kUnbounded) return arraysHold(call, 0, 0, instances);
    std::vector<char> indices(static_cast<size_t>(bytes));
    WLN_LIVE(glGetBufferSubData)(GL_ELEMENT_ARRAY_BUFFER, offset, bytes, indices.data());
    const auto [lo, hi] = indexRange(indices.data(), count, size);
    return arraysHold(call, lo, hi, instances);
}

// The indices of an indexed draw: the offset into the bound element buffer
// (offset 0 is a null pointer), or a copy of the indices that follow. a.ok()
// is false when they pass the buffer. *skip says that the draw must not reach
// GL: GL does not have the element buffer bound that the offset is meant for,
// the indices reach past the enabled arrays, or what they read could not be
// converted.
const void* drawIndices(wln::ArgReader& a, const char* call, int kind, kelINT32 count, GLenum type, kelINT32 offset,
                        kelINT64 instances, bool* skip) {
    if (curBuffer && currElementArrayBuffer != 0) {
        if (!bufferBoundOnHost(GL_ELEMENT_ARRAY_BUFFER)) {
            *skip = true;
            return nullptr;
        }
        // The indices are converted before they are read back from GL.
        *skip = !drawConverted(call, 0, 0, currElementArrayBuffer, count, type, offset) ||
                !bufferIndicesHeld(call, count, type, offset, instances);
        return offsetPointer(offset);
    }
    const int size = streamIndexSize(type);
    const kelINT64 n = count > 0 ? count : 0;
    char* in = a.elements(n > a.left() ? a.left() + 1 : n, size);
    if (!a.ok()) return nullptr;
    // The copy holds the indices at the size they have in the stream.
    void* copy = copyArea(kind, 0, n * size);
    if (n > 0) std::memcpy(copy, in, static_cast<size_t>(n * size));
    if (isIndexType(type)) {
        const auto [lo, hi] = indexRange(static_cast<const char*>(copy), n, size);
        *skip = !arraysHold(call, lo, hi, instances);
    }
    if (needswap && !*skip) *skip = !convertIndexedRange(call, static_cast<const char*>(copy), count, size);
    return copy;
}

}  // namespace

char* _glDrawElements(char* p, char* end) {
    wln::ArgReader a(wlnOp_glDrawElements, p, end);
    GLenum mode = a.word();
    kelINT32 count = a.int32();
    GLenum type = a.word();
    kelINT32 offset = a.int32();
    if (!a.ok()) return nullptr;
    bool skip = false;
    const void* indices = drawIndices(a, "glDrawElements", kDrawIndices, count, type, offset, 1, &skip);
    if (!a.ok()) return nullptr;
    if (!skip) WLN_LIVE(glDrawElements)(mode, count, type, indices);
    return a.next();
}

char* _glDrawElementsInstancedEXT(char* p, char* end) {
    wln::ArgReader a(wlnOp_glDrawElementsInstancedEXT, p, end);
    GLenum mode = a.word();
    kelINT32 count = a.int32();
    kelINT32 primcount = a.int32();
    GLenum type = a.word();
    kelINT32 offset = a.int32();
    if (!a.ok()) return nullptr;
    bool skip = false;
    const void* indices =
        drawIndices(a, "glDrawElementsInstancedEXT", kInstancedIndices, count, type, offset, primcount, &skip);
    if (!a.ok()) return nullptr;
    if (!skip) WLN_LIVE(glDrawElementsInstancedEXT)(mode, count, type, indices, primcount);
    return a.next();
}

char* _glDrawRangeElements(char* p, char* end) {
    wln::ArgReader a(wlnOp_glDrawRangeElements, p, end);
    GLenum mode = a.word();
    GLuint start = a.word();
    GLuint last = a.word();
    kelINT32 count = a.int32();
    GLenum type = a.word();
    if (!a.ok()) return nullptr;
    char* q = a.next();
    if (!__DecodeGLTypeInPlace(q, end, count, type)) {
        return wlnCommandOverrun(wlnOp_glDrawRangeElements, static_cast<kelINT64>(count) * wlnGLTypeInfo(type).size,
                                 end - q);
    }
    if (last >= start && isIndexType(type)) {
        // GL may read the whole range start .. last as well as every index.
        const auto [lo, hi] = indexRange(a.next(), count > 0 ? count : 0, streamIndexSize(type));
        const bool any = count > 0;
        if (!arraysHold("glDrawRangeElements", any ? std::min<kelINT64>(lo, start) : start,
                        any ? std::max<kelINT64>(hi, last) : last)) {
            return q;
        }
    }
    if (last >= start && last - start < 0x7fffffff &&
        !drawConverted("glDrawRangeElements", static_cast<int>(start), static_cast<int>(last - start + 1))) {
        return q;
    }
    // The indices lie in the stream: a bound element buffer would make GL take
    // their address for an offset into it.
    const bool elementBound = curBuffer && currElementArrayBuffer != 0;
    if (elementBound) WLN_LIVE(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
    WLN_LIVE(glDrawRangeElements)(mode, start, last, count, type, a.next());
    if (elementBound) WLN_LIVE(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, currElementArrayBuffer);
    return q;
}

namespace {

// An application address of W bytes; a 4-byte one is not sign-extended.
template <int W>
uintptr_t clientAddress(kelINT64 field) {
    if constexpr (W == 4) return static_cast<uintptr_t>(static_cast<kelUINT32>(field));
    return static_cast<uintptr_t>(field);
}

}  // namespace

template <int W>
char* _glVertexArrayRangeNV(char* p, char* end) {
    wln::ArgReader a(wlnOp_glVertexArrayRangeNV, p, end);
    kelINT32 length = a.int32();
    const uintptr_t client = clientAddress<W>(a.signedPointer<W>());
    if (!a.ok()) return nullptr;
    void* server = findVertexArrayRange(reinterpret_cast<void*>(client));
    if (server != nullptr && length >= 1) WLN_LIVE(glVertexArrayRangeNV)(length, server);
    return a.next();
}

template <int W>
char* _glPixelDataRangeNV(char* p, char* end) {
    wln::ArgReader a(wlnOp_glPixelDataRangeNV, p, end);
    GLenum target = a.word();
    kelINT32 length = a.int32();
    const uintptr_t client = clientAddress<W>(a.signedPointer<W>());
    if (!a.ok()) return nullptr;
    void* server = findVertexArrayRange(reinterpret_cast<void*>(client));
    if (server != nullptr && length >= 1) WLN_LIVE(glPixelDataRangeNV)(target, length, server);
    return a.next();
}

template char* _glVertexArrayRangeNV<4>(char* p, char* end);
template char* _glVertexArrayRangeNV<8>(char* p, char* end);
template char* _glPixelDataRangeNV<4>(char* p, char* end);
template char* _glPixelDataRangeNV<8>(char* p, char* end);

void wlnInstallClientArrayOverloads(wlnProc* table) {
    WLN_OVERLOAD(table, glEnableClientState, enableArray);
    WLN_OVERLOAD(table, glDisableClientState, disableArray);
    WLN_OVERLOAD(table, glEnable, enableCap);
    WLN_OVERLOAD(table, glDisable, disableCap);
    WLN_OVERLOAD(table, glEnableVertexAttribArray, enableAttribArray);
    WLN_OVERLOAD(table, glDisableVertexAttribArray, disableAttribArray);
    WLN_OVERLOAD(table, glEnableVertexAttribArrayARB, enableAttribArrayARB);
    WLN_OVERLOAD(table, glDisableVertexAttribArrayARB, disableAttribArrayARB);
    WLN_OVERLOAD(table, glPushClientAttrib, pushClientAttrib);
    WLN_OVERLOAD(table, glPopClientAttrib, popClientAttrib);
    WLN_OVERLOAD(table, glBegin, begin);
    WLN_OVERLOAD(table, glEnd, end);
    WLN_OVERLOAD(table, glArrayElement, arrayElement);
    WLN_OVERLOAD(table, glBufferData, bufferData);
}

std::size_t wlnClientArrayCopies() {
    return copies().size();
}

kelINT64 wlnClientArrayBytes() {
    kelINT64 total = 0;
    for (const auto& [key, copy] : copies())
        total += copy.capacity;
    return total;
}
