// Expansion of a whole-frame stream into one part of its image: the part of a
// whole expansion, byte for byte, with the scalar and the vector kernels, and
// the refusal of parts and destinations that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "rlePart.h"
#include "rle_test_support.h"

using namespace rletest;

namespace {

// Runs of every length, some reaching across rows and past the image's end
// (the expansion treats the image as one row of pixels).
Bytes randomRuns(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes runs;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned kind = rng() % 3;
        const unsigned length = kind == 0 ? 1 + rng() % 256 : kind == 1 ? 1 + rng() % 6 : 1;
        Bytes r = run(rng() & 0xFFFFFF, length);
        runs.insert(runs.end(), r.begin(), r.end());
    }
    return runs;
}

// The part cut out of an image, rows packed.
Bytes crop(const Bytes& image, std::uint64_t imageWidth, unsigned bpp, const rle::Part& p) {
    Bytes out;
    for (std::uint64_t row = p.y; row < p.y + p.height; ++row) {
        const auto at = image.begin() + std::ptrdiff_t((row * imageWidth + p.x) * bpp);
        out.insert(out.end(), at, at + std::ptrdiff_t(p.width * bpp));
    }
    return out;
}

}  // namespace

TEST(RlePart, ThePartOfAWholeExpansionWithEitherKernels) {
    const rle::Kernels* vector = rle::vectorKernels();
    std::mt19937 rng(11);
    for (unsigned seed = 0; seed < 40; ++seed) {
        const unsigned bpp = seed % 2 ? 4 : 3;
        const std::uint64_t width = 1 + rng() % 300, height = 1 + rng() % 40;
        const Bytes runs = randomRuns(rng() % 400, seed);
        // The reference: every run expanded, those past the end cut off.
        Bytes whole(std::size_t(rle::scalarKernels().runPixels(runs.data(), runs.size() / 4) * bpp), 0xA5);
        (bpp == 4 ? rle::scalarKernels().expand4 : rle::scalarKernels().expand3)(runs.data(), runs.size() / 4,
                                                                                 whole.data());
        whole.resize(std::size_t(width * height * bpp), 0xA5);
        for (int trial = 0; trial < 8; ++trial) {
            rle::Part p;
            p.x = rng() % width;
            p.y = rng() % height;
            p.width = 1 + rng() % (width - p.x);
            p.height = 1 + rng() % (height - p.y);
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + std::to_string(p.width) + "x" +
                         std::to_string(p.height) + " at " + std::to_string(p.x) + "," + std::to_string(p.y) + " of " +
                         std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bpp));
            const Bytes want = crop(whole, width, bpp, p);
            Bytes scalar(want.size(), 0xA5);
            rle::expandPart(rle::scalarKernels(), runs.data(), runs.size() / 4, bpp, width, p, scalar.data());
            ASSERT_EQ(scalar, want);
            if (vector) {
                Bytes vec(want.size(), 0xA5);
                rle::expandPart(*vector, runs.data(), runs.size() / 4, bpp, width, p, vec.data());
                ASSERT_EQ(vec, scalar);
            }
        }
    }
}

TEST(RlePart, OutsideStreamsAndParts) {
    // A 4 x 3 image: a run of 6 pixels (a), then one of 2 (b); the last 4 pixels are not reached.
    Bytes stream = run(0x112233, 6);
    const Bytes second = run(0x445566, 2);
    stream.insert(stream.end(), second.begin(), second.end());
    stream.push_back(0x77);  // a remainder that is no run
    struct Case {
        const char* name;
        unsigned bpp;
        std::uint64_t imageWidth, imageHeight;
        rle::Part part;
        std::size_t dstSize;  // 0: the part's bytes
        bool ok;
        const char* want;  // per pixel of the part: a, b or . (untouched)
    } cases[] = {
        {"a part across both runs", 4, 4, 3, {1, 1, 3, 2}, 0, true, "abb..."},
        {"the first run cut at both ends", 3, 4, 3, {1, 0, 2, 1}, 0, true, "aa"},
        {"past the stream's end", 4, 4, 3, {0, 2, 4, 1}, 0, true, "...."},
        {"far past the stream in a huge image", 4, 0xFFFFFFFFu, 0xFFFFFFFFu, {7, 0xFFFFFF00u, 2, 2}, 0, true, "...."},
        {"a part of no pixels", 4, 4, 3, {4, 3, 0, 0}, 0, true, ""},
        {"two bytes a pixel", 2, 4, 3, {0, 0, 4, 3}, 0, false, ""},
        {"past the right edge", 4, 4, 3, {2, 0, 3, 1}, 0, false, ""},
        {"past the last row", 4, 4, 3, {0, 1, 4, 3}, 0, false, ""},
        {"a destination one byte short", 4, 4, 3, {0, 0, 4, 3}, 47, false, ""},
        {"an image wider than 32 bits", 4, 0x100000000u, 1, {0, 0, 1, 1}, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t bpp = c.bpp == 3 ? 3 : 4;
        const std::size_t partBytes = std::size_t(c.part.width * c.part.height * bpp);
        const std::size_t dstSize = c.dstSize ? c.dstSize : partBytes;
        Bytes dst(partBytes + 8, 0xEE);
        EXPECT_EQ(rle::decompressPart(stream.data(), stream.size(), c.bpp, c.imageWidth, c.imageHeight, c.part,
                                      dst.data(), dstSize),
                  c.ok);
        Bytes want(partBytes + 8, 0xEE);
        for (std::size_t i = 0; c.ok && c.want[i]; ++i)
            if (c.want[i] != '.') std::memcpy(&want[i * bpp], c.want[i] == 'a' ? "\x33\x22\x11" : "\x66\x55\x44", 3);
        EXPECT_EQ(dst, want) << "only the part's reached pixels are written, never their fourth byte";
    }
}
