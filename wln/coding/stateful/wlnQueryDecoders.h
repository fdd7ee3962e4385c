// The decoders of the GL calls that answer the application: state queries,
// residency, strings, maps, programs, shaders and uniforms, buffer contents,
// and glRenderMode with the selection hits; and the selection and feedback
// buffers that glRenderMode reads back. Each follows the answer pattern
// (wlnAnswer.h) and is registered in the stateful claim table.
#pragma once

#include "wlnDispatch.h"

struct LocalContextInfo;

namespace wln {

// glGetBufferSubData at a stream pointer width of W (4 or 8) bytes; the claim
// table holds the one of this build.
template <int W>
char* decodeGetBufferSubData(char* p, char* end);

// Frees the selection and feedback buffers of a context that goes away. The
// buffers live as long as their context, because GL may still write into them.
void wlnFreeContextBuffers(LocalContextInfo* context);

// The context's feedback buffer and its capacity in floats (null, 0: none).
float* wlnFeedbackBuffer(LocalContextInfo* context, int* capacity);

}  // namespace wln
