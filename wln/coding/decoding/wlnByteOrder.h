// Byte order of the command stream and in-place conversion of stream data.
//
// The stream is in the application host's byte order; `needswap` is set while
// that differs from ours. Every service here knows the end of the buffer it
// works in and never reads or swaps a byte at or beyond it.
#pragma once

#include <cstddef>
#include <cstring>

#include "kelByteOrder.h"
#include "kelTypes.h"

// Non-zero while the stream is in the other byte order. Only the main loop
// writes it, through setNeedSwap.
extern int needswap;
void setNeedSwap(int flag);

// Reads the 4-byte word at p into *value (swapped under needswap) and advances
// p by 4. False, with p and *value unchanged, when the word would pass end.
bool wln_read_uint32(char*& p, const char* end, kelUINT32* value);

// Swaps count elements of size 1, 2, 4 or 8 where they lie (under needswap)
// and advances p past them; a count of zero or less leaves p as it is. False,
// with nothing swapped and p unchanged, when the elements would pass end.
bool _DecodeSizedInPlace(char*& p, const char* end, kelINT32 count, int size);

// The same for elements of a GL type. An unknown type is reported and taken as
// 4-byte elements; GL_2_BYTES, GL_3_BYTES and GL_4_BYTES are byte sequences
// and never reversed.
bool __DecodeGLTypeInPlace(char*& p, const char* end, kelINT32 count, unsigned int type);

// One GL data type: the bytes of one element (a packed pixel type is one
// element of its whole size) and the unit in which its bytes are reversed
// under needswap (1: never; the two words of GL_FLOAT_32_UNSIGNED_INT_24_8_REV
// are reversed one by one). The only table of GL type sizes: the stream
// conversions and the size helpers of the stateful decoders both read it.
struct wlnGLType {
    bool known;  // false: not a GL data type; size 4, unit 4
    int size;
    int swapUnit;
};
wlnGLType wlnGLTypeInfo(unsigned int type);

namespace wln {

// Reverses the bytes of n elements of size `size` at p.
inline void reverseElements(char* p, kelINT64 n, int size) {
    kel::reverseElements(p, n, size);
}

// Loads an unsigned value of N bytes at p, reversed when swap is set.
template <int N>
inline kelUINT64 loadWord(const char* p, bool swap) {
    return kel::loadWord<N>(p, swap);
}

}  // namespace wln
