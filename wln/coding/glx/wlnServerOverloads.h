// The server's own overloads, put into the live table once at start-up
// (between the copy of the bound table to the real-GL table and the copy to
// the default table, so that plug-ins stack on top of them): the tiling
// overloads, the tile-window GLX overloads, the QV entry points and the list,
// texture and buffer overloads here; and seven wgl commands whose decoders
// only step over their arguments.
//
// The list overloads send every list through the display-list service, which
// replays lists that depend on the server's overloads through the decoders;
// the host's glCallLists is never called.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "wlnDispatch.h"
#include "wlnOpTables.h"

// Writes the overloads into table (the live one) and the seven wgl decoders
// into glWrappers; the choice follows the mode flags at the time of the call.
// Also arranges that wall mode, when it comes back at the first tile display
// (no multi-head server found), brings its overloads along.
void installServerOverloads(wlnProc* table);

void server_glGenTextures(GLsizei n, GLuint* textures);
void server_glDeleteTextures(GLsizei n, const GLuint* textures);
void server_glBindTexture(GLenum target, GLuint texture);
void server_glCallList(GLuint list);
void server_glCallLists(GLsizei n, GLenum type, const GLvoid* lists);
GLuint server_glGenLists(GLsizei range);
void server_glDeleteLists(GLuint list, GLsizei range);
void server_glListBase(GLuint base);
void server_glDeleteBuffers(GLsizei n, const GLuint* buffers);

// The record of texture names: the server name generated for a client name,
// 0 when none was recorded.
GLuint wlnServerTextureName(GLuint client);

// The wgl decoders that skip their arguments, at stream pointer width W.
template <int W>
char* _wglCreateBufferRegionARB(char* p, char* end);
template <int W>
char* _wglDeleteBufferRegionARB(char* p, char* end);
template <int W>
char* _wglSaveBufferRegionARB(char* p, char* end);
template <int W>
char* _wglRestoreBufferRegionARB(char* p, char* end);
template <int W>
char* _wglBindTexImageARB(char* p, char* end);
template <int W>
char* _wglReleaseTexImageARB(char* p, char* end);
template <int W>
char* _wglSetPbufferAttribARB(char* p, char* end);
