// Our encoder's streams against the peer decoder and the peer's own streams:
// they decode strictly, carry the same quantisation tables, and match the
// peer's quality and size; the stream layout; buffer bounds; refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "jclColorTable.h"
#include "jclPeer.h"
#include "jclTestImages.h"
#include "jclTestSupport.h"

namespace {

using jcltest::Picture;

// The order matters: the index into this array also picks the name below and is passed to the peer
// as its sampling number, 0 to 2.
const _JPEG_SAMPLING kSamplings[] = {JS_444, JS_422, JS_420};
const char* kSamplingNames[] = {"4:4:4", "4:2:2", "4:2:0"};

struct Size {
    int w, h;
};

// Codes pictures of every size, sampling and quality; the peer must decode each
// without a warning, to the size coded, as close to the picture as the peer's
// own stream at the same settings (PSNR within `margin` dB) and with the same
// quantisation tables. At full HD also the size must be within 3% of the peer's.
void checkAgainstPeer(const Size& s, double margin, bool sizes) {
    // The seed comes from the size, so each size has its own picture, the same for all samplings
    // and qualities.
    const auto px = jcltest::makePicture(Picture::Scene, s.w, s.h, 3, unsigned(s.w * 31 + s.h));
    // A failed ASSERT leaves this helper but not the test that called it, so the remaining sizes
    // are still tried.
    for (int si = 0; si < 3; ++si)
        for (int q : {1, 50, 75, 97}) {
            SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " " << kSamplingNames[si] << " q" << q);
            auto ours = jcltest::encodeOurs(px.data(), s.w, s.h, 3, 3, JC_RGB, JC_YCBCR, q, kSamplings[si]);
            ASSERT_EQ(ours.rc, JPEG_OK);
            // The peer decodes both streams, so its inverse transform and upsampling weigh on both
            // PSNR values alike, and what differs is the encoding.
            auto dec = jclpeer::decode(ours.bytes, JCS_RGB);
            ASSERT_TRUE(dec.ok) << dec.error;
            ASSERT_EQ(dec.width, s.w);
            ASSERT_EQ(dec.height, s.h);
            const double p = jcltest::psnr(px.data(), 3, dec.pixels.data(), 3, size_t(s.w) * s.h);
            jclpeer::EncodeOptions opt;
            opt.quality = q;
            opt.sampling = si;
            auto theirs = jclpeer::encode(px.data(), s.w, s.h, JCS_RGB, opt);
            auto tdec = jclpeer::decode(theirs, JCS_RGB);
            ASSERT_TRUE(tdec.ok);
            const double tp = jcltest::psnr(px.data(), 3, tdec.pixels.data(), 3, size_t(s.w) * s.h);
            // One-sided: our picture may be better than the peer's by any amount, but not worse by
            // the margin or more.
            EXPECT_GT(p, tp - margin) << "PSNR " << p << " against the peer's " << tp;
            EXPECT_EQ(0, std::memcmp(dec.quant, tdec.quant, sizeof dec.quant)) << "quantisation tables";
            if (!sizes) continue;
            // For a peer stream of 200000 bytes ours must lie between 194000 and 206000. A stream
            // that is much smaller is suspect as well, hence the lower bound.
            EXPECT_LT(double(ours.bytes.size()), theirs.size() * 1.03) << "against " << theirs.size();
            EXPECT_GT(double(ours.bytes.size()), theirs.size() * 0.97) << "against " << theirs.size();
        }
}

// A picture smaller than one block, one that runs a single pixel into a further block both ways
// (16 + 1 and 8 + 1), and one with larger partial blocks. The encoder has to fill up the missing
// samples in each.
TEST(PeerDecodesOurStreams, SmallSizes) {
    // Rounding weighs more on a handful of blocks.
    for (Size s : {Size{1, 1}, Size{17, 9}, Size{67, 45}})
        checkAgainstPeer(s, 1.0, false);
}

// 1080 is no multiple of 16, so at 4:2:0 the last row of MCUs is half outside the picture. The
// picture is large enough for tight limits on PSNR and size.
TEST(PeerDecodesOurStreams, FullHdMatchesThePeersQualityAndSize) {
    checkAgainstPeer({1920, 1080}, 0.3, true);
}

TEST(PeerDecodesOurStreams, QuantisationTablesEqualThePeersAtEveryQuality) {
    const auto px = jcltest::makePicture(Picture::Scene, 16, 16, 3);
    // The values 49, 50 and 51 lie around the change of formula in libjpeg: below 50 the scale is
    // 5000 / q, from 50 on it is 200 - 2q, giving 102, 100 and 98 percent. At 1 entries hit the
    // upper limit; at 100 the scale is 0 and each entry is raised to 1.
    for (int q : {1, 2, 10, 25, 49, 50, 51, 75, 90, 97, 100}) {
        auto ours = jcltest::encodeOurs(px.data(), 16, 16, 3, 3, JC_RGB, JC_YCBCR, q, JS_420);
        jclpeer::EncodeOptions opt;
        opt.quality = q;
        auto a = jclpeer::decode(ours.bytes, JCS_RGB);
        auto b = jclpeer::decode(jclpeer::encode(px.data(), 16, 16, JCS_RGB, opt), JCS_RGB);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(0, std::memcmp(a.quant, b.quant, sizeof a.quant)) << "quality " << q;
    }
}

TEST(PeerDecodesOurStreams, GreyAndYcck) {
    const int w = 40, h = 24;
    const auto rgb = jcltest::makePicture(Picture::Scene, w, h, 4);
    std::vector<uint8_t> grey(size_t(w) * h);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = rgb[i * 4 + 1];
    // The sampling argument has no meaning for one component; the layout test below expects
    // factors of 0x11 for the same call.
    auto g = jcltest::encodeOurs(grey.data(), w, h, 1, 1, JC_GRAY, JC_GRAY, 90, JS_420);
    ASSERT_EQ(g.rc, JPEG_OK);
    auto gd = jclpeer::decode(g.bytes, JCS_GRAYSCALE);
    ASSERT_TRUE(gd.ok) << gd.error;
    // 35 dB is a mean squared error of about 21, and the 30 dB asked of YCCK below about 65.
    EXPECT_GT(jcltest::psnr1(grey.data(), gd.pixels.data(), grey.size()), 35.0);

    // CMYK pixels (the scene's bytes as C, M, Y and a varying K) coded as YCCK.
    std::vector<uint8_t> cmyk = rgb;
    for (size_t i = 0; i < cmyk.size(); i += 4)
        cmyk[i + 3] = static_cast<uint8_t>(i / 4 % 200);
    for (int si = 0; si < 3; ++si) {
        auto c = jcltest::encodeOurs(cmyk.data(), w, h, 4, 4, JC_CMYK, JC_YCCK, 95, kSamplings[si]);
        ASSERT_EQ(c.rc, JPEG_OK);
        auto cd = jclpeer::decode(c.bytes, JCS_CMYK);
        ASSERT_TRUE(cd.ok) << cd.error;
        // Shows that the stream really carries four components, which the pixels alone would not
        // tell.
        EXPECT_EQ(cd.components, 4);
        EXPECT_GT(jcltest::psnr(cmyk.data(), 4, cd.pixels.data(), 4, size_t(w) * h), 30.0) << kSamplingNames[si];
    }
}

// The segments and their contents, for each colour space.
TEST(StreamLayout, SegmentsAndComponentIdentifiers) {
    const auto px = jcltest::makePicture(Picture::Scene, 17, 9, 4);
    // The expected layout: the marker of the application segment, the numbers of DQT, DHT and
    // components, and the factors of the components that are not chroma.
    struct Case {
        const char* name;
        int channels;
        _JPEG_COLOR src, jpeg;
        _JPEG_SAMPLING sampling;
        int app, dqt, dht, components;
        uint8_t primaryFactors;
    };
    // Each table has a segment of its own: one DQT and two DHT (DC and AC) for grey, twice that
    // for the others, RGB included. RGB and YCCK need the Adobe segment, 0xee, since JFIF covers
    // just grey and YCbCr.
    const Case cases[] = {
        {"grey", 1, JC_GRAY, JC_GRAY, JS_420, 0xe0, 1, 2, 1, 0x11},
        {"YCbCr 4:2:0", 3, JC_RGB, JC_YCBCR, JS_420, 0xe0, 2, 4, 3, 0x22},
        {"YCbCr 4:2:2", 3, JC_RGB, JC_YCBCR, JS_422, 0xe0, 2, 4, 3, 0x21},
        {"RGB", 3, JC_RGB, JC_RGB, JS_444, 0xee, 2, 4, 3, 0x11},
        {"YCCK", 4, JC_CMYK, JC_YCCK, JS_444, 0xee, 2, 4, 4, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> src(px);
        if (c.channels == 1) src.resize(17 * 9);
        // Three-channel sources are read from the four-byte picture with a pixel step of 4, so the
        // encoder has to skip the fourth byte.
        auto e = jcltest::encodeOurs(src.data(), 17, 9, c.channels, c.channels == 3 ? 4 : c.channels, c.src, c.jpeg, 75,
                                     c.sampling);
        ASSERT_EQ(e.rc, JPEG_OK);
        // Guards the indexing from both ends below.
        ASSERT_GE(e.bytes.size(), 4u);
        EXPECT_EQ(e.bytes[0], 0xff);
        EXPECT_EQ(e.bytes[1], 0xd8);
        EXPECT_EQ(e.bytes[e.bytes.size() - 2], 0xff);
        EXPECT_EQ(e.bytes.back(), 0xd9);
        auto segs = jcltest::segments(e.bytes);
        int dqt = 0, dht = 0, dri = 0;
        for (auto& s : segs) {
            dqt += s.marker == 0xdb;
            dht += s.marker == 0xc4;
            dri += s.marker == 0xdd;
        }
        ASSERT_GE(segs.size(), 3u);
        // The application segment must come straight after the start marker, and the comment after
        // that.
        EXPECT_EQ(segs[0].marker, c.app);
        EXPECT_EQ(segs[1].marker, 0xfe);
        EXPECT_EQ(dqt, c.dqt);
        EXPECT_EQ(dht, c.dht);
        EXPECT_EQ(dri, 0);
        for (auto& s : segs) {
            if (s.marker == 0xc0) {
                // The contents exclude the length: precision, two bytes each of height and width,
                // the count at index 5, then three bytes per component.
                ASSERT_EQ(s.content.size(), 6u + 3 * c.components);
                EXPECT_EQ(s.content[5], c.components);
                for (int i = 0; i < c.components; ++i) {
                    EXPECT_EQ(s.content[6 + 3 * i], i) << "identifier of component " << i;
                    // Components 0 and 3 are Y and K, which keep full resolution, so K has the
                    // same factors as Y. The chroma components between them stay at 0x11.
                    const bool primary = i == 0 || i == 3;
                    EXPECT_EQ(s.content[7 + 3 * i], primary ? c.primaryFactors : 0x11);
                }
            }
            if (s.marker == 0xda) {
                // After the count come pairs of identifier and table selectors, hence the step of
                // 2.
                for (int i = 0; i < c.components; ++i)
                    EXPECT_EQ(s.content[1 + 2 * i], i);
            }
            if (s.marker == 0xee) {
                // Index 11 follows the five letters of the Adobe tag and three two-byte fields. It
                // holds the colour transform: 2 for YCCK, 0 for none.
                EXPECT_EQ(s.content[11], c.jpeg == JC_YCCK ? 2 : 0);
            }
        }
        // Our decoder reads it back.
        CJPEGDecoder dec;
        // Our decoder is asked for RGB even from a grey stream, so three channels are needed
        // there.
        const int ch = c.channels == 1 ? 3 : c.channels;
        auto d = jcltest::decodeOurs(dec, e.bytes, c.channels == 4 ? JC_CMYK : JC_RGB, ch, ch);
        EXPECT_EQ(d.headerRc, JPEG_OK);
        EXPECT_EQ(d.dataRc, JPEG_OK);
    }
}

TEST(Buffers, TooSmallStopsAtTheEndAndWorstCaseAlwaysSuffices) {
    struct Case {
        const char* name;
        int w, h;
        _JPEG_SAMPLING sampling;
    };
    // The thin pictures have the most coded data for each source pixel: at 1 x 4096 with 4:2:0, an
    // MCU of six blocks covers 16 real pixels. Noise at high quality keeps most coefficients,
    // which makes long streams.
    const Case cases[] = {
        {"noisy 1 x 4096", 1, 4096, JS_420},
        {"noisy 4096 x 1", 4096, 1, JS_444},
        {"noisy 64 x 64 4:4:4", 64, 64, JS_444},
        {"noisy 33 x 17 4:2:0", 33, 17, JS_420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto px = jcltest::makePicture(Picture::Noise, c.w, c.h, 3, 5);
        for (int q : {97, 100}) {
            auto whole = jcltest::encodeOurs(px.data(), c.w, c.h, 3, 3, JC_RGB, JC_YCBCR, q, c.sampling);
            ASSERT_EQ(whole.rc, JPEG_OK) << "quality " << q;
            auto d = jclpeer::decode(whole.bytes, JCS_RGB);
            EXPECT_TRUE(d.ok) << d.error;
        }
        // Buffers that end in the headers and in the data.
        const size_t whole =
            jcltest::encodeOurs(px.data(), c.w, c.h, 3, 3, JC_RGB, JC_YCBCR, 97, c.sampling).bytes.size();
        // The last size lacks a single byte, so the end marker itself no longer fits.
        for (size_t size : {size_t(1), size_t(100), size_t(700), whole - 1}) {
            // The encoder is told size, not the length of the vector; the 64 bytes behind it are
            // the guard checked below.
            std::vector<uint8_t> buf(size + 64, 0xab);
            CJPEGEncoder enc;
            enc.SetSource(px.data(), c.w * 3, c.w, c.h, 3, JC_RGB);
            enc.SetDestination(buf.data(), size, 97, c.sampling, JC_YCBCR, JPEG_BASELINE, 0);
            EXPECT_EQ(enc.WriteImageBaseline(), JPEG_BUFF_TOO_SMALL) << size;
            // The count must stay within the buffer even after a failure, since a caller may use
            // it to find the end of the output.
            EXPECT_LE(enc.NumBytesWritten(), size);
            for (size_t i = size; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], 0xab) << "byte " << i << " of " << size;
        }
    }
}

TEST(Refusals, DimensionsAndConversions) {
    // The source is tiny on purpose: a width or height of 65536 would run far past it, so
    // dimensions have to be refused before any pixel is read. The frame header has 16 bits for
    // each, which makes 65535 the limit.
    std::vector<uint8_t> px(16 * 4, 0x80), buf(4096);
    struct Case {
        const char* name;
        int w, h, channels;
        _JPEG_COLOR src, jpeg;
    };
    const Case cases[] = {
        {"width 0", 0, 4, 3, JC_RGB, JC_YCBCR},
        {"height 0", 4, 0, 3, JC_RGB, JC_YCBCR},
        {"width 65536", 65536, 1, 3, JC_RGB, JC_YCBCR},
        {"height 65536", 1, 65536, 3, JC_RGB, JC_YCBCR},
        {"grey source to YCbCr", 4, 4, 1, JC_GRAY, JC_YCBCR},
        {"BGR source to RGB", 4, 4, 3, JC_BGR, JC_RGB},
        {"unknown colour", 4, 4, 3, JC_RGB, JC_UNKNOWN},
    };
    for (const Case& c : cases) {
        CJPEGEncoder enc;
        enc.SetSource(px.data(), 0, c.w, c.h, c.channels, c.src);
        enc.SetDestination(buf.data(), buf.size(), 75, JS_444, c.jpeg, JPEG_BASELINE, 0);
        EXPECT_EQ(enc.WriteImageBaseline(), JPEG_NOT_IMPLEMENTED) << c.name;
        // Refusal comes before the start marker, so no partial header is left in the output.
        EXPECT_EQ(enc.NumBytesWritten(), 0u) << c.name;
    }
}

TEST(ColorTable, EntriesFollowTheTruncatedProducts) {
    struct Case {
        uint8_t bgr[3];
        uint8_t ycc[3];
    };
    // White gives a Y of 254, not 255, because the table entries are cut off instead of rounded
    // before they are added. Tests that expect full white from Y would be wrong here.
    const Case cases[] = {{{0, 0, 0}, {0, 128, 128}}, {{255, 255, 255}, {254, 128, 128}}};
    for (const Case& c : cases) {
        uint8_t y, cb, cr;
        uint8_t* planes[3] = {&y, &cb, &cr};
        // One pixel, with each plane a single byte. The return value 0 means success.
        ASSERT_EQ(kelBGRToYCbCr_JPEG_8u_C3P3R(c.bgr, 3, planes, 1, 1, 1), 0);
        EXPECT_EQ(y, c.ycc[0]);
        EXPECT_EQ(cb, c.ycc[1]);
        EXPECT_EQ(cr, c.ycc[2]);
    }
    // R = 125 contributes 38271 >> 10 (single-precision coefficient).
    uint8_t px[3] = {0, 0, 125}, y, cb, cr;
    uint8_t* planes[3] = {&y, &cb, &cr};
    kelBGRToYCbCr_JPEG_8u_C3P3R(px, 3, planes, 1, 1, 1);
    // The pixel is B, G, R, so just the red entry counts. The exact product 0.299 * 1024 * 125 is
    // 38272; in single precision it falls slightly short and is cut to 38271. Shifted by 10 bits,
    // that is 37.
    EXPECT_EQ(y, 38271 >> 10);
}

}  // namespace
