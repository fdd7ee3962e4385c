#define GL_GLEXT_PROTOTYPES 1
#include "wlnClientArrays.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "kelByteOrder.h"
#include "wlnByteOrder.h"
#include "wlnDataConversion.h"
#include "wlnDispatch.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnAnswer.h"
#include "wlnSlots.h"
#include "wlnTileTransform.h"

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
  kTexCoord,      // per client texture unit
  kAttrib,        // per attribute index, one kind per entry point
  kAttribARB,
  kAttribI,
  kDrawIndices,   // glDrawElements
  kInstancedIndices,
};

struct ClientArrayCopy {
  void* data = nullptr;
  kelINT64 capacity = 0;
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

unsigned long currentContextKey() { return currContextInfo != nullptr ? currContextInfo->contextId : 0; }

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
bool arrayBufferBound() { return curBuffer && currArrayBuffer != 0; }

// An offset word of the stream as the pointer GL takes for a bound buffer.
const void* offsetPointer(kelINT32 offset) {
  return reinterpret_cast<const void*>(static_cast<intptr_t>(offset));
}

// Reads `elements` elements of type that follow in the stream into the copy
// of (kind, index), converting each; null (the command dropped) when they
// pass the buffer. With convert false they are bytes, copied as they are.
void* arrayElements(wln::ArgReader& a, int kind, kelINT64 index, kelINT64 elements, GLenum type,
                    bool convert = true) {
  const int esize = convert ? wlnGLTypeInfo(type).size : 1;
  if (elements < 0) elements = 0;
  const kelINT64 bytes = elements > a.left() ? a.left() + 1 : elements * esize;
  char* src = a.bytes(bytes);
  if (!a.ok()) return nullptr;
  void* dst = copyArea(kind, index, bytes);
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
  if (arrayBufferBound()) {
    if (bufferBoundOnHost(GL_ARRAY_BUFFER)) fn(size, type, stride, offsetPointer(count));
    return a.next();
  }
  void* copy = arrayElements(a, Kind, 0, product(count, size), type);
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
  if (arrayBufferBound()) {
    if (bufferBoundOnHost(GL_ARRAY_BUFFER)) fn(type, stride, offsetPointer(count));
    return a.next();
  }
  void* copy = arrayElements(a, Kind, 0, product(count, Components), type);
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
  void* copy = arrayElements(a, Kind, 0, product(count, size), type);
  if (copy == nullptr) return nullptr;
  fn(size, type, 0, copy);
  return a.next();
}

template <int Op, int Kind>
char* attribPointer(char* p, char* end, void (*fn)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*)) {
  wln::ArgReader a(Op, p, end);
  GLuint index = a.word();
  kelINT32 size = a.int32();
  GLenum type = a.word();
  GLboolean normalized = a.byte();
  kelINT32 stride = a.int32();
  kelINT32 count = a.int32();
  if (!a.ok()) return nullptr;
  if (arrayBufferBound()) {
    if (bufferBoundOnHost(GL_ARRAY_BUFFER)) fn(index, size, type, normalized, stride, offsetPointer(count));
    return a.next();
  }
  void* copy = arrayElements(a, Kind, index, product(count, size), type);
  if (copy == nullptr) return nullptr;
  fn(index, size, type, normalized, 0, copy);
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
  return unstridedPointer<wlnOp_glMatrixIndexPointerARB, kMatrixIndex>(p, end,
                                                                        WLN_LIVE(glMatrixIndexPointerARB));
}
char* _glVertexAttribPointer(char* p, char* end) {
  return attribPointer<wlnOp_glVertexAttribPointer, kAttrib>(p, end, WLN_LIVE(glVertexAttribPointer));
}
char* _glVertexAttribPointerARB(char* p, char* end) {
  return attribPointer<wlnOp_glVertexAttribPointerARB, kAttribARB>(p, end, WLN_LIVE(glVertexAttribPointerARB));
}

char* _glVertexAttribIPointerEXT(char* p, char* end) {
  wln::ArgReader a(wlnOp_glVertexAttribIPointerEXT, p, end);
  GLuint index = a.word();
  kelINT32 size = a.int32();
  GLenum type = a.word();
  kelINT32 stride = a.int32();
  kelINT32 count = a.int32();
  if (!a.ok()) return nullptr;
  if (arrayBufferBound()) {
    if (bufferBoundOnHost(GL_ARRAY_BUFFER)) {
      WLN_LIVE(glVertexAttribIPointerEXT)(index, size, type, stride, offsetPointer(count));
    }
    return a.next();
  }
  void* copy = arrayElements(a, kAttribI, index, product(count, size), type);
  if (copy == nullptr) return nullptr;
  WLN_LIVE(glVertexAttribIPointerEXT)(index, size, type, 0, copy);
  return a.next();
}

char* _glEdgeFlagPointer(char* p, char* end) {
  wln::ArgReader a(wlnOp_glEdgeFlagPointer, p, end);
  kelINT32 stride = a.int32();
  kelINT32 count = a.int32();
  if (!a.ok()) return nullptr;
  if (arrayBufferBound()) {
    if (bufferBoundOnHost(GL_ARRAY_BUFFER)) WLN_LIVE(glEdgeFlagPointer)(stride, offsetPointer(count));
    return a.next();
  }
  void* copy = arrayElements(a, kEdgeFlag, 0, count, GL_UNSIGNED_BYTE, false);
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
  void* copy = arrayElements(a, kTexCoord, u, product(count, size), type);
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

char* _glDrawArrays(char* p, char* end) {
  wln::ArgReader a(wlnOp_glDrawArrays, p, end);
  GLenum mode = a.word();
  kelINT32 first = a.int32();
  kelINT32 count = a.int32();
  if (!a.ok()) return nullptr;
  if (needswap) performVBOConversion(first, count, 0, 0, 0, 0);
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
  if (needswap) performVBOConversion(first, count, 0, 0, 0, 0);
  WLN_LIVE(glDrawArraysInstancedEXT)(mode, first, count, primcount);
  return a.next();
}

namespace {

// Bytes of one index of type in the stream.
int streamIndexSize(GLenum type) { return type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : 4; }

// The vertex range of count indices at p (our byte order), as GL reads them.
void convertIndexedRange(const char* p, kelINT32 count, int size) {
  if (count < 1) return;
  kelINT64 lo = 0, hi = 0;
  for (kelINT32 i = 0; i < count; ++i) {
    kelINT64 v;
    switch (size) {
      case 1: v = static_cast<kelUINT8>(p[i]); break;
      case 2: v = static_cast<uint16_t>(kel::loadWord<2>(p + 2 * static_cast<kelINT64>(i), false)); break;
      default: v = static_cast<kelUINT32>(kel::loadWord<4>(p + 4 * static_cast<kelINT64>(i), false)); break;
    }
    if (i == 0 || v < lo) lo = v;
    if (i == 0 || v > hi) hi = v;
  }
  if (hi - lo + 1 <= 0x7fffffff) performVBOConversion(static_cast<int>(lo), static_cast<int>(hi - lo + 1), 0, 0, 0, 0);
}

// The indices of an indexed draw: the offset into the bound element buffer,
// or a copy of the indices that follow. Null when they pass the buffer, or
// (a.ok() still true) when GL does not have the element buffer bound that
// the offset is meant for: the draw is then skipped.
const void* drawIndices(wln::ArgReader& a, int kind, kelINT32 count, GLenum type, kelINT32 offset) {
  if (curBuffer && currElementArrayBuffer != 0) {
    if (!bufferBoundOnHost(GL_ELEMENT_ARRAY_BUFFER)) return nullptr;
    if (needswap) performVBOConversion(0, 0, currElementArrayBuffer, count, type, offset);
    return offsetPointer(offset);
  }
  const int size = streamIndexSize(type);
  const kelINT64 n = count > 0 ? count : 0;
  char* in = a.elements(n > a.left() ? a.left() + 1 : n, size);
  if (!a.ok()) return nullptr;
  // The copy holds the indices at the size they have in the stream.
  void* copy = copyArea(kind, 0, n * size);
  if (n > 0) std::memcpy(copy, in, static_cast<size_t>(n * size));
  if (needswap) convertIndexedRange(static_cast<const char*>(copy), count, size);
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
  const void* indices = drawIndices(a, kDrawIndices, count, type, offset);
  if (!a.ok()) return nullptr;
  if (indices == nullptr) return a.next();
  WLN_LIVE(glDrawElements)(mode, count, type, indices);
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
  const void* indices = drawIndices(a, kInstancedIndices, count, type, offset);
  if (!a.ok()) return nullptr;
  if (indices == nullptr) return a.next();
  WLN_LIVE(glDrawElementsInstancedEXT)(mode, count, type, indices, primcount);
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
  if (needswap && last >= start && last - start < 0x7fffffff) {
    performVBOConversion(static_cast<int>(start), static_cast<int>(last - start + 1), 0, 0, 0, 0);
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

std::size_t wlnClientArrayCopies() { return copies().size(); }

kelINT64 wlnClientArrayBytes() {
  kelINT64 total = 0;
  for (const auto& [key, copy] : copies()) total += copy.capacity;
  return total;
}
