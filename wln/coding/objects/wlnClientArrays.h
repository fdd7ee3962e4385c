// Client vertex arrays: the application's arrays live in memory the server
// cannot see, so every pointer call carries the array's elements and the
// server points GL at a copy of its own; with a buffer bound to
// GL_ARRAY_BUFFER the call carries an offset into that buffer instead. Draws
// carry their indices unless an element-array buffer is bound, and on a
// stream of the other byte order convert the buffer data they read first. A
// draw reads no vertex past what the server's record of the arrays
// (wlnArrayRecord.h) knows is there.
//
// Hardest part: the copies' lifetime. GL keeps reading a copy at every later
// draw, so a copy lives as long as an array, live or kept by the client
// attribute stack, points at it (the record holds it).
//
// Decode thread only.
#pragma once

#include <GL/gl.h>

#include <cstddef>
#include <vector>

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
// the client attribute stack, lists), how much of a buffer's store it may
// read (glBufferData), of glBegin and glEnd, and of glArrayElement and
// glLockArraysEXT, which are skipped with a message when they reach past
// what the enabled arrays hold (as the draws are). Also points the display
// list recorder's hooks at the record.
void wlnInstallClientArrayOverloads(wlnProc* table);

// After GL deleted these buffers in the current context: the arrays of the
// current context that read them read client memory.
void wlnBuffersDeleted(const std::vector<GLuint>& names);

// Forgets every record of the arrays, for a decode loop that starts again on
// contexts of its own.
void wlnForgetClientArrayState();

// Number of client-array copies the server keeps and the bytes they hold
// (tests watch that a copy is reused or grown).
std::size_t wlnClientArrayCopies();
kelINT64 wlnClientArrayBytes();
