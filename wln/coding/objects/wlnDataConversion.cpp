#define GL_GLEXT_PROTOTYPES 1
#include "wlnDataConversion.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kelByteOrder.h"
#include "wlnArrayRecord.h"
#include "wlnByteOrder.h"
#include "wlnDecodeMessages.h"
#include "wlnSizes.h"
#include "wlnSlots.h"

namespace {

// Converts n elements of type t where they lie.
void convertInPlace(char* p, kelINT64 n, const wlnGLType& t) {
    if (needswap && t.swapUnit > 1) kel::reverseElements(p, n * (t.size / t.swapUnit), t.swapUnit);
}

// The type of one of the conversion calls, with the call's message for a
// type it does not know (taken as 4-byte integers).
wlnGLType typeFor(GLenum type, const char* caller) {
    wlnGLType t = wlnGLTypeInfo(type);
    if (!t.known) {
        fprintf(stderr, "Attention WLN: %s using default statement: type = %d  We are using UINT.\n", caller,
                static_cast<int>(type));
    }
    return t;
}

}  // namespace

void typeSize(char** src, void** dst, int count, GLenum type) {
    if (count < 1) return;
    const wlnGLType t = typeFor(type, "typeSize");
    kelINT64 bytes = static_cast<kelINT64>(count) * t.size;
    std::memcpy(*dst, *src, static_cast<size_t>(bytes));
    convertInPlace(static_cast<char*>(*dst), count, t);
    *src += bytes;
}

void performConvert(void* dst, const void* src, int count, int size, GLenum type, int stride) {
    const wlnGLType t = typeFor(type, "performConvert");
    const kelINT64 bytes = static_cast<kelINT64>(size) * t.size;
    const kelINT64 step = stride > 0 ? stride : bytes;
    for (int i = 0; i < count; ++i) {
        char* to = static_cast<char*>(dst) + i * step;
        std::memcpy(to, static_cast<const char*>(src) + i * step, static_cast<size_t>(bytes));
        convertInPlace(to, size, t);
    }
}

namespace {

// Whether [offset, offset + bytes) lies in the record's copy; 64-bit, no wrap.
bool inCopy(const LocalBufferRecord* r, kelINT64 offset, kelINT64 bytes) {
    return r->data != nullptr && offset >= 0 && bytes >= 0 && offset <= r->size && bytes <= r->size - offset;
}

// Whether the range lies in the copy and in GL's buffer bound to target (the
// one about to be mapped): a conversion reads the one and writes the other.
bool inBoth(const LocalBufferRecord* r, GLenum target, kelINT64 offset, kelINT64 bytes) {
    if (!inCopy(r, offset, bytes)) return false;
    GLint glSize = -1;
    WLN_LIVE(glGetBufferParameteriv)(target, GL_BUFFER_SIZE, &glSize);
    return offset <= glSize && bytes <= glSize - offset;
}

void reportRange(const char* what, GLuint buffer, kelINT64 offset, kelINT64 bytes, kelINT64 size) {
    fprintf(stderr,
            "Attention WLN: %s of buffer %u: %lld bytes at offset %lld do not lie in its %lld bytes; not "
            "converted\n",
            what, buffer, static_cast<long long>(bytes), static_cast<long long>(offset), static_cast<long long>(size));
}

// Index i from the application-order bytes at p, converted and taken as the
// unsigned value GL draws with.
kelINT64 indexAt(const char* p, int i, int indexSize) {
    const bool swap = needswap != 0;
    switch (indexSize) {
    case 1:
        return static_cast<kelUINT8>(p[i]);
    case 2:
        return static_cast<uint16_t>(kel::loadWord<2>(p + 2 * i, swap));
    default:
        return static_cast<kelUINT32>(kel::loadWord<4>(p + 4 * static_cast<kelINT64>(i), swap));
    }
}

int indexSizeOf(GLenum type) {
    return type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : 4;
}

// A buffer with data whose copy the server does not keep (too large, or
// none could be allocated): GL holds the application's bytes.
bool copyMissing(const LocalBufferRecord* r, const char* what, GLuint buffer) {
    if (r->data != nullptr || r->size <= 0) return false;
    fprintf(stderr, "Attention WLN: %s of buffer %u: no copy of its %lld bytes is kept; not converted\n", what, buffer,
            static_cast<long long>(r->size));
    return true;
}

void reportUnmapped(const char* what, GLuint buffer) {
    fprintf(stderr, "Attention WLN: %s of buffer %u: GL did not map the buffer; not converted\n", what, buffer);
}

// A conversion rewrites GL's bytes [lo, hi) from the copy element by element
// of its own kind: what another kind converted in those bytes may now read
// wrongly, so it is converted again at its next use. What lies elsewhere in
// the buffer (indices and vertices side by side in one buffer) stays
// converted.
enum class Rewritten { Arrays, Indices, Pixels };
bool overlaps(kelINT64 from, kelINT64 to, kelINT64 lo, kelINT64 hi) {
    return from < hi && lo < to;
}
void forgetOtherKinds(BufferConversionState& c, Rewritten by, kelINT64 lo, kelINT64 hi) {
    if (by != Rewritten::Arrays) {
        auto forget = [&](BufferConversionState::Array& a) {
            if (a.count < 0) return;
            const kelINT64 esize = wlnGLTypeInfo(static_cast<GLenum>(a.type)).size;
            const kelINT64 step = a.stride > 0 ? a.stride : a.size * esize;
            const kelINT64 from = a.offset + static_cast<kelINT64>(a.first) * step;
            const kelINT64 to = from + (a.count > 0 ? (a.count - 1) * step + a.size * esize : 0);
            if (overlaps(from, to, lo, hi)) a = {-1, -1, -1, -1, -1, -1};
        };
        for (auto& a : c.arrays)
            forget(a);
        for (auto& a : c.attribs)
            forget(a);
    }
    const auto& i = c.indices;
    if (by != Rewritten::Indices && i.count >= 0 &&
        overlaps(i.offset, i.offset + kelINT64{i.count} * wlnGLTypeInfo(i.type).size, lo, hi)) {
        c.indices = {-1, 0, -1};
    }
    // The pixels' rows spread from their offset on.
    if (by != Rewritten::Pixels && c.unpack.offset >= 0 && hi > c.unpack.offset) {
        BufferConversionState fresh;
        resetBufferConversion(&fresh);
        c.unpack = fresh.unpack;
    }
}

// False (reported) when the indices could not be converted.
bool convertIndices(LocalBufferRecord* r, GLuint buffer, int indexCount, GLenum indexType, kelINT64 offset) {
    auto& kept = r->conversion.indices;
    if (kept.count == indexCount && kept.type == indexType && kept.offset == offset) return true;
    kelINT64 bytes = static_cast<kelINT64>(indexCount) * wlnGLTypeInfo(indexType).size;
    if (indexCount < 0 || !inBoth(r, GL_ELEMENT_ARRAY_BUFFER, offset, bytes)) {
        reportRange("indices", buffer, offset, bytes, r->size);
        return false;
    }
    char* mapped = static_cast<char*>(WLN_LIVE(glMapBuffer)(GL_ELEMENT_ARRAY_BUFFER, GL_READ_WRITE));
    if (mapped == nullptr) {
        reportUnmapped("indices", buffer);
        return false;
    }
    char* src = static_cast<char*>(r->data) + offset;
    void* dst = mapped + offset;
    typeSize(&src, &dst, indexCount, indexType);
    WLN_LIVE(glUnmapBuffer)(GL_ELEMENT_ARRAY_BUFFER);
    forgetOtherKinds(r->conversion, Rewritten::Indices, offset, offset + bytes);
    kept = {indexCount, indexType, offset};
    return true;
}

// The vertex range the indices of an element buffer span; false without any.
bool indexRange(const LocalBufferRecord* r, int indexCount, GLenum indexType, kelINT64 offset, int* first, int* count) {
    int isize = indexSizeOf(indexType);
    if (indexCount < 1 || !inCopy(r, offset, static_cast<kelINT64>(indexCount) * isize)) return false;
    const char* p = static_cast<const char*>(r->data) + offset;
    kelINT64 lo = indexAt(p, 0, isize);
    kelINT64 hi = lo;
    for (int i = 1; i < indexCount; ++i) {
        kelINT64 v = indexAt(p, i, isize);
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    if (lo < 0 || hi - lo + 1 > 0x7fffffff) return false;
    *first = static_cast<int>(lo);
    *count = static_cast<int>(hi - lo + 1);
    return true;
}

// An enabled array as GL holds it: the buffer it lives in (0: client memory),
// components, type, stride and the offset into the buffer.
struct ArrayNow {
    GLint binding, size, type, stride;
    kelINT64 offset;
};

// Rewrites vertices [first, first + count) of an array that lives in a buffer
// in our byte order from the buffer's copy. `slot` is the array's place in the
// record's conversion state (arrays, then attributes); a slot beyond it keeps
// nothing and is converted at every draw. False (reported) when the vertices
// could not be converted, also from a buffer whose copy is not kept; a
// buffer without a record or without data is left alone.
bool convertArray(const ArrayNow& a, int slot, int first, int count) {
    LocalBufferRecord* r = findBufferRecord(static_cast<GLuint>(a.binding));
    if (a.binding <= 0 || r == nullptr) return true;
    if (copyMissing(r, "vertex array", r->name)) return false;
    if (r->data == nullptr) return true;
    BufferConversionState::Array now{a.size, a.type, a.stride, a.offset, first, count};
    BufferConversionState::Array* kept = nullptr;
    if (slot < 8) {
        kept = &r->conversion.arrays[slot];
    } else if (slot - 8 < kWlnKeptAttribs) {
        kept = &r->conversion.attribs[slot - 8];
    }
    if (kept != nullptr && kept->size == now.size && kept->type == now.type && kept->stride == now.stride &&
        kept->offset == now.offset && kept->first == now.first && kept->count == now.count) {
        return true;
    }
    const kelINT64 esize = wlnGLTypeInfo(static_cast<GLenum>(a.type)).size;
    const kelINT64 step = a.stride > 0 ? a.stride : a.size * esize;
    // The bytes from the first element to the end of the last one.
    const kelINT64 start = a.offset + static_cast<kelINT64>(first) * step;
    const kelINT64 bytes = count > 0 ? (count - 1) * step + a.size * esize : 0;
    WLN_LIVE(glBindBuffer)(GL_ARRAY_BUFFER, r->name);
    if (first < 0 || count < 0 || a.size < 0 || step < 0 || !inBoth(r, GL_ARRAY_BUFFER, start, bytes)) {
        reportRange("vertex array", r->name, start, bytes, r->size);
        return false;
    }
    char* mapped = static_cast<char*>(WLN_LIVE(glMapBuffer)(GL_ARRAY_BUFFER, GL_READ_WRITE));
    if (mapped == nullptr) {
        reportUnmapped("vertex array", r->name);
        return false;
    }
    performConvert(mapped + start, static_cast<const char*>(r->data) + start, count, a.size,
                   static_cast<GLenum>(a.type), a.stride);
    WLN_LIVE(glUnmapBuffer)(GL_ARRAY_BUFFER);
    forgetOtherKinds(r->conversion, Rewritten::Arrays, start, start + bytes);
    if (kept != nullptr) *kept = now;
    return true;
}

// Packed types hold every component in one 32-bit word: converted as one.
void packedAsOneWord(ArrayNow& a) {
    if (a.size == GL_BGRA) a.size = 4;
    switch (a.type) {
    case GL_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
        a.size = 1;
        a.type = GL_UNSIGNED_INT;
        break;
    default:
        break;
    }
}

// Where the record's conversion state keeps an array: the fixed-function
// arrays (every texture unit shares one), then the generic attributes; an
// array past them keeps nothing and is converted at every draw.
int keptSlot(wln::arrays::Slot s) {
    using wln::arrays::Kind;
    constexpr Kind kKept[8] = {Kind::Color,  Kind::EdgeFlag,       Kind::FogCoord, Kind::Index,
                               Kind::Normal, Kind::SecondaryColor, Kind::TexCoord, Kind::Vertex};
    for (int i = 0; i < 8; ++i) {
        if (kKept[i] == s.kind) return i;
    }
    if (s.kind == Kind::Attrib && s.index < static_cast<unsigned>(kWlnKeptAttribs)) {
        return 8 + static_cast<int>(s.index);
    }
    return 8 + kWlnKeptAttribs;
}

}  // namespace

bool performVBOConversion(int first, int count, GLuint elementBuffer, int indexCount, GLenum indexType,
                          kelINT64 indexOffset) {
    if (!needswap) return true;
    bool converted = true;
    GLint arrayBinding = 0;
    WLN_LIVE(glGetIntegerv)(GL_ARRAY_BUFFER_BINDING, &arrayBinding);
    LocalBufferRecord* elements = elementBuffer > 0 ? findBufferRecord(elementBuffer) : nullptr;
    if (elements != nullptr && copyMissing(elements, "indices", elementBuffer)) {
        converted = false;
    } else if (elements != nullptr && elements->data != nullptr) {
        converted = convertIndices(elements, elementBuffer, indexCount, indexType, indexOffset);
        if (first == 0 && count == 0 && !indexRange(elements, indexCount, indexType, indexOffset, &first, &count)) {
            count = 0;
        }
    }
    // Every array is converted even after one failed: a later draw may find
    // the others done. The arrays are the record's: GL's own answers about
    // them can be refused, hidden or cut.
    if (count > 0) {
        for (const wln::arrays::BufferArray& b : wln::arrays::enabledBufferArrays()) {
            if (b.deleted) {
                fprintf(stderr, "Attention WLN: vertex array of buffer %u: the buffer was deleted; not converted\n",
                        b.buffer);
                converted = false;
                continue;
            }
            const bool edgeFlags = b.slot.kind == wln::arrays::Kind::EdgeFlag;
            ArrayNow a{static_cast<GLint>(b.buffer), edgeFlags ? 1 : b.components,
                       edgeFlags ? GL_BYTE : static_cast<GLint>(b.type), b.stride, b.offset};
            packedAsOneWord(a);
            converted = convertArray(a, keptSlot(b.slot), first, count) && converted;
        }
    }
    WLN_LIVE(glBindBuffer)(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBinding));
    return converted;
}

namespace {

// Converts the whole elements of type in `bytes` from src to dst (a run of
// pixels holds whole elements).
void copyElements(char* dst, const char* src, kelINT64 bytes, GLenum type) {
    const wlnGLType t = wlnGLTypeInfo(type);
    const kelINT64 n = bytes / t.size;
    std::memcpy(dst, src, static_cast<size_t>(n * t.size));
    convertInPlace(dst, n, t);
}

BufferConversionState::Unpack unpackKey(const wlnPixelRows& rows, GLenum type, kelINT64 offset) {
    return {rows.first, rows.runBytes, rows.rowStride, rows.height, rows.rowsPerImage, rows.depth, type, offset};
}

// Maps the buffer bound to target for a pixel conversion of the bytes
// [offset, offset + bytes) of record r; null, reported, when they do not lie
// in the copy and in GL's buffer or GL does not map it.
char* mapPixels(const LocalBufferRecord* r, GLenum target, GLuint buffer, kelINT64 offset, kelINT64 bytes) {
    if (!inBoth(r, target, offset, bytes)) {
        reportRange("pixels", buffer, offset, bytes, r->size);
        return nullptr;
    }
    char* mapped = static_cast<char*>(WLN_LIVE(glMapBuffer)(target, GL_READ_WRITE));
    if (mapped == nullptr) reportUnmapped("pixels", buffer);
    return mapped;
}

}  // namespace

bool decodePixelBuffer(GLuint buffer, const wlnPixelRows& rows, GLenum type, kelINT64 offset) {
    if (!needswap || rows.end() == 0) return true;
    LocalBufferRecord* r = findBufferRecord(buffer);
    if (r == nullptr) return true;
    if (copyMissing(r, "pixels", buffer)) return false;
    if (r->data == nullptr) return true;
    if (!wlnGLTypeInfo(type).known) wln::say::unknownType("decodePixelBuffer", type);
    const BufferConversionState::Unpack key = unpackKey(rows, type, offset);
    if (r->conversion.unpack == key) return true;
    char* mapped = mapPixels(r, GL_PIXEL_UNPACK_BUFFER, buffer, offset, rows.end());
    if (mapped == nullptr) return false;
    const char* copy = static_cast<const char*>(r->data) + offset;
    rows.forEachStretch(
        [&](kelINT64 at, kelINT64 bytes) { copyElements(mapped + offset + at, copy + at, bytes, type); });
    WLN_LIVE(glUnmapBuffer)(GL_PIXEL_UNPACK_BUFFER);
    forgetOtherKinds(r->conversion, Rewritten::Pixels, offset, offset + rows.end());
    r->conversion.unpack = key;
    return true;
}

void readPixelBuffer(GLuint buffer, const wlnPixelRows& rows, GLenum type, kelINT64 offset) {
    if (!needswap || rows.end() == 0) return;
    LocalBufferRecord* r = findBufferRecord(buffer);
    if (r == nullptr || r->data == nullptr) return;
    if (!wlnGLTypeInfo(type).known) wln::say::unknownType("readPixelBuffer", type);
    // GL wrote our byte order over whatever was converted there.
    resetBufferConversion(&r->conversion);
    char* mapped = mapPixels(r, GL_PIXEL_PACK_BUFFER, buffer, offset, rows.end());
    if (mapped == nullptr) return;
    char* copy = static_cast<char*>(r->data) + offset;
    rows.forEachStretch(
        [&](kelINT64 at, kelINT64 bytes) { copyElements(copy + at, mapped + offset + at, bytes, type); });
    WLN_LIVE(glUnmapBuffer)(GL_PIXEL_PACK_BUFFER);
}

bool _DecodeGLVoidInPlace(char*& p, const char* end, kelINT32 count, GLenum format, GLenum type, kelINT32 byteCount) {
    if (byteCount <= 0) return true;
    if (byteCount > end - p) return false;
    if (needswap) {
        const wlnGLType t = wlnGLTypeInfo(type);
        if (!t.known) wln::say::unknownType("_DecodeGLVoidInPlace", type);
        const kelINT64 expected = static_cast<kelINT64>(count) * kelWlnPixelSize(format, type);
        if (expected != byteCount) {
            fprintf(stderr, "Error: %s %d: total byte count\n", __FILE__, __LINE__);
        } else {
            convertInPlace(p, byteCount / t.size, t);
        }
    }
    p += byteCount;
    return true;
}
