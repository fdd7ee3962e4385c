// Client vertex arrays: the application's arrays live in memory the server
// cannot see, so every pointer call carries the array's elements and the
// server points GL at a copy of its own; with a buffer bound to
// GL_ARRAY_BUFFER the call carries an offset into that buffer instead. Draws
// carry their indices unless an element-array buffer is bound, and on a
// stream of the other byte order convert the buffer data they read first. A
// draw reads no vertex past an array's copy or its buffer's store.
//
// Hardest part: the copies' lifetime. GL keeps reading a copy at every later
// draw, so a copy is kept per (context, array kind, attribute index or
// texture unit): growing one never frees memory GL still uses for another.
// Copies grow and never shrink, and live for the run.
//
// Decode thread only.
#pragma once

#include <cstddef>

#include "kelTypes.h"
#include "wlnOpTables.h"

char* _glVertexPointer(char* p, char* end);
char* _glColorPointer(char* p, char* end);
char* _glSecondaryColorPointer(char* p, char* end);
char* _glNormalPointer(char* p, char* end);
char* _glIndexPointer(char* p, char* end);
char* _glFogCoordPointer(char* p, char* end);
char* _glEdgeFlagPointer(char* p, char* end);
char* _glTexCoordPointer(char* p, char* end);
char* _glVertexAttribPointer(char* p, char* end);
char* _glVertexAttribPointerARB(char* p, char* end);
char* _glVertexAttribIPointerEXT(char* p, char* end);
char* _glWeightPointerARB(char* p, char* end);
char* _glMatrixIndexPointerARB(char* p, char* end);
char* _glDrawArrays(char* p, char* end);
char* _glDrawArraysInstancedEXT(char* p, char* end);
char* _glDrawElements(char* p, char* end);
char* _glDrawElementsInstancedEXT(char* p, char* end);
char* _glDrawRangeElements(char* p, char* end);
char* _glClientActiveTexture(char* p, char* end);
template <int W>
char* _glVertexArrayRangeNV(char* p, char* end);
template <int W>
char* _glPixelDataRangeNV(char* p, char* end);

// Overloads of the entry points that change which arrays GL reads (enables,
// the client attribute stack) or how much of a buffer's store it may read
// (glBufferData), of glBegin and glEnd, and of glArrayElement, which is
// skipped with a message when it reaches past a client array's copy or an
// array's buffer (as the draws are).
void wlnInstallClientArrayOverloads(wlnProc* table);

// After buffers were deleted: GL unbound them from the arrays that read them.
void wlnBuffersDeleted();

// Forgets what is kept from call to call (a glBegin still open, the vertex
// limits found), for a decode loop that starts again on contexts of its own.
void wlnForgetClientArrayState();

// Number of client-array copies the server keeps and the bytes they hold
// (tests watch that a copy is reused or grown).
std::size_t wlnClientArrayCopies();
kelINT64 wlnClientArrayBytes();
