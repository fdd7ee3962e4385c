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
#include "wlnArrayRecord.h"
#include "wlnByteOrder.h"
#include "wlnDataConversion.h"
#include "wlnDisplayListHooks.h"
#include "wlnDispatch.h"
#include "wlnLocalRecords.h"
#include "wlnAnswer.h"
#include "wlnSlots.h"
#include "wlnTileTransform.h"
#include "wlnVertexArrayRanges.h"

namespace {

namespace rec = wln::arrays;
using rec::Kind;
using rec::Slot;

// Whether the pointer calls carry an offset in place of elements; GL gets it
// only while it has that buffer bound (bufferBoundOnHost).
bool arrayBufferBound() {
    return curBuffer && currArrayBuffer != 0;
}

// An offset word of the stream as the pointer GL takes for a bound buffer.
const void* offsetPointer(kelINT32 offset) {
    return reinterpret_cast<const void*>(static_cast<intptr_t>(offset));
}

kelINT64 product(kelINT32 count, kelINT32 size) {
    return count > 0 && size > 0 ? static_cast<kelINT64>(count) * size : 0;
}

// The elements of a pointer call that follow in the stream: `elements` of
// type (bytes when convert is false). Null when they pass the buffer (the
// command is dropped).
const char* streamElements(wln::ArgReader& a, kelINT64 elements, GLenum type, bool convert) {
    const int esize = convert ? wlnGLTypeInfo(type).size : 1;
    if (elements < 0) elements = 0;
    const char* src = a.bytes(elements > a.left() ? a.left() + 1 : elements * esize);
    return a.ok() ? src : nullptr;
}

// Whether a pointer call of `slot` may go to GL now; reported when not.
bool pointerTaken(Slot slot, const char* name) {
    return rec::mayChange(name) && (slot.kind != Kind::Attrib || rec::attribOnHost(slot.index, name));
}

// A pointer call whose `elements` elements of type follow in the stream: the
// array of `slot` is pointed at a copy of them (converted under needswap, or
// with convert false bytes copied as they are), holding `count` vertices.
// `call` hands GL the stride and pointer it is given.
template <class Call>
char* copiedPointer(wln::ArgReader& a, Slot slot, const char* name, GLint components, GLenum type, kelINT32 count,
                    kelINT64 elements, Call call, bool convert = true) {
    const char* src = streamElements(a, elements, type, convert);
    if (src == nullptr) return nullptr;
    if (!pointerTaken(slot, name)) return a.next();
    const kelINT64 bytes = elements * (convert ? wlnGLTypeInfo(type).size : 1);
    void* dst = rec::copyArea(slot, bytes);
    if (convert) {
        char* from = const_cast<char*>(src);
        typeSize(&from, &dst, static_cast<int>(elements), type);
    } else if (bytes > 0) {
        std::memcpy(dst, src, static_cast<size_t>(bytes));
    }
    const rec::Pointer p{components, type, 0, dst, 0, count > 0 ? count : 0};
    rec::setPointer(slot, p, name, [&] { call(0, dst); });
    return a.next();
}

// The common path of the pointer calls: an offset into the bound array
// buffer, or `elements` elements of type that follow in the stream.
template <class Call>
char* pointerCall(wln::ArgReader& a, Slot slot, const char* name, GLint components, GLenum type, kelINT32 stride,
                  kelINT32 count, kelINT64 elements, Call call, bool convert = true) {
    if (!arrayBufferBound()) return copiedPointer(a, slot, name, components, type, count, elements, call, convert);
    if (pointerTaken(slot, name) && bufferBoundOnHost(GL_ARRAY_BUFFER)) {
        const rec::Pointer p{components, type, stride, offsetPointer(count), currArrayBuffer, 0};
        rec::setPointer(slot, p, name, [&] { call(stride, p.pointer); });
    }
    return a.next();
}

// Pointer calls of [size][type][stride][count] layout.
template <int Op, Kind K>
char* sizedPointer(char* p, char* end, const char* name, void (*fn)(GLint, GLenum, GLsizei, const void*)) {
    wln::ArgReader a(Op, p, end);
    kelINT32 size = a.int32();
    GLenum type = a.word();
    kelINT32 stride = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    return pointerCall(a, {K}, name, size, type, stride, count, product(count, size),
                       [&](GLsizei s, const void* pointer) { fn(size, type, s, pointer); });
}

// Pointer calls of [type][stride][count] layout with `components` per element.
template <int Op, Kind K, int Components>
char* typedPointer(char* p, char* end, const char* name, void (*fn)(GLenum, GLsizei, const void*)) {
    wln::ArgReader a(Op, p, end);
    GLenum type = a.word();
    kelINT32 stride = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    return pointerCall(a, {K}, name, Components, type, stride, count, product(count, Components),
                       [&](GLsizei s, const void* pointer) { fn(type, s, pointer); });
}

// glWeightPointerARB and glMatrixIndexPointerARB: no stride word and always
// elements; GL reports it when it took the copy for an offset into a bound
// buffer.
template <int Op, Kind K>
char* unstridedPointer(char* p, char* end, const char* name, void (*fn)(GLint, GLenum, GLsizei, const void*)) {
    wln::ArgReader a(Op, p, end);
    kelINT32 size = a.int32();
    GLenum type = a.word();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    return copiedPointer(a, {K}, name, size, type, count, product(count, size),
                         [&](GLsizei, const void* copy) { fn(size, type, 0, copy); });
}

// Generic attributes: the float form carries a normalised flag, the integer
// form (Integer) does not.
template <int Op, bool Integer = false, class Fn>
char* attribPointer(char* p, char* end, const char* name, Fn fn) {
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
    return pointerCall(a, {Kind::Attrib, index}, name, size, type, stride, count, product(count, size), call);
}

}  // namespace

char* _glVertexPointer(char* p, char* end) {
    return sizedPointer<wlnOp_glVertexPointer, Kind::Vertex>(p, end, "glVertexPointer", WLN_LIVE(glVertexPointer));
}
char* _glColorPointer(char* p, char* end) {
    return sizedPointer<wlnOp_glColorPointer, Kind::Color>(p, end, "glColorPointer", WLN_LIVE(glColorPointer));
}
char* _glSecondaryColorPointer(char* p, char* end) {
    return sizedPointer<wlnOp_glSecondaryColorPointer, Kind::SecondaryColor>(p, end, "glSecondaryColorPointer",
                                                                             WLN_LIVE(glSecondaryColorPointer));
}
char* _glNormalPointer(char* p, char* end) {
    return typedPointer<wlnOp_glNormalPointer, Kind::Normal, 3>(p, end, "glNormalPointer", WLN_LIVE(glNormalPointer));
}
char* _glIndexPointer(char* p, char* end) {
    return typedPointer<wlnOp_glIndexPointer, Kind::Index, 1>(p, end, "glIndexPointer", WLN_LIVE(glIndexPointer));
}
char* _glFogCoordPointer(char* p, char* end) {
    return typedPointer<wlnOp_glFogCoordPointer, Kind::FogCoord, 1>(p, end, "glFogCoordPointer",
                                                                    WLN_LIVE(glFogCoordPointer));
}
char* _glWeightPointerARB(char* p, char* end) {
    return unstridedPointer<wlnOp_glWeightPointerARB, Kind::Weight>(p, end, "glWeightPointerARB",
                                                                    WLN_LIVE(glWeightPointerARB));
}
char* _glMatrixIndexPointerARB(char* p, char* end) {
    return unstridedPointer<wlnOp_glMatrixIndexPointerARB, Kind::MatrixIndex>(p, end, "glMatrixIndexPointerARB",
                                                                              WLN_LIVE(glMatrixIndexPointerARB));
}
char* _glVertexAttribPointer(char* p, char* end) {
    return attribPointer<wlnOp_glVertexAttribPointer>(p, end, "glVertexAttribPointer", WLN_LIVE(glVertexAttribPointer));
}
char* _glVertexAttribPointerARB(char* p, char* end) {
    return attribPointer<wlnOp_glVertexAttribPointerARB>(p, end, "glVertexAttribPointerARB",
                                                         WLN_LIVE(glVertexAttribPointerARB));
}

char* _glVertexAttribIPointerEXT(char* p, char* end) {
    return attribPointer<wlnOp_glVertexAttribIPointerEXT, true>(p, end, "glVertexAttribIPointerEXT",
                                                                WLN_LIVE(glVertexAttribIPointerEXT));
}

char* _glEdgeFlagPointer(char* p, char* end) {
    wln::ArgReader a(wlnOp_glEdgeFlagPointer, p, end);
    kelINT32 stride = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    return pointerCall(
        a, {Kind::EdgeFlag}, "glEdgeFlagPointer", 1, 0, stride, count, count > 0 ? count : 0,
        [](GLsizei s, const void* pointer) {
            WLN_LIVE(glEdgeFlagPointer)
            (s, pointer);
        },
        false);
}

char* _glTexCoordPointer(char* p, char* end) {
    wln::ArgReader a(wlnOp_glTexCoordPointer, p, end);
    kelINT32 size = a.int32();
    GLenum type = a.word();
    kelINT32 stride = a.int32();
    kelINT32 count = a.int32();
    if (!a.ok()) return nullptr;
    const int unit = rec::clientUnit();
    const auto call = [&](GLsizei s, const void* pointer) { WLN_LIVE(glTexCoordPointer)(size, type, s, pointer); };
    if (unit >= 0) {
        return pointerCall(a, {Kind::TexCoord, static_cast<unsigned>(unit)}, "glTexCoordPointer", size, type, stride,
                           count, product(count, size), call);
    }
    // GL's client unit is not known: the elements are stepped over and GL's
    // arrays stay as they are.
    fprintf(stderr, "Attention WLN: the client texture unit is not known; glTexCoordPointer skipped\n");
    if (!arrayBufferBound() && streamElements(a, product(count, size), type, true) == nullptr) return nullptr;
    return a.next();
}

char* _glClientActiveTexture(char* p, char* end) {
    wln::ArgReader a(wlnOp_glClientActiveTexture, p, end);
    GLenum texture = a.word();
    if (!a.ok()) return nullptr;
    rec::setClientUnit(texture);
    return a.next();
}

namespace {

// True when vertices first .. last lie in every enabled array; otherwise the
// call is reported and must be skipped. A draw of no vertices reads nothing.
bool arraysHold(const char* call, kelINT64 first, kelINT64 last) {
    if (last < first) return true;
    const kelINT64 limit = rec::drawLimit();
    if (limit == rec::kUnbounded || (first >= 0 && last < limit)) return true;
    fprintf(stderr,
            "Attention WLN: %s reads vertices %lld to %lld, past the %lld of the enabled arrays; call skipped\n", call,
            static_cast<long long>(first), static_cast<long long>(last), static_cast<long long>(limit));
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

// The overloads of what changes the arrays GL reads, and of the calls that
// read them.
void enableArray(GLenum cap) {
    rec::clientState(cap, true);
}
void disableArray(GLenum cap) {
    rec::clientState(cap, false);
}
// GL takes the array capabilities in glEnable and glDisable too.
void enableCap(GLenum cap) {
    rec::capability(cap, true);
}
void disableCap(GLenum cap) {
    rec::capability(cap, false);
}
void enableAttribArray(GLuint index) {
    rec::attribArray(index, true, false);
}
void disableAttribArray(GLuint index) {
    rec::attribArray(index, false, false);
}
void enableAttribArrayARB(GLuint index) {
    rec::attribArray(index, true, true);
}
void disableAttribArrayARB(GLuint index) {
    rec::attribArray(index, false, true);
}
void pushClientAttrib(GLbitfield mask) {
    rec::pushClientAttrib(mask);
}
void popClientAttrib() {
    rec::popClientAttrib();
}
void begin(GLenum mode) {
    rec::begin(mode);
}
void end() {
    rec::end();
}
void newList(GLuint list, GLenum mode) {
    rec::newList(list, mode);
}
void endList() {
    rec::endList();
}
void arrayElement(GLint i) {
    if (arraysHold("glArrayElement", i, i)) WLN_SYSTEM(glArrayElement)(i);
}
// GL may read the locked vertices when they are locked.
void lockArrays(GLint first, GLsizei count) {
    if (count < 1 || arraysHold("glLockArraysEXT", first, kelINT64{first} + count - 1)) {
        WLN_SYSTEM(glLockArraysEXT)(first, count);
    }
}
void bufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    rec::bufferData(target, size, data, usage);
}
// Arrays from object buffers of another kind, which the server does not
// size: they bound no draw.
void arrayObject(GLenum array, GLint size, GLenum type, GLsizei stride, GLuint buffer, GLuint offset) {
    if (!rec::mayChange("glArrayObjectATI")) return;
    WLN_SYSTEM(glArrayObjectATI)(array, size, type, stride, buffer, offset);
    Slot slot;
    if (rec::arraySlot(array, &slot)) rec::unknownSource(slot);
}
void attribArrayObject(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, GLuint buffer,
                       GLuint offset) {
    if (!rec::mayChange("glVertexAttribArrayObjectATI")) return;
    WLN_SYSTEM(glVertexAttribArrayObjectATI)(index, size, type, normalized, stride, buffer, offset);
    if (rec::attribOnHost(index, "glVertexAttribArrayObjectATI")) rec::unknownSource({Kind::Attrib, index});
}
// Draws of an element array the stream can never set (its pointer call is
// not supported): GL would read indices from nowhere.
void drawElementArray(GLenum, GLsizei) {
    fprintf(stderr,
            "Attention WLN: glDrawElementArrayATI reads an element array the server does not know; call "
            "skipped\n");
}
void drawRangeElementArray(GLenum, GLuint, GLuint, GLsizei) {
    fprintf(stderr,
            "Attention WLN: glDrawRangeElementArrayATI reads an element array the server does not know; call "
            "skipped\n");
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

void wlnBuffersDeleted(const std::vector<GLuint>& names) {
    rec::buffersDeleted(names);
}

void wlnForgetClientArrayState() {
    rec::forgetAll();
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
    if (!arraysHold("glDrawArraysInstancedEXT", first, kelINT64{first} + count - 1)) return a.next();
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
bool bufferIndicesHeld(const char* call, kelINT32 count, GLenum type, kelINT32 offset) {
    if (count <= 0) return true;
    if (!isIndexType(type)) return arraysHold(call, 0, 0);
    // GL reads the indices whatever arrays are enabled.
    const int size = streamIndexSize(type);
    const kelINT64 bytes = kelINT64{count} * size;
    GLint bufferSize = 0;
    WLN_LIVE(glGetBufferParameteriv)(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &bufferSize);
    if (offset < 0 || offset > bufferSize || bytes > bufferSize - offset) {
        fprintf(stderr, "Attention WLN: %s reads indices past the element buffer; call skipped\n", call);
        return false;
    }
    if (rec::drawLimit() == rec::kUnbounded) return true;
    std::vector<char> indices(static_cast<size_t>(bytes));
    WLN_LIVE(glGetBufferSubData)(GL_ELEMENT_ARRAY_BUFFER, offset, bytes, indices.data());
    const auto [lo, hi] = indexRange(indices.data(), count, size);
    return arraysHold(call, lo, hi);
}

// The indices of an indexed draw: the offset into the bound element buffer
// (offset 0 is a null pointer), or a copy of the indices that follow (GL
// reads them during the call). a.ok()
// is false when they pass the buffer. *skip says that the draw must not reach
// GL: GL does not have the element buffer bound that the offset is meant for,
// the indices reach past the enabled arrays, or what they read could not be
// converted.
const void* drawIndices(wln::ArgReader& a, const char* call, kelINT32 count, GLenum type, kelINT32 offset, bool* skip) {
    if (curBuffer && currElementArrayBuffer != 0) {
        if (!bufferBoundOnHost(GL_ELEMENT_ARRAY_BUFFER)) {
            *skip = true;
            return nullptr;
        }
        // The indices are converted before they are read back from GL.
        *skip = !drawConverted(call, 0, 0, currElementArrayBuffer, count, type, offset) ||
                !bufferIndicesHeld(call, count, type, offset);
        return offsetPointer(offset);
    }
    const int size = streamIndexSize(type);
    const kelINT64 n = count > 0 ? count : 0;
    char* in = a.elements(n > a.left() ? a.left() + 1 : n, size);
    if (!a.ok()) return nullptr;
    // The copy holds the indices at the size they have in the stream.
    static std::vector<char> indexCopy;
    indexCopy.resize(static_cast<size_t>(std::max<kelINT64>(n * size, 1)));
    char* copy = indexCopy.data();
    if (n > 0) std::memcpy(copy, in, static_cast<size_t>(n * size));
    if (isIndexType(type)) {
        const auto [lo, hi] = indexRange(copy, n, size);
        *skip = !arraysHold(call, lo, hi);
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
    const void* indices = drawIndices(a, "glDrawElements", count, type, offset, &skip);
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
    const void* indices = drawIndices(a, "glDrawElementsInstancedEXT", count, type, offset, &skip);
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
    WLN_OVERLOAD(table, glLockArraysEXT, lockArrays);
    WLN_OVERLOAD(table, glBufferData, bufferData);
    WLN_OVERLOAD(table, glNewList, newList);
    WLN_OVERLOAD(table, glEndList, endList);
    WLN_OVERLOAD(table, glArrayObjectATI, arrayObject);
    WLN_OVERLOAD(table, glVertexAttribArrayObjectATI, attribArrayObject);
    WLN_OVERLOAD(table, glDrawElementArrayATI, drawElementArray);
    WLN_OVERLOAD(table, glDrawRangeElementArrayATI, drawRangeElementArray);
    // The lists GL compiled run through the record, and the recorder records
    // only what GL compiles.
    wlnCallHostList = &rec::hostCallList;
    wlnHostCompilesList = &rec::compilingList;
}

std::size_t wlnClientArrayCopies() {
    return rec::copyCount();
}

kelINT64 wlnClientArrayBytes() {
    return rec::copyBytes();
}
