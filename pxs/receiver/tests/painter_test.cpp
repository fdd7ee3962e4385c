// The painter: pools, the window table, messages for unknown windows, the
// throughput counter, and a shutdown that returns every message it can reach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "VYTPainter.h"
#include "decompressThread.h"
#include "eventually.h"
#include "receiver_test_support.h"

using namespace rcvtest;
using wlntest::eventually;

TEST(Painter, PoolsKeepAtMost32TCPAnd128UDPMessages) {
    const long tcpBefore = TCPMsg::liveCount(), udpBefore = UDPMsg::liveCount();
    {
        VYTPainter painter;
        std::vector<TCPMsg*> tcp;
        std::vector<UDPMsg*> udp;
        for (int i = 0; i < 33; ++i)
            tcp.push_back(new TCPMsg);
        for (int i = 0; i < 129; ++i)
            udp.push_back(new UDPMsg(nullptr, 1, 1));
        for (TCPMsg* m : tcp)
            painter.freeTCPMsg(m);
        for (UDPMsg* m : udp)
            painter.freeUDPMsg(m);
        EXPECT_EQ(painter.pooledTCP(), 32);
        EXPECT_EQ(painter.pooledUDP(), 128);
        EXPECT_EQ(TCPMsg::liveCount(), tcpBefore + 32);
        EXPECT_EQ(UDPMsg::liveCount(), udpBefore + 128);
        // Taken from the pool first.
        TCPMsg* again = painter.allocTCPMsg();
        EXPECT_EQ(painter.pooledTCP(), 31);
        painter.freeTCPMsg(again);
    }
    EXPECT_EQ(TCPMsg::liveCount(), tcpBefore);
    EXPECT_EQ(UDPMsg::liveCount(), udpBefore);
}

TEST(Painter, WindowTable) {
    VYTPainter painter;
    EXPECT_EQ(painter.getWindowIndex(3), 0xFFFFFFFFu);
    EXPECT_EQ(painter.getWindowUDPMsgPercent(3), 0.0);
    painter.createWindow(3);
    painter.createWindow(3);
    EXPECT_EQ(painter.windows.size(), 1u);
    EXPECT_EQ(painter.getWindowIndex(3), 0u);
    EXPECT_EQ(painter.getWindowUDPMsgPercent(3), 100.0);
    painter.setWindowUDPMsgPercent(3, 42.5);
    painter.freeWindow(3);
    EXPECT_EQ(painter.getWindowUDPMsgPercent(3), 0.0);  // inactive reads as absent
    EXPECT_TRUE(painter.deleteWindows.load());
    // Re-created before the painter's next cycle: the same window, state intact.
    painter.createWindow(3);
    EXPECT_EQ(painter.getWindowUDPMsgPercent(3), 42.5);
    EXPECT_EQ(painter.windows.size(), 1u);
}

class PainterThread : public ::testing::Test {
protected:
    void SetUp() override { painter = getVYTPainter(); }
    void TearDown() override {
        killVYTPainter();
        EXPECT_EQ(TCPMsg::liveCount(), 0);
        EXPECT_EQ(UDPMsg::liveCount(), 0);
    }
    TCPMsg* frame(unsigned window, unsigned number, std::uint32_t width, std::uint32_t height) {
        TCPMsg* m = painter->allocTCPMsg();
        m->header = header(window, PXS_MSG_END, number, 0, 0, 0, 0, KEL_CODEC_TILES);
        m->header.width = width;
        m->header.height = height;
        m->pushData(static_cast<unsigned char*>(std::malloc(1)), 0, 0, 2, 2, 1);
        m->mw = m->mh = 2;
        m->full = true;
        return m;
    }
    VYTPainter* painter = nullptr;
};

TEST_F(PainterThread, MessagesForUnknownWindowsGoBackToThePool) {
    painter->pushTCPMsg(frame(99, 1, 2, 2));
    painter->pushUDPMsg(painter->allocUDPMsg(nullptr, 98, 1));
    EXPECT_TRUE(eventually([&] { return painter->pooledTCP() == 1 && painter->pooledUDP() == 1; }));
    EXPECT_EQ(painter->windows.size(), 0u);
}

TEST_F(PainterThread, ForgedFrameSizesSaturateTheThroughputCounter) {
    painter->createWindow(1);
    painter->pushTCPMsg(frame(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu));
    painter->pushTCPMsg(frame(1, 2, 0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_TRUE(eventually([&] {
        painter->windowLock.lock();
        std::int64_t pixels = painter->metricPixels;
        painter->windowLock.unlock();
        return pixels == INT64_MAX;
    }));
}

// A host's copy runs outside the window lock: the painter and the receivers'
// questions go on meanwhile, and a window freed during the copy is deleted only
// once the copy has ended.
TEST_F(PainterThread, AWindowFreedDuringAHostsCopyIsDeletedAfterIt) {
    painter->createWindow(4);
    TCPMsg* m = frame(4, 1, 2, 2);
    m->outSize = 2 * 2 * 4;
    m->outCapacity = std::uint64_t(m->outSize);
    m->out = static_cast<unsigned char*>(std::malloc(m->outCapacity));
    std::memset(m->out, 7, m->outCapacity);
    VYTWindow::HostCopy copy;
    painter->windowLock.lock();
    VYTWindow* w = painter->windows.find(4)->value;
    w->shownTCP = m;
    ASSERT_TRUE(w->beginCopy(painter, copy));
    painter->windowLock.unlock();

    // Not under the window lock: the window table answers and the painter runs
    // its cycles, but leaves the copying window in place.
    EXPECT_EQ(painter->getWindowIndex(4), 0u);
    painter->freeWindow(4);
    painter->pushTCPMsg(frame(99, 1, 2, 2));
    ASSERT_TRUE(eventually([&] { return painter->pooledTCP() == 1; }));
    painter->windowLock.lock();
    EXPECT_EQ(painter->windows.size(), 1u);
    painter->windowLock.unlock();

    std::vector<unsigned char> host(2 * 2 * 4, 0);
    PXS_Rect r{0, 0, 2, 2};
    PXS_Region region{1, &r};
    VYTWindow::copyToHost(copy, host.data(), 2, &region);
    EXPECT_EQ(host, std::vector<unsigned char>(2 * 2 * 4, 7));
    painter->windowLock.lock();
    w->endCopy(painter, copy);
    painter->windowLock.unlock();
    EXPECT_TRUE(eventually([&] {
        painter->windowLock.lock();
        const bool gone = painter->windows.find(4) == painter->windows.end();
        painter->windowLock.unlock();
        return gone && painter->pooledTCP() == 2;
    }));
}

// A frame handed in while the window lock is free is sorted, and handed to the
// decoder, by the thread that hands it in, without waiting for the painter's.
TEST_F(PainterThread, AFrameHandedInIsSortedByTheHandingThread) {
    painter->createWindow(1);
    // Once the painter thread has run a cycle, it has made its decoder; the
    // stopped decoder keeps what it is handed.
    painter->pushTCPMsg(frame(99, 1, 2, 2));
    ASSERT_TRUE(eventually([&] { return painter->pooledTCP() == 1; }));
    // Past the end of that cycle, the painter's thread waits.
    painter->windowLock.lock();
    painter->windowLock.unlock();
    killDecompressThread();
    TCPMsg* m = frame(1, 1, 2, 2);
    painter->pushTCPMsg(m);
    painter->windowLock.lock();
    EXPECT_EQ(painter->windows.find(1)->value->decodingTCP, m);
    painter->windowLock.unlock();
}

TEST_F(PainterThread, ShutdownReturnsFramesTheStoppedDecoderHolds) {
    painter->createWindow(1);
    // Once the painter thread has run a cycle, it has made its decoder.
    painter->pushTCPMsg(frame(99, 1, 2, 2));
    ASSERT_TRUE(eventually([&] { return painter->pooledTCP() == 1; }));
    // With the decoder stopped, the frame handed to it is never decoded: the
    // window abandons it at shutdown and the painter returns it.
    killDecompressThread();
    painter->pushTCPMsg(frame(1, 1, 2, 2));
    EXPECT_TRUE(eventually([&] {
        painter->windowLock.lock();
        auto it = painter->windows.find(1);
        bool decoding = it != painter->windows.end() && it->value->decodingTCP;
        painter->windowLock.unlock();
        return decoding;
    }));
    // More frames wait in the painter's queue and the window's pending stage.
    painter->pushTCPMsg(frame(1, 2, 2, 2));
    painter->pushUDPMsg(painter->allocUDPMsg(nullptr, 1, 3));
}
