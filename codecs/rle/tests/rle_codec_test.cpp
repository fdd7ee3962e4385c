// The run-length codec through its interface: run tables, packet building,
// round trips and the refusal of malformed input. Every case runs with the
// scalar code and, where the processor has it, the vector code.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "rleCodec.h"
#include "rleRuns.h"
#include "rle_test_support.h"

using namespace rletest;
using rle::rlePacketHeader;

namespace {

// The parameter is true for the scalar kernels and false for the vector ones. SetUp applies it
// through rle::useScalar, a setting that outlasts the fixture, so TearDown puts it back to false
// for the tests that follow.
class Rle : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A skip keeps the test body from running, so the scalar code is not reported as a vector
        // pass; TearDown still runs.
        if (!GetParam() && !rle::vectorKernels()) GTEST_SKIP() << "no vector code on this processor";
        rle::useScalar(GetParam());
    }
    void TearDown() override { rle::useScalar(false); }

    // The initialiser of dec calls mgr, and members are initialised in the order they are
    // declared, so mgr must stay first.
    rleCodecMgr mgr;
    kelDecompressor& dec = *mgr.getDecompressor();
};

std::string kernelName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Scalar" : "Vector";
}

INSTANTIATE_TEST_SUITE_P(Kernels, Rle, ::testing::Bool(), kernelName);

// px gets the pixel's index counted across rows, and the low bpp bytes of its value are stored in
// little-endian order: with 3 bytes, 0x445566 becomes 66 55 44. A height of 0 gives an empty
// image.
Bytes image(unsigned w, unsigned h, unsigned bpp, const std::function<std::uint32_t(unsigned)>& px) {
    Bytes img(std::size_t(w) * h * bpp);
    for (unsigned i = 0; i < w * h; ++i) {
        std::uint32_t v = px(i);
        std::memcpy(&img[std::size_t(i) * bpp], &v, bpp);
    }
    return img;
}

struct RunCase {
    const char* name;
    unsigned width, height;
    std::function<std::uint32_t(unsigned)> pixel;  // 0xAABBGGRR, byte 0 first
    std::vector<std::pair<std::uint32_t, unsigned>> runs;
    bool fourByteOnly;
};

}  // namespace

TEST_P(Rle, RunTables) {
    // The splits are greedy: 600 pixels give 256, 256 and the remaining 88, and a change at pixel
    // 259 of 300 gives 256, 3 and 41. The two pixels of the fourth byte case, 0x11223344 and
    // 0x12223344, agree in their low 24 bits, hence one run of 2.
    const RunCase cases[] = {
        {"600 equal pixels split at 256",
         600,
         1,
         [](unsigned) { return 0x00445566u; },
         {{0x445566, 256}, {0x445566, 256}, {0x445566, 88}},
         false},
        {"fourth byte is ignored", 2, 1, [](unsigned i) { return 0x11223344u + (i << 24); }, {{0x223344, 2}}, true},
        {"runs never cross a row",
         2,
         3,
         [](unsigned) { return 0x010203u; },
         {{0x010203, 2}, {0x010203, 2}, {0x010203, 2}},
         false},
        {"every pixel differs",
         3,
         1,
         [](unsigned i) { return 0x10u * (i + 1); },
         {{0x10, 1}, {0x20, 1}, {0x30, 1}},
         false},
        {"a change after a long run",
         300,
         1,
         [](unsigned i) { return i < 259 ? 5u : 6u; },
         {{5, 256}, {5, 3}, {6, 41}},
         false},
    };
    for (const RunCase& c : cases) {
        for (unsigned bpp : {3u, 4u}) {
            if (c.fourByteOnly && bpp == 3) continue;
            SCOPED_TRACE(std::string(c.name) + ", bytes per pixel " + std::to_string(bpp));
            Bytes img = image(c.width, c.height, bpp, c.pixel);
            Bytes want;
            for (auto [rgb, len] : c.runs) {
                Bytes r = run(rgb, len);
                want.insert(want.end(), r.begin(), r.end());
            }
            Bytes got;
            ASSERT_TRUE(compressFrame(mgr, img, bpp, c.width, c.height, got));
            EXPECT_EQ(got, want);
        }
    }
}

TEST_P(Rle, RefusedCompressions) {
    // 256 bytes hold 8 x 8 pixels of 4 bytes, but not the 8-byte pixels or the 65536 x 65536 frame
    // below; those have to be refused before the pixels are read.
    Bytes img(64 * 4, 1);
    unsigned calls = 0;
    auto count = [](unsigned char*, unsigned, void* user) { ++*static_cast<unsigned*>(user); };
    kelCompressor& comp = *mgr.getCompressor();
    for (unsigned bpp : {0u, 1u, 2u, 5u, 8u}) {
        EXPECT_FALSE(comp.compress(img.data(), bpp, 0, 0, 0, 0, 8, 8, 0, 0, count, &calls)) << bpp;
        EXPECT_FALSE(comp.compress(img.data(), bpp, 0, 0, 0, 0, 8, 8, 0, 1500, 0, count, &calls)) << bpp;
    }
    // A limit that cannot hold a header and one run.
    EXPECT_FALSE(comp.compress(img.data(), 4, 0, 0, 0, 0, 8, 8, 0, 43, 0, count, &calls));
    // A frame whose run buffer would not fit in 32 bits.
    EXPECT_FALSE(comp.compress(img.data(), 4, 0, 0, 0, 0, 65536, 65536, 0, 0, count, &calls));
    // The limit of 43 is one byte less than a 40-byte header and a 4-byte run. 65536 x 65536 is
    // 2^32 pixels, which a 32-bit product would turn into 0.
    EXPECT_EQ(calls, 0u);
    // No pixels: no packet, and a whole frame of no runs.
    EXPECT_TRUE(comp.compress(img.data(), 4, 0, 0, 0, 0, 0, 8, 0, 1500, 0, count, &calls));
    EXPECT_EQ(calls, 0u);
    Bytes out{1};
    EXPECT_TRUE(compressFrame(mgr, img, 4, 8, 0, out));
    EXPECT_TRUE(out.empty());
}

// A packet is a 40-byte header and as many whole 4-byte runs as the limit leaves room for. A limit
// of 58 leaves 18 bytes, so 4 runs and 56 bytes; 60 takes 5 runs, and the other 3 make a packet of
// 52.
TEST_P(Rle, PacketLimits) {
    // 4 x 2 pixels, every pixel its own run: 8 runs.
    Bytes img = image(4, 2, 4, [](unsigned i) { return i; });
    struct Expect {
        unsigned limit;
        std::vector<unsigned> lengths;
        // When a packet ends with its row, the next one starts at column 4 of that row, not at
        // column 0 of the next row. With one run a packet, {0, 4} therefore follows {0, 3}, and
        // {1, 1} comes after it.
        std::vector<std::pair<unsigned, unsigned>> starts;  // row, column
    };
    const Expect cases[] = {
        {44, {44, 44, 44, 44, 44, 44, 44, 44}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}, {1, 2}, {1, 3}}},
        {48, {48, 48, 48, 48}, {{0, 0}, {0, 2}, {0, 4}, {1, 2}}},
        {47, {44, 44, 44, 44, 44, 44, 44, 44}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}, {1, 2}, {1, 3}}},
        {58, {56, 56}, {{0, 0}, {0, 4}}},
        {60, {60, 52}, {{0, 0}, {1, 1}}},
        {1500, {72}, {{0, 0}}},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        auto packets = compressPackets(mgr, img, 4, 4, 2, c.limit);
        ASSERT_EQ(packets.size(), c.lengths.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].size(), c.lengths[i]);
            rlePacketHeader h = headerOf(packets[i]);
            EXPECT_EQ(h.codecId, 0x20000u);
            EXPECT_EQ(h.window, 7u);
            EXPECT_EQ(h.index, 3u);
            EXPECT_EQ(h.x, 11u);
            EXPECT_EQ(h.y, 13u);
            EXPECT_EQ(h.width, 4u);
            EXPECT_EQ(h.height, 2u);
            EXPECT_EQ(std::make_pair(h.startRow, h.startColumn), c.starts[i]) << "packet " << i;
            // Holds because each run here is one pixel: a 60-byte packet has 5 pixels and covers 5
            // * 100 / 8 = 62.5 percent.
            EXPECT_EQ(h.pixelCount, (packets[i].size() - 40) / 4);
            EXPECT_DOUBLE_EQ(dec.percentCoverage(packets[i].data(), packets[i].size()), h.pixelCount * 100.0 / 8);
        }
    }
}

TEST_P(Rle, PacketAtColumnWidthStartsTheNextRow) {
    // The first row is one run; with one run a packet, the second packet starts
    // at column `width` of row 0 and must land on row 1.
    Bytes img = image(5, 2, 4, [](unsigned i) { return i < 5 ? 9u : 0x100u + i; });
    auto packets = compressPackets(mgr, img, 4, 5, 2, 44);
    ASSERT_EQ(packets.size(), 6u);
    rlePacketHeader h = headerOf(packets[1]);
    EXPECT_EQ(h.startRow, 0u);
    EXPECT_EQ(h.startColumn, 5u);
    Bytes out(img.size(), 0xEE);
    ASSERT_TRUE(dec.decompressTile(packets[1].data(), packets[1].size(), 4, KEL_GL_RGBA, out.data(), out.size()));
    EXPECT_EQ(0, std::memcmp(&out[5 * 4], &img[5 * 4], 3));
    EXPECT_EQ(out[5 * 4 + 3], 0xEE);
    EXPECT_EQ(out[4 * 4], 0xEE);  // row 0 untouched
}

TEST_P(Rle, RoundTrips) {
    struct Shape {
        unsigned width, height;
    };
    // 1 x 300 allows only runs of one pixel, as no run crosses a row; 97 is six blocks of sixteen
    // pixels and one over; rows of 640 have room for runs that must be split at 256.
    const Shape shapes[] = {{1, 1}, {1, 300}, {97, 31}, {640, 48}};
    unsigned seed = 1;
    for (unsigned bpp : {3u, 4u})
        for (Shape s : shapes) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(bpp));
            Bytes img = randomImage(s.width, s.height, bpp, seed++);
            // The fourth byte of the destination is kept: expect the canary there.
            Bytes want = img;
            if (bpp == 4)
                for (std::size_t i = 3; i < want.size(); i += 4)
                    want[i] = 0xA5;

            Bytes stream;
            ASSERT_TRUE(compressFrame(mgr, img, bpp, s.width, s.height, stream));
            Bytes out(img.size(), 0xA5);
            ASSERT_TRUE(dec.decompress(stream.data(), stream.size(), bpp, KEL_GL_RGBA, out.data(), out.size()));
            EXPECT_EQ(out, want);

            for (unsigned limit : {44u, 48u, 1500u}) {
                SCOPED_TRACE("limit " + std::to_string(limit));
                auto packets = compressPackets(mgr, img, bpp, s.width, s.height, limit);
                // Each packet carries its own start, so the region must come out the same in any
                // order. The seeded generator keeps a failure repeatable.
                std::shuffle(packets.begin(), packets.end(), std::mt19937(seed));
                Bytes region(img.size(), 0xA5);
                double coverage = 0;
                for (const Bytes& p : packets) {
                    ASSERT_LE(p.size(), limit);
                    ASSERT_TRUE(dec.isValid(p.data(), p.size()));
                    ASSERT_EQ(dec.getOutputSize(p.data(), p.size(), bpp, KEL_GL_RGBA), region.size());
                    ASSERT_TRUE(dec.decompressTile(p.data(), p.size(), bpp, KEL_GL_RGBA, region.data(), region.size()));
                    coverage += dec.percentCoverage(p.data(), p.size());
                }
                EXPECT_EQ(region, want);
                // Each packet adds its share of the region, so a gap or double counting would move
                // the sum away from 100. The tolerance absorbs the rounding of many small terms,
                // such as 300 shares of a third of a percent.
                EXPECT_NEAR(coverage, 100.0, 1e-9);
            }
        }
}

TEST(RleKernels, VectorCodeMatchesTheScalarReference) {
    const rle::Kernels* vec = rle::vectorKernels();
    if (!vec) GTEST_SKIP() << "no vector code on this processor";
    const rle::Kernels& ref = rle::scalarKernels();
    for (unsigned seed = 0; seed < 20; ++seed) {
        // Widths go from 1 to 704 in steps of 37 and the start column equals the seed, so the
        // vector blocks begin at varied offsets and leave varied tails.
        unsigned width = 1 + seed * 37;
        Bytes row = randomImage(width, 1, 4, seed);
        // Limits of 1 and 3 can stop the encoder inside the row, where both sets must return the
        // same column to resume from. A limit of width is enough for the whole row, which has no
        // more runs than pixels.
        for (unsigned maxRuns : {1u, 3u, width}) {
            Bytes a(width * 4), b(width * 4);
            unsigned na = 0, nb = 0;
            unsigned ca = ref.encodeRow4(row.data(), seed % width, width, a.data(), maxRuns, &na);
            unsigned cb = vec->encodeRow4(row.data(), seed % width, width, b.data(), maxRuns, &nb);
            ASSERT_EQ(ca, cb);
            ASSERT_EQ(na, nb);
            a.resize(na * 4);
            b.resize(nb * 4);
            ASSERT_EQ(a, b);
            EXPECT_EQ(ref.runPixels(a.data(), na), vec->runPixels(a.data(), na));
            // The runs cover at most width pixels. The filler reveals a changed fourth byte as
            // well as a write past the last run, which matters because the vector code lays runs
            // out with stores wider than they are.
            Bytes ea(width * 4, 0x5A), eb(width * 4, 0x5A);
            ref.expand4(a.data(), na, ea.data());
            vec->expand4(a.data(), na, eb.data());
            EXPECT_EQ(ea, eb);
        }
    }
}

TEST(RleManagers, DescribeTheCodec) {
    rleCodecMgr mgr;
    EXPECT_EQ(mgr.id(), 0x20000u);
    EXPECT_STREQ(mgr.description(), "PXS Run-length Encoding (RLE) Codec Library");
    bool a = false, b = false, c = false;
    mgr.getCompressor()->getInfo(a, b, c);
    EXPECT_TRUE(a && b && c);
    a = b = false;
    mgr.getDecompressor()->getInfo(a, b);
    EXPECT_TRUE(a && b);
    const char** names = nullptr;
    const char** values = nullptr;
    unsigned count = 0;
    mgr.getCompressor()->getAttributes(names, values, count);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(names[0], "attr1");
    EXPECT_STREQ(values[1], "val2");
    EXPECT_EQ(mgr.getCompressor()->preferredFormat(), 0x1908u);
    EXPECT_EQ(mgr.getCompressor()->preferredDepth(), 4u);
    EXPECT_TRUE(mgr.getDecompressor()->setAttribute("anything", "at all"));
}

TEST(RleManagers, ThreadsShareTheCodecWithoutState) {
    // Each thread asks for the singletons first, so that their construction races too.
    std::vector<std::thread> threads;
    // The threads only count failures; the main thread judges them after the joins, which also
    // keep this variable alive while the lambdas refer to it.
    std::atomic<int> failures{0};
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            rleCodecMgr mgr;
            kelDecompressor* dec = mgr.getDecompressor();
            for (unsigned round = 0; round < 10; ++round) {
                // The seed differs for each thread and round, from 0 to 309, so data leaking from
                // one thread into another would show as wrong pixels.
                Bytes img = randomImage(64, 16, 4, t * 100 + round);
                Bytes stream, out(img.size());
                if (!compressFrame(mgr, img, 4, 64, 16, stream) ||
                    !dec->decompress(stream.data(), stream.size(), 4, KEL_GL_RGBA, out.data(), out.size()))
                    ++failures;
                // The fourth byte is left out: out starts as zeros and decoding keeps that byte.
                for (std::size_t i = 0; i < img.size(); i += 4)
                    if (std::memcmp(&out[i], &img[i], 3) != 0) {
                        ++failures;
                        break;
                    }
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
