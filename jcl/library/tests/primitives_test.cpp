// The primitives against their definitions, and every SIMD form against the
// scalar reference, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "child_process.h"
#include "jclHuffman.h"
#include "jclPrimitives.h"
#include "jclTables.h"
#include "jclTypes.h"

namespace {

using jcl::Kernels;
using jcl::SimdLevel;

// The DCT as T.81 A.3.3 defines it, in double precision.
void referenceFdct(const uint8_t* s, double* out) {
    // u is the vertical frequency and picks the output row, v the horizontal one; the kernels'
    // coefficients are compared in this same natural order, not in zigzag order.
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += (s[y * 8 + x] - 128.0) * std::cos((2 * x + 1) * v * M_PI / 16) *
                           std::cos((2 * y + 1) * u * M_PI / 16);
            // The zero frequency is scaled by 1/sqrt(2) in each direction. A flat block of 255
            // sums to 64 * 127 = 8128, and 8128 * 0.25 * 0.5 gives a DC of 1016.
            const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
            out[u * 8 + v] = 0.25 * cu * cv * sum;
        }
}

// The result is neither rounded nor clamped, so a caller comparing it with bytes has to clamp it
// first.
void referenceIdct(const int16_t* c, double* out) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int u = 0; u < 8; ++u)
                for (int v = 0; v < 8; ++v) {
                    const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                    sum += cu * cv * c[u * 8 + v] * std::cos((2 * x + 1) * v * M_PI / 16) *
                           std::cos((2 * y + 1) * u * M_PI / 16);
                }
            // Adding 128 undoes the level shift of the forward transform: a lone DC of 1016 gives
            // 1016 * 0.125 + 128 = 255 everywhere.
            out[y * 8 + x] = 0.25 * sum + 128;
        }
}

// With every divisor at 1 the quantiser only rounds, so the kernels' output can be held directly
// against the unquantised definition.
TEST(Transforms, ForwardAndInverseFollowTheDefinition) {
    std::mt19937 rng(7);
    uint16_t ones[64];
    for (auto& q : ones)
        q = 1;
    jcl::FwdQuant fq;
    jcl::InvQuant iq;
    jcl::initFwdQuant(ones, fq);
    jcl::initInvQuant(ones, iq);
    const Kernels& k = jcl::scalar::kernels;
    for (int trial = 0; trial < 200; ++trial) {
        uint8_t block[64];
        // The first 100 trials are full-range noise, the others low-contrast blocks with samples
        // from 100 to 139.
        for (auto& b : block)
            b = static_cast<uint8_t>(trial < 100 ? rng() : 100 + rng() % 40);
        double want[64];
        referenceFdct(block, want);
        int16_t coef[64];
        k.fdctQuant(block, 8, fq, coef);
        // Rounding to an integer accounts for up to 0.5 of the difference; the little that remains
        // is the allowance for the kernel's own arithmetic.
        for (int i = 0; i < 64; ++i)
            ASSERT_LE(std::fabs(coef[i] - want[i]), 0.51 + 1e-3) << "coefficient " << i;

        double back[64];
        // The reference starts from the same rounded coefficients as the kernel, not from want, so
        // the forward transform's rounding error does not count against the inverse.
        referenceIdct(coef, back);
        uint8_t pixels[64];
        k.idctDequant(coef, iq, pixels, 8);
        for (int i = 0; i < 64; ++i) {
            // Rounded coefficients can push the exact inverse slightly below 0 or above 255, where
            // the kernel's bytes have to saturate.
            const double clamped = std::min(255.0, std::max(0.0, back[i]));
            ASSERT_LE(std::fabs(pixels[i] - clamped), 0.51 + 1e-3) << "sample " << i;
        }
    }
}

TEST(Transforms, DcOnlyBlocksGiveTheFullTransformsSamples) {
    // The large divisors drive the product far out of the sample range, up to 2047 * 65535 =
    // 134150145, so the shortcut must also clamp or overflow exactly as the full transform does.
    for (uint16_t q0 : {1, 2, 7, 16, 99, 255, 1000, 65535}) {
        uint16_t q[64];
        for (auto& v : q)
            v = q0;
        jcl::InvQuant iq;
        jcl::initInvQuant(q, iq);
        for (int dc = -2048; dc < 2048; ++dc) {
            // The initialiser sets the 63 AC coefficients to zero, which is the precondition for
            // using idctDcOnly in place of the full transform.
            int16_t coef[64] = {static_cast<int16_t>(dc)};
            uint8_t full[64], flat[64];
            jcl::scalar::kernels.idctDequant(coef, iq, full, 8);
            jcl::idctDcOnly(coef[0], iq, flat, 8);
            ASSERT_EQ(0, std::memcmp(full, flat, 64)) << "dc " << dc << " q " << q0;
        }
    }
}

TEST(Transforms, QuantisationDividesAndRounds) {
    uint16_t q[64];
    for (int i = 0; i < 64; ++i)
        q[i] = static_cast<uint16_t>(1 + i);
    // The DC divisor is q[0] = 1, so 576 comes through unchanged; the AC terms of a flat block are
    // zero and must stay exactly zero under divisors 2 to 64.
    jcl::FwdQuant fq;
    jcl::initFwdQuant(q, fq);
    uint8_t flat[64];
    std::memset(flat, 200, 64);  // DC = 8 * 72 = 576
    int16_t coef[64];
    jcl::scalar::kernels.fdctQuant(flat, 8, fq, coef);
    EXPECT_EQ(coef[0], 576);
    for (int i = 1; i < 64; ++i)
        EXPECT_EQ(coef[i], 0);
}

TEST(Color, KnownValues) {
    struct Case {
        const char* name;
        uint8_t rgb[3];
        uint8_t ycc[3];
    };
    // The expected values are rounded and clamped. Red has Y = 0.299 * 255 = 76.2, so 76, and Cr =
    // 0.5 * 255 + 128 = 255.5, which is held at 255.
    const Case cases[] = {
        {"black", {0, 0, 0}, {0, 128, 128}},        {"white", {255, 255, 255}, {255, 128, 128}},
        {"red", {255, 0, 0}, {76, 85, 255}},        {"blue", {0, 0, 255}, {29, 255, 107}},
        {"grey", {128, 128, 128}, {128, 128, 128}},
    };
    for (const Case& c : cases) {
        uint8_t y, cb, cr;
        jcl::scalar::kernels.rgbToYcc(c.rgb, 3, false, 1, &y, &cb, &cr);
        EXPECT_EQ(y, c.ycc[0]) << c.name;
        EXPECT_EQ(cb, c.ycc[1]) << c.name;
        EXPECT_EQ(cr, c.ycc[2]) << c.name;
        uint8_t back[4] = {0, 0, 0, 0x5a};
        // The way back starts from rounded and clamped values, so it is not exact: red returns R =
        // 76 + 1.402 * 127 = 254. Hence the tolerance of 2 below.
        jcl::scalar::kernels.yccToRgb(&y, &cb, &cr, 1, back, 4, false);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], c.rgb[i], 2) << c.name;
        EXPECT_EQ(back[3], 0x5a) << c.name << ": the fourth byte keeps its value";
    }
}

TEST(Sampling, TriangleFilterKeepsFlatAreasAndEdges) {
    uint8_t in[6] = {0, 10, 10, 10, 10, 0};  // margins at [0] and [5]
    // The margins repeat the edge samples, so whatever the filter mixes in from beyond either end
    // is also 10 and the eight outputs stay flat.
    in[0] = in[1];
    in[5] = in[4];
    uint8_t out[8];
    jcl::scalar::kernels.upH2V1(in + 1, 4, out);
    for (uint8_t v : out)
        EXPECT_EQ(v, 10);
    // Each pair averages 127.5, a tie. Rounding every tie the same way would make both results
    // equal and fail one of the two checks.
    uint8_t row[8] = {0, 255, 0, 255, 0, 255, 0, 255}, half[4];
    jcl::scalar::kernels.downH2V1(row, 4, half);
    EXPECT_EQ(half[0], 127);  // biases alternate: 255/2 rounds down, then up
    EXPECT_EQ(half[1], 128);
}

// Every SIMD form against the scalar reference, over lengths that leave every
// possible tail and over random and extreme inputs.
TEST(Simd, FormsAreBitIdenticalToTheReference) {
    const Kernels& ref = jcl::scalar::kernels;
    std::mt19937 rng(11);
    // Counts the levels that really ran, so that a machine with none reports a skip and not an
    // empty success.
    int tested = 0;
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        const Kernels* k = jcl::kernelsFor(level);
        if (!k) continue;
        ++tested;
        SCOPED_TRACE(level == SimdLevel::Sse2 ? "sse2" : "avx2");
        for (int trial = 0; trial < 300; ++trial) {
            uint16_t q[64];
            // Every third trial divides by 1 throughout; of the others, odd trials draw from 1 to
            // 255 and even ones from 1 to 65535. The added 1 keeps a zero divisor out.
            for (auto& v : q)
                v = static_cast<uint16_t>(trial % 3 == 0 ? 1 : 1 + rng() % (trial % 2 ? 255 : 65535));
            jcl::FwdQuant fq;
            jcl::InvQuant iq;
            jcl::initFwdQuant(q, fq);
            jcl::initInvQuant(q, iq);
            // The stride of 11 leaves three unrelated bytes after each row of eight, so a form
            // that assumes packed rows reads different samples. Every fifth trial holds nothing
            // but 0 and 255.
            uint8_t block[8 * 11];
            for (auto& b : block)
                b = static_cast<uint8_t>(trial % 5 == 0 ? (rng() & 1) * 255 : rng());
            int16_t a[64], b[64];
            ref.fdctQuant(block, 11, fq, a);
            k->fdctQuant(block, 11, fq, b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "fdct trial " << trial;
            int16_t coef[64];
            // Every fourth trial covers the whole 16-bit range. The others take -1024 to 1023
            // shifted right by 0 to 7 bits, so small coefficients are frequent: a shift of 7
            // leaves -8 to 7.
            for (auto& c : coef)
                c = static_cast<int16_t>(trial % 4 == 0 ? rng() : (int(rng() % 2048) - 1024) >> (rng() % 8));
            // With a stride of 9 each row ends in one byte that is not part of the block. Both
            // buffers start at 7 and are compared whole, so a form that writes past the eighth
            // pixel shows up.
            uint8_t pa[8 * 9], pb[8 * 9];
            std::memset(pa, 7, sizeof pa);
            std::memset(pb, 7, sizeof pb);
            ref.idctDequant(coef, iq, pa, 9);
            k->idctDequant(coef, iq, pb, 9);
            ASSERT_EQ(0, std::memcmp(pa, pb, sizeof pa)) << "idct trial " << trial;
        }
        for (int n = 1; n <= 70; ++n) {
            for (int ps : {3, 4}) {
                for (bool bgr : {false, true}) {
                    std::vector<uint8_t> src(size_t(n) * ps);
                    for (auto& v : src)
                        v = static_cast<uint8_t>(rng());
                    std::vector<uint8_t> y1(n), cb1(n), cr1(n), y2(n), cb2(n), cr2(n);
                    ref.rgbToYcc(src.data(), ps, bgr, n, y1.data(), cb1.data(), cr1.data());
                    k->rgbToYcc(src.data(), ps, bgr, n, y2.data(), cb2.data(), cr2.data());
                    ASSERT_EQ(y1, y2) << n;
                    ASSERT_EQ(cb1, cb2) << n;
                    ASSERT_EQ(cr1, cr2) << n;
                    // Both outputs start from the same random bytes, so the comparison also covers
                    // the fourth byte of 4-byte pixels, which the conversion has to leave alone.
                    std::vector<uint8_t> d1(size_t(n) * ps), d2;
                    for (auto& v : d1)
                        v = static_cast<uint8_t>(rng());
                    d2 = d1;
                    // The three planes are overlapping views of src, one byte apart, which also
                    // varies their alignment. The last byte read is n + 1, within the buffer even
                    // for n = 1, where it holds at least 3 bytes.
                    ref.yccToRgb(src.data(), src.data() + 1, src.data() + 2, n, d1.data(), ps, bgr);
                    k->yccToRgb(src.data(), src.data() + 1, src.data() + 2, n, d2.data(), ps, bgr);
                    ASSERT_EQ(d1, d2) << n;
                }
            }
            // The size fits two rows of 2n samples for down-sampling. Up-sampling reads n samples
            // and a margin at each end, which is why its rows start at in + 1.
            std::vector<uint8_t> in(size_t(2 * n) * 2 + 2), o1(2 * n), o2(2 * n);
            for (auto& v : in)
                v = static_cast<uint8_t>(rng());
            ref.downH2V1(in.data(), n, o1.data());
            k->downH2V1(in.data(), n, o2.data());
            ASSERT_EQ(o1, o2) << n;
            ref.downH2V2(in.data(), in.data() + 2 * n, n, o1.data());
            k->downH2V2(in.data(), in.data() + 2 * n, n, o2.data());
            ASSERT_EQ(o1, o2) << n;
            ref.upH2V1(in.data() + 1, n, o1.data());
            k->upH2V1(in.data() + 1, n, o2.data());
            ASSERT_EQ(o1, o2) << n;
            // The second row starts at n + 2, so byte n + 1 serves as the right margin of the
            // first row and the left margin of the second.
            ref.upH2V2(in.data() + 1, in.data() + n + 2, n, o1.data());
            k->upH2V2(in.data() + 1, in.data() + n + 2, n, o2.data());
            ASSERT_EQ(o1, o2) << n;
            // Up-sampling fused with conversion, over odd and even widths.
            for (int ps : {3, 4})
                for (bool v2 : {false, true}) {
                    // Odd n gives an odd width and even n an even one, always with c = n chroma
                    // samples: n = 3 gives m = 5, n = 4 gives m = 8. In an odd width the last
                    // chroma sample covers a single pixel.
                    const int m = 2 * n - (n & 1), c = (m + 1) / 2;
                    std::vector<uint8_t> chroma(size_t(4) * (c + 2)), y(m);
                    for (auto& v : chroma)
                        v = static_cast<uint8_t>(rng());
                    for (auto& v : y)
                        v = static_cast<uint8_t>(rng());
                    const uint8_t* rows[4];
                    // Each row has c samples between two margin bytes, and the pointer skips the
                    // left one. Rows 0 and 1 are Cb, rows 2 and 3 Cr; the second of each pair is
                    // passed as null in the 2x1 case.
                    for (int i = 0; i < 4; ++i)
                        rows[i] = chroma.data() + size_t(i) * (c + 2) + 1;
                    std::vector<uint8_t> d1(size_t(m) * ps, 9), d2 = d1;
                    ref.yccToRgbH2(y.data(), rows[0], v2 ? rows[1] : nullptr, rows[2], v2 ? rows[3] : nullptr, m,
                                   d1.data(), ps, v2);
                    k->yccToRgbH2(y.data(), rows[0], v2 ? rows[1] : nullptr, rows[2], v2 ? rows[3] : nullptr, m,
                                  d2.data(), ps, v2);
                    ASSERT_EQ(d1, d2) << m << (v2 ? " 2x2" : " 2x1") << " pixel size " << ps;
                }
        }
    }
    if (!tested) GTEST_SKIP() << "no SIMD form on this processor";
}

// The conversion to pixels splits its coefficients to fit 16-bit lanes and
// clamps by saturation: every Y, Cb, Cr triple must still give the
// reference's pixel, in both pixel sizes and channel orders.
TEST(Simd, EveryColourTripleConvertsLikeTheReference) {
    const Kernels& ref = jcl::scalar::kernels;
    std::vector<uint8_t> y(65536), cb(65536), cr(65536);
    // The index enumerates all pairs, with Cb in its low byte and Cr in its high byte: 0x1234
    // gives Cb 0x34 and Cr 0x12. The 256 values of Y below complete the triples.
    for (int i = 0; i < 65536; ++i) {
        cb[i] = static_cast<uint8_t>(i);
        cr[i] = static_cast<uint8_t>(i >> 8);
    }
    int tested = 0;
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        const Kernels* k = jcl::kernelsFor(level);
        if (!k) continue;
        ++tested;
        SCOPED_TRACE(level == SimdLevel::Sse2 ? "sse2" : "avx2");
        for (int ps : {3, 4})
            for (bool bgr : {false, true}) {
                std::vector<uint8_t> a(65536 * size_t(ps)), b(a.size());
                for (int v = 0; v < 256; ++v) {
                    std::fill(y.begin(), y.end(), static_cast<uint8_t>(v));
                    // The fill changes with each Y, so results left from the previous round cannot
                    // pass for new ones.
                    std::fill(a.begin(), a.end(), static_cast<uint8_t>(v ^ 0x5a));
                    b = a;
                    ref.yccToRgb(y.data(), cb.data(), cr.data(), 65536, a.data(), ps, bgr);
                    k->yccToRgb(y.data(), cb.data(), cr.data(), 65536, b.data(), ps, bgr);
                    ASSERT_EQ(a, b) << "Y " << v << " pixel size " << ps << (bgr ? " BGR" : " RGB");
                }
            }
    }
    if (!tested) GTEST_SKIP() << "no SIMD form on this processor";
}

// The level is chosen once per process; PXS_JPEG_SIMD caps it (0 scalar, 1 SSE2).
TEST(Simd, SettingCapsTheLevel) {
    for (int cap : {0, 1}) {
        // The variable must be set before the level is first asked for, so each cap gets its own
        // child, and the setting does not reach the other tests.
        const auto r = wlntest::runInChild([cap] {
            setenv("PXS_JPEG_SIMD", cap ? "1" : "0", 1);
            return static_cast<int>(jcl::simdLevel());
        });
        ASSERT_TRUE(r.exited);
        // The cap is an upper bound, not a request: a processor without SSE2 still gives 0 under a
        // cap of 1.
        EXPECT_LE(r.status, cap);
    }
}

TEST(Huffman, TableSetUpRefusesImpossibleCodes) {
    struct Case {
        const char* name;
        uint8_t bits[16];
        bool ok;
    };
    // bits[i] counts the codes of i + 1 bits. One code of each length passes because the 16-bit
    // one ends in 0, leaving the all-ones code free. The last case has room for its codes, 255 of
    // 9 bits and 255 of 10, so only their total of 510 rules it out.
    const Case cases[] = {
        {"standard DC luminance", {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, true},
        {"three codes of one bit", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"two codes of one bit use the all-ones code", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"one code of each length", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
        {"more than 256 values", {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0}, false},
    };
    // Two runs of 0 to 255 give even the case with 510 codes a value for each, so reading them
    // stays within the array.
    uint8_t vals[256 * 2];
    for (int i = 0; i < 512; ++i)
        vals[i] = static_cast<uint8_t>(i);
    for (const Case& c : cases) {
        jcl::HuffDecTable d;
        EXPECT_EQ(jcl::buildDecTable(c.bits, vals, d) == JPEG_OK, c.ok) << c.name;
    }
}

TEST(Huffman, BlocksSurviveCodingAndStuffing) {
    jcl::HuffEncTable edc, eac;
    jcl::HuffDecTable ddc, dac;
    ASSERT_EQ(jcl::buildEncTable(kelJpegDcLumBits, kelJpegDcLumVals, edc), 0);
    ASSERT_EQ(jcl::buildEncTable(kelJpegAcLumBits, kelJpegAcLumVals, eac), 0);
    ASSERT_EQ(jcl::buildDecTable(kelJpegDcLumBits, kelJpegDcLumVals, ddc), 0);
    ASSERT_EQ(jcl::buildDecTable(kelJpegAcLumBits, kelJpegAcLumVals, dac), 0);
    std::mt19937 rng(3);
    std::vector<std::vector<int16_t>> blocks;
    for (int b = 0; b < 200; ++b) {
        std::vector<int16_t> c(64, 0);
        // Every third block is dense; the others keep about a quarter of their coefficients, which
        // produces runs of zeros. Values stay within 1023 either way, the 10 bits that baseline AC
        // codes can carry.
        for (int i = 0; i < 64; ++i)
            if (b % 3 == 0 || rng() % 4 == 0) c[i] = static_cast<int16_t>(int(rng() % 2047) - 1023);
        // Two DC values within 1023 differ by at most 2046, which fits the 11-bit largest category
        // of the standard DC table.
        c[0] = static_cast<int16_t>(int(rng() % 2047) - 1023);
        blocks.push_back(c);
    }
    // 420 bytes hold the worst block: 9 + 11 bits for DC and 63 * (16 + 10) for AC make 1658 bits,
    // or 208 bytes, and stuffing a zero after each 0xff can at most double that.
    std::vector<uint8_t> buf(200 * 420);
    jcl::BitWriter bw;
    bw.init(buf.data(), buf.size(), 0);
    // The prediction starts at 0 here and in pred below; different starts would shift the decoded
    // DC values.
    int dc = 0;
    for (auto& c : blocks)
        ASSERT_TRUE(jcl::encodeBlock(bw, c.data(), dc, edc, eac));
    // The last bits may not fill a byte, so the flush has to come before pos() is taken as the end
    // of the stream.
    bw.flush();
    ASSERT_FALSE(bw.overflow());
    jcl::BitReader br;
    br.init(buf.data(), buf.data() + bw.pos());
    int pred = 0;
    for (auto& c : blocks) {
        int16_t got[64] = {};
        ASSERT_GE(jcl::decodeBlock(br, got, pred, ddc, dac), 0);
        ASSERT_EQ(0, std::memcmp(got, c.data(), sizeof got));
    }
    // The same blocks into a buffer far too small: the writer stops at its end.
    std::vector<uint8_t> small(100, 0xee);
    // The writer is told of 64 bytes although the vector has 100, so the 36 bytes of 0xee behind
    // them reveal any write past the limit.
    bw.init(small.data(), 64, 0);
    dc = 0;
    // The results are ignored on purpose: coding goes on after the buffer is full, so later calls
    // and the flush must respect the limit too.
    for (auto& c : blocks)
        jcl::encodeBlock(bw, c.data(), dc, edc, eac);
    bw.flush();
    EXPECT_TRUE(bw.overflow());
    EXPECT_LE(bw.pos(), 64u);
    for (int i = 64; i < 100; ++i)
        EXPECT_EQ(small[i], 0xee);
}

}  // namespace
