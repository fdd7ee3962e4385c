// SSE2 forms of the primitives (the baseline of every x86 processor we run on).
#define JCL_SIMD_NS sse2
#define JCL_SIMD_WIDTH 16
#include "jclSimdImpl.h"
