// Viewport, scissor, attribute stack and state queries on a tile.
//
// The application sets viewport and scissor in its own window's pixels; the
// overloads turn both into this tile's pixels and recompute the tile
// projection, so that the part of the viewport on this tile fills exactly the
// tile's share of it. The attribute overloads keep the shadow attribute stack
// in step with GL's, so that a popped viewport, raster position or matrix
// mode is applied again in tile terms. GL_VIEWPORT queries answer the
// application's viewport; every other query is GL's own typed answer.
//
// Hardest part: a viewport of size 0 cannot be mapped onto the tile (the
// projection would divide by zero); it keeps the previous tile projection.
//
// Main thread only; real calls through the real-GL table.
#pragma once

#include <GL/gl.h>

// Stores the application window size the last glViewport command carried
// (wlnAppWindow.h); a null pointer prints a message and changes nothing.
void getCurrentAppWindowSize(int* width, int* height);

void _updateTileScaling(GLint x, GLint y, GLsizei width, GLsizei height);
void server_glScissor(GLint x, GLint y, GLsizei width, GLsizei height);
void server_glPushAttrib(GLbitfield mask);
void server_glPopAttrib();
void server_glGetDoublev(GLenum pname, GLdouble* params);
void server_glGetFloatv(GLenum pname, GLfloat* params);
void server_glGetIntegerv(GLenum pname, GLint* params);
void server_glGetBooleanv(GLenum pname, GLboolean* params);
