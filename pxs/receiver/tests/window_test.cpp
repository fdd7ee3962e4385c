// The window stages driven directly: which frames wait, which drop, when the
// host is told, and how a frame is copied into the host's buffer. The painter
// and the decoder are used without their threads; the test decodes by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VYTPainter.h"
#include "VYTWindow.h"
#include "decompressThread.h"
#include "receiver_test_support.h"

using namespace rcvtest;

namespace {

constexpr int W = 4, H = 2;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        FrameReadyLog::install();
        decoder.painter = &painter;
    }
    void TearDown() override {
        window.freeData(&painter);
        decodeAll(true);  // return what the window abandoned
        FrameReadyLog::uninstall();
    }

    TCPMsg* tcp(unsigned frame, bool full = true, std::uint32_t type = PXS_MSG_END) {
        TCPMsg* m = painter.allocTCPMsg();
        m->header = header(1, type, frame, 0, 0, W, H, KEL_CODEC_TILES);
        m->full = full;
        m->mw = W;
        m->mh = H;
        return m;
    }
    UDPMsg* udp(unsigned frame) {
        UDPMsg* m = painter.allocUDPMsg(nullptr, 1, frame);
        m->width = W;
        m->height = H;
        return m;
    }
    // Decodes every queued frame into an image whose bytes are its frame number.
    void decodeAll(bool ok) {
        TCPMsg* t = nullptr;
        while (decoder.tcpQueue.removeFirst(&t)) {
            if (!t->out) {
                t->out = static_cast<unsigned char*>(std::malloc(W * H * 4));
                t->outCapacity = W * H * 4;
            }
            t->outSize = W * H * 4;
            std::memset(t->out, int(t->header.frame), W * H * 4);
            if (!t->handOver.finish(ok)) painter.freeTCPMsg(t);
        }
        UDPMsg* u = nullptr;
        while (decoder.udpQueue.removeFirst(&u)) {
            u->out = new unsigned char[W * H * 4];
            u->outSize = W * H * 4;
            std::memset(u->out, int(u->frame), W * H * 4);
            if (!u->handOver.finish(ok)) painter.freeUDPMsg(u);
        }
    }
    void progress() { window.progressFrames(&painter, &decoder); }
    std::string pending() const {
        std::string s;
        if (window.pendingTCP) s += "T" + std::to_string(window.pendingTCP->header.frame);
        if (window.pendingUDP) s += "U" + std::to_string(window.pendingUDP->frame);
        if (window.deferredTCP) s += "+T" + std::to_string(window.deferredTCP->header.frame);
        return s;
    }
    void render() {
        std::vector<unsigned char> host(W * H * 4);
        PXS_Rect r{0, 0, W, H};
        PXS_Region region{1, &r};
        window.RenderFrame(&painter, host.data(), W, &region);
    }

    VYTPainter painter;
    decompressThread decoder;
    VYTWindow window{1};
};

}  // namespace

TEST_F(WindowTest, OnlyTheNewestFrameWaits) {
    struct Step {
        char kind;  // T: whole TCP frame, P: partial TCP frame, U: UDP frame, 5: type-5 message
        unsigned frame;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* pending;
        unsigned frameIndex;
    } cases[] = {
        {"frames 5, 6, 7", {{'T', 5}, {'T', 6}, {'T', 7}}, "T7", 7},
        {"TCP 8 after UDP 8 replaces it", {{'U', 8}, {'T', 8}}, "T8", 8},
        {"UDP 8 after TCP 8 is dropped", {{'T', 8}, {'U', 8}}, "T8", 8},
        {"TCP 9 after UDP 10 is dropped", {{'U', 10}, {'T', 9}}, "U10", 10},
        {"UDP 9 after TCP 8 replaces it", {{'T', 8}, {'U', 9}}, "U9", 9},
        {"an older frame is dropped", {{'T', 8}, {'U', 6}, {'T', 7}}, "T8", 8},
        {"a type-5 message leaves the numbering", {{'5', 20}}, "", 0},
        {"a partial update waits behind a whole frame", {{'T', 5}, {'P', 6}}, "T5+T6", 6},
        {"... and behind a UDP frame", {{'U', 5}, {'P', 6}}, "U5+T6", 6},
        {"a newer whole frame drops the waiting partial", {{'T', 5}, {'P', 6}, {'T', 7}}, "T7", 7},
        {"a newer partial replaces the waiting one", {{'T', 5}, {'P', 6}, {'P', 7}}, "T5+T7", 7},
        {"a partial replaces a pending partial", {{'P', 5}, {'P', 6}}, "T6", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.freeData(&painter);  // empties every stage
        window.frameIndex = 0;
        for (const Step& s : c.steps) {
            if (s.kind == 'U')
                window.pushUDPMsg(&painter, udp(s.frame));
            else
                window.pushTCPMsg(&painter,
                                  s.kind == '5' ? tcp(s.frame, true, PXS_MSG_HEADER_5) : tcp(s.frame, s.kind == 'T'));
        }
        EXPECT_EQ(pending(), c.pending);
        EXPECT_EQ(window.frameIndex, c.frameIndex);
    }
}

TEST_F(WindowTest, ASlowHostSeesTheNewestFrameOnce) {
    window.pushTCPMsg(&painter, tcp(1));
    progress();
    decodeAll(true);
    progress();
    ASSERT_NE(window.shownTCP, nullptr);
    EXPECT_EQ(FrameReadyLog::count(1), 1);

    // The host has not copied frame 1: frame 2 waits ready, frame 3 decoding.
    window.pushTCPMsg(&painter, tcp(2));
    progress();
    decodeAll(true);
    progress();
    window.pushTCPMsg(&painter, tcp(3));
    progress();
    decodeAll(true);
    progress();
    EXPECT_EQ(window.readyTCP->header.frame, 2u);
    EXPECT_EQ(window.decodingTCP->header.frame, 3u);
    EXPECT_EQ(FrameReadyLog::count(1), 1);

    // The copy does not tell the host; the next cycle does.
    render();
    EXPECT_EQ(window.oldTCP->header.frame, 1u);
    EXPECT_EQ(FrameReadyLog::count(1), 1);
    progress();
    EXPECT_EQ(window.shownTCP->header.frame, 2u);
    EXPECT_EQ(window.readyTCP->header.frame, 3u);
    EXPECT_EQ(FrameReadyLog::count(1), 2);
}

// The decoder need not wait for the painter between two frames: a whole
// frame goes to it behind the one decoding, unless a decoded frame waits for
// the host or the frame is a partial update.
TEST_F(WindowTest, AWholeFrameIsHandedOverBehindTheOneDecoding) {
    auto queued = [&] {
        std::string s;
        for (TCPMsg* t : decoder.tcpQueue)
            s += "T" + std::to_string(t->header.frame);
        for (UDPMsg* u : decoder.udpQueue)
            s += "U" + std::to_string(u->frame);
        return s;
    };
    window.pushTCPMsg(&painter, tcp(1));
    progress();
    window.pushTCPMsg(&painter, tcp(2));
    progress();
    EXPECT_EQ(queued(), "T1T2");  // in the order handed over
    EXPECT_EQ(pending(), "");
    // Both decoded: they move on in order, the first shown.
    decodeAll(true);
    progress();
    EXPECT_EQ(window.shownTCP->header.frame, 1u);
    EXPECT_EQ(window.readyTCP->header.frame, 2u);
    EXPECT_EQ(FrameReadyLog::count(1), 1);

    // Frame 3 decodes; frame 4 waits while frame 2 waits for the host.
    window.pushTCPMsg(&painter, tcp(3));
    progress();
    window.pushTCPMsg(&painter, tcp(4));
    progress();
    EXPECT_EQ(queued(), "T3");
    EXPECT_EQ(pending(), "T4");
    // Once the host has it, frame 4 follows frame 3 into the decoder.
    render();
    progress();
    EXPECT_EQ(window.shownTCP->header.frame, 2u);
    EXPECT_EQ(queued(), "T3T4");
    // A partial update waits for the frame before it.
    window.pushTCPMsg(&painter, tcp(5, false));
    progress();
    EXPECT_EQ(pending(), "T5");
    EXPECT_EQ(queued(), "T3T4");
    // Failed frames pass their place on; the partial update then starts on
    // the newest image, frame 2's.
    decodeAll(false);
    render();
    progress();
    EXPECT_EQ(window.readyTCP, nullptr);
    ASSERT_NE(window.decodingTCP, nullptr);
    EXPECT_EQ(window.decodingTCP->header.frame, 5u);
    EXPECT_EQ(window.decodingTCP->out[0], 2);
    EXPECT_EQ(queued(), "T5");
}

TEST_F(WindowTest, AFailedDecodeLetsThePendingFrameStart) {
    window.pushTCPMsg(&painter, tcp(1));
    progress();
    window.pushUDPMsg(&painter, udp(2));
    decodeAll(false);
    progress();
    EXPECT_EQ(window.readyTCP, nullptr);
    ASSERT_NE(window.decodingUDP, nullptr);
    EXPECT_EQ(window.decodingUDP->frame, 2u);
    EXPECT_EQ(FrameReadyLog::count(1), 0);
}

TEST_F(WindowTest, APartialUpdateIsDecodedOnTheNewestImageAndKept) {
    // Without any decoded image a partial update has nothing to apply to.
    window.pushTCPMsg(&painter, tcp(1, false));
    progress();
    EXPECT_EQ(window.decodingTCP, nullptr);

    window.pushTCPMsg(&painter, tcp(2));
    progress();
    decodeAll(true);
    progress();  // frame 2 shown, not yet copied
    window.pushTCPMsg(&painter, tcp(3, false));
    progress();
    ASSERT_NE(window.decodingTCP, nullptr);
    EXPECT_EQ(window.decodingTCP->out[0], 2);  // the base is the shown frame
    window.decodingTCP->handOver.finish(true);
    decoder.tcpQueue.clear();
    render();
    progress();
    render();
    // The composited frame is the one repainted, and the next base.
    ASSERT_NE(window.oldTCP, nullptr);
    EXPECT_EQ(window.oldTCP->header.frame, 3u);
}

// The host's copy runs outside the window lock: while it copies, the window
// moves on (the next frame is shown and the host told), and the image being
// copied stays as it was until the copy has ended, even when a newer copied
// frame has replaced it as the old frame meanwhile.
TEST_F(WindowTest, TheNextFrameIsShownWhileTheHostCopies) {
    auto copyOut = [&](const VYTWindow::HostCopy& c) {
        std::vector<unsigned char> host(W * H * 4, 0);
        PXS_Rect r{0, 0, W, H};
        PXS_Region region{1, &r};
        VYTWindow::copyToHost(c, host.data(), W, &region);
        return host;
    };
    const std::vector<unsigned char> one(W * H * 4, 1), two(W * H * 4, 2);
    window.pushTCPMsg(&painter, tcp(1));
    progress();
    decodeAll(true);
    progress();
    ASSERT_EQ(FrameReadyLog::count(1), 1);

    VYTWindow::HostCopy first, second, repaint;
    ASSERT_TRUE(window.beginCopy(&painter, first));
    EXPECT_EQ(window.shownTCP, nullptr);
    EXPECT_EQ(window.oldTCP, first.tcp);
    window.pushTCPMsg(&painter, tcp(2));
    progress();
    decodeAll(true);
    progress();
    ASSERT_NE(window.shownTCP, nullptr);
    EXPECT_EQ(window.shownTCP->header.frame, 2u);
    EXPECT_EQ(FrameReadyLog::count(1), 2);

    // A second host thread copies frame 2 and one repaints it: frame 1 is no
    // longer the old frame, but the first copy still reads it.
    ASSERT_TRUE(window.beginCopy(&painter, second));
    ASSERT_TRUE(window.beginCopy(&painter, repaint));
    EXPECT_EQ(repaint.tcp, second.tcp);
    const int pooled = painter.pooledTCP();
    EXPECT_EQ(copyOut(first), one);
    window.endCopy(&painter, first);
    EXPECT_EQ(painter.pooledTCP(), pooled + 1);  // returned by its last copy
    EXPECT_EQ(copyOut(second), two);
    EXPECT_EQ(copyOut(repaint), two);
    window.endCopy(&painter, second);
    window.endCopy(&painter, repaint);
    EXPECT_EQ(painter.pooledTCP(), pooled + 1);  // frame 2 stays for repaints
    EXPECT_EQ(window.oldTCP, second.tcp);
    EXPECT_EQ(window.copiesRunning, 0);
    EXPECT_EQ(second.tcp->hostCopies, 0);
}

TEST_F(WindowTest, ANewSenderRestartsTheNumbering) {
    window.pushTCPMsg(&painter, tcp(500));
    window.restartFrames(&painter);
    EXPECT_EQ(pending(), "");
    window.pushTCPMsg(&painter, tcp(1));
    EXPECT_EQ(pending(), "T1");
}

TEST(RenderFrame, CopiesTheFrameUpsideDownUnderTheRegion) {
    constexpr int FW = 4, FH = 3;
    struct Case {
        const char* name;
        PXS_Rect rect;
        int stride;
    } cases[] = {
        {"whole frame", {0, 0, FW, FH}, 6},
        {"clipped to the frame", {2, 1, 30, 30}, 6},
        {"negative corner", {-5, -5, 2, 2}, 6},
        {"left of the frame", {-5, 0, -1, FH}, 6},
        {"no height", {0, 1, FW, 1}, 6},
        {"beyond the stride", {0, 0, FW, FH}, 3},
        {"below the frame", {0, FH, FW, FH + 4}, 6},
    };
    VYTPainter painter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VYTWindow window(1);
        TCPMsg* m = painter.allocTCPMsg();
        m->mw = FW, m->mh = FH, m->full = true;
        m->outSize = FW * FH * 4;
        m->out = static_cast<unsigned char*>(std::malloc(m->outSize));
        for (int i = 0; i < FW * FH; ++i)
            std::memset(m->out + i * 4, i + 1, 4);
        window.shownTCP = m;
        std::vector<unsigned char> host(std::size_t(c.stride) * FH * 4, 0);
        PXS_Region region{1, const_cast<PXS_Rect*>(&c.rect)};
        window.RenderFrame(&painter, host.data(), c.stride, &region);

        std::vector<unsigned char> want(host.size(), 0);
        for (int r = std::max<int>(c.rect.y1, 0); r < std::min<int>(c.rect.y2, FH); ++r)
            for (int col = std::max<int>(c.rect.x1, 0); col < std::min({int(c.rect.x2), FW, c.stride}); ++col)
                std::memset(&want[(std::size_t(r) * c.stride + col) * 4], (FH - 1 - r) * FW + col + 1, 4);
        EXPECT_EQ(host, want);
        EXPECT_EQ(window.oldTCP, m);  // copied once, kept for repaints
        window.freeData(&painter);
    }
}
