// The SIMD forms of the primitives, written once over the vector width: the
// including file defines JCL_SIMD_NS (its namespace) and JCL_SIMD_WIDTH (16
// bytes for SSE2, 32 for AVX2) and is compiled for that instruction set.
// Every lane performs the scalar reference's operations in the same order;
// tails shorter than a vector go through the scalar reference itself.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "jclDct1d.h"
#include "jclPrimitives.h"

namespace jcl {
namespace JCL_SIMD_NS {
namespace {

constexpr int W = JCL_SIMD_WIDTH;
constexpr int NF = W / 4;  // 32-bit lanes
constexpr int NH = W / 2;  // 16-bit lanes

typedef float F __attribute__((vector_size(W)));
typedef int32_t I __attribute__((vector_size(W)));
typedef uint32_t U __attribute__((vector_size(W)));
typedef uint16_t H __attribute__((vector_size(W)));

template <class V, class T>
inline V load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class T>
inline void store(T* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

inline F splat(float s) {
    return F{} + s;
}

// Widening loads: NF bytes or 16-bit values to 32-bit lanes, NH bytes to
// 16-bit lanes.
inline I loadU8toI(const uint8_t* p) {
#if JCL_SIMD_WIDTH == 32
    return (I)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
#else
    int b;
    std::memcpy(&b, p, 4);
    const __m128i z = _mm_setzero_si128();
    return (I)_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(b), z), z);
#endif
}
inline F loadU8toF(const uint8_t* p) {
#if JCL_SIMD_WIDTH == 32
    return _mm256_cvtepi32_ps((__m256i)loadU8toI(p));
#else
    return _mm_cvtepi32_ps((__m128i)loadU8toI(p));
#endif
}
inline F loadI16toF(const int16_t* p) {
#if JCL_SIMD_WIDTH == 32
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
#endif
}
inline H loadU8toH(const uint8_t* p) {
#if JCL_SIMD_WIDTH == 32
    return (H)_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
#else
    return (H)_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
#endif
}

// Narrowing of 32-bit lanes (known to fit) to 16 and to 8 bits, stored at p:
// the generic conversions compile to one lane at a time.
inline void storeI16(int16_t* p, I v) {
#if JCL_SIMD_WIDTH == 32
    const __m256i x = (__m256i)v;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_packs_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)));
#else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32((__m128i)v, (__m128i)v));
#endif
}
inline void storeU8(uint8_t* p, I v) {
#if JCL_SIMD_WIDTH == 32
    const __m256i x = (__m256i)v;
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
#else
    const __m128i w = _mm_packs_epi32((__m128i)v, (__m128i)v);
    const int b = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    std::memcpy(p, &b, 4);
#endif
}
// 16-bit lanes (known to fit in 8 bits) to bytes.
inline void storeU8(uint8_t* p, H v) {
#if JCL_SIMD_WIDTH == 32
    const __m256i x = (__m256i)v;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_packus_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)));
#else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16((__m128i)v, (__m128i)v));
#endif
}
// Lane-wise a where mask is set, else b.
inline F select(I mask, F a, F b) {
    return (F)(((I)a & mask) | ((I)b & ~mask));
}
inline I select(I mask, I a, I b) {
    return (a & mask) | (b & ~mask);
}

// Eight floats: one row of a block.
struct F8 {
    F v[8 / NF];
    F8() = default;
    F8(float s) {
        for (auto& x : v)
            x = splat(s);
    }
#define JCL_F8_OP(op)                    \
    F8 operator op(const F8& o) const {  \
        F8 r;                            \
        for (int i = 0; i < 8 / NF; ++i) \
            r.v[i] = v[i] op o.v[i];     \
        return r;                        \
    }
    JCL_F8_OP(+)
    JCL_F8_OP(-)
    JCL_F8_OP(*)
#undef JCL_F8_OP
};

#if JCL_SIMD_WIDTH == 16
inline void transpose4(F& a, F& b, F& c, F& d) {
    {
        F t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        F t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        F t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
        F t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
        a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
}
#endif

inline void transpose(F8* r) {
#if JCL_SIMD_WIDTH == 32
    {
        F t[8], u[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = __builtin_shufflevector(r[i].v[0], r[i + 1].v[0], 0, 8, 1, 9, 4, 12, 5, 13);
            t[i + 1] = __builtin_shufflevector(r[i].v[0], r[i + 1].v[0], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (int i = 0; i < 8; i += 4) {
            u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        for (int i = 0; i < 4; ++i) {
            r[i].v[0] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            r[i + 4].v[0] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
#else
    {
        // Four 4x4 blocks: transpose each, then swap the two off the diagonal.
        transpose4(r[0].v[0], r[1].v[0], r[2].v[0], r[3].v[0]);
        transpose4(r[0].v[1], r[1].v[1], r[2].v[1], r[3].v[1]);
        transpose4(r[4].v[0], r[5].v[0], r[6].v[0], r[7].v[0]);
        transpose4(r[4].v[1], r[5].v[1], r[6].v[1], r[7].v[1]);
        for (int i = 0; i < 4; ++i) {
            F tmp = r[i].v[1];
            r[i].v[1] = r[i + 4].v[0];
            r[i + 4].v[0] = tmp;
        }
    }
#endif
}

// A 1-D pass down the columns, one vector of columns at a time, so that a
// pass keeps its eight rows and temporaries in registers.
template <void (*Pass)(F*)>
[[gnu::always_inline]] inline void columnPass(F8* d) {
    for (int j = 0; j < 8 / NF; ++j) {
        F v[8];
        for (int r = 0; r < 8; ++r)
            v[r] = d[r].v[j];
        Pass(v);
        for (int r = 0; r < 8; ++r)
            d[r].v[j] = v[r];
    }
}

void fdctQuant(const uint8_t* src, ptrdiff_t stride, const FwdQuant& q, int16_t* out) {
    F8 d[8];
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8 / NF; ++j)
            d[r].v[j] = loadU8toF(src + r * stride + j * NF) - 128.0f;
    columnPass<fdct1d<F>>(d);
    transpose(d);
    columnPass<fdct1d<F>>(d);
    transpose(d);
    const F lo = splat(-1023.0f), hi = splat(1023.0f);
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8 / NF; ++j) {
            F v = d[r].v[j] * load<F>(q.recip + r * 8 + j * NF);
            v = (v + 12582912.0f) - 12582912.0f;
            v = select(v < lo, lo, v);
            v = select(v > hi, hi, v);
            storeI16(out + r * 8 + j * NF, __builtin_convertvector(v, I));
        }
}

void idctDequant(const int16_t* coef, const InvQuant& q, uint8_t* dst, ptrdiff_t stride) {
    F8 d[8];
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8 / NF; ++j)
            d[r].v[j] = loadI16toF(coef + r * 8 + j * NF) * load<F>(q.mult + r * 8 + j * NF);
    columnPass<idct1d<F>>(d);
    transpose(d);
    columnPass<idct1d<F>>(d);
    transpose(d);
    // The clamp at 255 before the conversion, which truncates; below 0 the
    // saturation of the packing to bytes clamps (the conversion of a value
    // under -1 is negative, also when out of range).
    const F hi = splat(255.0f);
    __m128i rows[8];  // 16-bit samples, one row each
    for (int r = 0; r < 8; ++r) {
#if JCL_SIMD_WIDTH == 32
        const __m256i x = _mm256_cvttps_epi32(_mm256_min_ps(d[r].v[0] + 128.5f, hi));
        rows[r] = _mm_packs_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
#else
        rows[r] = _mm_packs_epi32(_mm_cvttps_epi32(_mm_min_ps(d[r].v[0] + 128.5f, hi)),
                                  _mm_cvttps_epi32(_mm_min_ps(d[r].v[1] + 128.5f, hi)));
#endif
    }
    for (int r = 0; r < 8; r += 2) {
        const __m128i two = _mm_packus_epi16(rows[r], rows[r + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * stride), two);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * stride), _mm_unpackhi_epi64(two, two));
    }
}

// Products by multiply-add of 16-bit pairs: each 32-bit lane holds two 16-bit
// halves, and madd gives lo * coefLo + hi * coefHi exactly, far cheaper than
// 32-bit multiplies (which SSE2 does not even have).
inline I madd(I pairs, I coefs) {
#if JCL_SIMD_WIDTH == 32
    return (I)_mm256_madd_epi16((__m256i)pairs, (__m256i)coefs);
#else
    return (I)_mm_madd_epi16((__m128i)pairs, (__m128i)coefs);
#endif
}
inline I pairOf(I lo, I hi) {
    return (lo & 0xffff) | (hi << 16);
}
inline I coefs(int lo, int hi) {
    return I{} + ((lo & 0xffff) | (hi << 16));
}

// The integer formula of jclDct1d.h, rearranged so that every coefficient
// fits 16 bits; the sums are the same integers.
inline void rgbToYccVec(I r, I g, I b, I& y, I& cb, I& cr) {
    const I rg = pairOf(r, g), b1 = pairOf(b, I{} + 1);
    y = (madd(rg, coefs(kYR, kYG)) + madd(b1, coefs(kYB, kFwdRound))) >> 15;
    cb = (madd(rg, coefs(kCbR, kCbG)) + madd(b1, coefs(kCbB, 0)) + kFwdChromaRound) >> 15;
    cr = (madd(rg, coefs(kCrR, kCrG)) + madd(b1, coefs(kCrB, 0)) + kFwdChromaRound) >> 15;
}

void rgbToYcc(const uint8_t* src, int pixelSize, bool bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    int i = 0;
    for (; i + NF <= n; i += NF, src += NF * pixelSize) {
        I c0, c1, c2;
        if (pixelSize == 4) {
            const U px = load<U>(src);
            c0 = (I)(px & 0xff);
            c1 = (I)((px >> 8) & 0xff);
            c2 = (I)((px >> 16) & 0xff);
        } else {
            for (int k = 0; k < NF; ++k) {
                c0[k] = src[3 * k];
                c1[k] = src[3 * k + 1];
                c2[k] = src[3 * k + 2];
            }
        }
        I Y, Cb, Cr;
        if (bgr)
            rgbToYccVec(c2, c1, c0, Y, Cb, Cr);
        else
            rgbToYccVec(c0, c1, c2, Y, Cb, Cr);
        storeU8(y + i, Y);
        storeU8(cb + i, Cb);
        storeU8(cr + i, Cr);
    }
    scalar::kernels.rgbToYcc(src, pixelSize, bgr, n - i, y + i, cb + i, cr + i);
}

inline H widen(const uint8_t* p) {
    return loadU8toH(p);
}

// Whole vectors of 16-bit lanes, for the conversion to pixels.
#if JCL_SIMD_WIDTH == 32
typedef __m256i VI;
#define JCL_V(op) _mm256_##op
#define JCL_VS(op) _mm256_##op##256
#else
typedef __m128i VI;
#define JCL_V(op) _mm_##op
#define JCL_VS(op) _mm_##op##128
#endif

// (pairs . k + 32768) >> 16 for the (cb, cr) pairs of NH pixels, in pixel
// order: the unpacking into pairs and the packing back pair up per 128 bits.
inline VI scaledSum(VI lo, VI hi, VI k) {
    const VI half = JCL_V(set1_epi32)(32768);
    return JCL_V(packs_epi32)(JCL_V(srai_epi32)(JCL_V(add_epi32)(JCL_V(madd_epi16)(lo, k), half), 16),
                              JCL_V(srai_epi32)(JCL_V(add_epi32)(JCL_V(madd_epi16)(hi, k), half), 16));
}

// (x * c + 32768) >> 16 for one 16-bit coefficient: the high half of the
// product, plus one when the low half is 32768 or more.
inline VI scaledProduct(VI x, VI c) {
    return JCL_V(add_epi16)(JCL_V(mulhi_epi16)(x, c), JCL_V(srli_epi16)(JCL_V(mullo_epi16)(x, c), 15));
}

// NH pixels in 16-bit lanes (Cb and Cr less 128) to dst. The formulas of
// jclDct1d.h split each coefficient c into a multiple m of 65536 and a rest r
// that fits 16 bits: (x * c + 32768) >> 16 = m * x + ((x * r + 32768) >> 16)
// exactly, since the shift floors. Unsigned saturation on packing to bytes is
// the clamp.
template <int pixelSize, bool bgr>
[[gnu::always_inline]] inline void convertPixels(VI Y, VI Cb, VI Cr, uint8_t* dst) {
    const VI kR = JCL_V(set1_epi16)(int16_t(kRCr - 65536));                               // cr: +1
    const VI kG = JCL_V(set1_epi32)(int(uint32_t(kGCr + 65536) << 16 | uint16_t(kGCb)));  // cr: -1
    const VI kB = JCL_V(set1_epi16)(int16_t(kBCb - 131072));                              // cb: +2
    const VI r = JCL_V(add_epi16)(JCL_V(add_epi16)(Y, Cr), scaledProduct(Cr, kR));
    const VI g = JCL_V(add_epi16)(JCL_V(sub_epi16)(Y, Cr),
                                  scaledSum(JCL_V(unpacklo_epi16)(Cb, Cr), JCL_V(unpackhi_epi16)(Cb, Cr), kG));
    const VI b = JCL_V(add_epi16)(JCL_V(add_epi16)(Y, JCL_V(add_epi16)(Cb, Cb)), scaledProduct(Cb, kB));
    // Bytes of the first and third channel, then of the second, per 128 bits.
    const VI outer = JCL_V(packus_epi16)(bgr ? b : r, bgr ? r : b);
    const VI middle = JCL_V(packus_epi16)(g, JCL_VS(setzero_si)());
    if constexpr (pixelSize == 4) {
        const VI first2 = JCL_V(unpacklo_epi8)(outer, middle), third = JCL_V(unpackhi_epi8)(outer, middle);
        VI p0 = JCL_V(unpacklo_epi16)(first2, third), p1 = JCL_V(unpackhi_epi16)(first2, third);
#if JCL_SIMD_WIDTH == 32
        const VI t = p0;
        p0 = _mm256_permute2x128_si256(t, p1, 0x20);
        p1 = _mm256_permute2x128_si256(t, p1, 0x31);
#endif
        // The fourth byte of every pixel keeps its value.
        const VI fourth = JCL_V(set1_epi32)(int(0xff000000u));
        store(dst, JCL_VS(or_si)(p0, JCL_VS(and_si)(load<VI>(dst), fourth)));
        store(dst + W, JCL_VS(or_si)(p1, JCL_VS(and_si)(load<VI>(dst + W), fourth)));
    } else {
        alignas(32) uint8_t o[W], m[W];
        store(o, outer);
        store(m, middle);
        for (int k = 0; k < NH; ++k) {
            const int at = (k / 8) * 16 + k % 8;
            dst[3 * k] = o[at];
            dst[3 * k + 1] = m[at];
            dst[3 * k + 2] = o[at + 8];
        }
    }
}

// The loops below are made for each pixel size, channel order and
// up-sampling, so that none of them tests those per vector.
template <int pixelSize, bool bgr>
int yccToRgbVectors(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst) {
    const VI c128 = JCL_V(set1_epi16)(128);
    int i = 0;
    for (; i + NH <= n; i += NH, dst += NH * pixelSize)
        convertPixels<pixelSize, bgr>((VI)loadU8toH(y + i), JCL_V(sub_epi16)((VI)loadU8toH(cb + i), c128),
                                      JCL_V(sub_epi16)((VI)loadU8toH(cr + i), c128), dst);
    return i;
}

void yccToRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst, int pixelSize, bool bgr) {
    const int i =
        pixelSize == 4
            ? (bgr ? yccToRgbVectors<4, true>(y, cb, cr, n, dst) : yccToRgbVectors<4, false>(y, cb, cr, n, dst))
            : (bgr ? yccToRgbVectors<3, true>(y, cb, cr, n, dst) : yccToRgbVectors<3, false>(y, cb, cr, n, dst));
    scalar::kernels.yccToRgb(y + i, cb + i, cr + i, n - i, dst + size_t(i) * pixelSize, pixelSize, bgr);
}

// NH chroma samples from i up-sampled to 2 * NH, less 128, as two vectors in
// pixel order: the same sums as upH2V1 and upH2V2 in 16-bit lanes.
template <bool v2>
[[gnu::always_inline]] inline void upsampled(const uint8_t* nearRow, const uint8_t* farRow, VI& first, VI& second) {
    VI even, odd;
    if constexpr (v2) {
        const H cm = widen(nearRow - 1) * 3 + widen(farRow - 1);
        const H c0 = widen(nearRow) * 3 + widen(farRow);
        const H cp = widen(nearRow + 1) * 3 + widen(farRow + 1);
        even = (VI)H(((c0 * 3 + cm + 8) >> 4) - 128);
        odd = (VI)H(((c0 * 3 + cp + 7) >> 4) - 128);
    } else {
        const H c = widen(nearRow) * 3;
        even = (VI)H(((c + widen(nearRow - 1) + 1) >> 2) - 128);
        odd = (VI)H(((c + widen(nearRow + 1) + 2) >> 2) - 128);
    }
    const VI lo = JCL_V(unpacklo_epi16)(even, odd), hi = JCL_V(unpackhi_epi16)(even, odd);
#if JCL_SIMD_WIDTH == 32
    first = _mm256_permute2x128_si256(lo, hi, 0x20);
    second = _mm256_permute2x128_si256(lo, hi, 0x31);
#else
    first = lo;
    second = hi;
#endif
}

template <int pixelSize, bool bgr, bool v2>
int yccToRgbH2Vectors(const uint8_t* y, const uint8_t* cbNear, const uint8_t* cbFar, const uint8_t* crNear,
                      const uint8_t* crFar, int n, uint8_t* dst) {
    int i = 0;  // chroma samples done
    for (; 2 * (i + NH) <= n; i += NH, dst += 2 * NH * pixelSize) {
        VI cb0, cb1, cr0, cr1;
        upsampled<v2>(cbNear + i, cbFar + i, cb0, cb1);
        upsampled<v2>(crNear + i, crFar + i, cr0, cr1);
        convertPixels<pixelSize, bgr>((VI)loadU8toH(y + 2 * i), cb0, cr0, dst);
        convertPixels<pixelSize, bgr>((VI)loadU8toH(y + 2 * i + NH), cb1, cr1, dst + NH * pixelSize);
    }
    return i;
}

void yccToRgbH2(const uint8_t* y, const uint8_t* cbNear, const uint8_t* cbFar, const uint8_t* crNear,
                const uint8_t* crFar, int n, uint8_t* dst, int pixelSize, bool bgr) {
    using Loop = int (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*);
    // By pixel size 4, order, 2x2.
    static constexpr Loop loops[2][2][2] = {{{yccToRgbH2Vectors<3, false, false>, yccToRgbH2Vectors<3, false, true>},
                                             {yccToRgbH2Vectors<3, true, false>, yccToRgbH2Vectors<3, true, true>}},
                                            {{yccToRgbH2Vectors<4, false, false>, yccToRgbH2Vectors<4, false, true>},
                                             {yccToRgbH2Vectors<4, true, false>, yccToRgbH2Vectors<4, true, true>}}};
    const bool v2 = cbFar != nullptr;
    // The far rows are not read without 2x2; any pointer does for the loop.
    const int i = loops[pixelSize == 4][bgr][v2](y, cbNear, v2 ? cbFar : cbNear, crNear, v2 ? crFar : crNear, n, dst);
    scalar::kernels.yccToRgbH2(y + 2 * i, cbNear + i, v2 ? cbFar + i : nullptr, crNear + i, v2 ? crFar + i : nullptr,
                               n - 2 * i, dst + size_t(2 * i) * pixelSize, pixelSize, bgr);
}

inline H alternating(uint16_t even, uint16_t odd) {
    H h;
    for (int k = 0; k < NH; ++k)
        h[k] = (k & 1) ? odd : even;
    return h;
}

void downH2V1(const uint8_t* in, int n, uint8_t* out) {
    const H bias = alternating(0, 1);
    int i = 0;
    for (; i + NH <= n; i += NH) {
        const H x = load<H>(in + 2 * i);
        storeU8(out + i, H(((x & 0xff) + (x >> 8) + bias) >> 1));
    }
    scalar::kernels.downH2V1(in + 2 * i, n - i, out + i);
}

void downH2V2(const uint8_t* in0, const uint8_t* in1, int n, uint8_t* out) {
    const H bias = alternating(1, 2);
    int i = 0;
    for (; i + NH <= n; i += NH) {
        const H x = load<H>(in0 + 2 * i), z = load<H>(in1 + 2 * i);
        storeU8(out + i, H(((x & 0xff) + (x >> 8) + (z & 0xff) + (z >> 8) + bias) >> 2));
    }
    scalar::kernels.downH2V2(in0 + 2 * i, in1 + 2 * i, n - i, out + i);
}

void upH2V1(const uint8_t* in, int n, uint8_t* out) {
    int i = 0;
    for (; i + NH <= n; i += NH) {
        const H c = widen(in + i) * 3;
        const H a = (c + widen(in + i - 1) + 1) >> 2;
        const H b = (c + widen(in + i + 1) + 2) >> 2;
        store(out + 2 * i, H(a | (b << 8)));
    }
    scalar::kernels.upH2V1(in + i, n - i, out + 2 * i);
}

void upH2V2(const uint8_t* nearRow, const uint8_t* farRow, int n, uint8_t* out) {
    int i = 0;
    for (; i + NH <= n; i += NH) {
        const H cm = widen(nearRow + i - 1) * 3 + widen(farRow + i - 1);
        const H c0 = widen(nearRow + i) * 3 + widen(farRow + i);
        const H cp = widen(nearRow + i + 1) * 3 + widen(farRow + i + 1);
        const H a = (c0 * 3 + cm + 8) >> 4;
        const H b = (c0 * 3 + cp + 7) >> 4;
        store(out + 2 * i, a | (b << 8));
    }
    scalar::kernels.upH2V2(nearRow + i, farRow + i, n - i, out + 2 * i);
}

}  // namespace

#undef JCL_V
#undef JCL_VS

const Kernels kernels = {fdctQuant, idctDequant, rgbToYcc, yccToRgb, downH2V1, downH2V2, upH2V1, upH2V2, yccToRgbH2};

}  // namespace JCL_SIMD_NS
}  // namespace jcl
