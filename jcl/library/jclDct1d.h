// The 1-D passes of the separable 8x8 DCT (the fast factorisation by Arai,
// Agui and Nakajima, in single precision) and the integer formulas of the
// colour conversions, written once for every form of the primitives: T is a
// float for the scalar reference and a vector of floats in the SIMD forms, so
// each lane performs exactly the operations of the reference in the same
// order and the results are bit-identical. (The library is built without
// floating-point contraction so that no compiler fuses them differently.)
#pragma once

namespace jcl {

// Forward 1-D DCT of v[0..7] in place. The outputs are scaled by the AAN
// factors, which the quantisation multipliers take out again.
template <class T>
[[gnu::always_inline]] inline void fdct1d(T* v) {
    T tmp0 = v[0] + v[7], tmp7 = v[0] - v[7];
    T tmp1 = v[1] + v[6], tmp6 = v[1] - v[6];
    T tmp2 = v[2] + v[5], tmp5 = v[2] - v[5];
    T tmp3 = v[3] + v[4], tmp4 = v[3] - v[4];

    T tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    T tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    v[0] = tmp10 + tmp11;
    v[4] = tmp10 - tmp11;
    T z1 = (tmp12 + tmp13) * 0.707106781f;
    v[2] = tmp13 + z1;
    v[6] = tmp13 - z1;

    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    T z5 = (tmp10 - tmp12) * 0.382683433f;
    T z2 = tmp10 * 0.541196100f + z5;
    T z4 = tmp12 * 1.306562965f + z5;
    T z3 = tmp11 * 0.707106781f;
    T z11 = tmp7 + z3, z13 = tmp7 - z3;
    v[5] = z13 + z2;
    v[3] = z13 - z2;
    v[1] = z11 + z4;
    v[7] = z11 - z4;
}

// Inverse 1-D DCT of v[0..7] in place; the inputs carry the AAN factors
// (the dequantisation multipliers put them in).
template <class T>
[[gnu::always_inline]] inline void idct1d(T* v) {
    T tmp10 = v[0] + v[4], tmp11 = v[0] - v[4];
    T tmp13 = v[2] + v[6];
    T tmp12 = (v[2] - v[6]) * 1.414213562f - tmp13;
    T e0 = tmp10 + tmp13, e3 = tmp10 - tmp13;
    T e1 = tmp11 + tmp12, e2 = tmp11 - tmp12;

    T z13 = v[5] + v[3], z10 = v[5] - v[3];
    T z11 = v[1] + v[7], z12 = v[1] - v[7];
    T o7 = z11 + z13;
    T o11 = (z11 - z13) * 1.414213562f;
    T z5 = (z10 + z12) * 1.847759065f;
    T o10 = z5 - z12 * 1.082392200f;
    T o12 = z5 - z10 * 2.613125930f;
    T o6 = o12 - o7;
    T o5 = o11 - o6;
    T o4 = o10 - o5;

    v[0] = e0 + o7;
    v[7] = e0 - o7;
    v[1] = e1 + o6;
    v[6] = e1 - o6;
    v[2] = e2 + o5;
    v[5] = e2 - o5;
    v[3] = e3 + o4;
    v[4] = e3 - o4;
}

// Colour conversion in fixed point. RGB to YCbCr with 15 fraction bits (the
// coefficients of each output sum to 32768 or 0, so grey stays grey and no
// result leaves 0..255); YCbCr to RGB with 16 fraction bits.
inline constexpr int kYR = 9798, kYG = 19235, kYB = 3735, kCbR = -5529, kCbG = -10855, kCbB = 16384, kCrR = 16384,
                     kCrG = -13720, kCrB = -2664, kFwdRound = 16384, kFwdChromaRound = (128 << 15) + 16383,
                     kRCr = 91881, kGCb = -22554, kGCr = -46802, kBCb = 116130;

template <class I>
inline void rgbToYccPixel(I r, I g, I b, I& y, I& cb, I& cr) {
    y = (r * kYR + g * kYG + b * kYB + kFwdRound) >> 15;
    cb = (r * kCbR + g * kCbG + b * kCbB + kFwdChromaRound) >> 15;
    cr = (r * kCrR + g * kCrG + b * kCrB + kFwdChromaRound) >> 15;
}

// Results before clamping to 0..255.
template <class I>
inline void yccToRgbPixel(I y, I cb, I cr, I& r, I& g, I& b) {
    cb = cb - 128;
    cr = cr - 128;
    r = y + ((cr * kRCr + 32768) >> 16);
    g = y + ((cb * kGCb + cr * kGCr + 32768) >> 16);
    b = y + ((cb * kBCb + 32768) >> 16);
}

}  // namespace jcl
