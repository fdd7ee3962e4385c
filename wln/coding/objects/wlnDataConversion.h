// Conversion of GL data from the application host's byte order into ours.
//
// Scalars are converted by the decoders themselves; here are the blocks:
// typed arrays copied out of the stream, and the contents of buffer objects,
// which reach GL unconverted (the buffer decoders hand GL the stream's bytes
// and keep an application-order copy in the buffer's record). Before a draw
// reads a buffer, the part it reads is rewritten in our byte order from that
// copy; the record remembers what was converted, so a static buffer drawn
// every frame is converted once, and any change of its contents resets that.
//
// Hardest part: every count, offset and stride of a conversion comes from the
// stream or from GL state the stream set; each range is checked against the
// record's size before a byte of the copy or the mapping is touched.
//
// With needswap clear nothing here converts anything. Decode thread only.
#pragma once

#include <GL/gl.h>

#include "kelTypes.h"
#include "wlnLocalRecords.h"
#include "wlnSizes.h"

// Element sizes and what of them is reversed come from the one GL type
// table of the decoding core (wlnGLTypeInfo).

// Copies count elements of type from *src to *dst, element i to position i,
// converting each under needswap, and advances *src past them (*dst stays).
// The caller has checked that the elements lie in its buffer. A count below 1
// copies nothing.
void typeSize(char** src, void** dst, int count, GLenum type);

// Writes count array elements of size components of type from src to dst,
// each component converted; element i starts at i * step on both sides (step:
// stride when above 0, else size * element size).
void performConvert(void* dst, const void* src, int count, int size, GLenum type, int stride);

// Before a draw on a swapped stream: rewrites in our byte order the indices
// (element buffer, count, type, offset) and the vertex range (first, count) of
// every enabled buffer-bound array, fixed-function and generic attributes.
// first = count = 0 with an element buffer: the range is found from the
// indices. False when some of it could not be converted (each such part is
// reported): GL would read the application's byte order, so the draw must not
// reach GL. True with needswap clear.
bool performVBOConversion(int first, int count, GLuint elementBuffer, int indexCount, GLenum indexType,
                          kelINT64 indexOffset);

// Before GL unpacks pixels of type from the pixel-unpack buffer `buffer` (a
// server name, bound) at offset, laid out in it as `rows` says (the layout
// under the unpack store GL reads with): on a swapped stream, rewrites exactly
// those bytes in our byte order from the copy, unless they are the bytes
// converted last. True when GL may read them: converted, nothing to convert
// (not swapped, no pixels, a buffer without a record or without data). False,
// reported, when they could not be converted (past the copy or GL's buffer,
// no copy kept, not mapped): GL would read the application's byte order, so
// the call must not reach GL.
bool decodePixelBuffer(GLuint buffer, const wlnPixelRows& rows, GLenum type, kelINT64 offset);

// After GL packed pixels of type into the pixel-pack buffer `buffer` at offset,
// laid out as `rows` says under the pack store: on a swapped stream, refreshes
// exactly those bytes of the copy (in the application's byte order) from GL.
// GL's buffer has changed, so nothing of it counts as converted any more.
void readPixelBuffer(GLuint buffer, const wlnPixelRows& rows, GLenum type, kelINT64 offset);

// A pixel block of count pixels of format and type, byteCount bytes, in the
// stream at p: converted in place under needswap and stepped over. A byte
// count that does not fit the pixels is reported and the block left as it
// is. False, with p unchanged, when the block would pass end.
bool _DecodeGLVoidInPlace(char*& p, const char* end, kelINT32 count, GLenum format, GLenum type, kelINT32 byteCount);
