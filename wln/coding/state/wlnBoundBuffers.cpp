/*
 * Keeps one server buffer name per binding target, plus a flag derived from all of them. The flag
 * is not updated by a write through the pointer that boundBufferOf returns, so updateCurBuffer
 * must follow such a write.
 */
#include "wlnBoundBuffers.h"

#include <initializer_list>

bool curBuffer = false;
GLuint currArrayBuffer = 0;
GLuint currElementArrayBuffer = 0;
GLuint currPixelPackBuffer = 0;
GLuint currPixelUnpackBuffer = 0;
GLuint currGenericBuffer = 0;

GLuint* boundBufferOf(GLenum target) {
    switch (target) {
    case 0x8892:
        return &currArrayBuffer;  // GL_ARRAY_BUFFER
    case 0x8893:
        return &currElementArrayBuffer;  // GL_ELEMENT_ARRAY_BUFFER
    case 0x88EB:
        return &currPixelPackBuffer;  // GL_PIXEL_PACK_BUFFER
    case 0x88EC:
        return &currPixelUnpackBuffer;  // GL_PIXEL_UNPACK_BUFFER
    default:
        // All remaining targets share this one variable, so the latest binding among them replaces
        // the earlier.
        return &currGenericBuffer;
    }
}

void updateCurBuffer() {
    curBuffer = currArrayBuffer != 0 || currElementArrayBuffer != 0 || currPixelPackBuffer != 0 ||
                currPixelUnpackBuffer != 0 || currGenericBuffer != 0;
}

void forgetBoundBuffer(GLuint serverName) {
    // Zero means that nothing is bound, so there is no binding to clear.
    if (serverName == 0) return;
    for (GLuint* bound : {&currArrayBuffer, &currElementArrayBuffer, &currPixelPackBuffer, &currPixelUnpackBuffer,
                          &currGenericBuffer}) {
        if (*bound == serverName) *bound = 0;
    }
    updateCurBuffer();
}
