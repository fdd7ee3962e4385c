/*
 * Moves a cursor through the command stream, reading single words or converting arrays where they
 * lie. The functions that advance it take the cursor by reference, check the room up to the end
 * first and move it only on success, so calls can be chained. The shared flag needswap decides
 * whether bytes are reversed and must be set before the first read, as its initial -1 counts as
 * set. Conversion must happen once per array: a second pass would reverse the bytes back.
 */
#include "wlnByteOrder.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>

#include "wlnDecodeMessages.h"

// All bits set until the render server has seen its first buffer.
int needswap = -1;

void setNeedSwap(int flag) {
    needswap = flag != 0 ? 1 : 0;
}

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
    // Widened before multiplying: 0x40000000 elements of 8 bytes are 2^33 bytes, which would
    // overflow 32 bits and defeat the check below.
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

wlnGLType wlnGLTypeInfo(unsigned int type) {
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
    case GL_BITMAP:
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV:
        return {true, 1, 1};
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
        return {true, 2, 2};
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_S8_S8_8_8_NV:
    case GL_UNSIGNED_INT_8_8_S8_S8_REV_NV:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV:
        return {true, 4, 4};
    case GL_DOUBLE:
        return {true, 8, 8};
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
        return {true, 8, 4};
    case GL_2_BYTES:
        return {true, 2, 1};
    case GL_3_BYTES:
        return {true, 3, 1};
    case GL_4_BYTES:
        return {true, 4, 1};
    default:
        return {false, 4, 4};
    }
}

bool __DecodeGLTypeInPlace(char*& p, const char* end, kelINT32 count, unsigned int type) {
    wlnGLType t = wlnGLTypeInfo(type);
    // Comes before the count test, so an unknown type is reported even for an empty array.
    if (!t.known) wln::say::unknownType("_DecodeGLTypeInPlace", type);
    int size = t.size;
    if (count <= 0) {
        return true;
    }
    kelINT64 bytes = static_cast<kelINT64>(count) * size;
    if (bytes > end - p) {
        return false;
    }
    if (needswap && t.swapUnit > 1) {
        // Counts swap units, not elements: 3 elements of GL_FLOAT_32_UNSIGNED_INT_24_8_REV are 24
        // bytes, reversed as 6 words.
        wln::reverseElements(p, bytes / t.swapUnit, t.swapUnit);
    }
    p += bytes;
    return true;
}
