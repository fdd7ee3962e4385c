// Outside packets and streams that the decoders must refuse: false, no byte
// written (a canary around and inside the destination stays as it was). Run
// under the address sanitizer, a read or write out of bounds fails the test
// on its own.
#include <gtest/gtest.h>

#include <functional>

#include "rleCodec.h"
#include "rle_test_support.h"

using namespace rletest;
using rle::rlePacketHeader;

namespace {

constexpr unsigned W = 4, H = 2, BPP = 4;
constexpr std::size_t REGION = W * H * BPP;

// Pixels 2 to 4 of a 4 x 2 region: one run of 1 and one of 2.
Bytes goodPacket() {
    // The last three values are start row 0, start column 2 and pixel count 3, which has to equal
    // the runs' total of 1 + 2. The second run covers pixels 3 and 4 and so crosses into row 1,
    // which the decoder accepts. Header and runs come to 48 bytes.
    rlePacketHeader h{0x20000, 1, 2, 0, 0, W, H, 0, 2, 3};
    return packet(h, {run(0x112233, 1), run(0x445566, 2)});
}

struct Malformed {
    const char* name;
    // Edits the packet's bytes or the parsed copy of its header, which the test writes back
    // afterwards.
    std::function<void(Bytes&, rlePacketHeader&)> forge;
    // The size told to the decoder; the real buffer is larger.
    unsigned dstSize = REGION;
    unsigned bpp = BPP;
};

}  // namespace

TEST(RleMalformed, PacketsAreRefusedWithoutWriting) {
    // From row 1, column 3 the packet would need pixels 7 to 9 of a region that ends at 7. With a
    // width of 0x40000000, row 1 begins at byte 2^32, which in 32 bits would wrap to 0 and look
    // like the region's start.
    const Malformed cases[] = {
        {"short header", [](Bytes& p, rlePacketHeader&) { p.resize(39); }},
        {"header without runs", [](Bytes& p, rlePacketHeader&) { p.resize(40); }},
        {"partial run", [](Bytes& p, rlePacketHeader&) { p.resize(p.size() + 2, 0); }},
        {"other codec's first word", [](Bytes&, rlePacketHeader& h) { h.codecId = 0x00000002; }},
        {"zero width", [](Bytes&, rlePacketHeader& h) { h.width = 0; }},
        {"zero height", [](Bytes&, rlePacketHeader& h) { h.height = 0; }},
        {"start row outside the region", [](Bytes&, rlePacketHeader& h) { h.startRow = H; }},
        {"start column past the width", [](Bytes&, rlePacketHeader& h) { h.startColumn = W + 1; }},
        {"count above the runs", [](Bytes&, rlePacketHeader& h) { h.pixelCount = 4; }},
        {"count below the runs", [](Bytes&, rlePacketHeader& h) { h.pixelCount = 2; }},
        {"runs past the region's end", [](Bytes&, rlePacketHeader& h) { h.startRow = 1, h.startColumn = 3; }},
        {"start at the width of the last row",
         [](Bytes&, rlePacketHeader& h) { h.startRow = H - 1, h.startColumn = W; }},
        {"area wrapping in 32 bits",
         [](Bytes&, rlePacketHeader& h) {
             // The area is 2^32 pixels, 0 in 32 bits. The start, 0xFFFF * 0x10000 + 0xFFFD, lies
             // three pixels before the end, so the packet's three pixels fit the region and only
             // the destination's size is a reason to refuse.
             h.width = 0x10000, h.height = 0x10000, h.startRow = 0xFFFF, h.startColumn = 0xFFFD;
         }},
        {"offset wrapping in 32 bits",
         [](Bytes&, rlePacketHeader& h) { h.width = 0x40000000, h.height = 4, h.startRow = 1, h.startColumn = 0; }},
        {"destination smaller than the region", [](Bytes&, rlePacketHeader&) {}, 16},
        {"unsupported pixel size", [](Bytes&, rlePacketHeader&) {}, REGION, 2},
    };
    rleCodecMgr mgr;
    kelDecompressor& dec = *mgr.getDecompressor();
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes p = goodPacket();
        rlePacketHeader h = headerOf(p);
        c.forge(p, h);
        // A packet cut below the header's size has no room for it and stays as cut.
        if (p.size() >= sizeof h) setHeader(p, h);
        // The packet is copied into a buffer of exactly its size, so that a
        // read past it is caught.
        Bytes exact(p);
        // The 64 bytes past the region make a write beyond it show in the comparison, even without
        // the sanitizer.
        Bytes dst(REGION + 64, 0xCC);
        EXPECT_FALSE(dec.decompressTile(exact.data(), exact.size(), c.bpp, KEL_GL_RGBA, dst.data(), c.dstSize));
        EXPECT_EQ(dst, Bytes(REGION + 64, 0xCC));
    }
    // The unforged packet decodes: the table tests the checks, not the fixture.
    Bytes p = goodPacket();
    Bytes dst(REGION, 0);
    EXPECT_TRUE(dec.decompressTile(p.data(), p.size(), BPP, KEL_GL_RGBA, dst.data(), REGION));
}

TEST(RleMalformed, WholeFramesBeyondTheDestinationAreRefused) {
    rleCodecMgr mgr;
    kelDecompressor& dec = *mgr.getDecompressor();
    Bytes stream = run(0x010203, 256);
    Bytes more = run(0x040506, 1);
    stream.insert(stream.end(), more.begin(), more.end());
    // The stream holds 257 pixels. In 256 * 4 bytes the first run alone would fit, yet nothing may
    // be written, so the total has to be checked before any run is expanded.
    struct {
        const char* name;
        unsigned bpp, dstSize;
        bool ok;
    } cases[] = {
        {"exact fit, 4 bytes", 4, 257 * 4, true},    {"exact fit, 3 bytes", 3, 257 * 3, true},
        {"one pixel short", 4, 256 * 4, false},      {"one byte short", 3, 257 * 3 - 1, false},
        {"unsupported pixel size", 1, 10000, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes dst(c.dstSize, 0xCC);
        EXPECT_EQ(dec.decompress(stream.data(), stream.size(), c.bpp, KEL_GL_RGBA, dst.data(), c.dstSize), c.ok);
        if (!c.ok) {
            EXPECT_EQ(dst, Bytes(c.dstSize, 0xCC));
        }
    }
    // A trailing partial run is ignored.
    Bytes tail = stream;
    tail.push_back(0xFF);
    Bytes dst(257 * 4);
    EXPECT_TRUE(dec.decompress(tail.data(), tail.size(), 4, KEL_GL_RGBA, dst.data(), dst.size()));
}

TEST(RleMalformed, HeaderGettersNeedAWholeHeader) {
    rleCodecMgr mgr;
    kelDecompressor& dec = *mgr.getDecompressor();
    Bytes p = goodPacket();
    EXPECT_TRUE(dec.isValid(p.data(), p.size()));
    // 40 bytes are a whole header but leave no run.
    EXPECT_FALSE(dec.isValid(p.data(), 40));
    EXPECT_EQ(dec.getWindow(p.data(), p.size()), 1u);
    EXPECT_EQ(dec.getIndex(p.data(), p.size()), 2u);
    // Nonzero, so that the zeros below show getDims writing its outputs even for a short header.
    std::uint16_t x = 9, y = 9, w = 9, h = 9;
    for (unsigned length : {0u, 39u}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(dec.isValid(p.data(), length));
        EXPECT_EQ(dec.getWindow(p.data(), length), 0u);
        EXPECT_EQ(dec.getIndex(p.data(), length), 0u);
        EXPECT_EQ(dec.getOutputSize(p.data(), length, 4, KEL_GL_RGBA), 0u);
        EXPECT_EQ(dec.percentCoverage(p.data(), length), 0.0);
        dec.getDims(p.data(), length, x, y, w, h);
        EXPECT_EQ(x + y + w + h, 0);
    }
    EXPECT_FALSE(dec.isValid(nullptr, 100));
}

TEST(RleMalformed, OutputSizesAndCoverageStayFinite) {
    rleCodecMgr mgr;
    kelDecompressor& dec = *mgr.getDecompressor();
    // 0xFFFF * 0x8000 is 2^31 - 2^15 and still fits a signed 32-bit size. The last case would wrap
    // to 0x40000, a believable size for a far larger image, so 0 is expected instead.
    struct {
        unsigned width, height, bpp, size;
    } cases[] = {
        {4, 2, 4, 32},
        {0xFFFF, 0x8000, 1, 0xFFFF * 0x8000u},  // just below 2^31
        {0x10000, 0x8000, 1, 0},                // 2^31: not a signed 32-bit size
        {0x10001, 0x10000, 4, 0},               // wraps in 32 bits
    };
    for (auto& c : cases) {
        rlePacketHeader h{0x20000, 0, 0, 0, 0, c.width, c.height, 0, 0, 1};
        Bytes p = packet(h, {run(0, 1)});
        EXPECT_EQ(dec.getOutputSize(p.data(), p.size(), c.bpp, KEL_GL_RGBA), c.size) << c.width << "x" << c.height;
    }
    // Seven counted pixels over an area of 0 would divide to infinity; the coverage has to be 0.
    rlePacketHeader zero{0x20000, 0, 0, 0, 0, 0, 5, 0, 0, 7};
    Bytes p = packet(zero, {run(0, 7)});
    EXPECT_EQ(dec.percentCoverage(p.data(), p.size()), 0.0);
}
