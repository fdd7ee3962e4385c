// Decoding frames as the decompression thread does, without its thread: bands
// of whole frames and partial updates with the real run-length codec (exact
// pixels), and sizes from the network that must not reach memory. The stand-in
// codec writes exactly the size it is given, so a wrong size shows up under the
// address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ConferenceTestSupport.h"
#include "eventually.h"
#include "VYTPainter.h"
#include "decompressThread.h"
#include "receiver_test_support.h"

using namespace rcvtest;
using wlntest::eventually;

namespace {

class Decode : public ::testing::Test {
protected:
    void SetUp() override {
        dir.copy(rlePlugin(), "libkel_rle.so");
        dir.copy(tilesPlugin(), "libkel_tiles.so");
        ASSERT_EQ(admin.loadCodecs(), 2u);
        decoder.codecs = &admin;
        rle = admin.getCodec(KEL_CODEC_RLE);
    }

    unsigned char* band(const Bytes& img, unsigned width, unsigned row, unsigned rows, int* length) {
        return rcvtest::rleBand(rle, img, width, row, rows, length);
    }
    unsigned char* fill(unsigned char value) {
        auto* p = static_cast<unsigned char*>(std::malloc(1));
        *p = value;
        return p;
    }

    CodecDir dir;
    kelCodecAdmin admin;
    decompressThread decoder;
    kelCodecMgr* rle = nullptr;
};

}  // namespace

TEST_F(Decode, WholeFramesStackTheirBands) {
    constexpr unsigned W = 37, H = 12;
    const Bytes img = randomImage(W, H, 3);
    for (unsigned bands : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(bands);
        TCPMsg msg, end;
        msg.header = header(1, PXS_MSG_DATA, 1, 0, 0, W, H, KEL_CODEC_RLE);
        const unsigned rows = H / bands;
        for (unsigned b = 0; b < bands; ++b) {
            int length = 0;
            unsigned char* data = band(img, W, b * rows, rows, &length);
            // Bands stack downwards: y falls by the band height.
            msg.pushData(data, 0, int(H - (b + 1) * rows), W, rows, length);
        }
        end.header = header(1, PXS_MSG_END, 1, 0, 0, W, H, KEL_CODEC_RLE);
        ASSERT_TRUE(msg.isFull(&end));
        ASSERT_TRUE(decoder.decompressPatch(&msg));
        ASSERT_EQ(msg.outSize, int(img.size()));
        for (std::size_t i = 0; i < img.size(); i += 4)
            ASSERT_EQ(0, std::memcmp(&msg.out[i], &img[i], 3)) << "pixel " << i / 4;
    }
}

// The decoder's thread moves a finished frame's window on itself: the frame is
// shown and the host told without a cycle of the painter's thread (none runs
// here). When the window lock is busy, it wakes the painter instead.
TEST_F(Decode, TheDecoderShowsAFinishedFrameWithoutThePaintersThread) {
    constexpr unsigned W = 16, H = 8, WIN = 3;
    VYTPainter painter;
    painter.createWindow(WIN);
    decoder.painter = &painter;
    FrameReadyLog::install();
    auto frame = [&](unsigned number, const Bytes& img) {
        TCPMsg* m = painter.allocTCPMsg();
        TCPMsg end;
        m->header = header(WIN, PXS_MSG_DATA, number, 0, 0, W, H, KEL_CODEC_RLE);
        int length = 0;
        unsigned char* data = band(img, W, 0, H, &length);
        m->pushData(data, 0, 0, W, H, length);
        end.header = header(WIN, PXS_MSG_END, number, 0, 0, W, H, KEL_CODEC_RLE);
        m->isFull(&end);
        m->header.type = PXS_MSG_END;
        return m;
    };
    // What a cycle of the painter does with an arriving frame; lock held.
    auto arrive = [&](TCPMsg* m) {
        VYTWindow* w = painter.windows.find(WIN)->value;
        w->pushTCPMsg(&painter, m);
        w->progressFrames(&painter, &decoder);
    };
    const Bytes first = randomImage(W, H, 5), second = randomImage(W, H, 6);

    painter.windowLock.lock();
    arrive(frame(1, first));
    painter.windowLock.unlock();
    // Started once the lock is free: a thread started before could take the
    // frame while the lock is still held (one core is enough) and rightly
    // wake the painter instead.
    decoder.start();
    EXPECT_TRUE(eventually([&] { return FrameReadyLog::count(WIN) == 1; }));
    EXPECT_FALSE(painter.wakeup.tryP(0));
    Bytes host(std::size_t(W) * H * 4, 0);
    PXS_Rect r{0, 0, std::int16_t(W), std::int16_t(H)};
    PXS_Region region{1, &r};
    painter.renderWindow(WIN, host.data(), int(W), &region);
    EXPECT_EQ(0, std::memcmp(&host[std::size_t(H - 1) * W * 4], &first[0], 3));

    painter.windowLock.lock();
    arrive(frame(2, second));
    EXPECT_TRUE(painter.wakeup.tryP(5000));
    EXPECT_EQ(FrameReadyLog::count(WIN), 1);
    painter.windowLock.unlock();

    decoder.exitThread();
    FrameReadyLog::uninstall();
}

// A frame returned to the painter leaves its image for the next frame: the
// next frame decodes into that buffer, over the older picture, exactly.
TEST_F(Decode, FramesDecodeIntoTheImagesOfReturnedFrames) {
    constexpr unsigned W = 29, H = 8;
    VYTPainter painter;
    decoder.painter = &painter;
    auto decode = [&](const Bytes& img, unsigned height) {
        auto* msg = new TCPMsg;
        TCPMsg end;
        msg->header = header(1, PXS_MSG_DATA, 1, 0, 0, W, height, KEL_CODEC_RLE);
        int length = 0;
        unsigned char* data = band(img, W, 0, height, &length);
        msg->pushData(data, 0, 0, W, height, length);
        end.header = header(1, PXS_MSG_END, 1, 0, 0, W, height, KEL_CODEC_RLE);
        EXPECT_TRUE(msg->isFull(&end));
        EXPECT_TRUE(decoder.decompressPatch(msg));
        for (std::size_t i = 0; i < std::size_t(W) * height * 4; i += 4)
            EXPECT_EQ(0, std::memcmp(&msg->out[i], &img[i], 3)) << "pixel " << i / 4;
        return msg;
    };
    TCPMsg* first = decode(randomImage(W, H, 4), H);
    unsigned char* image = first->out;
    painter.freeTCPMsg(first);
    EXPECT_EQ(painter.spareImageCount(), 1);
    TCPMsg* second = decode(randomImage(W, H, 5), H);
    EXPECT_EQ(second->out, image);
    EXPECT_EQ(painter.spareImageCount(), 0);
    painter.freeTCPMsg(second);
    // A smaller frame fits in it too; a larger one gets a buffer of its own.
    TCPMsg* smaller = decode(randomImage(W, H / 2, 6), H / 2);
    EXPECT_EQ(smaller->out, image);
    TCPMsg* larger = decode(randomImage(W, 2 * H, 7), 2 * H);
    EXPECT_NE(larger->out, image);
    painter.freeTCPMsg(smaller);
    painter.freeTCPMsg(larger);
    EXPECT_EQ(painter.spareImageCount(), 2);
}

TEST_F(Decode, PartialUpdatesLandOnTheBaseImage) {
    constexpr unsigned W = 16, H = 8, ROWS = 2;
    const Bytes base = randomImage(W, H, 5), next = randomImage(W, H, 6);
    TCPMsg msg;
    msg.header = header(1, PXS_MSG_DATA, 2, 0, 0, W, H, KEL_CODEC_RLE);
    int length = 0;
    // The band at the frame's y: the image's last rows.
    unsigned char* data = band(next, W, H - ROWS, ROWS, &length);
    msg.pushData(data, 0, 0, W, ROWS, length);
    msg.mx = 0, msg.my = 0, msg.mw = W, msg.mh = H;
    msg.out = static_cast<unsigned char*>(std::malloc(base.size()));
    msg.outCapacity = base.size();
    std::memcpy(msg.out, base.data(), base.size());
    ASSERT_TRUE(decoder.decompressPatch(&msg));
    const std::size_t split = std::size_t(H - ROWS) * W * 4;
    EXPECT_EQ(0, std::memcmp(msg.out, base.data(), split));
    for (std::size_t i = split; i < base.size(); i += 4)
        ASSERT_EQ(0, std::memcmp(&msg.out[i], &next[i], 3)) << "pixel " << i / 4;
}

TEST_F(Decode, PartialBandsAreClippedToTheFrame) {
    constexpr int W = 8, H = 4;
    struct Case {
        const char* name;
        int x, y, width, height;
        int firstCol, lastCol, firstRow, lastRow;  // the frame area written, inclusive
    } cases[] = {
        {"wider than the frame", 0, 0, 12, 2, 0, 7, 2, 3},
        {"past the right edge", 6, 0, 4, 1, 6, 7, 3, 3},
        {"taller than the frame", 0, 0, 2, 9, 0, 1, 0, 3},
        {"above the frame's y", 0, 2, 8, 1, 0, 7, 1, 1},
        {"right of the frame", 20, 0, 4, 1, -1, -1, -1, -1},
        {"huge, below the frame", 0, 8, 8192, 8192, -1, -1, -1, -1},
    };
    pxstest::ScopedVerbosity verbose(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCPMsg msg;
        msg.header = header(1, PXS_MSG_DATA, 2, 0, 0, W, H, KEL_CODEC_TILES);
        msg.pushData(fill(0x77), c.x, c.y, c.width, c.height, 1);
        msg.mx = 0, msg.my = 0, msg.mw = W, msg.mh = H;
        msg.out = static_cast<unsigned char*>(std::calloc(W * H, 4));
        msg.outCapacity = W * H * 4;
        ::testing::internal::CaptureStderr();
        const bool decoded = decoder.decompressPatch(&msg);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(decoded);
        // A band wholly outside is dropped before a buffer is sized for it.
        char dropped[160];
        std::snprintf(dropped, sizeof dropped,
                      "decompressThread::decompressPatch() - band %dx%d at %d,%d outside the %dx%d frame, dropped\n",
                      c.width, c.height, c.x, c.y, W, H);
        EXPECT_EQ(err.find(dropped) != std::string::npos, c.firstCol < 0) << err;
        for (int r = 0; r < H; ++r)
            for (int col = 0; col < W; ++col) {
                bool in = col >= c.firstCol && col <= c.lastCol && r >= c.firstRow && r <= c.lastRow;
                ASSERT_EQ(msg.out[(r * W + col) * 4], in ? 0x77 : 0) << r << "," << col;
            }
    }
}

// A codec that writes the colour bytes of as many pixels as the payload's first
// byte says (fewer than a band claims), never their fourth byte, and keeps the
// room it was given.
class PrefixCodec : public kelCodecMgr, public kelDecompressor {
public:
    static constexpr unsigned ID = 0x30000;
    std::uint64_t room = 0;

    const char* description() override { return "prefix"; }
    unsigned id() override { return ID; }
    kelCompressor* getCompressor() override { return nullptr; }
    kelDecompressor* getDecompressor() override { return this; }
    void free(unsigned char*) override {}
    void release() override {}
    void getInfo(bool& wholeFrames, bool& packets) override { wholeFrames = packets = false; }
    bool setAttribute(const char*, const char*) override { return true; }
    bool decompress(const unsigned char* src, unsigned length, unsigned, unsigned, unsigned char* dst,
                    unsigned dstSize) override {
        room = dstSize;
        const unsigned pixels = length >= 2 ? src[0] | src[1] << 8 : 0;
        if (std::uint64_t(pixels) * 4 > dstSize) return false;
        for (unsigned i = 0; i < pixels; ++i)
            std::memcpy(dst + std::size_t(i) * 4, "\x11\x22\x33", 3);
        return true;
    }
    bool decompressTile(const unsigned char*, unsigned, unsigned, unsigned, unsigned char*, unsigned) override {
        return false;
    }
    bool isValid(const unsigned char*, unsigned) override { return false; }
    unsigned getOutputSize(const unsigned char*, unsigned, unsigned, unsigned) override { return 0; }
    double percentCoverage(const unsigned char*, unsigned) override { return 0; }
    unsigned getWindow(const unsigned char*, unsigned) override { return 0; }
    unsigned getIndex(const unsigned char*, unsigned) override { return 0; }
    void getDims(const unsigned char*, unsigned, std::uint16_t& x, std::uint16_t& y, std::uint16_t& w,
                 std::uint16_t& h) override {
        x = y = w = h = 0;
    }
};

// A band of a partial update is given room for the rows of it that its frame
// can show, and only the bytes its codec writes reach the frame.
TEST_F(Decode, PartialBandsCostTheirFramesRowsAndWriteOnlyWhatWasDecoded) {
    constexpr int W = 16, H = 8;
    struct Span {
        int row, firstCol, lastCol;  // decoded pixels on the image, inclusive
    };
    struct Case {
        const char* name;
        int x, y, width, height;
        unsigned pixels;  // that the codec writes
        std::uint64_t room;
        std::vector<Span> written;
    } cases[] = {
        {"8192 x 8192 claimed at the frame's origin",
         0,
         0,
         8192,
         8192,
         8192 + 3,
         8192 * H * 4,
         {{0, 0, 15}, {1, 0, 2}}},
        {"whole rows inside the frame", 0, 2, W, 3, W + 4, W * 3 * 4, {{3, 0, 15}, {4, 0, 3}}},
        {"taller than the frame, below its y", 4, 3, 4, 100, 4 * 4 + 2, 4 * H * 4, {{0, 4, 7}, {1, 4, 5}}},
        {"more data than the frame's rows", 0, 0, W, 100, W * (H + 1), W * H * 4, {}},
    };
    // Outlives the registry, which releases it.
    static PrefixCodec codec;
    admin.codecs.insert(PrefixCodec::ID, &codec);
    Bytes base(std::size_t(W) * H * 4);
    for (std::size_t i = 0; i < base.size(); ++i)
        base[i] = static_cast<unsigned char>(i * 7 + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCPMsg msg;
        msg.header = header(1, PXS_MSG_DATA, 2, 0, 0, W, H, PrefixCodec::ID);
        auto* payload = static_cast<unsigned char*>(std::malloc(2));
        payload[0] = static_cast<unsigned char>(c.pixels);
        payload[1] = static_cast<unsigned char>(c.pixels >> 8);
        msg.pushData(payload, c.x, c.y, c.width, c.height, 2);
        msg.mx = 0, msg.my = 0, msg.mw = W, msg.mh = H;
        msg.out = static_cast<unsigned char*>(std::malloc(base.size()));
        msg.outCapacity = base.size();
        std::memcpy(msg.out, base.data(), base.size());
        const bool decoded = decoder.decompressPatch(&msg);
        EXPECT_EQ(codec.room, c.room) << "bytes the band's buffer holds";
        ASSERT_EQ(decoded, !c.written.empty());
        if (!decoded) continue;
        Bytes want = base;
        for (const Span& s : c.written)
            for (int col = s.firstCol; col <= s.lastCol; ++col)
                std::memcpy(&want[(std::size_t(s.row) * W + col) * 4], "\x11\x22\x33", 3);
        EXPECT_EQ(Bytes(msg.out, msg.out + base.size()), want);
    }
}

// A new image shows only what its codec wrote: the pixels no data reaches, and
// the fourth byte of every pixel, are zeros whatever the memory held before.
TEST_F(Decode, NewImagesShowNothingTheirCodecsDidNotWrite) {
    constexpr unsigned W = 8, H = 4;
    auto dirty = [](std::size_t size) {  // memory of this size given back full of ones
        void* p = std::malloc(size);
        std::memset(p, 0xFF, size);
        std::free(p);
    };
    VYTPainter painter;
    decoder.painter = &painter;
    // A whole frame of H rows whose band's runs cover the first row only.
    const Bytes img = randomImage(W, H, 8);
    int length = 0;
    unsigned char* data = band(img, W, 0, 1, &length);
    TCPMsg msg, end;
    msg.header = header(1, PXS_MSG_DATA, 1, 0, 0, W, H, KEL_CODEC_RLE);
    msg.pushData(data, 0, 0, W, H, length);
    end.header = header(1, PXS_MSG_END, 1, 0, 0, W, H, KEL_CODEC_RLE);
    ASSERT_TRUE(msg.isFull(&end));
    dirty(std::size_t(W) * H * 4);
    ASSERT_TRUE(decoder.decompressPatch(&msg));
    Bytes want(std::size_t(W) * H * 4, 0);
    for (unsigned i = 0; i < W; ++i)
        std::memcpy(&want[i * 4], &img[i * 4], 3);
    EXPECT_EQ(Bytes(msg.out, msg.out + want.size()), want);

    // A UDP region of 4 x 4 pixels whose one packet covers its first two rows.
    UDPMsg region(admin.getCodec(KEL_CODEC_TILES)->getDecompressor(), 1, 3);
    unsigned char* packet = tilesPacket(1, 3, 4, 4, 0, 2, 0x11, false);
    dirty(4 * 4 * 4);
    ASSERT_TRUE(region.addData(packet, 40));
    ASSERT_TRUE(decoder.decompressPatchUDP(&region));
    want.assign(4 * 4 * 4, 0);
    std::fill(want.begin(), want.begin() + 2 * 4 * 4, 0x11);  // the stand-in fills whole rows with one byte
    EXPECT_EQ(Bytes(region.out, region.out + want.size()), want);
}

TEST_F(Decode, SizesFromTheNetworkNeverReachMemory) {
    struct BandSpec {
        int width, height, length;
    };
    struct Case {
        const char* name;
        int w, h;
        std::vector<BandSpec> bands;
        bool full;
        bool ok;
    } cases[] = {
        {"bands filling the frame", 6, 4, {{6, 1, 1}, {6, 3, 1}}, true, true},
        {"a band past the frame's end", 6, 4, {{6, 3, 1}, {6, 3, 1}}, true, false},
        {"a band after the frame is full", 6, 4, {{6, 4, 1}, {6, 1, 1}}, true, false},
        {"a negative band height", 6, 4, {{6, -2, 1}, {6, 6, 1}}, true, false},
        {"a huge band height", 6, 4, {{6, 0x7FFFFFFF, 1}}, true, false},
        {"a negative payload length", 6, 4, {{6, 4, -1}}, true, false},
        {"a frame past the size cap", 0x10000, 0x10000, {{0x10000, 0x10000, 1}}, true, false},
        {"a negative frame height", 6, -4, {{6, 1, 1}}, true, false},
        {"a partial band with no width", 6, 4, {{0, 2, 1}}, false, false},
        {"a partial band past the size cap", 6, 4, {{0x10000, 0x10000, 1}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCPMsg msg;
        msg.header = header(1, PXS_MSG_DATA, 2, 0, 0, c.w, c.h, KEL_CODEC_TILES);
        for (const BandSpec& b : c.bands)
            msg.pushData(fill(0x55), 0, 0, b.width, b.height, b.length);
        msg.mx = 0, msg.my = 0, msg.mw = c.w, msg.mh = c.h;
        msg.full = c.full;
        if (!c.full) {
            msg.out = static_cast<unsigned char*>(std::calloc(std::size_t(c.w) * c.h, 4));
            msg.outCapacity = std::size_t(c.w) * c.h * 4;
        }
        EXPECT_EQ(decoder.decompressPatch(&msg), c.ok);
        if (!c.ok) {
            EXPECT_EQ(msg.out, nullptr);
            EXPECT_EQ(msg.outSize, 0);
        }
    }
}

TEST_F(Decode, FramesOfUnknownCodecsAndEmptyFramesFail) {
    TCPMsg empty;
    empty.header = header(1, PXS_MSG_DATA, 1, 0, 0, 2, 2, KEL_CODEC_TILES);
    EXPECT_FALSE(decoder.decompressPatch(&empty));

    TCPMsg unknown;
    unknown.header = header(1, PXS_MSG_DATA, 1, 0, 0, 2, 2, KEL_CODEC_JPEG);
    unknown.pushData(fill(1), 0, 0, 2, 2, 1);
    unknown.mw = unknown.mh = 2;
    unknown.full = true;
    EXPECT_FALSE(decoder.decompressPatch(&unknown));

    // Any identifier with 0xE7 in its third byte is the tiles codec.
    TCPMsg tiles;
    tiles.header = header(1, PXS_MSG_DATA, 1, 0, 0, 2, 2, 0x42E70011u);
    tiles.pushData(fill(9), 0, 0, 2, 2, 1);
    tiles.mw = tiles.mh = 2;
    tiles.full = true;
    ASSERT_TRUE(decoder.decompressPatch(&tiles));
    EXPECT_EQ(tiles.out[15], 9);
}

TEST_F(Decode, AUDPFrameFailsWholeWhenAPacketFails) {
    kelDecompressor* dec = admin.getCodec(KEL_CODEC_TILES)->getDecompressor();
    UDPMsg msg(dec, 1, 3);
    EXPECT_FALSE(decoder.decompressPatchUDP(&msg));  // no packets
    ASSERT_TRUE(msg.addData(tilesPacket(1, 3, 4, 4, 0, 2, 0x11, false), 40));
    ASSERT_TRUE(msg.addData(tilesPacket(1, 3, 4, 4, 2, 2, 0xEE, false), 40));
    EXPECT_FALSE(decoder.decompressPatchUDP(&msg));
    EXPECT_EQ(msg.out, nullptr);

    UDPMsg good(dec, 1, 4);
    ASSERT_TRUE(good.addData(tilesPacket(1, 4, 4, 4, 0, 4, 0x22, false), 40));
    ASSERT_TRUE(decoder.decompressPatchUDP(&good));
    EXPECT_EQ(good.out[63], 0x22);
}
