#include "wlnByteOrder.h"

#include <GL/gl.h>

#include <cstdio>

#include "wlnDecodeMessages.h"

// All bits set until the render server has seen its first buffer.
int needswap = -1;

void setNeedSwap(int flag) { needswap = flag != 0 ? 1 : 0; }

bool wln_read_uint32(char*& p, const char* end, kelUINT32* value) {
  if (end - p < 4) {
    return false;
  }
  *value = static_cast<kelUINT32>(wln::loadWord<4>(p, needswap != 0));
  p += 4;
  return true;
}

bool _DecodeSizedInPlace(char*& p, const char* end, kelINT32 count, int size) {
  if (count <= 0) {
    return true;
  }
  kelINT64 bytes = static_cast<kelINT64>(count) * size;
  if (bytes > end - p) {
    return false;
  }
  if (needswap) {
    wln::reverseElements(p, count, size);
  }
  p += bytes;
  return true;
}

int wlnGLTypeSize(unsigned int type, bool* known, bool* reversible) {
  *known = true;
  *reversible = true;
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
      return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
      return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
      return 4;
    case GL_DOUBLE:
      return 8;
    case GL_2_BYTES:
      *reversible = false;
      return 2;
    case GL_3_BYTES:
      *reversible = false;
      return 3;
    case GL_4_BYTES:
      *reversible = false;
      return 4;
    default:
      *known = false;
      return 4;
  }
}

bool __DecodeGLTypeInPlace(char*& p, const char* end, kelINT32 count, unsigned int type) {
  bool known, reversible;
  int size = wlnGLTypeSize(type, &known, &reversible);
  if (!known) {
    wln::say::unknownType("_DecodeGLTypeInPlace", type);
  }
  if (count <= 0) {
    return true;
  }
  kelINT64 bytes = static_cast<kelINT64>(count) * size;
  if (bytes > end - p) {
    return false;
  }
  if (needswap && reversible) {
    wln::reverseElements(p, count, size);
  }
  p += bytes;
  return true;
}
