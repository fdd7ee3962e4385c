// How many values a GL query answers and how many bytes a block of GL data
// takes, from the enumerants alone, so that a decoder sizes its answers and
// steps over pixel data without asking the application side.
//
// The counts are what the application side expects on the wire. They are not
// always what the host GL writes: a decoder that lets GL write into memory
// sizes that memory with wlnGLWriteRoom, never with these counts alone.
//
// Unknown enumerants are reported on standard error and answered with a
// fall-back, so that decoding goes on.
#pragma once

#include <GL/gl.h>

#include "kelTypes.h"

// Values of a glGet{Boolean,Integer,Float,Double}v query (and the indexed
// forms); 1, after a message, for a pname it does not know.
unsigned wln_glGet_veclen(GLenum pname);

// Values of a glGetLight or glGetMaterial parameter; 0, after a message, for
// an unknown one (GL_AMBIENT_AND_DIFFUSE is not a query).
unsigned wln_light_vector_length(GLenum pname);
unsigned wln_get_material_vec_len(GLenum pname);

// Dimension (1 or 2) of an evaluator map, and the values of one of its control
// points; -1, after a message, for a target that is no map.
int wln_glGetMap_map_dim(GLenum target);
int wln_glGetMap_control_point_dim(GLenum target);

// Current entries of a pixel map, asked of the host GL below every overload;
// 0, after a message, for an unknown map.
int wln_get_pixel_map_length(GLenum map);

// Components of a pixel format, bytes of one element of a type (a packed type
// is one element of its whole size) and bytes of one pixel. Unknown ones are
// reported under the caller's name and count 1 component, 4 bytes.
unsigned kelWlnFormatComponents(GLenum format, const char* caller);
int kelWlnTypeSize(GLenum type, const char* caller);
unsigned kelWlnPixelSize(GLenum format, GLenum type);

// Values a query may make the host GL write for pname when the wire answer
// holds `wireCount`: at least 16 and at least wireCount; for the lists whose
// length GL reports in another pname (the compressed texture formats, for
// example), that length asked of the real GL table.
unsigned wlnGLWriteRoom(GLenum pname, unsigned wireCount);

// The pixel-store state that decides how GL walks client memory for an image.
struct wlnPixelStore {
    int alignment = 4;
    int rowLength = 0;
    int skipPixels = 0;
    int skipRows = 0;
    int imageHeight = 0;
    int skipImages = 0;
};
// The unpack or pack state of the host GL, asked below every overload. The
// server keeps no record of its own: glPixelStore goes straight to GL, no list
// holds it, and the overloads that change it put it back; asked where GL is
// about to use it, the answer is what GL uses (inside glBegin/glEnd GL answers
// nothing, but then it unpacks and packs nothing either).
wlnPixelStore wlnUnpackStore();
wlnPixelStore wlnPackStore();

// Where the pixels of an image of width x height x depth lie in memory under
// a pixel store, from the start of the memory: one run of runBytes for each
// row, the run of row r of image i at first + i * rowsPerImage * rowStride +
// r * rowStride. The runs hold exactly the bytes GL reads (unpack) or writes
// (pack): whole pixels, or for bitmaps the bytes that hold the image's bits.
// GL's rule for element sizes against the alignment (rows padded only where
// an element is smaller than the alignment) comes to the same strides as
// padding every row to the alignment in bytes, as element sizes and
// alignments are powers of two. Figures past what any buffer holds come out
// large (capped) rather than wrapped.
struct wlnPixelRows {
    kelINT64 first = 0;
    kelINT64 runBytes = 0;
    kelINT64 rowStride = 0;
    kelINT64 height = 0;
    kelINT64 rowsPerImage = 0;
    kelINT64 depth = 0;  // 0: no pixels

    // One past the last byte of the last run; 0 without pixels.
    kelINT64 end() const;

    // Calls visit(start, bytes) for each stretch of memory the runs cover,
    // ascending, each byte once: runs that overlap or touch (a row length
    // below the width, an image height below the height) are visited as one,
    // so that the visits never outnumber the bytes. The caller has checked
    // end() against its memory.
    template <class Visit>
    void forEachStretch(Visit&& visit) const;
};

// The runs of an image under the store state; image height and skipped
// images count only for three-dimensional images.
wlnPixelRows wlnPixelLayout(kelINT64 width, kelINT64 height, kelINT64 depth, GLenum format, GLenum type,
                            const wlnPixelStore& store, bool threeD = false);

// Bytes of client memory GL reads (unpack) or writes (pack) for such an image,
// from the start of the memory: wlnPixelLayout(...).end().
kelINT64 wlnPixelFootprint(kelINT64 width, kelINT64 height, kelINT64 depth, GLenum format, GLenum type,
                           const wlnPixelStore& store, bool threeD = false);

template <class Visit>
void wlnPixelRows::forEachStretch(Visit&& visit) const {
    if (depth <= 0 || height <= 0 || runBytes <= 0) return;
    // Images whose rows run into the next image's (an image height not above
    // the height) make one image of all their rows.
    kelINT64 rows = height;
    kelINT64 images = depth;
    if (images > 1 && rowsPerImage <= height) {
        rows = (images - 1) * rowsPerImage + height;
        images = 1;
    }
    const kelINT64 imageStride = rowsPerImage * rowStride;
    if (rowStride > runBytes) {
        for (kelINT64 i = 0; i < images; ++i) {
            for (kelINT64 r = 0; r < rows; ++r)
                visit(first + i * imageStride + r * rowStride, runBytes);
        }
        return;
    }
    // The rows of an image make one stretch; images that reach the next one
    // make one stretch of all.
    const kelINT64 imageBytes = (rows - 1) * rowStride + runBytes;
    if (images > 1 && imageStride > imageBytes) {
        for (kelINT64 i = 0; i < images; ++i)
            visit(first + i * imageStride, imageBytes);
        return;
    }
    visit(first, end() - first);
}
