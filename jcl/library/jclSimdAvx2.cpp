// AVX2 forms of the primitives, used when the processor has AVX2.
#define JCL_SIMD_NS avx2
#define JCL_SIMD_WIDTH 32
#include "jclSimdImpl.h"
