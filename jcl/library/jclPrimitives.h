// Our image primitives for the JPEG codec: forward DCT with level shift and
// quantisation, dequantisation with inverse DCT, colour conversion, down- and
// up-sampling, and the table set-up they need.
//
// Every hot primitive exists as a scalar reference and in SSE2 and AVX2 forms
// that produce bit-identical results: the arithmetic is defined once (the 1-D
// transforms in jclDct1d.h, the integer formulas below) and each form only
// groups the same operations into vector lanes. The fastest form the processor
// offers is chosen once; PXS_JPEG_SIMD=0 forces the scalar forms, 1 caps at SSE2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jcl {

enum class SimdLevel { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// Multipliers of one quantisation table, prepared for the transforms, in
// row-major (natural) order.
struct FwdQuant {
    alignas(32) float recip[64];
};
struct InvQuant {
    alignas(32) float mult[64];
};

// q: the 64 divisors in natural order (1..65535).
void initFwdQuant(const uint16_t q[64], FwdQuant& out);
void initInvQuant(const uint16_t q[64], InvQuant& out);

struct Kernels {
    // 8x8 samples at src (row stride) to 64 quantised coefficients in natural
    // order, each within -1023..1023.
    void (*fdctQuant)(const uint8_t* src, ptrdiff_t stride, const FwdQuant& q, int16_t* out);
    // 64 coefficients in natural order to 8x8 samples at dst (row stride).
    void (*idctDequant)(const int16_t* coef, const InvQuant& q, uint8_t* dst, ptrdiff_t stride);
    // n pixels of pixelSize (3 or 4) bytes, R G B (or B G R when bgr) in the
    // first three, to three planes.
    void (*rgbToYcc)(const uint8_t* src, int pixelSize, bool bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
    // Three planes to n pixels; with pixelSize 4 the fourth byte of every
    // destination pixel keeps its value.
    void (*yccToRgb)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst, int pixelSize,
                     bool bgr);
    // Halve a row (2 * n samples) to n samples.
    void (*downH2V1)(const uint8_t* in, int n, uint8_t* out);
    // Halve two rows (2 * n samples each) to n samples.
    void (*downH2V2)(const uint8_t* in0, const uint8_t* in1, int n, uint8_t* out);
    // Double a row of n samples; in[-1] and in[n] must be readable (the caller
    // repeats the edge samples there).
    void (*upH2V1)(const uint8_t* in, int n, uint8_t* out);
    // One output row of a 2x2 up-sampling: near is the nearest input row, far
    // the one above or below it; both need in[-1] and in[n] like upH2V1.
    void (*upH2V2)(const uint8_t* nearRow, const uint8_t* farRow, int n, uint8_t* out);
    // upH2V1 (farRow null) or upH2V2 of a Cb and a Cr row, then yccToRgb with
    // a row of n Y samples, in one pass: (n + 1) / 2 samples of each chroma
    // row, which need the edge samples that upH2V1 needs.
    void (*yccToRgbH2)(const uint8_t* y, const uint8_t* cbNear, const uint8_t* cbFar, const uint8_t* crNear,
                       const uint8_t* crFar, int n, uint8_t* dst, int pixelSize, bool bgr);
};

// The kernels chosen for this process.
const Kernels& kernels();
SimdLevel simdLevel();
// The kernels of one level, or null when this processor does not have it
// (for tests and benchmarks).
const Kernels* kernelsFor(SimdLevel level);

// The inverse transform of a block whose only non-zero coefficient is the DC:
// the same samples as idctDequant gives (it adds and subtracts zeros, which
// changes no bit), without the transform.
void idctDcOnly(int16_t dc, const InvQuant& q, uint8_t* dst, ptrdiff_t stride);

// Scalar-only conversions that no frame of the pixel path spends its time in.
void cmykToYcck(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr, uint8_t* k);
void ycckToCmyk(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* k, int n, uint8_t* dst);
// Interleave `planes` planes into pixels of pixelSize bytes, plane i to byte
// order[i]; bytes of the pixel that no plane names keep their value.
void interleave(const uint8_t* const* planes, int nplanes, const int* order, int n, uint8_t* dst, int pixelSize);
// Copy byte `offset` of each of n pixels of pixelSize bytes into a plane.
void extractPlane(const uint8_t* src, int pixelSize, int offset, int n, uint8_t* out);

namespace scalar {
extern const Kernels kernels;
}
namespace sse2 {
extern const Kernels kernels;
}
namespace avx2 {
extern const Kernels kernels;
}

}  // namespace jcl
