// Buffer and query objects: which buffer is bound to which target, a record
// per application buffer with its size and a copy of its contents in the
// application's byte order, the target of every query, and the two answers
// the application needs from the server (a mapped buffer's contents and a
// query's result).
//
// Buffers keep the application's names on the server: glGenBuffers records
// them and the first bind makes them, so a buffer the server made for itself
// never shifts the application's names. The copy is kept in both byte orders:
// the bitmap overloads read it, and on a stream of the other byte order the
// conversion rewrites the GL buffer from it and the answers come from it.
//
// Hardest part: the query result is a gather over every render server; each
// server not replaying contributes its own tile's figure (scaled back to
// application pixels), also when it has nothing to measure, so that the
// application side never waits for a part that does not come.
//
// Decode thread only.
#pragma once

#include <GL/gl.h>

#include "kelTypes.h"
#include "wlnLocalRecords.h"

// The figure a server contributes for a query result: `value` as read from GL
// for the query's target and parameter, scaled back to application pixels for
// samples passed; 1.0/0.0 for availability; 0.0 for what it does not know.
double wlnQueryFigure(GLenum target, GLenum pname, double value);

char* _glBindBuffer(char* p, char* end);
char* _glGenBuffers(char* p, char* end);
template <int W>
char* _glBufferData(char* p, char* end);
template <int W>
char* _glBufferSubData(char* p, char* end);
char* _glMapBuffer(char* p, char* end);
char* _glBeginQuery(char* p, char* end);
char* _glGetQueryObjectuiv(char* p, char* end);
char* _glGetQueryObjectiv(char* p, char* end);
char* _glGetQueryObjecti64vEXT(char* p, char* end);
char* _glGetQueryObjectui64vEXT(char* p, char* end);
