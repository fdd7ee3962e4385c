// Raster positions, images, bitmaps and points on a tile.
//
// GL would place a raster position in the tile's enlarged view while leaving
// images at their application size, so the server never hands glRasterPos to
// GL: it keeps the application's position in the shadow attribute stack,
// computes the tile window position itself and sets it with glWindowPos, and
// it zooms images and bitmaps by the drawable's scale. Point sizes are scaled
// too. The window position kept in the context is in tile window
// coordinates; its w is 1, or 0 while the raster position is invalid.
//
// Hardest part: a raster position whose clip w is 0 has no window position;
// GL's raster position is then made invalid, so that nothing is drawn from
// it, instead of dividing by zero.
//
// Main thread only; real calls through the real-GL table.
#pragma once

#include <GL/gl.h>

#include <vector>

// Maps the current shadow raster position onto the tile and sets it.
void setTileRP();

// The raster-position overloads: store the position, then setTileRP.
#define WLN_RASTER_POS_OVERLOADS(T, t)               \
    void server_glRasterPos2##t(T x, T y);           \
    void server_glRasterPos3##t(T x, T y, T z);      \
    void server_glRasterPos4##t(T x, T y, T z, T w); \
    void server_glRasterPos2##t##v(const T* v);      \
    void server_glRasterPos3##t##v(const T* v);      \
    void server_glRasterPos4##t##v(const T* v);
WLN_RASTER_POS_OVERLOADS(GLdouble, d)
WLN_RASTER_POS_OVERLOADS(GLfloat, f)
WLN_RASTER_POS_OVERLOADS(GLint, i)
WLN_RASTER_POS_OVERLOADS(GLshort, s)
#undef WLN_RASTER_POS_OVERLOADS

void server_glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels);
void server_glPointSize(GLfloat size);
void server_glBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
                     const GLubyte* bitmap);
void server_glBitmapScaled(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
                           const GLubyte* bitmap);

// Nearest-neighbour enlargement of a bitmap (rows of (width + 7) / 8 bytes,
// most significant bit first) by the scales: *dw = trunc(width * sx), *dh =
// trunc(height * sy), rows of (dw + 7) / 8 bytes. False (nothing written)
// when the result would be larger than the server accepts.
bool wlnScaleBitmap(const GLubyte* src, int width, int height, float sx, float sy, int* dw, int* dh,
                    std::vector<GLubyte>* out);
