// Decodes image commands from a byte stream and issues the GL calls they stand for. A decoder
// pulls its arguments in stream order through an ArgReader and returns the position of the next
// command, or null when a read failed. Uploads take pixels from the stream or the bound unpack
// buffer and convert them on a swapped stream before GL reads them. Queries let GL write into the
// bound pack buffer or into an answer area that is sent back. The buffer bindings, the pixel
// stores, needswap and gCallingDisplayList are shared state that steers these paths.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnPixelDecoders.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "wlnAnswer.h"
#include "wlnByteOrder.h"
#include "wlnDataConversion.h"
#include "wlnListReplay.h"
#include "wlnLocalRecords.h"
#include "wlnOpTables.h"
#include "wlnSizes.h"
#include "wlnSlots.h"

namespace {

using wln::ArgReader;

// Whether the stream carries offsets into a pixel buffer in place of images:
// the bindings GL took on this server. An offset reaches GL only while GL
// still has that buffer bound (hostUnpack, hostPack); otherwise the call is
// dropped, as GL would take the offset for an address.
bool unpackBound() {
    // This selects the wire layout, while hostUnpack() decides just whether GL is called. Testing
    // the host here instead would parse an offset as an image size once the two disagree.
    return curBuffer && currPixelUnpackBuffer != 0;
}
bool packBound() {
    return curBuffer && currPixelPackBuffer != 0;
}
bool hostUnpack() {
    return bufferBoundOnHost(GL_PIXEL_UNPACK_BUFFER);
}
bool hostPack() {
    return bufferBoundOnHost(GL_PIXEL_PACK_BUFFER);
}

// An offset into a bound buffer, in place of a pointer.
const void* offsetPointer(kelUINT32 offset) {
    // Going through uintptr_t widens the 32-bit value without sign extension. Offset 0 becomes a
    // null pointer, which GL takes as the start of the buffer while one is bound.
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}

// The size and layout of an image as GL reads or writes it.
struct Shape {
    // 64-bit, so that products of 32-bit sizes do not overflow: 65536 x 65536 pixels already pass
    // 32 bits.
    kelINT64 width, height, depth;
    GLenum format, type;
    // GL applies image height and skipped images to three-dimensional images alone, so the layout
    // has to be told which kind this is.
    bool threeD;
    wlnPixelRows rows(const wlnPixelStore& s) const {
        return wlnPixelLayout(width, height, depth, format, type, s, threeD);
    }
    // Uploads compare this with the byte count in the stream; queries use it so that the answer
    // area holds what GL writes.
    kelINT64 footprint(const wlnPixelStore& s) const { return rows(s).end(); }
};

// No pixel store: pixel maps are read and written as plain arrays, and the
// bitmap overloads read bitmaps so.
const wlnPixelStore kTight{1, 0, 0, 0, 0, 0};

// On a swapped stream, the bytes of the bound unpack buffer GL is about to
// read under `store` are put in our byte order first (the buffer's copy keeps
// the application's); false, reported, when they could not be, and GL must
// not read them.
bool unpackFromBuffer(kelUINT32 offset, const Shape& shape, const wlnPixelStore& store) {
    // On an unswapped stream this is true without touching the buffer. Otherwise the conversion
    // must come before the GL call, as GL reads the buffer's own bytes.
    return !needswap || decodePixelBuffer(currPixelUnpackBuffer, shape.rows(store), shape.type, offset);
}
// Likewise the bytes GL packed under the pack store (none for a plain array)
// are refreshed in the copy; the store is asked only for a buffer with one.
void packedToBuffer(kelUINT32 offset, const Shape& shape, bool plainArray = false) {
    // Runs after GL's query, since the copy is refreshed from what GL has just written.
    if (!needswap || findBufferRecord(currPixelPackBuffer) == nullptr) return;
    readPixelBuffer(currPixelPackBuffer, shape.rows(plainArray ? kTight : wlnPackStore()), shape.type, offset);
}

void reportUnconverted(int op) {
    fprintf(stderr, "Attention WLN: %s would read pixels of its unpack buffer that were not converted: call skipped\n",
            opNames[op]);
}

// The format of a pixel map's entries, for converting them in a buffer.
GLenum pixelMapFormat(GLenum map) {
    // The entries are of the kind named last in the map's name, whatever indexes them: both I_TO_R
    // and R_TO_R hold red values.
    switch (map) {
    case GL_PIXEL_MAP_I_TO_I:
        return GL_COLOR_INDEX;
    case GL_PIXEL_MAP_S_TO_S:
        return GL_STENCIL_INDEX;
    case GL_PIXEL_MAP_I_TO_R:
    case GL_PIXEL_MAP_R_TO_R:
        return GL_RED;
    case GL_PIXEL_MAP_I_TO_G:
    case GL_PIXEL_MAP_G_TO_G:
        return GL_GREEN;
    case GL_PIXEL_MAP_I_TO_B:
    case GL_PIXEL_MAP_B_TO_B:
        return GL_BLUE;
    case GL_PIXEL_MAP_I_TO_A:
    case GL_PIXEL_MAP_A_TO_A:
        return GL_ALPHA;
    // 0 names no pixel format; it marks a map outside the ten above.
    default:
        return 0;
    }
}

// The GL type of a map's entries. GLushort is told by its size, but GLfloat and GLuint both take 4
// bytes, so those two need the type test.
template <class V>
constexpr GLenum mapType() {
    return sizeof(V) == 2 ? GL_UNSIGNED_SHORT : std::is_same_v<V, GLfloat> ? GL_FLOAT : GL_UNSIGNED_INT;
}

// Converts the elements of type that fill `bytes` at data, in place.
void convertByType(char* data, kelINT64 bytes, GLenum type) {
    if (!needswap || data == nullptr || bytes <= 0) return;
    const wlnGLType t = wlnGLTypeInfo(type);
    const int unit = t.swapUnit;
    // A unit of 1 has no byte order. Bytes that do not fill a last unit stay as they are: 10 bytes
    // with a unit of 4 give 10 / 4 = 2 reversed elements.
    if (unit > 1) wln::reverseElements(data, bytes / unit, unit);
}

void reportShortImage(int op, kelINT64 have, kelINT64 need) {
    fprintf(stderr, "Attention WLN: %s carries %lld bytes of image data, GL reads %lld: call skipped\n", opNames[op],
            static_cast<long long>(have), static_cast<long long>(need));
}

// An image block as the decoder hands it to GL: the pointer (an offset into
// the bound unpack buffer, an in-stream image or null), and whether the call
// is made at all.
struct Image {
    const void* data = nullptr;
    // A separate flag, because null data is a valid argument: glTexImage2D with a null image
    // allocates the level without filling it. Skipping on null would lose that call.
    bool call = true;
};

// The forms differ in how a null image is told and in how many words a bound buffer's block takes.
// Choosing the wrong one misreads the rest of the command.
enum class Form {
    Texture,  // [size][isNull] + bytes; bound: [offset][ignored]
    Table,    // [size][isNull] + bytes; bound: [offset]
    Counted,  // [size] + bytes when size is not 0; bound: [offset]
};

// Reads an image block of one of the forms above. In-stream images are
// checked against what GL reads of them under `store` and converted by type
// when `convert` is set. False when the block passes the buffer's end.
bool readImage(ArgReader& r, int op, Form form, const Shape& shape, const wlnPixelStore& store, bool convert,
               Image* out) {
    // Two outcomes must be kept apart: false makes the decoder return null, while true with
    // out->call cleared means the block was read in full and just the GL call is dropped.
    if (unpackBound()) {
        const kelUINT32 offset = r.word();
        // The ignored word is still read, so that the reader stands behind the whole block.
        if (form == Form::Texture) r.word();
        if (!r.ok()) return false;
        // Tested after the words are read, so that a dropped call still consumes its arguments.
        if (!hostUnpack()) {
            out->call = false;
            return true;
        }
        // The conversion needs the same store GL will read under, or it would reverse other bytes
        // than the ones GL takes.
        if (convert && !unpackFromBuffer(offset, shape, store)) {
            reportUnconverted(op);
            out->call = false;
            return true;
        }
        out->data = offsetPointer(offset);
        return true;
    }
    const kelINT32 size = r.int32();
    bool isNull = false;
    // This form carries no null flag, so a size of 0 is the null image.
    if (form == Form::Counted) {
        isNull = size == 0;
    } else {
        isNull = r.word() != 0;
    }
    // No bytes follow a null image. The result still reports whether the size and flag words
    // themselves could be read.
    if (isNull) return r.ok();
    char* bytes = r.bytes(size);
    if (!r.ok()) return false;
    const kelINT64 need = shape.footprint(store);
    // GL is given no length, so a short block would make it read past the image. Rows of a 3 x 2
    // GL_RGB image of bytes take 9 bytes, padded to 12 at alignment 4; GL reads 12 + 9 = 21, and a
    // block of 18 is refused.
    if (size < need) {
        reportShortImage(op, size, need);
        out->call = false;
        return true;
    }
    // Converts the full block, including bytes beyond what GL reads, and runs after the size
    // check, so a refused image is not converted.
    if (convert) convertByType(bytes, size, shape.type);
    out->data = bytes;
    return true;
}

// Texture images: dimension D (1, 2, 3), a sub-image or not.
template <int D, bool Sub>
char* texImage(int op, char* p, char* end) {
    ArgReader r(op, p, end);
    const kelUINT32 target = r.word();
    const kelINT32 level = r.int32();
    kelINT32 internalformat = 0;
    kelINT32 offsets[3] = {0, 0, 0};
    // A sub-image has D offsets where a full image has internalformat, and no border.
    // _glTexSubImage2D thus reads eight words ahead of its block: target, level, two offsets, two
    // sizes, format and type.
    if (Sub) {
        for (int i = 0; i < D; ++i)
            offsets[i] = r.int32();
    } else {
        internalformat = r.int32();
    }
    // Dimensions the call lacks stay 1, so a 1D image is laid out as one row of one image.
    kelINT32 size[3] = {1, 1, 1};
    for (int i = 0; i < D; ++i)
        size[i] = r.int32();
    // The reads must keep the order of the stream. A sub-image takes no word here; reading one
    // would use up its format.
    const kelINT32 border = Sub ? 0 : r.int32();
    const kelUINT32 format = r.word();
    const kelUINT32 type = r.word();
    if (!r.ok()) return nullptr;
    const Shape shape{size[0], size[1], size[2], format, type, D == 3};
    Image image;
    if (!readImage(r, op, Form::Texture, shape, wlnUnpackStore(), true, &image)) return nullptr;
    // The command was well formed and its image already read, so decoding goes on behind it; null
    // would report a failed read.
    if (!image.call) return r.next();
    const void* d = image.data;
    // The last three branches need no Sub test, since the first three have taken the full images
    // of each dimension. if constexpr compiles just the call that fits.
    if constexpr (D == 1 && !Sub) {
        WLN_LIVE(glTexImage1D)(target, level, internalformat, size[0], border, format, type, d);
    } else if constexpr (D == 2 && !Sub) {
        WLN_LIVE(glTexImage2D)(target, level, internalformat, size[0], size[1], border, format, type, d);
    } else if constexpr (D == 3 && !Sub) {
        WLN_LIVE(glTexImage3D)(target, level, internalformat, size[0], size[1], size[2], border, format, type, d);
    } else if constexpr (D == 1) {
        WLN_LIVE(glTexSubImage1D)(target, level, offsets[0], size[0], format, type, d);
    } else if constexpr (D == 2) {
        WLN_LIVE(glTexSubImage2D)(target, level, offsets[0], offsets[1], size[0], size[1], format, type, d);
    } else {
        WLN_LIVE(glTexSubImage3D)
        (target, level, offsets[0], offsets[1], offsets[2], size[0], size[1], size[2], format, type, d);
    }
    return r.next();
}

// Compressed images: [imageSize][isNull] + bytes, or [imageSize][offset]
// with an unpack buffer bound. GL reads imageSize bytes.
template <int D, bool Sub>
char* compressedImage(int op, char* p, char* end) {
    ArgReader r(op, p, end);
    const kelUINT32 target = r.word();
    const kelINT32 level = r.int32();
    kelINT32 offsets[3] = {0, 0, 0};
    kelUINT32 internalformat = 0;
    if (Sub) {
        for (int i = 0; i < D; ++i)
            offsets[i] = r.int32();
    } else {
        internalformat = r.word();
    }
    kelINT32 size[3] = {1, 1, 1};
    for (int i = 0; i < D; ++i)
        size[i] = r.int32();
    const kelINT32 border = Sub ? 0 : r.int32();
    // A sub-image names its format here, behind the sizes, where a full image gave internalformat
    // ahead of them.
    const kelUINT32 format = Sub ? r.word() : 0;
    const kelINT32 imageSize = r.int32();
    // Both layouts have two words here, so they are read before the binding is looked at: with an
    // unpack buffer this is the offset, without one the null flag.
    const kelUINT32 second = r.word();
    if (!r.ok()) return nullptr;
    const void* d = nullptr;
    if (unpackBound()) {
        if (!hostUnpack()) return r.next();
        d = offsetPointer(second);
    } else if (second == 0) {
        // The bytes go to GL as they come, as a compressed image has no element type to convert
        // by. With the flag set, d stays null and the call is still made.
        d = r.bytes(imageSize);
        if (!r.ok()) return nullptr;
    }
    if constexpr (D == 1 && !Sub) {
        WLN_LIVE(glCompressedTexImage1D)(target, level, internalformat, size[0], border, imageSize, d);
    } else if constexpr (D == 2 && !Sub) {
        WLN_LIVE(glCompressedTexImage2D)(target, level, internalformat, size[0], size[1], border, imageSize, d);
    } else if constexpr (D == 3 && !Sub) {
        WLN_LIVE(glCompressedTexImage3D)
        (target, level, internalformat, size[0], size[1], size[2], border, imageSize, d);
    } else if constexpr (D == 1) {
        WLN_LIVE(glCompressedTexSubImage1D)(target, level, offsets[0], size[0], format, imageSize, d);
    } else if constexpr (D == 2) {
        WLN_LIVE(glCompressedTexSubImage2D)
        (target, level, offsets[0], offsets[1], size[0], size[1], format, imageSize, d);
    } else {
        WLN_LIVE(glCompressedTexSubImage3D)
        (target, level, offsets[0], offsets[1], offsets[2], size[0], size[1], size[2], format, imageSize, d);
    }
    return r.next();
}

// GL's own pixel-map sizes are asked of the real table; the map's format
// does not matter here.
template <int Op, class V>
char* pixelMap(char* p, char* end) {
    ArgReader r(Op, p, end);
    const kelUINT32 map = r.word();
    const kelINT32 mapsize = r.int32();
    if (!r.ok()) return nullptr;
    const void* d = nullptr;
    // The next word is an offset or a null flag depending on the binding, so the two branches read
    // it separately.
    if (unpackBound()) {
        const kelUINT32 offset = r.word();
        if (!r.ok()) return nullptr;
        if (!hostUnpack()) return r.next();
        // Pixel maps ignore row length and skips, so the entries are converted as one tight row of
        // mapsize pixels.
        if (!unpackFromBuffer(offset, Shape{mapsize, 1, 1, pixelMapFormat(map), mapType<V>(), false}, kTight)) {
            reportUnconverted(Op);
            return r.next();
        }
        d = offsetPointer(offset);
    } else {
        const kelUINT32 isNull = r.word();
        if (!r.ok()) return nullptr;
        if (isNull != 0) return r.next();  // nothing to map
        // The entry size comes from V: 256 GLushort entries take 512 bytes, 256 GLfloat entries
        // 1024.
        d = r.elements(mapsize, sizeof(V));
        if (!r.ok()) return nullptr;
    }
    // The table holds untyped entries, so the cast must match the function behind Op. The compiler
    // cannot check it; the pairing of Op and V in the callers is what keeps it right.
    reinterpret_cast<void (*)(GLenum, GLsizei, const V*)>(glOpTable[Op])(map, mapsize, static_cast<const V*>(d));
    return r.next();
}

}  // namespace

// The template arguments choose the stream layout and the GL call, while the opcode names the call
// in messages. The two must agree in this group of wrappers and in the compressed one.
char* _glTexImage1D(char* p, char* end) {
    return texImage<1, false>(wlnOp_glTexImage1D, p, end);
}
char* _glTexImage2D(char* p, char* end) {
    return texImage<2, false>(wlnOp_glTexImage2D, p, end);
}
char* _glTexImage3D(char* p, char* end) {
    return texImage<3, false>(wlnOp_glTexImage3D, p, end);
}
char* _glTexSubImage1D(char* p, char* end) {
    return texImage<1, true>(wlnOp_glTexSubImage1D, p, end);
}
char* _glTexSubImage2D(char* p, char* end) {
    return texImage<2, true>(wlnOp_glTexSubImage2D, p, end);
}
char* _glTexSubImage3D(char* p, char* end) {
    return texImage<3, true>(wlnOp_glTexSubImage3D, p, end);
}

char* _glCompressedTexImage1D(char* p, char* end) {
    return compressedImage<1, false>(wlnOp_glCompressedTexImage1D, p, end);
}
char* _glCompressedTexImage2D(char* p, char* end) {
    return compressedImage<2, false>(wlnOp_glCompressedTexImage2D, p, end);
}
char* _glCompressedTexImage3D(char* p, char* end) {
    return compressedImage<3, false>(wlnOp_glCompressedTexImage3D, p, end);
}
char* _glCompressedTexSubImage1D(char* p, char* end) {
    return compressedImage<1, true>(wlnOp_glCompressedTexSubImage1D, p, end);
}
char* _glCompressedTexSubImage2D(char* p, char* end) {
    return compressedImage<2, true>(wlnOp_glCompressedTexSubImage2D, p, end);
}
char* _glCompressedTexSubImage3D(char* p, char* end) {
    return compressedImage<3, true>(wlnOp_glCompressedTexSubImage3D, p, end);
}

// V must be the element type of the GL function behind the opcode, because pixelMap() calls it
// through a cast with that type.
char* _glPixelMapfv(char* p, char* end) {
    return pixelMap<wlnOp_glPixelMapfv, GLfloat>(p, end);
}
char* _glPixelMapuiv(char* p, char* end) {
    return pixelMap<wlnOp_glPixelMapuiv, GLuint>(p, end);
}
char* _glPixelMapusv(char* p, char* end) {
    return pixelMap<wlnOp_glPixelMapusv, GLushort>(p, end);
}

char* _glBitmap(char* p, char* end) {
    ArgReader r(wlnOp_glBitmap, p, end);
    const kelINT32 width = r.int32();
    const kelINT32 height = r.int32();
    const float xorig = r.f32();
    const float yorig = r.f32();
    const float xmove = r.f32();
    const float ymove = r.f32();
    if (!r.ok()) return nullptr;
    // The bitmap overloads read with alignment 1 and no skips.
    Image image;
    // A row is rounded up to whole bytes: a 10 x 3 bitmap takes 2 bytes a row, 6 in all.
    const Shape shape{width, height, 1, GL_COLOR_INDEX, GL_BITMAP, false};
    // No conversion is asked for, neither in the stream nor in a buffer: GL_BITMAP data are single
    // bytes, which have no byte order.
    if (!readImage(r, wlnOp_glBitmap, Form::Counted, shape, kTight, false, &image)) return nullptr;
    // An empty block still makes the call, with a null image, because glBitmap also moves the
    // raster position by xmove and ymove.
    if (image.call) {
        WLN_LIVE(glBitmap)(width, height, xorig, yorig, xmove, ymove, static_cast<const GLubyte*>(image.data));
    }
    return r.next();
}

char* _glDrawPixels(char* p, char* end) {
    ArgReader r(wlnOp_glDrawPixels, p, end);
    const kelINT32 width = r.int32();
    const kelINT32 height = r.int32();
    const kelUINT32 format = r.word();
    const kelUINT32 type = r.word();
    // The command brings its own alignment, which takes the place of the one in the unpack store
    // for this call.
    const kelINT32 alignment = r.int32();
    if (!r.ok()) return nullptr;
    wlnPixelStore store = wlnUnpackStore();
    // GL rejects an alignment below 1, so a store without a usable value is restored as 1.
    const GLint saved = store.alignment > 0 ? store.alignment : 1;
    // Must precede readImage(), so that the size check and the buffer conversion use the alignment
    // GL will read with. A 3 x 2 GL_RGB image of bytes needs 18 bytes at alignment 1 but 21 at
    // alignment 4.
    store.alignment = alignment;
    Image image;
    const Shape shape{width, height, 1, format, type, false};
    if (!readImage(r, wlnOp_glDrawPixels, Form::Counted, shape, store, true, &image)) return nullptr;
    if (image.call) {
        // Set around this one draw and put back after it; left in place, it would change how GL
        // reads the images of later commands.
        WLN_LIVE(glPixelStorei)(GL_UNPACK_ALIGNMENT, alignment);
        WLN_LIVE(glDrawPixels)(width, height, format, type, image.data);
        WLN_LIVE(glPixelStorei)(GL_UNPACK_ALIGNMENT, saved);
    }
    return r.next();
}

char* _glPolygonStipple(char* p, char* end) {
    ArgReader r(wlnOp_glPolygonStipple, p, end);
    const void* d = nullptr;
    if (unpackBound()) {
        // The offset goes to GL without a conversion step, as a stipple is a bitmap of single
        // bytes.
        d = offsetPointer(r.word());
        if (!r.ok()) return nullptr;
        if (!hostUnpack()) return r.next();
    } else {
        // The application side sends 1024 bytes; GL reads a 32 x 32 bitmap of it
        // under the unpack state.
        constexpr kelINT64 kStippleBlock = 1024;
        d = r.bytes(kStippleBlock);
        if (!r.ok()) return nullptr;
        // The unpack state can spread the 32 rows beyond the block. A row length of 256 bits gives
        // 32 bytes a row, and the last 4-byte row ends at 31 x 32 + 4 = 996, which fits; 512 bits
        // end at 31 x 64 + 4 = 1988, and the call is skipped.
        const kelINT64 need = wlnPixelFootprint(32, 32, 1, GL_COLOR_INDEX, GL_BITMAP, wlnUnpackStore());
        if (need > kStippleBlock) {
            reportShortImage(wlnOp_glPolygonStipple, kStippleBlock, need);
            return r.next();
        }
    }
    WLN_LIVE(glPolygonStipple)(static_cast<const GLubyte*>(d));
    return r.next();
}

namespace {

// [target][internalformat or start][width or count]([height])[format][type]
// and a table-form block.
template <int Op, bool TwoD>
char* tableImage(char* p, char* end) {
    ArgReader r(Op, p, end);
    const kelUINT32 target = r.word();
    const kelUINT32 second = r.word();
    const kelINT32 width = r.int32();
    // The one-dimensional forms send no height word; the image then counts as a single row.
    const kelINT32 height = TwoD ? r.int32() : 1;
    const kelUINT32 format = r.word();
    const kelUINT32 type = r.word();
    if (!r.ok()) return nullptr;
    Image image;
    const Shape shape{width, height, 1, format, type, false};
    if (!readImage(r, Op, Form::Table, shape, wlnUnpackStore(), true, &image)) return nullptr;
    if (!image.call) return r.next();
    if constexpr (TwoD) {
        reinterpret_cast<void (*)(GLenum, GLenum, GLsizei, GLsizei, GLenum, GLenum, const void*)>(glOpTable[Op])(
            target, second, width, height, format, type, image.data);
    } else {
        // glColorTable, glConvolutionFilter1D: internalformat; glColorSubTable: start.
        reinterpret_cast<void (*)(GLenum, GLuint, GLsizei, GLenum, GLenum, const void*)>(glOpTable[Op])(
            target, second, width, format, type, image.data);
    }
    return r.next();
}

}  // namespace

char* _glColorTable(char* p, char* end) {
    return tableImage<wlnOp_glColorTable, false>(p, end);
}
char* _glColorSubTable(char* p, char* end) {
    return tableImage<wlnOp_glColorSubTable, false>(p, end);
}
char* _glConvolutionFilter1D(char* p, char* end) {
    return tableImage<wlnOp_glConvolutionFilter1D, false>(p, end);
}
// The one wrapper of these four whose command carries a height, hence TwoD.
char* _glConvolutionFilter2D(char* p, char* end) {
    return tableImage<wlnOp_glConvolutionFilter2D, true>(p, end);
}

char* _glSeparableFilter2D(char* p, char* end) {
    ArgReader r(wlnOp_glSeparableFilter2D, p, end);
    const kelUINT32 target = r.word();
    const kelUINT32 internalformat = r.word();
    const kelINT32 width = r.int32();
    const kelINT32 height = r.int32();
    const kelUINT32 format = r.word();
    const kelUINT32 type = r.word();
    if (!r.ok()) return nullptr;
    const void* row = nullptr;
    const void* column = nullptr;
    if (unpackBound()) {
        const kelUINT32 rowOffset = r.word();
        const kelUINT32 columnOffset = r.word();
        if (!r.ok()) return nullptr;
        if (!hostUnpack()) return r.next();
        const wlnPixelStore store = wlnUnpackStore();
        // Both, even when the first failed: a later call may find the other done.
        const bool rowDone = unpackFromBuffer(rowOffset, Shape{width, 1, 1, format, type, false}, store);
        // The column's conversion stands first in the condition so that it runs whatever rowDone
        // holds; with the operands exchanged, a failed row would leave the column unconverted.
        if (!unpackFromBuffer(columnOffset, Shape{height, 1, 1, format, type, false}, store) || !rowDone) {
            reportUnconverted(wlnOp_glSeparableFilter2D);
            return r.next();
        }
        row = offsetPointer(rowOffset);
        column = offsetPointer(columnOffset);
    } else {
        // Both sizes and both null flags come ahead of the image bytes, the row's before the
        // column's. A null image has no bytes in the stream, and its size is not used.
        const kelINT32 rowSize = r.int32();
        const kelINT32 columnSize = r.int32();
        const bool rowNull = r.word() != 0;
        const bool columnNull = r.word() != 0;
        char* rowBytes = rowNull ? nullptr : r.bytes(rowSize);
        char* columnBytes = columnNull ? nullptr : r.bytes(columnSize);
        if (!r.ok()) return nullptr;
        const wlnPixelStore store = wlnUnpackStore();
        const kelINT64 rowNeed = rowNull ? 0 : Shape{width, 1, 1, format, type, false}.footprint(store);
        // The column is laid out as one row of `height` pixels, not as `height` rows, so no
        // padding falls between its entries.
        const kelINT64 columnNeed = columnNull ? 0 : Shape{height, 1, 1, format, type, false}.footprint(store);
        if ((!rowNull && rowSize < rowNeed) || (!columnNull && columnSize < columnNeed)) {
            reportShortImage(wlnOp_glSeparableFilter2D, rowNull ? columnSize : rowSize,
                             rowNull || rowSize >= rowNeed ? columnNeed : rowNeed);
            return r.next();
        }
        // Neither image is converted until both have passed the size check.
        if (!rowNull) convertByType(rowBytes, rowSize, type);
        if (!columnNull) convertByType(columnBytes, columnSize, type);
        row = rowBytes;
        column = columnBytes;
    }
    WLN_LIVE(glSeparableFilter2D)(target, internalformat, width, height, format, type, row, column);
    return r.next();
}

namespace {

// The area GL writes a pack query's image into, on the answering server:
// `bytes` zeroed bytes, or null (after a message) when that is more than an
// answer may hold. The answer then is empty and GL is not called.
char* packArea(int op, kelINT64 bytes) {
    // Checked before allocating; an area of exactly the limit still passes. Callers must handle
    // null by answering empty.
    if (bytes > kWlnMaxPixelAnswer) {
        fprintf(stderr, "Attention WLN: %s would write %lld bytes, more than an answer holds: answered empty\n",
                opNames[op], static_cast<long long>(bytes));
        return nullptr;
    }
    return static_cast<char*>(wln::answerAlloc(static_cast<size_t>(bytes > 0 ? bytes : 0)));
}

// Sends `bytes` of an image of type, converted to the application's order.
void sendImage(char* area, kelINT64 bytes, GLenum type) {
    // A refused image still produces an answer, one of length 0, so the query does not end without
    // a reply.
    if (area == nullptr) {
        wln::sendVariable(wln::answerAlloc(1), 0, 1);
        return;
    }
    convertByType(area, bytes, type);
    wln::sendVariable(area, bytes, 1);
}

// Lets GL write an image of `bytes` into a fresh area and answers it.
template <class Write>
void answerImage(int op, kelINT64 bytes, GLenum type, Write&& write) {
    char* area = packArea(op, bytes);
    // With nothing to write, GL is not called, but the empty answer below still goes out.
    if (area != nullptr && bytes > 0) write(area);
    sendImage(area, bytes, type);
}

// The pack pattern: no call during a replay; with a pack buffer bound GL
// writes at the offset on every server and nothing is answered; otherwise the
// answering server answers what compute() writes. One release either way.
template <class ToBuffer, class Compute>
char* packCall(char* next, ToBuffer&& toBuffer, Compute&& compute) {
    // Returns before the binding is looked at, so a replay neither calls GL nor releases a reply.
    if (gCallingDisplayList) return next;
    if (packBound()) {
        // The release stands outside this test: it is due even when GL no longer has the buffer
        // and the write is dropped.
        if (hostPack()) toBuffer();
        wln::releaseReply();
        return next;
    }
    return wln::answerCall(next, compute);
}

template <class V>
void getTexLevel(GLenum target, GLint level, GLenum pname, V* out) {
    WLN_LIVE(glGetTexLevelParameteriv)(target, level, pname, out);
}

// A texture level's size, height and depth at least 1 (GL answers 0 for the
// dimensions a target lacks).
struct TexLevelSize {
    GLint width = 0, height = 1, depth = 1;
};

TexLevelSize texLevelSize(GLenum target, GLint level) {
    // Starting from 0 makes a query that GL refuses end as {0, 1, 1}. The width is not raised to
    // 1, because _glGetTexImage takes a width of 0 as nothing to answer.
    GLint w = 0, h = 0, d = 0;
    getTexLevel(target, level, GL_TEXTURE_WIDTH, &w);
    getTexLevel(target, level, GL_TEXTURE_HEIGHT, &h);
    getTexLevel(target, level, GL_TEXTURE_DEPTH, &d);
    return {w, h > 0 ? h : 1, d > 0 ? d : 1};
}

// Answer sizes take the larger of two counts, the one from the stream's rule and the one GL writes
// under its pack state, so neither side passes the end of the area.
kelINT64 atLeast(kelINT64 a, kelINT64 b) {
    return a > b ? a : b;
}

// Array layers count as depth here. A 1D array is left out because GL stores its layers as rows,
// so its height already covers them.
bool isThreeD(GLenum target) {
    return target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_CUBE_MAP_ARRAY;
}

template <int Op, class V>
char* getPixelMap(char* p, char* end) {
    ArgReader r(Op, p, end);
    const kelUINT32 map = r.word();
    const kelUINT32 offset = r.word();
    if (!r.ok()) return nullptr;
    using Fn = void (*)(GLenum, V*);
    Fn fn = reinterpret_cast<Fn>(glOpTable[Op]);
    return packCall(
        r.next(),
        [&] {
            fn(map, static_cast<V*>(const_cast<void*>(offsetPointer(offset))));
            // Tested here as well as in packedToBuffer(), so that the map's length is not asked
            // for when no refresh follows.
            if (needswap) {
                packedToBuffer(
                    offset, Shape{wln_get_pixel_map_length(map), 1, 1, pixelMapFormat(map), mapType<V>(), false}, true);
            }
        },
        [&] {
            const int n = wln_get_pixel_map_length(map);
            // A negative length counts as 0, keeping the byte count from going below zero.
            const kelINT64 bytes = static_cast<kelINT64>(n > 0 ? n : 0) * sizeof(V);
            char* area = packArea(Op, bytes);
            if (area != nullptr) fn(map, reinterpret_cast<V*>(area));
            // The element size is known from V, so no GL type is looked up: 256 GLfloat entries
            // are 1024 / 4 = 256 elements of 4 bytes.
            if (area != nullptr && needswap && sizeof(V) > 1) wln::reverseElements(area, bytes / sizeof(V), sizeof(V));
            wln::sendVariable(area != nullptr ? area : wln::answerAlloc(1), area != nullptr ? bytes : 0, 1);
        });
}

// GL's pack state for a histogram or minmax of `width` entries, and the size
// the stream expects: (skip pixels + 1) x row length pixels.
kelINT64 tableAnswerBytes(kelINT64 width, GLenum format, GLenum type, kelINT64 ruleRowLength) {
    const wlnPixelStore store = wlnPackStore();
    // An unset row length falls back to the caller's. With 256 entries of 4 bytes and 2 skipped
    // pixels the rule gives (2 + 1) x 256 x 4 = 3072 bytes, though GL's last pixel ends at (2 +
    // 256) x 4 = 1032; the larger count is answered.
    const kelINT64 rowLength = store.rowLength > 0 ? store.rowLength : ruleRowLength;
    const kelINT64 rule = (static_cast<kelINT64>(store.skipPixels > 0 ? store.skipPixels : 0) + 1) * rowLength *
                          kelWlnPixelSize(format, type);
    return atLeast(rule, Shape{width, 1, 1, format, type, false}.footprint(store));
}

}  // namespace

char* _glGetPixelMapfv(char* p, char* end) {
    return getPixelMap<wlnOp_glGetPixelMapfv, GLfloat>(p, end);
}
char* _glGetPixelMapuiv(char* p, char* end) {
    return getPixelMap<wlnOp_glGetPixelMapuiv, GLuint>(p, end);
}
char* _glGetPixelMapusv(char* p, char* end) {
    return getPixelMap<wlnOp_glGetPixelMapusv, GLushort>(p, end);
}

char* _glGetPolygonStipple(char* p, char* end) {
    ArgReader r(wlnOp_glGetPolygonStipple, p, end);
    const kelUINT32 offset = r.word();
    if (!r.ok()) return nullptr;
    // With a pack buffer the stipple is written even while a list replays.
    if (packBound()) {
        if (hostPack()) WLN_LIVE(glGetPolygonStipple)(static_cast<GLubyte*>(const_cast<void*>(offsetPointer(offset))));
        // packCall() is not used here, as it returns on a replay before writing. The release is
        // still left out then, just as packCall() does.
        if (!gCallingDisplayList) wln::releaseReply();
        return r.next();
    }
    return wln::answerCall(r.next(), [&] {
        // 32 x 32 bits are 128 bytes, the least that is answered; pack settings that spread the
        // rows raise it.
        const kelINT64 bytes = atLeast(128, wlnPixelFootprint(32, 32, 1, GL_COLOR_INDEX, GL_BITMAP, wlnPackStore()));
        // GL_UNSIGNED_BYTE stands for data without byte order, so the bitmap is sent as GL wrote
        // it.
        answerImage(wlnOp_glGetPolygonStipple, bytes, GL_UNSIGNED_BYTE, [](char* area) {
            WLN_LIVE(glGetPolygonStipple)(reinterpret_cast<GLubyte*>(area));
        });
    });
}

char* _glGetTexImage(char* p, char* end) {
    ArgReader r(wlnOp_glGetTexImage, p, end);
    const kelUINT32 target = r.word();
    const kelINT32 level = r.int32();
    const kelUINT32 format = r.word();
    const kelUINT32 type = r.word();
    // The offset word is in the stream even when no pack buffer is bound, so it has to be read
    // before packCall() picks a path.
    const kelUINT32 offset = r.word();
    if (!r.ok()) return nullptr;
    return packCall(
        r.next(),
        [&] {
            WLN_LIVE(glGetTexImage)(target, level, format, type, const_cast<void*>(offsetPointer(offset)));
            // The level's size is needed for the refresh alone, so an unswapped stream is spared
            // the three queries.
            if (!needswap) return;
            const TexLevelSize t = texLevelSize(target, level);
            packedToBuffer(offset, Shape{t.width, t.height, t.depth, format, type, isThreeD(target)});
        },
        [&] {
            const TexLevelSize t = texLevelSize(target, level);
            const Shape shape{t.width, t.height, t.depth, format, type, isThreeD(target)};
            // The rule counts tight pixels, which can be too few: a 5 x 2 image of single bytes
            // gives 10, but at pack alignment 4 GL writes up to byte 8 + 5 = 13.
            const kelINT64 rule = shape.width * shape.height * shape.depth * kelWlnPixelSize(format, type);
            // A level without width gives 0 bytes, and answerImage() then answers without calling
            // GL.
            const kelINT64 bytes = t.width > 0 ? atLeast(rule, shape.footprint(wlnPackStore())) : 0;
            answerImage(wlnOp_glGetTexImage, bytes, type, [&](char* area) {
                WLN_LIVE(glGetTexImage)(target, level, format, type, area);
            });
        });
}

char* _glGetConvolutionFilter(char* p, char* end) {
    ArgReader r(wlnOp_glGetConvolutionFilter, p, end);
    const kelUINT32 target = r.word();
    const kelUINT32 format = r.word();
    const kelUINT32 type = r.word();
    const kelUINT32 offset = r.word();
    if (!r.ok()) return nullptr;
    return packCall(
        r.next(),
        [&] {
            WLN_LIVE(glGetConvolutionFilter)(target, format, type, const_cast<void*>(offsetPointer(offset)));
            if (!needswap) return;
            // Asked after the filter was written; the sizes tell packedToBuffer() which bytes to
            // refresh.
            GLint w = 0, h = 0;
            WLN_LIVE(glGetConvolutionParameteriv)(target, GL_CONVOLUTION_WIDTH, &w);
            WLN_LIVE(glGetConvolutionParameteriv)(target, GL_CONVOLUTION_HEIGHT, &h);
            packedToBuffer(offset, Shape{w, h, 1, format, type, false});
        },
        [&] {
            GLint w = 0, h = 0;
            WLN_LIVE(glGetConvolutionParameteriv)(target, GL_CONVOLUTION_WIDTH, &w);
            WLN_LIVE(glGetConvolutionParameteriv)(target, GL_CONVOLUTION_HEIGHT, &h);
            const wlnPixelStore store = wlnPackStore();
            const kelINT64 rowLength = store.rowLength > 0 ? store.rowLength : w;
            // Skipped rows and pixels count towards the size. A 3 x 3 filter of 4-byte pixels with
            // 1 skipped row and 2 skipped pixels takes ((3 + 1) x 3 + 2) x 4 = 56 bytes.
            const kelINT64 rule = ((static_cast<kelINT64>(h) + store.skipRows) * rowLength + store.skipPixels) *
                                  kelWlnPixelSize(format, type);
            const kelINT64 bytes =
                w > 0 && h > 0 ? atLeast(rule, Shape{w, h, 1, format, type, false}.footprint(store)) : 0;
            answerImage(wlnOp_glGetConvolutionFilter, bytes, type, [&](char* area) {
                WLN_LIVE(glGetConvolutionFilter)(target, format, type, area);
            });
        });
}

// The answer: a 32-bit 1, the row image's and the column image's byte counts
// (32-bit), the row image, the column image and the span byte.
char* _glGetSeparableFilter(char* p, char* end) {
    ArgReader r(wlnOp_glGetSeparableFilter, p, end);
    const kelUINT32 target = r.word();
    const kelUINT32 format = r.word();
    const kelUINT32 type = r.word();
    const kelUINT32 rowOffset = r.word();
    const kelUINT32 columnOffset = r.word();
    const kelUINT32 spanOffset = r.word();
    if (!r.ok()) return nullptr;
    return packCall(
        r.next(),
        [&] {
            WLN_LIVE(glGetSeparableFilter)
            (target, format, type, const_cast<void*>(offsetPointer(rowOffset)),
             const_cast<void*>(offsetPointer(columnOffset)), const_cast<void*>(offsetPointer(spanOffset)));
            if (!needswap) return;
            GLint w = 0, h = 0;
            WLN_LIVE(glGetConvolutionParameteriv)(target, GL_CONVOLUTION_WIDTH, &w);
            WLN_LIVE(glGetConvolutionParameteriv)(target, GL_CONVOLUTION_HEIGHT, &h);
            // The row and the column lie at separate offsets, so each is refreshed as a one-row
            // image of its own.
            packedToBuffer(rowOffset, Shape{w, 1, 1, format, type, false});
            packedToBuffer(columnOffset, Shape{h, 1, 1, format, type, false});
        },
        [&] {
            GLint w = 0, h = 0;
            WLN_LIVE(glGetConvolutionParameteriv)(target, GL_CONVOLUTION_WIDTH, &w);
            WLN_LIVE(glGetConvolutionParameteriv)(target, GL_CONVOLUTION_HEIGHT, &h);
            const wlnPixelStore store = wlnPackStore();
            const kelINT64 pixel = kelWlnPixelSize(format, type);
            const kelINT64 rowRule =
                (static_cast<kelINT64>(store.skipRows) + 1) * (store.rowLength > 0 ? store.rowLength : w);
            const kelINT64 columnRule =
                (static_cast<kelINT64>(store.skipRows) + 1) * (store.rowLength > 0 ? store.rowLength : h);
            const kelINT64 rowBytes =
                w > 0 ? atLeast(rowRule * pixel, Shape{w, 1, 1, format, type, false}.footprint(store)) : 0;
            const kelINT64 columnBytes =
                h > 0 ? atLeast(columnRule * pixel, Shape{h, 1, 1, format, type, false}.footprint(store)) : 0;
            // 13 is the 12-byte header plus the span byte. With a row of 20 bytes and a column of
            // 12, the area has 45 bytes: the row starts at 12, the column at 32 and the span at
            // 44.
            char* area = packArea(wlnOp_glGetSeparableFilter, rowBytes + columnBytes + 13);
            if (area == nullptr) {
                // A refused answer is wholly empty; not even the header is sent.
                sendImage(nullptr, 0, type);
                return;
            }
            char* row = area + 12;
            char* column = row + rowBytes;
            char* span = column + columnBytes;
            // GL writes both images in one call, so it is made just when both have room. Otherwise
            // the zeroed area is sent with its header and the counts found.
            if (rowBytes > 0 && columnBytes > 0)
                WLN_LIVE(glGetSeparableFilter)(target, format, type, row, column, span);
            convertByType(row, rowBytes, type);
            convertByType(column, columnBytes, type);
            const kelUINT32 header[3] = {1u, static_cast<kelUINT32>(rowBytes), static_cast<kelUINT32>(columnBytes)};
            std::memcpy(area, header, sizeof header);
            // The header is always three 32-bit words, so it is reversed apart from the images,
            // whose unit depends on type.
            if (needswap) wln::reverseElements(area, 3, 4);
            wln::sendVariable(area, rowBytes + columnBytes + 13, 1);
        });
}

namespace {

// glGetHistogram and glGetMinmax: [target][reset: 1 byte][format][type][offset].
template <int Op>
char* getTable(char* p, char* end) {
    ArgReader r(Op, p, end);
    const kelUINT32 target = r.word();
    // A single byte, not a word; reading a word here would shift format, type and offset.
    const char* reset = r.bytes(1);
    const kelUINT32 format = r.word();
    const kelUINT32 type = r.word();
    const kelUINT32 offset = r.word();
    if (!r.ok()) return nullptr;
    // Read through the pointer after r.ok() has confirmed that the byte is there.
    const GLboolean resetFlag = *reset != 0 ? GL_TRUE : GL_FALSE;
    using Fn = void (*)(GLenum, GLboolean, GLenum, GLenum, void*);
    Fn fn = reinterpret_cast<Fn>(glOpTable[Op]);
    return packCall(
        r.next(),
        [&] {
            fn(target, resetFlag, format, type, const_cast<void*>(offsetPointer(offset)));
            // A minmax table always has two entries, the minimum and the maximum; a histogram's
            // width has to be asked of GL. Without a swap the value goes unused, as
            // packedToBuffer() returns at once.
            GLint width = 2;
            if (needswap && Op == wlnOp_glGetHistogram) {
                WLN_LIVE(glGetHistogramParameteriv)(target, GL_HISTOGRAM_WIDTH, &width);
            }
            packedToBuffer(offset, Shape{width, 1, 1, format, type, false});
        },
        [&] {
            GLint width = 2;
            if (Op == wlnOp_glGetHistogram) {
                // Cleared before the query, so that a histogram GL knows nothing of ends in an
                // empty answer and not in one of two entries.
                width = 0;
                WLN_LIVE(glGetHistogramParameteriv)(target, GL_HISTOGRAM_WIDTH, &width);
            }
            // The width serves twice, as the number of entries and as the row length when the pack
            // store sets none.
            const kelINT64 bytes = width > 0 ? tableAnswerBytes(width, format, type, width) : 0;
            answerImage(Op, bytes, type, [&](char* area) { fn(target, resetFlag, format, type, area); });
        });
}

}  // namespace

char* _glGetHistogram(char* p, char* end) {
    return getTable<wlnOp_glGetHistogram>(p, end);
}
char* _glGetMinmax(char* p, char* end) {
    return getTable<wlnOp_glGetMinmax>(p, end);
}

char* _glGetCompressedTexImage(char* p, char* end) {
    ArgReader r(wlnOp_glGetCompressedTexImage, p, end);
    const kelUINT32 target = r.word();
    const kelINT32 level = r.int32();
    const kelUINT32 offset = r.word();
    if (!r.ok()) return nullptr;
    return packCall(
        r.next(),
        [&] {
            WLN_LIVE(glGetCompressedTexImage)
            (target, level, const_cast<void*>(offsetPointer(offset)));
        },
        [&] {
            // Stays 0 when GL refuses the query, as it does for a level that is not compressed;
            // the answer is then empty.
            GLint size = 0;
            getTexLevel(target, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
            const kelINT64 bytes = size > 0 ? size : 0;
            // The size comes from GL itself, so no pixel layout is worked out, and the byte type
            // keeps the compressed data unreversed.
            answerImage(wlnOp_glGetCompressedTexImage, bytes, GL_UNSIGNED_BYTE, [&](char* area) {
                WLN_LIVE(glGetCompressedTexImage)(target, level, area);
            });
        });
}
