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
// The unpack or pack state of the host GL, asked below every overload.
wlnPixelStore wlnUnpackStore();
wlnPixelStore wlnPackStore();

// Bytes of client memory GL reads (unpack) or writes (pack) for an image of
// width x height x depth pixels of format and type under the store state,
// from the start of the memory: the skips, the padded rows and images before
// the last row, and that row unpadded. Image height and skipped images count
// only for three-dimensional images. 0 when a size is 0 or less; sizes beyond
// what any buffer holds come out large rather than wrapped.
kelINT64 wlnPixelFootprint(kelINT64 width, kelINT64 height, kelINT64 depth, GLenum format, GLenum type,
                           const wlnPixelStore& store, bool threeD = false);
