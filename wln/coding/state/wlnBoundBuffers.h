// The buffers bound in the current context, as the stream's buffer calls left
// them; the records of the buffers and GL's own view of the bindings are in
// wlnLocalRecords.h.
//
// Main (decode) thread only.
#pragma once

#include <GL/gl.h>

// Buffer-object state of the current context: the server buffer name the
// application bound to each target (0: none; every other target counts as
// generic) and whether any is bound; while one is, the stream carries offsets
// in place of data. The glBindBuffer decoder writes them; a deleted buffer is
// unbound; a make-current keeps them in the context left and takes the new
// context's. GL may not have taken a binding (no current context, a refused
// name): bufferBoundOnHost tells.
extern bool curBuffer;
extern GLuint currArrayBuffer;
extern GLuint currElementArrayBuffer;
extern GLuint currPixelPackBuffer;
extern GLuint currPixelUnpackBuffer;
extern GLuint currGenericBuffer;

// The bound-buffer variable of a target.
GLuint* boundBufferOf(GLenum target);
// After a buffer of this server name is deleted: no target keeps it bound, so
// that a later pointer call is not taken as an offset into it.
void forgetBoundBuffer(GLuint serverName);
// curBuffer from the five variables.
void updateCurBuffer();
