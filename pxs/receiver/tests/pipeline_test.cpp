// The frame pipeline in-process with its threads: TCP bands and UDP tiles
// assembled, decoded by the real run-length codec (lossless, so pictures
// compare exactly), queued per window and copied into a host buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <set>
#include <vector>

#include "VYTPainter.h"
#include "decompressThread.h"
#include "eventually.h"
#include "frameAssembly.h"
#include "pxsLimits.h"
#include "receiver_test_support.h"

using namespace rcvtest;
using wlntest::eventually;

namespace {

constexpr unsigned WIN = 7;

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        dir.copy(rlePlugin(), "libkel_rle.so");
        dir.copy(tilesPlugin(), "libkel_tiles.so");
        ASSERT_EQ(getCodecAdmin()->loadCodecs(), 2u);
        rle = getCodecAdmin()->getCodec(KEL_CODEC_RLE);
        FrameReadyLog::install();
        painter = getVYTPainter();
        painter->createWindow(WIN);
    }
    void TearDown() override {
        delete tcp;
        delete udp;
        killVYTPainter();
        killCodecAdmin();
        FrameReadyLog::uninstall();
        EXPECT_EQ(TCPMsg::liveCount(), 0);
        EXPECT_EQ(UDPMsg::liveCount(), 0);
    }

    unsigned char* rleBand(const Bytes& img, unsigned width, unsigned row, unsigned rows, int* length) {
        return rcvtest::rleBand(rle, img, width, row, rows, length);
    }

    // One TCP message through the assembler, as the connection delivers it.
    void message(const TCPMsgHeader& h, unsigned char* payload, int length) {
        tcp->current()->header = h;
        tcp->current()->header.length = length;
        tcp->packTCPMsg(payload, length);
    }

    // Frame `frame` of the image in `bands` bands of rows [first, first + rows),
    // then the end-of-frame message for the whole W x H frame.
    void sendFrame(unsigned frame, const Bytes& img, unsigned W, unsigned H, unsigned first, unsigned rows,
                   unsigned bands) {
        const unsigned each = rows / bands;
        for (unsigned b = 0; b < bands; ++b) {
            const unsigned row = first + b * each;
            int length = 0;
            unsigned char* data = rleBand(img, W, row, each, &length);
            // Rows count upwards from the bottom: image row r sits at y = H - 1 - r.
            message(header(WIN, PXS_MSG_DATA, frame, 0, int(H - row - each), W, each, KEL_CODEC_RLE), data, length);
        }
        message(header(WIN, PXS_MSG_END, frame, 0, 0, W, H, KEL_CODEC_RLE), nullptr, 0);
    }

    // The RLE packets of a W x H image, on the wire (identifier halves exchanged).
    std::vector<Bytes> rlePackets(const Bytes& img, unsigned W, unsigned H, unsigned frame, unsigned limit) {
        std::vector<Bytes> packets;
        rle->getCompressor()->compress(
            img.data(), 4, WIN, frame, 0, 0, W, H, 0, limit, 0,
            [](unsigned char* data, unsigned length, void* user) {
                static_cast<std::vector<Bytes>*>(user)->emplace_back(data, data + length);
            },
            &packets);
        for (Bytes& p : packets) {
            std::uint32_t w;
            std::memcpy(&w, p.data(), 4);
            w = pxsSwapCodecHalves(w);
            std::memcpy(p.data(), &w, 4);
        }
        return packets;
    }
    void datagram(const Bytes& p) {
        auto* copy = new unsigned char[p.size()];
        std::memcpy(copy, p.data(), p.size());
        udp->packUDPMsg(copy, int(p.size()));
    }

    bool waitFrames(int n) {
        return eventually([&] { return FrameReadyLog::count(WIN) >= n; });
    }
    Bytes render(unsigned W, unsigned H) {
        Bytes host(std::size_t(W) * H * 4, 0);
        PXS_Rect r{0, 0, std::int16_t(W), std::int16_t(H)};
        PXS_Region region{1, &r};
        painter->renderWindow(WIN, host.data(), int(W), &region);
        return host;
    }
    // Pixel (x, image row) of the host buffer, which holds the image upside down.
    static const unsigned char* at(const Bytes& host, unsigned W, unsigned H, unsigned x, unsigned row) {
        return &host[(std::size_t(H - 1 - row) * W + x) * 4];
    }
    static void expectImage(const Bytes& host, const Bytes& img, unsigned W, unsigned H, unsigned firstRow = 0,
                            std::set<unsigned> skip = {}) {
        for (unsigned row = firstRow; row < H; ++row)
            for (unsigned x = 0; x < W; ++x) {
                if (skip.count(row * W + x)) continue;
                ASSERT_EQ(0, std::memcmp(at(host, W, H, x, row), &img[(row * W + x) * 4], 3))
                    << "pixel " << x << "," << row;
            }
    }

    CodecDir dir;
    kelCodecMgr* rle = nullptr;
    VYTPainter* painter = nullptr;
    TCPFrameAssembler* tcp = new TCPFrameAssembler(getVYTPainter());
    UDPFrameAssembler* udp = new UDPFrameAssembler(getVYTPainter(), getCodecAdmin());
};

}  // namespace

TEST_F(Pipeline, WholeFramesInOneToFourBands) {
    constexpr unsigned W = 45, H = 24;
    for (unsigned bands = 1; bands <= 4; ++bands) {
        SCOPED_TRACE(bands);
        const Bytes img = randomImage(W, H, bands);
        sendFrame(bands, img, W, H, 0, H, bands);
        ASSERT_TRUE(waitFrames(int(bands)));
        expectImage(render(W, H), img, W, H);
    }
}

TEST_F(Pipeline, AFrameReadyBehindTheShownOneFollowsTheHostsCopy) {
    constexpr unsigned W = 16, H = 8;
    const Bytes first = randomImage(W, H, 31), second = randomImage(W, H, 32);
    sendFrame(1, first, W, H, 0, H, 1);
    ASSERT_TRUE(waitFrames(1));
    // Frame 2 is decoded while frame 1 waits for the host's copy.
    sendFrame(2, second, W, H, 0, H, 1);
    ASSERT_TRUE(eventually([&] {
        painter->windowLock.lock();
        const bool ready = painter->windows.find(WIN)->value->readyTCP != nullptr;
        painter->windowLock.unlock();
        return ready;
    }));
    render(W, H);
    // No further input: the copy alone brings frame 2 to the host.
    ASSERT_TRUE(waitFrames(2));
    expectImage(render(W, H), second, W, H);
}

TEST_F(Pipeline, PartialUpdatesOverAFullFrame) {
    constexpr unsigned W = 32, H = 16, ROWS = 4;
    const Bytes first = randomImage(W, H, 11), second = randomImage(W, H, 12);
    sendFrame(1, first, W, H, 0, H, 2);
    ASSERT_TRUE(waitFrames(1));
    render(W, H);
    // Only the image's last rows change.
    sendFrame(2, second, W, H, H - ROWS, ROWS, 1);
    ASSERT_TRUE(waitFrames(2));
    Bytes composite = first;
    std::memcpy(&composite[(H - ROWS) * W * 4], &second[(H - ROWS) * W * 4], ROWS * W * 4);
    expectImage(render(W, H), composite, W, H);
    // A repaint shows the composite too, and it is the base of the next update.
    expectImage(render(W, H), composite, W, H);
    sendFrame(3, first, W, H, 0, ROWS, 1);
    ASSERT_TRUE(waitFrames(3));
    std::memcpy(composite.data(), first.data(), ROWS * W * 4);
    expectImage(render(W, H), composite, W, H);
}

TEST_F(Pipeline, UDPTilesArePaintedFromCoverageAbove99) {
    constexpr unsigned W = 20, H = 10;  // 200 pixels: one pixel is 0.5 percent
    Bytes img = randomImage(W, H, 21);
    // Three single-pixel runs at the start, so that leaving packets out takes
    // exactly 0.5 percent each.
    for (unsigned i = 0; i < 3; ++i)
        std::memset(&img[i * 4], 0x30 + i, 3);
    struct Case {
        const char* name;
        unsigned missing;  // first packets left out
        bool painted;
        double percent;
    } cases[] = {
        {"100 percent", 0, true, 100.0},
        {"99.5 percent", 1, true, 99.5},
        {"99.0 percent", 2, false, 99.0},
    };
    unsigned frame = 10;
    int shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto packets = rlePackets(img, W, H, ++frame, 44);
        for (std::size_t i = c.missing; i < packets.size(); ++i)
            datagram(packets[i]);
        if (c.missing) {
            // An incomplete frame is finished by the next frame's first packet.
            auto next = rlePackets(img, W, H, frame + 1, 44);
            datagram(next.back());
        }
        EXPECT_TRUE(eventually([&] { return painter->getWindowUDPMsgPercent(WIN) == c.percent; }));
        if (c.painted) {
            ASSERT_TRUE(waitFrames(++shown));
            std::set<unsigned> skip;
            for (unsigned i = 0; i < c.missing; ++i)
                skip.insert(i);
            expectImage(render(W, H), img, W, H, 0, skip);
        }
        ++frame;
    }
    EXPECT_EQ(FrameReadyLog::count(WIN), shown);
}

TEST_F(Pipeline, LatePacketsAreDropped) {
    constexpr unsigned W = 16, H = 4;
    const Bytes a = randomImage(W, H, 31), b = randomImage(W, H, 32);
    for (const Bytes& p : rlePackets(a, W, H, 5, 1500))
        datagram(p);
    ASSERT_TRUE(waitFrames(1));
    expectImage(render(W, H), a, W, H);
    // Frame 5 again and frame 4 come too late for the window.
    for (unsigned frame : {5u, 4u})
        for (const Bytes& p : rlePackets(b, W, H, frame, 1500))
            datagram(p);
    // A packet of frame 6 arriving while frame 7 is gathered is not added to it.
    auto seven = rlePackets(b, W, H, 7, 60);
    ASSERT_GT(seven.size(), 1u);
    datagram(seven[0]);
    datagram(rlePackets(a, W, H, 6, 1500)[0]);
    EXPECT_EQ(udp->framesInProgress(), 1u);
    for (std::size_t i = 1; i < seven.size(); ++i)
        datagram(seven[i]);
    ASSERT_TRUE(waitFrames(2));
    EXPECT_EQ(painter->getWindowUDPMsgPercent(WIN), 100.0);
    expectImage(render(W, H), b, W, H);
    EXPECT_EQ(painter->getWindowIndex(WIN), 7u);
}

TEST_F(Pipeline, MalformedInputDropsOnlyTheBadFrame) {
    constexpr unsigned W = 24, H = 8;
    const Bytes img = randomImage(W, H, 41);
    unsigned frame = 0;
    auto band = [&](std::uint32_t y, std::uint32_t height) {
        int length = 0;
        unsigned char* data = rleBand(img, W, 0, 2, &length);
        TCPMsgHeader h = header(WIN, PXS_MSG_DATA, frame, 0, 0, W, 0, KEL_CODEC_RLE);
        h.y = y;
        h.height = height;
        message(h, data, length);
    };
    auto end = [&](std::uint32_t width, std::uint32_t height) {
        message(header(WIN, PXS_MSG_END, frame, 0, 0, int(width), int(height), KEL_CODEC_RLE), nullptr, 0);
    };
    struct Case {
        const char* name;
        std::function<void()> send;
    } cases[] = {
        {"negative band height", [&] { band(0, std::uint32_t(-5)), end(W, std::uint32_t(-5)); }},
        {"huge band height", [&] { band(0, 0x7FFFFFFF), end(W, 0x7FFFFFFF); }},
        {"forged frame region", [&] { band(0, 2), end(0xFFFF, 0xFFFF); }},
        {"zero-area packets",
         [&] {
             for (unsigned i = 0; i < 50; ++i)
                 udp->packUDPMsg(tilesPacket(WIN, frame, 0, 0, 0, 1, 1, true), 40);
         }},
        {"coverage that is no number",
         [&] { udp->packUDPMsg(tilesPacket(WIN, frame, 4, 4, 0, 4, 0xFFFFFFFFu, true), 40); }},
        {"a flood of frames without an end",
         [&] {
             for (unsigned i = 0; i < 1000; ++i, ++frame)
                 band(0, 2);
             EXPECT_LE(tcp->openFrames(), 16);
         }},
    };
    int shown = 0;
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ++frame;
            c.send();
            // The next good frame still gets through, exactly.
            sendFrame(++frame, img, W, H, 0, H, 2);
            ASSERT_TRUE(waitFrames(++shown));
            expectImage(render(W, H), img, W, H);
        }
        // Memory stays flat: what is alive is what the frames in progress, the
        // window stages and the pools may hold, whatever the sender sent.
        EXPECT_LE(TCPMsg::liveCount(), PXS_MAX_OPEN_FRAMES + VYTPainter::TCP_POOL_LIMIT + 8);
        EXPECT_LE(UDPMsg::liveCount(), 8);
    }
}
