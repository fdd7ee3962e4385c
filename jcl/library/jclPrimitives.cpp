// Scalar reference forms of the primitives, table preparation and the choice
// of the SIMD level.
#include "jclPrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "jclDct1d.h"
#include "kelEnv.h"

namespace jcl {

namespace {

// cos(k * pi / 16) * sqrt(2) for k > 0, 1 for k = 0: the scale that the AAN
// factorisation leaves on each output.
double aanScale(int k) {
    // Index 4 also gives 1, since cos(pi / 4) * sqrt(2) = 1; index 7 gives about 0.276.
    return k == 0 ? 1.0 : std::cos(k * M_PI / 16.0) * std::sqrt(2.0);
}

// Starting c at r + 1 swaps each pair once; a full loop over c would swap every pair twice and
// leave the block as it was.
void transpose(float* d) {
    for (int r = 0; r < 8; ++r)
        for (int c = r + 1; c < 8; ++c)
            std::swap(d[r * 8 + c], d[c * 8 + r]);
}

// Applies a 1-D pass to each column of an 8x8 block.
template <void (*Pass)(float*)>
void columns(float* d) {
    // The pass wants eight adjacent floats, so each column is gathered into v and scattered back
    // afterwards.
    for (int c = 0; c < 8; ++c) {
        float v[8];
        for (int r = 0; r < 8; ++r)
            v[r] = d[r * 8 + c];
        Pass(v);
        for (int r = 0; r < 8; ++r)
            d[r * 8 + c] = v[r];
    }
}

// Round to nearest, ties to even, for |x| < 2^22: the same expression in every
// form of the quantisation.
inline float roundNearest(float x) {
    // The constant is 1.5 * 2^23. For the stated range the sum lies between 2^23 and 2^24, where
    // floats are whole numbers apart, so the addition itself rounds: 2.5 gives 2 and 3.5 gives 4.
    // This needs the default rounding mode and a compiler that does not simplify the expression
    // away.
    return (x + 12582912.0f) - 12582912.0f;
}

void fdctQuantScalar(const uint8_t* src, ptrdiff_t stride, const FwdQuant& q, int16_t* out) {
    float d[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            d[r * 8 + c] = float(src[r * stride + c]) - 128.0f;
    // The transpose turns rows into columns for the second pass, and the second transpose restores
    // natural order, which recip and out are indexed by.
    columns<fdct1d<float>>(d);
    transpose(d);
    columns<fdct1d<float>>(d);
    transpose(d);
    for (int i = 0; i < 64; ++i) {
        // recip holds the divisor together with the transform's leftover scale, so one
        // multiplication does both. Clamping to 1023 keeps a coefficient within 10 extra bits, the
        // largest AC size decodeBlock accepts.
        float v = roundNearest(d[i] * q.recip[i]);
        v = v < -1023.0f ? -1023.0f : v;
        v = v > 1023.0f ? 1023.0f : v;
        out[i] = static_cast<int16_t>(static_cast<int>(v));
    }
}

void idctDequantScalar(const int16_t* coef, const InvQuant& q, uint8_t* dst, ptrdiff_t stride) {
    float d[64];
    for (int i = 0; i < 64; ++i)
        d[i] = float(coef[i]) * q.mult[i];
    columns<idct1d<float>>(d);
    transpose(d);
    columns<idct1d<float>>(d);
    transpose(d);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // 128 undoes the level shift and 0.5 makes the truncating cast round to nearest: -3.2
            // becomes 125.3, then 125. The clamp has to come before the cast, which would
            // otherwise wrap.
            float v = d[r * 8 + c] + 128.5f;
            v = v < 0.0f ? 0.0f : v;
            v = v > 255.0f ? 255.0f : v;
            dst[r * stride + c] = static_cast<uint8_t>(static_cast<int>(v));
        }
}

inline uint8_t clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void rgbToYccScalar(const uint8_t* src, int pixelSize, bool bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    // Green is the middle byte in both orders, so only red and blue trade places.
    const int ro = bgr ? 2 : 0, bo = bgr ? 0 : 2;
    for (int i = 0; i < n; ++i, src += pixelSize) {
        int Y, Cb, Cr;
        rgbToYccPixel<int>(src[ro], src[1], src[bo], Y, Cb, Cr);
        y[i] = static_cast<uint8_t>(Y);
        cb[i] = static_cast<uint8_t>(Cb);
        cr[i] = static_cast<uint8_t>(Cr);
    }
}

void yccToRgbScalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst, int pixelSize,
                    bool bgr) {
    const int ro = bgr ? 2 : 0, bo = bgr ? 0 : 2;
    for (int i = 0; i < n; ++i, dst += pixelSize) {
        int r, g, b;
        yccToRgbPixel<int>(y[i], cb[i], cr[i], r, g, b);
        // Chroma far from neutral can push a channel outside 0..255, so each one is clamped before
        // it is narrowed.
        dst[ro] = clamp255(r);
        dst[1] = clamp255(g);
        dst[bo] = clamp255(b);
    }
}

// Down-sampling averages with a bias that alternates along the row, so that
// halves are rounded up and down in turn rather than always one way.
void downH2V1Scalar(const uint8_t* in, int n, uint8_t* out) {
    // Samples 10 and 11 sum to 21, which gives 10 at an even i and 11 at an odd one.
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((in[2 * i] + in[2 * i + 1] + (i & 1)) >> 1);
}

void downH2V2Scalar(const uint8_t* in0, const uint8_t* in1, int n, uint8_t* out) {
    // The bias is 1 or 2 in turn: a sum of 42 gives 10 at an even i and 11 at an odd one.
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((in0[2 * i] + in0[2 * i + 1] + in1[2 * i] + in1[2 * i + 1] + 1 + (i & 1)) >> 2);
}

// Up-sampling by the triangle filter: each output sample weighs its nearest
// input 3/4 and the next one over 1/4 (in both directions for 2x2).
void upH2V1Scalar(const uint8_t* in, int n, uint8_t* out) {
    // The two biases send exact halves opposite ways. With 10 here and 20 on both sides the exact
    // value is 12.5, and the left output is 12, the right 13.
    for (int i = 0; i < n; ++i) {
        const int c = 3 * in[i];
        out[2 * i] = static_cast<uint8_t>((c + in[i - 1] + 1) >> 2);
        out[2 * i + 1] = static_cast<uint8_t>((c + in[i + 1] + 2) >> 2);
    }
}

void upH2V2Scalar(const uint8_t* nearRow, const uint8_t* farRow, int n, uint8_t* out) {
    // The vertical 3:1 weights applied here and the horizontal ones below multiply to 9, 3, 3 and
    // 1, which sum to 16, hence the shift by 4. Here halves go up on the left and down on the
    // right.
    auto colsum = [&](int i) { return 3 * nearRow[i] + farRow[i]; };
    for (int i = 0; i < n; ++i) {
        const int c = 3 * colsum(i);
        out[2 * i] = static_cast<uint8_t>((c + colsum(i - 1) + 8) >> 4);
        out[2 * i + 1] = static_cast<uint8_t>((c + colsum(i + 1) + 7) >> 4);
    }
}

// The definition itself: the two primitives one after the other, a piece of
// the row at a time.
void yccToRgbH2Scalar(const uint8_t* y, const uint8_t* cbNear, const uint8_t* cbFar, const uint8_t* crNear,
                      const uint8_t* crFar, int n, uint8_t* dst, int pixelSize, bool bgr) {
    // The piece length must be even, so that x / 2 lands on the chroma sample that starts a pair.
    // An odd m rounds c up, and the 2 * c samples written still fit the buffers. At inner piece
    // borders the filter reads the row's real neighbours, so no seam appears.
    constexpr int kPiece = 128;
    uint8_t cb[kPiece], cr[kPiece];
    for (int x = 0; x < n; x += kPiece) {
        const int m = std::min(kPiece, n - x), i = x / 2, c = (m + 1) / 2;
        // cbFar alone selects the filter for both planes, so crFar must be valid whenever cbFar is
        // not null.
        if (cbFar) {
            upH2V2Scalar(cbNear + i, cbFar + i, c, cb);
            upH2V2Scalar(crNear + i, crFar + i, c, cr);
        } else {
            upH2V1Scalar(cbNear + i, c, cb);
            upH2V1Scalar(crNear + i, c, cr);
        }
        yccToRgbScalar(y + x, cb, cr, m, dst + size_t(x) * pixelSize, pixelSize, bgr);
    }
}

SimdLevel chooseLevel() {
    SimdLevel best = SimdLevel::Scalar;
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) best = SimdLevel::Sse2;
    if (__builtin_cpu_supports("avx2")) best = SimdLevel::Avx2;
#endif
    // The setting can only lower the level: with AVX2 found (2), 1 selects SSE2, while -1 or 5
    // changes nothing.
    const int cap = kelEnv::getInt("PXS_JPEG_SIMD", static_cast<int>(best));
    if (cap >= 0 && cap < static_cast<int>(best)) best = static_cast<SimdLevel>(cap);
    return best;
}

const Kernels* levelKernels(SimdLevel level) {
    switch (level) {
    case SimdLevel::Avx2:
        return &avx2::kernels;
    case SimdLevel::Sse2:
        return &sse2::kernels;
    default:
        return &scalar::kernels;
    }
}

}  // namespace

namespace scalar {
// The entries are positional and must follow the field order of Kernels. downH2V1 and upH2V1 share
// a signature, as do downH2V2 and upH2V2, so exchanging them would still compile.
const Kernels kernels = {fdctQuantScalar, idctDequantScalar, rgbToYccScalar, yccToRgbScalar,  downH2V1Scalar,
                         downH2V2Scalar,  upH2V1Scalar,      upH2V2Scalar,   yccToRgbH2Scalar};
}

void initFwdQuant(const uint16_t q[64], FwdQuant& out) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            out.recip[r * 8 + c] = static_cast<float>(1.0 / (q[r * 8 + c] * aanScale(r) * aanScale(c) * 8.0));
}

void initInvQuant(const uint16_t q[64], InvQuant& out) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            out.mult[r * 8 + c] = static_cast<float>(q[r * 8 + c] * aanScale(r) * aanScale(c) / 8.0);
}

SimdLevel simdLevel() {
    // Initialised once, even with several threads calling; later changes to the environment have
    // no effect.
    static const SimdLevel level = chooseLevel();
    return level;
}

const Kernels& kernels() {
    static const Kernels* chosen = levelKernels(simdLevel());
    return *chosen;
}

const Kernels* kernelsFor(SimdLevel level) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    // This asks the processor, not simdLevel(), so a level capped by the environment can still be
    // fetched.
    if (level == SimdLevel::Avx2 && !__builtin_cpu_supports("avx2")) return nullptr;
    if (level == SimdLevel::Sse2 && !__builtin_cpu_supports("sse2")) return nullptr;
#endif
    return levelKernels(level);
}

void idctDcOnly(int16_t dc, const InvQuant& q, uint8_t* dst, ptrdiff_t stride) {
    float v = float(dc) * q.mult[0] + 128.5f;
    v = v < 0.0f ? 0.0f : v;
    v = v > 255.0f ? 255.0f : v;
    // The multiplication copies the byte into all eight positions, so byte order does not matter.
    // With dc 10 and a DC divisor of 16, v is 148.5 and each sample is 148.
    const uint64_t row = 0x0101010101010101u * static_cast<uint8_t>(static_cast<int>(v));
    for (int r = 0; r < 8; ++r)
        std::memcpy(dst + r * stride, &row, 8);
}

void cmykToYcck(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr, uint8_t* k) {
    for (int i = 0; i < n; ++i, src += 4) {
        int Y, Cb, Cr;
        // Inverted C, M and Y are treated as R, G and B; K passes through unchanged.
        rgbToYccPixel<int>(255 - src[0], 255 - src[1], 255 - src[2], Y, Cb, Cr);
        y[i] = static_cast<uint8_t>(Y);
        cb[i] = static_cast<uint8_t>(Cb);
        cr[i] = static_cast<uint8_t>(Cr);
        k[i] = src[3];
    }
}

void ycckToCmyk(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* k, int n, uint8_t* dst) {
    for (int i = 0; i < n; ++i, dst += 4) {
        int r, g, b;
        yccToRgbPixel<int>(y[i], cb[i], cr[i], r, g, b);
        // Clamping comes before the inversion: an r of 300 must give 0, whereas 255 - 300 would
        // wrap to 211.
        dst[0] = static_cast<uint8_t>(255 - clamp255(r));
        dst[1] = static_cast<uint8_t>(255 - clamp255(g));
        dst[2] = static_cast<uint8_t>(255 - clamp255(b));
        dst[3] = k[i];
    }
}

void interleave(const uint8_t* const* planes, int nplanes, const int* order, int n, uint8_t* dst, int pixelSize) {
    for (int p = 0; p < nplanes; ++p) {
        const uint8_t* s = planes[p];
        uint8_t* d = dst + order[p];
        for (int i = 0; i < n; ++i)
            d[i * pixelSize] = s[i];
    }
}

void extractPlane(const uint8_t* src, int pixelSize, int offset, int n, uint8_t* out) {
    src += offset;
    for (int i = 0; i < n; ++i)
        out[i] = src[i * pixelSize];
}

}  // namespace jcl
