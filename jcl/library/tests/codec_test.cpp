// The plug-in's classes and frame entries: the interface answers, frames
// through compress and decompress (also against the peer in its matching
// pixel format), refusals with their messages and an untouched destination,
// and threads coding at once.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "jclCodec.h"
#include "jclCoderPairs.h"
#include "jclPeer.h"
#include "jclTestImages.h"
#include "jclTestSupport.h"

namespace {

using jcltest::Picture;

// What a compress call delivered: a copy of the stream, and how often the callback ran, so that a
// test can ask for exactly one call on success and none on a refusal.
struct Frame {
    std::vector<uint8_t> bytes;
    int calls = 0;
};

// The callback the tests hand to compress, with the Frame as its user pointer. The callback has to
// free the buffer, so the bytes are copied first and jpeg_free comes last. A second call would
// replace the bytes, but the count would show it.
void keep(unsigned char* data, unsigned length, void* user) {
    auto* f = static_cast<Frame*>(user);
    f->bytes.assign(data, data + length);
    ++f->calls;
    jpeg_free(data);
}

// Gives each test a manager of its own. The coders are borrowed from it through the two getters.
class Codec : public ::testing::Test {
protected:
    void SetUp() override {
        mgr = new jclCodecMgr;
        comp = mgr->getCompressor();
        dec = mgr->getDecompressor();
    }
    // Releases the manager alone: comp and dec are shared between managers and must not be freed
    // here.
    void TearDown() override { mgr->release(); }

    // Codes a whole picture; the ninth argument stays 0, as a packet size there is refused (see
    // InterfaceAnswers). The checks are EXPECT, since gtest's ASSERT returns without a value and
    // cannot stand in a function that returns a Frame.
    Frame compress(const std::vector<uint8_t>& px, unsigned bpp, unsigned w, unsigned h, unsigned q = 75) {
        Frame f;
        EXPECT_TRUE(comp->compress(px.data(), bpp, 0, 0, 0, 0, w, h, 0, q, keep, &f));
        EXPECT_EQ(f.calls, 1);
        return f;
    }

    kelCodecMgr* mgr = nullptr;
    kelCompressor* comp = nullptr;
    kelDecompressor* dec = nullptr;
};

TEST_F(Codec, InterfaceAnswers) {
    EXPECT_STREQ(mgr->description(), "PXS JPEG Codec Library (JCL)");
    EXPECT_EQ(mgr->id(), 0x10000u);
    // Each flag starts as the opposite of the answer expected, so a getInfo that leaves one
    // unwritten fails. The pointers and the count below start non-zero for the same reason.
    bool a = false, b = true, c = true;
    comp->getInfo(a, b, c);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_FALSE(c);
    const char** names = reinterpret_cast<const char**>(1);
    const char** values = names;
    unsigned count = 9;
    comp->getAttributes(names, values, count);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(comp->preferredFormat(), 0x1908u);
    EXPECT_EQ(comp->preferredDepth(), 4u);
    EXPECT_TRUE(dec->setAttribute("anything", "at all"));

    // Another manager: the same singletons; releasing it leaves them working.
    kelCodecMgr* other = new jclCodecMgr;
    EXPECT_EQ(other->getCompressor(), comp);
    EXPECT_EQ(other->getDecompressor(), dec);
    other->release();
    const auto px = jcltest::makePicture(Picture::Scene, 8, 8, 4);
    EXPECT_EQ(compress(px, 4, 8, 8).calls, 1);

    // No packet form.
    Frame f;
    // A marker pattern: the refused tile call below must leave all 16 bytes as they are, which the
    // loop further down checks.
    uint8_t region[16];
    std::memset(region, 0x33, sizeof region);
    EXPECT_FALSE(comp->compress(px.data(), 4, 1, 2, 3, 4, 8, 8, 0, 1400, 0, keep, &f));
    EXPECT_EQ(f.calls, 0);
    EXPECT_FALSE(dec->decompressTile(px.data(), 64, 4, 0x1908, region, sizeof region));
    EXPECT_FALSE(dec->isValid(px.data(), 64));
    EXPECT_EQ(dec->getOutputSize(px.data(), 64, 4, 0x1908), 0u);
    EXPECT_EQ(dec->percentCoverage(px.data(), 64), 0.0);
    EXPECT_EQ(dec->getWindow(px.data(), 64), 0u);
    EXPECT_EQ(dec->getIndex(px.data(), 64), 0u);
    for (uint8_t v : region)
        EXPECT_EQ(v, 0x33);
    std::uint16_t x = 1, y = 2, w = 3, h = 4;
    dec->getDims(px.data(), 64, x, y, w, h);
    // The four values are unsigned and are added as int, so they cannot cancel or wrap: a sum of 0
    // means that each of them was set to 0.
    EXPECT_EQ(x + y + w + h, 0);
}

// 4-byte pixels are coded as B, G, R and decoded in the same order: the peer
// reading the stream as B, G, R gives back our bytes; the fourth byte of every
// destination pixel keeps its value.
TEST_F(Codec, FramesKeepTheirByteOrderAndTheFourthByte) {
    // With the default 2x1 sampling a coded unit covers 16x8 pixels. 1x1 fills a corner of one
    // unit; 67x45 needs 5 by 6 units with the last column and row partly filled (67 = 4 * 16 + 3,
    // 45 = 5 * 8 + 5); 640x360 divides evenly into 40 by 45.
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{67u, 45u}, std::pair{640u, 360u}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const auto px = jcltest::makePicture(Picture::Scene, int(w), int(h), 4, w);
        const Frame f = compress(px, 4, w, h, 90);
        if (w == 1) {
            EXPECT_LE(f.bytes.size(), 4096u);
        }
        // An independent decoder has to agree on the byte order: if our encoder and decoder both
        // swapped red and blue, a round trip through them alone would still look right.
        const auto peer = jclpeer::decode(f.bytes, JCS_EXT_BGRX);
        ASSERT_TRUE(peer.ok) << peer.error;
        // By the usual definition for 8-bit samples, 30 dB is a root-mean-square error of about 8
        // levels (255 / 10^1.5). Coding loss at quality 90 should stay below that, while exchanged
        // channels in a coloured picture should not.
        EXPECT_GT(jcltest::psnr(px.data(), 4, peer.pixels.data(), 4, size_t(w) * h), 30.0);

        std::vector<uint8_t> out(size_t(w) * h * 4, 0x5c);
        ASSERT_TRUE(
            dec->decompress(f.bytes.data(), unsigned(f.bytes.size()), 4, 0x1908, out.data(), unsigned(out.size())));
        EXPECT_GT(jcltest::psnr(px.data(), 4, out.data(), 4, size_t(w) * h), 30.0);
        // Starts at 3 and steps by 4, so it meets just the fourth bytes. ASSERT stops at the first
        // bad one; the largest picture has 230400 of them.
        for (size_t i = 3; i < out.size(); i += 4)
            ASSERT_EQ(out[i], 0x5c);
        // Three bytes a pixel.
        std::vector<uint8_t> px3(size_t(w) * h * 3);
        // The same picture without its fourth bytes, so both pixel sizes are tried on equal
        // content. There is no spare byte here, and the destination is exactly w * h * 3 bytes.
        kel_rgba_to_rgb(px.data(), int(w), int(h), px3.data());
        const Frame f3 = compress(px3, 3, w, h, 90);
        std::vector<uint8_t> out3(px3.size());
        ASSERT_TRUE(
            dec->decompress(f3.bytes.data(), unsigned(f3.bytes.size()), 3, 0x1907, out3.data(), unsigned(out3.size())));
        EXPECT_GT(jcltest::psnr(px3.data(), 3, out3.data(), 3, size_t(w) * h), 30.0);
    }
}

TEST_F(Codec, QualityAboveNinetySevenCodesAsNinetySeven) {
    const auto px = jcltest::makePicture(Picture::Scene, 32, 16, 4);
    const auto q97 = compress(px, 4, 32, 16, 97).bytes;
    for (unsigned q : {98u, 100u, 1000u})
        EXPECT_EQ(compress(px, 4, 32, 16, q).bytes, q97) << q;
    // Quality 96 must differ, or the equalities above would also hold for an encoder that ignored
    // the quality. The line below checks the lower end, where 0 codes as 1.
    EXPECT_NE(compress(px, 4, 32, 16, 96).bytes, q97);
    EXPECT_EQ(compress(px, 4, 32, 16, 0).bytes, compress(px, 4, 32, 16, 1).bytes);
}

TEST_F(Codec, GreyStreamsGiveThreeEqualBytes) {
    // A flat block has a DC term only, 8 * (77 - 128) = -408 before quantisation, and no detail to
    // lose, so the test can ask for exact values instead of a signal-to-noise limit.
    const auto px = jclpeer::encode(std::vector<uint8_t>(24 * 8, 77).data(), 24, 8, JCS_GRAYSCALE, {});
    std::vector<uint8_t> out(24 * 8 * 4, 0x11);
    ASSERT_TRUE(dec->decompress(px.data(), unsigned(px.size()), 4, 0x1908, out.data(), unsigned(out.size())));
    for (size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i], 77);
        EXPECT_EQ(out[i + 1], 77);
        EXPECT_EQ(out[i + 2], 77);
        EXPECT_EQ(out[i + 3], 0x11);
    }
}

TEST_F(Codec, NoisyTallImageAtQualityNinetySevenIsCodedWhole) {
    const auto px = jcltest::makePicture(Picture::Noise, 1, 4096, 4, 3);
    const Frame f = compress(px, 4, 1, 4096, 97);
    // Checks the test's own premise: the stream must exceed 16384 bytes, or the buffer would never
    // have had to grow. One pixel of width still takes a full unit, so the 512 units of 2
    // luminance and 2 chrominance blocks need more than 8 bytes a block on average, which noise at
    // this quality gives.
    ASSERT_GT(f.bytes.size(), 4u * 4096u) << "larger than the first buffer";
    const auto peer = jclpeer::decode(f.bytes, JCS_EXT_BGRX);
    ASSERT_TRUE(peer.ok) << peer.error;
    EXPECT_EQ(peer.height, 4096);
}

TEST_F(Codec, CompressRefusals) {
    const auto px = jcltest::makePicture(Picture::Scene, 4, 4, 4);
    struct Case {
        const char* name;
        unsigned bpp, w, h;
    };
    // 65535 is the largest size the 16-bit fields of a JPEG frame header can hold, so 65536 is the
    // first to refuse. The source has only 4x4 pixels, so the refusal must come before any pixel
    // is read: 65536x1 at 4 bytes would need 262144 bytes, not 64.
    const Case cases[] = {{"2 bytes a pixel", 2, 4, 4}, {"5 bytes a pixel", 5, 4, 4}, {"width 0", 4, 0, 4},
                          {"height 0", 4, 4, 0},        {"width 65536", 4, 65536, 1}, {"height 65536", 4, 1, 65536}};
    for (const Case& c : cases) {
        Frame f;
        EXPECT_FALSE(comp->compress(px.data(), c.bpp, 0, 0, 0, 0, c.w, c.h, 0, 75, keep, &f)) << c.name;
        EXPECT_EQ(f.calls, 0) << c.name;
    }
}

// What decompress refuses, the message it prints, and a destination left
// untouched (canary included).
TEST_F(Codec, DecompressRefusals) {
    const auto px = jcltest::makePicture(Picture::Scene, 16, 8, 4);
    const auto good = compress(px, 4, 16, 8).bytes;
    jclpeer::EncodeOptions arith;
    arith.arithmetic = true;
    const auto px3 = jcltest::makePicture(Picture::Scene, 16, 8, 3);
    const auto arithmetic = jclpeer::encode(px3.data(), 16, 8, JCS_RGB, arith);
    auto twelveBit = good;
    for (size_t i = 0; i + 1 < good.size(); ++i)
        if (good[i] == 0xff && good[i + 1] == 0xc0) {
            // After the two marker bytes come two length bytes and then the sample precision,
            // hence i + 4. The search cannot stop inside the coded data, where a 0xff byte is
            // followed by 0 or a restart marker.
            twelveBit[i + 4] = 12;
            break;
        }
    // The four bytes of each pixel serve as C, M, Y and K. The stream itself is valid; what gets
    // refused is the request for three bytes a pixel.
    const auto cmyk = jclpeer::encode(jcltest::makePicture(Picture::Scene, 16, 8, 4).data(), 16, 8, JCS_CMYK, {});
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        unsigned bpp, dstSize;
        const char* message;
    };
    // Messages are compared to the last character: the CMYK one has no newline, and 2 bytes a
    // pixel is refused without a word. The cut at 100 bytes falls inside the header, as one AC
    // Huffman table alone takes 178. The CMYK case offers 512 bytes where 384 would do, so size is
    // not what fails.
    const Case cases[] = {
        {"arithmetic coding", arithmetic, 4, 16 * 8 * 4, "KEL JCL: ReadHeader() failed\n"},
        {"12-bit samples", twelveBit, 4, 16 * 8 * 4, "KEL JCL: ReadHeader() failed\n"},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 100), 4, 16 * 8 * 4,
         "KEL JCL: ReadHeader() failed\n"},
        {"destination one byte short", good, 4, 16 * 8 * 4 - 1, "KEL JCL: SetDestination() failed\n"},
        {"three bytes a pixel for CMYK", cmyk, 3, 16 * 8 * 4, "KEL JCL: invalid num channels"},
        {"2 bytes a pixel", good, 2, 16 * 8 * 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds 32 bytes more than the largest size passed on, so a write past the stated end
        // shows up as well as one inside it.
        std::vector<uint8_t> dst(16 * 8 * 4 + 32, 0xd7);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(dec->decompress(c.stream.data(), unsigned(c.stream.size()), c.bpp, 0x1908, dst.data(), c.dstSize));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        for (uint8_t v : dst)
            ASSERT_EQ(v, 0xd7);
    }
}

// The plug-in library itself: its exports, and PXS_SUBSAMPLING, which the
// compressor reads once when it is made (so each value gets a child process
// that loads the library afresh).
TEST(Plugin, ExportsAndTheSamplingSetting) {
    // RTLD_NOW resolves every function at load, so a missing one fails here and not at its first
    // call. The lookups below go through this handle, not through the copy of the codec that the
    // test program itself uses.
    void* lib = dlopen(KEL_JCL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"version", "createCodecMgr", "kel_jpeg_encode", "CompressPatch", "kel_jpeg_decode", "DecompressPatch",
          "kel_jpeg_read_header", "kel_rgba_to_rgb", "kel_bgra_to_rgb", "jpeg_free", "rle_free", "kel_jcl_init",
          "kel_jcl_fini", "kelJpegLumQuant", "kelJpegAcChromVals"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The mangled name of kelEnv::getInt(const char*, int); null means the library does not export
    // it.
    EXPECT_EQ(dlsym(lib, "_ZN6kelEnv6getIntEPKci"), nullptr) << "the utility library stays inside";
    auto ver = reinterpret_cast<kelCodecVersionFn>(dlsym(lib, "version"));
    ASSERT_NE(ver, nullptr);
    EXPECT_EQ(ver(), 1);
    dlclose(lib);

    struct Case {
        const char* value;
        uint8_t lumaFactors;
    };
    // The expected byte packs the horizontal factor in its high half and the vertical one in its
    // low half: 0x21 is 2x1, 0x22 is 2x2, 0x11 is 1x1. Unset, "0", "2" and text that is no number
    // all end at 2x1.
    const Case cases[] = {{nullptr, 0x21}, {"0", 0x21}, {"2", 0x21}, {"abc", 0x21}, {"1", 0x22}, {"4", 0x11}};
    for (const Case& c : cases) {
        // The compressor reads the setting once, when it is made: a child each.
        const auto r = wlntest::runInChild([&] {
            // The variable is set before the library is loaded and the compressor made, and in the
            // child, so the parent's environment stays as it was.
            if (c.value)
                setenv("PXS_SUBSAMPLING", c.value, 1);
            else
                unsetenv("PXS_SUBSAMPLING");
            void* plugin = dlopen(KEL_JCL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            // The child answers through its exit status, which holds one byte. 1 for a failed load
            // and 0 for a stream without a frame header match none of the expected 17, 33 and 34,
            // so both fail the comparison.
            if (!plugin) return 1;
            auto create = reinterpret_cast<kelCreateCodecMgrFn>(dlsym(plugin, "createCodecMgr"));
            kelCodecMgr* mgr = create();
            const auto px = jcltest::makePicture(Picture::Scene, 16, 16, 4);
            Frame f;
            mgr->getCompressor()->compress(px.data(), 4, 0, 0, 0, 0, 16, 16, 0, 75, keep, &f);
            // The content of a frame header is precision (1 byte), height (2), width (2) and
            // component count (1), then the first component's identifier at 6 and its sampling
            // factors at 7.
            for (const auto& s : jcltest::segments(f.bytes))
                if (s.marker == 0xc0) return int(s.content[7]);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.lumaFactors) << (c.value ? c.value : "unset");
    }
}

// PXS_COLOR_CONVERSION=1 codes B, G, R through the process-wide table: the
// stream differs from the computed conversion's and still reads back.
TEST(Plugin, ColourConversionTable) {
    const auto px = jcltest::makePicture(Picture::Scene, 48, 32, 4, 6);
    // Codes the picture in a child under the given setting, null meaning unset. A child each time,
    // because the table belongs to the whole process and would carry over to the next setting.
    auto code = [&](const char* setting) {
        std::vector<uint8_t> stream;
        const auto r = wlntest::runInChild([&] {
            if (setting)
                setenv("PXS_COLOR_CONVERSION", setting, 1);
            else
                unsetenv("PXS_COLOR_CONVERSION");
            void* plugin = dlopen(KEL_JCL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            if (!plugin) return 1;
            auto create = reinterpret_cast<kelCreateCodecMgrFn>(dlsym(plugin, "createCodecMgr"));
            Frame f;
            create()->getCompressor()->compress(px.data(), 4, 0, 0, 0, 0, 48, 32, 0, 90, keep, &f);
            // The stream travels back over standard output, so nothing else may print there in the
            // child.
            fwrite(f.bytes.data(), 1, f.bytes.size(), stdout);
            return 0;
        });
        EXPECT_TRUE(r.exited && r.status == 0);
        return std::vector<uint8_t>(r.out.begin(), r.out.end());
    };
    const auto table = code("1"), computed = code(nullptr);
    EXPECT_NE(table, computed);
    // Only "1" is shown to switch the table on; "2" must give the same bytes as no setting.
    EXPECT_EQ(code("2"), computed);
    const auto peer = jclpeer::decode(table, JCS_EXT_BGRX);
    ASSERT_TRUE(peer.ok) << peer.error;
    EXPECT_GT(jcltest::psnr(px.data(), 4, peer.pixels.data(), 4, 48 * 32), 30.0);
}

// Eight threads coding and decoding at once get what one thread gets; each
// thread's coders are released when it ends.
TEST(Threads, EightAtOnceGiveTheResultsOfOne) {
    kelCodecMgr* mgr = new jclCodecMgr;
    kelCompressor* comp = mgr->getCompressor();
    kelDecompressor* dec = mgr->getDecompressor();
    struct Job {
        std::vector<uint8_t> px, stream, decoded;
        unsigned w, h;
    };
    // The reference results, made on this thread before any other starts. Sizes run from 40x24 to
    // 152x80 and quality from 60 to 88, so a thread's coders meet a new size and quality every
    // round.
    std::vector<Job> jobs;
    for (int i = 0; i < 8; ++i) {
        Job j;
        j.w = 40 + 16 * unsigned(i);
        j.h = 24 + 8 * unsigned(i);
        j.px = jcltest::makePicture(i % 2 ? Picture::Desktop : Picture::Scene, int(j.w), int(j.h), 4, unsigned(i));
        Frame f;
        comp->compress(j.px.data(), 4, 0, 0, 0, 0, j.w, j.h, 0, 60 + unsigned(i) * 4, keep, &f);
        j.stream = f.bytes;
        j.decoded.assign(size_t(j.w) * j.h * 4, 0);
        dec->decompress(j.stream.data(), unsigned(j.stream.size()), 4, 0x1908, j.decoded.data(),
                        unsigned(j.decoded.size()));
        jobs.push_back(j);
    }
    // Counted after the reference runs, so that any pair this thread holds by now is included and
    // does not look like a leak at the end.
    const int before = jclCoderPairsAlive();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is by reference and outlives them thanks to the joins below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                // Thread t takes job (t + round) % 8: thread 7 does 7, 0, 1, 2, 3, 4. The quality
                // below must use the same index, or the stream could not equal the reference.
                const Job& j = jobs[size_t(t + round) % jobs.size()];
                Frame f;
                comp->compress(j.px.data(), 4, 0, 0, 0, 0, j.w, j.h, 0, 60 + unsigned((t + round) % 8) * 4, keep, &f);
                // Zeroed like the reference destination: decoding leaves the fourth bytes alone,
                // so a different fill would count as a mismatch.
                std::vector<uint8_t> out(j.decoded.size(), 0);
                dec->decompress(f.bytes.data(), unsigned(f.bytes.size()), 4, 0x1908, out.data(), unsigned(out.size()));
                if (f.bytes != j.stream || out != j.decoded) ++mismatches;
            }
        });
    // The pairs are released as their threads end, so the count below means something only after
    // every join.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(jclCoderPairsAlive(), before) << "pairs of ended threads released";
    mgr->release();
}

}  // namespace
