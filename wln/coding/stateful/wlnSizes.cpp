/*
 * Works out how many values or bytes stand behind a GL enum or a pixel rectangle. The first
 * functions map a pname, light, material or map enum to a count, and report an unknown one on
 * stderr before returning a fallback value. The pixel part multiplies components by type size to
 * get a pixel, combines that with the pixel store modes into a layout of rows, and takes the
 * footprint from the layout's end. Pixel map lengths, format list lengths and store modes are
 * asked of GL itself, so those functions need the right context current at the time of the call.
 */
#include "wlnSizes.h"

#include <GL/glext.h>

#include <cstdio>

#include "wlnByteOrder.h"
#include "wlnDecodeMessages.h"
#include "wlnSlots.h"

namespace {

// One run of neighbouring enums that share a count. Both ends are inclusive: the search below
// moves on only when pname is below first or above last.
struct VeclenRange {
    GLenum first, last;
    unsigned count;
};

// Every pname the glGet queries answer with a known count, ascending.
const VeclenRange kVeclen[] = {
#include "wlnVeclenTable.inc"
};

}  // namespace

// An unlisted pname is reported and counted as 1, whereas the light and material lookups below
// fall back to 0.
unsigned wln_glGet_veclen(GLenum pname) {
    // Binary search over the ascending, disjoint ranges.
    size_t lo = 0, hi = sizeof kVeclen / sizeof kVeclen[0];
    // The candidates are the half-open span from lo to hi. Each miss drops mid itself, so the span
    // always shrinks and an unlisted pname ends with lo equal to hi.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (pname < kVeclen[mid].first) {
            hi = mid;
        } else if (pname > kVeclen[mid].last) {
            lo = mid + 1;
        } else {
            return kVeclen[mid].count;
        }
    }
    fprintf(stderr, "Attention WLN: Unknown GLenum in wln_glGet_veclen: 0x%X\n", pname);
    return 1;
}

unsigned wln_light_vector_length(GLenum pname) {
    switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_POSITION:
        return 4;
    case GL_SPOT_DIRECTION:
        return 3;
    case GL_SPOT_EXPONENT:
    case GL_SPOT_CUTOFF:
    case GL_CONSTANT_ATTENUATION:
    case GL_LINEAR_ATTENUATION:
    case GL_QUADRATIC_ATTENUATION:
        return 1;
    default:
        fprintf(stderr, "Attention WLN: Unknown GLenum in wln_light_vector_length: %u\n", pname);
        return 0;
    }
}

unsigned wln_get_material_vec_len(GLenum pname) {
    switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_EMISSION:
        return 4;
    case GL_SHININESS:
        return 1;
    case GL_COLOR_INDEXES:
        return 3;
    default:
        fprintf(stderr, "Attention WLN: Unknown material in wln_get_material_vec_len: %u\n", pname);
        return 0;
    }
}

// Tells one-dimensional from two-dimensional evaluator maps by enum range. An unknown target gives
// -1, so a caller must check the sign before using the result as a size.
int wln_glGetMap_map_dim(GLenum target) {
    if ((target >= GL_MAP1_COLOR_4 && target <= GL_MAP1_VERTEX_4) ||
        (target >= GL_MAP1_VERTEX_ATTRIB0_4_NV && target <= GL_MAP1_VERTEX_ATTRIB15_4_NV)) {
        return 1;
    }
    if ((target >= GL_MAP2_COLOR_4 && target <= GL_MAP2_VERTEX_4) ||
        (target >= GL_MAP2_VERTEX_ATTRIB0_4_NV && target <= GL_MAP2_VERTEX_ATTRIB15_4_NV)) {
        return 2;
    }
    fprintf(stderr, "Attention WLN: Unknown map in wln_glGetMap_map_dim: %u\n", target);
    return -1;
}

// Gives the number of values in one control point, or -1 for an unknown target. The NV attribute
// maps of both dimensions lie in one unbroken enum range and have four values each, so a single
// test covers them.
int wln_glGetMap_control_point_dim(GLenum target) {
    if (target >= GL_MAP1_VERTEX_ATTRIB0_4_NV && target <= GL_MAP2_VERTEX_ATTRIB15_4_NV) return 4;
    // The one- and two-dimensional maps list their kinds in the same order.
    GLenum kind = target;
    if (target >= GL_MAP2_COLOR_4 && target <= GL_MAP2_VERTEX_4) {
        // Shifts a two-dimensional kind onto its one-dimensional twin: GL_MAP2_VERTEX_3 (0x0DB7)
        // becomes GL_MAP1_VERTEX_3 (0x0D97) and yields 3. The message below still prints the
        // untouched target.
        kind = target - GL_MAP2_COLOR_4 + GL_MAP1_COLOR_4;
    }
    switch (kind) {
    case GL_MAP1_COLOR_4:
        return 4;
    case GL_MAP1_INDEX:
        return 1;
    case GL_MAP1_NORMAL:
        return 3;
    case GL_MAP1_TEXTURE_COORD_1:
        return 1;
    case GL_MAP1_TEXTURE_COORD_2:
        return 2;
    case GL_MAP1_TEXTURE_COORD_3:
        return 3;
    case GL_MAP1_TEXTURE_COORD_4:
        return 4;
    case GL_MAP1_VERTEX_3:
        return 3;
    case GL_MAP1_VERTEX_4:
        return 4;
    default:
        fprintf(stderr, "Attention WLN: Unknown map in wln_glGetMap_control_point_dim: %u\n", target);
        return -1;
    }
}

// Asks the current context for the map's present length. The range check comes first because the
// size enum is computed by offset, and length starts at 0 so that a failed query yields 0.
int wln_get_pixel_map_length(GLenum map) {
    if (map < GL_PIXEL_MAP_I_TO_I || map > GL_PIXEL_MAP_A_TO_A) {
        fprintf(stderr, "Attention WLN: Unknown map in wln_get_pixel_map_length: %u\n", map);
        return 0;
    }
    // GL_PIXEL_MAP_I_TO_I_SIZE and the others lie 0x40 above their maps.
    GLint length = 0;
    WLN_SYSTEM(glGetIntegerv)(map + 0x40, &length);
    return length;
}

// The caller's name only goes into the message. An unknown format counts as one component, so
// sizes computed from it are not zero.
unsigned kelWlnFormatComponents(GLenum format, const char* caller) {
    switch (format) {
    case GL_COLOR_INDEX:
    case GL_STENCIL_INDEX:
    case GL_DEPTH_COMPONENT:
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_INTENSITY:
    case 0x8701:
    case 0x8705:
    case 0x8708:
    case GL_RED_INTEGER:
    case GL_GREEN_INTEGER:
    case GL_BLUE_INTEGER:
    case GL_ALPHA_INTEGER:
    case 0x8D9C:  // luminance integer
        return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_DEPTH_COMPONENT16:
    case GL_RG:
    case GL_RG_INTEGER:
    case 0x86F4:
    case 0x86F5:
    case 0x86F9:
    case 0x8703:
    case 0x8D9D:  // luminance-alpha integer
        return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_DEPTH_COMPONENT24:
    case 0x86F6:
    case 0x86FF:
    case 0x870A:
    case GL_RGB_INTEGER:
    case GL_BGR_INTEGER:
        return 3;
    case GL_RGBA:
    case GL_ABGR_EXT:
    case GL_BGRA:
    case GL_DEPTH_COMPONENT32:
    case GL_DEPTH_STENCIL:
    case 0x86F7:
    case 0x86F8:
    case 0x86FA:
    case 0x86FC:
    case 0x870B:
    case 0x870D:
    case GL_RGBA_INTEGER:
    case GL_BGRA_INTEGER:
        return 4;
    default:
        fprintf(stderr, "Attention WLN: **** UNKNOWN FORMAT IN %s: 0x%X **** \n", caller, format);
        return 1;
    }
}

int kelWlnTypeSize(GLenum type, const char* caller) {
    wlnGLType t = wlnGLTypeInfo(type);
    if (!t.known) wln::say::unknownType(caller, type);
    return t.size;
}

// Example: GL_RGBA with GL_UNSIGNED_BYTE takes 4 components of 1 byte, so 4. With a known packed
// type the format is not looked at, so the component count is not multiplied in a second time.
unsigned kelWlnPixelSize(GLenum format, GLenum type) {
    int size = kelWlnTypeSize(type, "kelWlnPixelSize");
    // Packed types (from GL_UNSIGNED_BYTE_3_3_2 on) hold a whole pixel.
    if (type >= GL_UNSIGNED_BYTE_3_3_2 && wlnGLTypeInfo(type).known) return static_cast<unsigned>(size);
    return kelWlnFormatComponents(format, "kelWlnPixelSize") * static_cast<unsigned>(size);
}

// Room in elements for what GL may write for pname: at least 16 and never less than wireCount. For
// the three format lists the length depends on the driver, so it is queried and can only raise the
// figure: wireCount 4 with 40 formats gives 40.
unsigned wlnGLWriteRoom(GLenum pname, unsigned wireCount) {
    unsigned room = wireCount > 16 ? wireCount : 16;
    GLenum lengthName = 0;
    switch (pname) {
    case GL_COMPRESSED_TEXTURE_FORMATS:
        lengthName = GL_NUM_COMPRESSED_TEXTURE_FORMATS;
        break;
    case GL_PROGRAM_BINARY_FORMATS:
        lengthName = GL_NUM_PROGRAM_BINARY_FORMATS;
        break;
    case GL_SHADER_BINARY_FORMATS:
        lengthName = GL_NUM_SHADER_BINARY_FORMATS;
        break;
    default:
        return room;
    }
    GLint n = 0;
    WLN_SYSTEM(glGetIntegerv)(lengthName, &n);
    // A count beyond any real list is no count.
    if (n > 0 && n < (1 << 20) && static_cast<unsigned>(n) > room) room = static_cast<unsigned>(n);
    return room;
}

namespace {

// The six parameters share one type, so the compiler does not notice a swapped pair; both callers
// below must keep this order.
wlnPixelStore readStore(GLenum alignment, GLenum rowLength, GLenum skipPixels, GLenum skipRows, GLenum imageHeight,
                        GLenum skipImages) {
    wlnPixelStore s;
    WLN_SYSTEM(glGetIntegerv)(alignment, &s.alignment);
    WLN_SYSTEM(glGetIntegerv)(rowLength, &s.rowLength);
    WLN_SYSTEM(glGetIntegerv)(skipPixels, &s.skipPixels);
    WLN_SYSTEM(glGetIntegerv)(skipRows, &s.skipRows);
    WLN_SYSTEM(glGetIntegerv)(imageHeight, &s.imageHeight);
    WLN_SYSTEM(glGetIntegerv)(skipImages, &s.skipImages);
    return s;
}

kelINT64 atLeast0(kelINT64 v) {
    return v > 0 ? v : 0;
}

// Figures of a layout are capped here: past any buffer, and far from wrapping
// when added or multiplied once more.
constexpr kelINT64 kHuge = kelINT64{1} << 60;

// Limits only from above. Negative values pass through, which is why skips go through atLeast0
// first.
kelINT64 capped(kelINT64 v) {
    return v < kHuge ? v : kHuge;
}
// a * b and a + b of figures from 0 to kHuge, capped.
kelINT64 times(kelINT64 a, kelINT64 b) {
    // The division tests for overflow before multiplying. With a = 2^40 and b = 2^30, kHuge / a is
    // 2^20, so the result is kHuge and the 2^70 product is never formed. The test for zero guards
    // the division.
    return a != 0 && b > kHuge / a ? kHuge : capped(a * b);
}
kelINT64 plus(kelINT64 a, kelINT64 b) {
    return capped(a + b);
}
// Rounds n up to a multiple of a, which must be positive: 10 with a = 4 gives 13 / 4 * 4 = 12.
kelINT64 roundUp(kelINT64 n, kelINT64 a) {
    return capped((n + a - 1) / a * a);
}

}  // namespace

wlnPixelStore wlnUnpackStore() {
    return readStore(GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS,
                     GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES);
}

wlnPixelStore wlnPackStore() {
    return readStore(GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_ROWS,
                     GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_IMAGES);
}

// Offset just past the last byte touched. The last row adds only its run, not its stride: 3 by 2
// GL_RGB bytes at alignment 4 have stride 12 and run 9, so the end is 21, not 24.
kelINT64 wlnPixelRows::end() const {
    if (depth <= 0 || height <= 0) return 0;
    const kelINT64 images = times(times(depth - 1, rowsPerImage), rowStride);
    return plus(plus(plus(first, images), times(height - 1, rowStride)), runBytes);
}

wlnPixelRows wlnPixelLayout(kelINT64 width, kelINT64 height, kelINT64 depth, GLenum format, GLenum type,
                            const wlnPixelStore& s, bool threeD) {
    wlnPixelRows rows;
    if (width <= 0 || height <= 0 || depth <= 0) return rows;
    // GL accepts alignments 1, 2, 4 and 8 only; anything else is taken as 8,
    // which never undercounts.
    const kelINT64 a = s.alignment == 1 || s.alignment == 2 || s.alignment == 4 ? s.alignment : 8;
    // A set row length replaces the width for the stride only; the run of each row still covers
    // width pixels.
    const kelINT64 groups = capped(s.rowLength > 0 ? s.rowLength : width);
    const kelINT64 skipPixels = capped(atLeast0(s.skipPixels));
    rows.height = capped(height);
    rows.depth = capped(depth);
    // Image height and skipped images count only for three-dimensional calls; otherwise stale
    // store values would inflate the layout.
    rows.rowsPerImage = capped(threeD && s.imageHeight > 0 ? s.imageHeight : height);
    kelINT64 inRow = 0;  // from a row's start to its run
    if (type == GL_BITMAP) {
        // Bits, not bytes: a row holds n bits a group, padded to whole bytes.
        const kelINT64 n = kelWlnFormatComponents(format, "wlnPixelFootprint");
        const kelINT64 firstBit = times(n, skipPixels);
        const kelINT64 endBit = plus(firstBit, times(n, width));
        rows.rowStride = roundUp((times(n, groups) + 7) / 8, a);
        inRow = firstBit / 8;
        // Counts each byte the run touches, even partly. With one bit a group, 6 skipped pixels
        // and width 4, the bits run from 6 to 10, so inRow is 0 and the run is 2 bytes.
        rows.runBytes = (endBit + 7) / 8 - inRow;
    } else {
        const kelINT64 pixel = kelWlnPixelSize(format, type);
        rows.rowStride = roundUp(times(pixel, groups), a);
        inRow = times(pixel, skipPixels);
        rows.runBytes = times(pixel, width);
    }
    const kelINT64 skipImages = threeD ? capped(atLeast0(s.skipImages)) : 0;
    const kelINT64 skipped = plus(times(times(skipImages, rows.rowsPerImage), rows.rowStride),
                                  times(capped(atLeast0(s.skipRows)), rows.rowStride));
    rows.first = plus(skipped, inRow);
    return rows;
}

// Measured from the start of the image memory, so skipped rows, pixels and images count too. The
// 21-byte example above grows to 33 with one skipped row.
kelINT64 wlnPixelFootprint(kelINT64 width, kelINT64 height, kelINT64 depth, GLenum format, GLenum type,
                           const wlnPixelStore& s, bool threeD) {
    return wlnPixelLayout(width, height, depth, format, type, s, threeD).end();
}
