// The farend's receiver without a painter: the stream's opening and the TCP
// loop over a socket pair, rectangles decoded in the receive thread, the UDP
// frame accounting from express packets, and the window table's limit.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "ConferenceTestSupport.h"
#include "ReceiverSettings.h"
#include "Vyt_rcvr.h"
#include "pxsTestSender.h"

namespace {

// An express packet of window 9: frame number, flags, MCU count, frame size
// (MCUs of 8 x 8), the tile at (0, 0) of the frame's size.
std::vector<std::uint8_t> express(std::int32_t frame, std::uint8_t flags, std::uint16_t mcus, int frameW = 32,
                                  int frameH = 40, int lengthSkew = 0) {
    std::vector<std::uint8_t> d(40, 0);
    d[1] = flags;
    d[2] = 231;
    d[3] = 0x11;
    const std::uint16_t len = static_cast<std::uint16_t>(d.size() - 2 + lengthSkew);
    std::memcpy(&d[4], &len, 2);
    std::memcpy(&d[6], &mcus, 2);
    pxssend::putU32(&d[8], 9);
    pxssend::putU32(&d[12], static_cast<std::uint32_t>(frame));
    const std::uint16_t sizes[8] = {0, 0, static_cast<std::uint16_t>(frameW), static_cast<std::uint16_t>(frameH),
                                    0, 0, static_cast<std::uint16_t>(frameW), static_cast<std::uint16_t>(frameH)};
    std::memcpy(&d[16], sizes, 16);
    return d;
}

TEST(FarendReceiver, UdpFrameAccounting) {
    Vyt_rcvr r("127.0.0.1", nullptr);
    // A length field one short of the datagram: dropped before any window exists.
    auto bad = express(4, 1, 10, 32, 40, -1);
    r.handleDatagram(bad.data(), bad.size());
    EXPECT_EQ(r.windowCount(), 0);
    auto tiny = express(4, 1, 10);
    r.handleDatagram(tiny.data(), 20);
    EXPECT_EQ(r.windowCount(), 0) << "shorter than a header";

    // Frame 4 needs 4 x 5 = 20 MCUs; 10 arrive, then frame 5 begins: 10 lost, 50 %.
    auto a = express(4, 1, 10);
    r.handleDatagram(a.data(), a.size());
    FarendWindowPtr w = r.findWindow(9, false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->mcusNeeded, 20);
    auto b = express(5, 1, 5);
    r.handleDatagram(b.data(), b.size());
    EXPECT_EQ(w->lostMcus.load(), 10);
    EXPECT_EQ(w->receivedPercent.load(), 50);
    EXPECT_EQ(w->udpLastFinished, 4);

    // The last packet of frame 5 (negative number) completes it at once.
    auto c = express(-5, 1, 15);
    r.handleDatagram(c.data(), c.size());
    EXPECT_EQ(w->lostMcus.load(), 0);
    EXPECT_EQ(w->receivedPercent.load(), 100);
    EXPECT_EQ(w->udpLastFinished, 5);
    // A stale packet changes nothing.
    auto old = express(3, 1, 20);
    r.handleDatagram(old.data(), old.size());
    EXPECT_EQ(w->udpFrame, 5);

    // Zero MCU sizes leave the counts as they were and divide by nothing.
    auto zero = express(6, 1, 1);
    zero[3] = 0;
    r.handleDatagram(zero.data(), zero.size());
    EXPECT_EQ(w->udpFrame, 6);
}

// The dropped-packet lines print at level 1; the level (and the level the
// process caches) is set for each test and restored after it.
class FarendReceiverVerbose : public ::testing::Test {
protected:
    pxstest::ScopedVerbosity m_verbose{1};
};

TEST_F(FarendReceiverVerbose, UdpCountsStayWithinTheFramesGeometry) {
    Vyt_rcvr r("127.0.0.1", nullptr);
    // 40,000 packets of a 65,535 x 65,535 frame (8,192 x 8,192 MCUs), never the
    // last, each claiming 65,535 MCUs: more than an int holds together.
    auto big = express(7, 1, 65535, 65535, 65535);
    for (int i = 0; i < 40000; ++i)
        r.handleDatagram(big.data(), big.size());
    FarendWindowPtr w = r.findWindow(9, false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->mcusNeeded, 8192 * 8192);
    EXPECT_EQ(w->mcusReceived, 8192 * 8192);
    auto last = express(-7, 1, 1, 65535, 65535);
    r.handleDatagram(last.data(), last.size());
    EXPECT_EQ(w->receivedPercent.load(), 100);
    EXPECT_EQ(w->lostMcus.load(), 0);

    // A packet claiming more MCUs than its frame has (4 x 5) is dropped and counted.
    auto first = express(8, 1, 5);
    auto liar = express(8, 1, 65535);
    ::testing::internal::CaptureStderr();
    r.handleDatagram(first.data(), first.size());
    r.handleDatagram(liar.data(), liar.size());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KEL PXS: express packet claims 65535 MCUs, frame 8 of window 0x9 has 20, dropped\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(w->mcusReceived, 5);
    EXPECT_EQ(w->udpPackets, 1);
    EXPECT_EQ(r.droppedDatagrams(), 1);
}

TEST(FarendReceiver, WindowTableHoldsSixteenHundred) {
    Vyt_rcvr r("127.0.0.1", nullptr);
    for (std::uint32_t id = 1; id <= Vyt_rcvr::kMaxWindows; ++id)
        ASSERT_TRUE(r.findWindow(id, true));
    EXPECT_FALSE(r.findWindow(5000, true)) << "the 1601st window gets no record";
    EXPECT_TRUE(r.findWindow(7, false));
}

// Opens the stream on one end of a pair; the receiver serves the other end.
class FarendStream : public ::testing::Test {
protected:
    void SetUp() override {
        initReceiverSettings();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0);
        m_result = std::async(std::launch::async, [this] { return m_receiver.run(m_fds[0]); });
        m_sender = std::make_unique<pxssend::StreamSender>(m_fds[1]);
    }
    void TearDown() override {
        m_sender.reset();
        if (m_result.valid()) m_result.wait_for(std::chrono::seconds(10));
        ::close(m_fds[0]);
    }
    bool open(std::uint32_t bpp = 4) {
        pxssend::Hello hello;
        hello.bpp = bpp;
        hello.farendProgram = true;
        std::string why;
        const bool ok = m_sender->open(hello, {}, &why);
        if (!ok) ADD_FAILURE() << why;
        return ok;
    }
    int resultWithin(int seconds) {
        if (m_result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return 99;
        return m_result.get();
    }

    Vyt_rcvr m_receiver{"127.0.0.1", nullptr};
    int m_fds[2] = {-1, -1};
    std::future<int> m_result;
    std::unique_ptr<pxssend::StreamSender> m_sender;
};

TEST_F(FarendStream, UnknownTypeEndsTheConnection) {
    ASSERT_TRUE(open());
    pxssend::Message m;
    m.window = 3;
    m.type = 8;
    ASSERT_TRUE(m_sender->send(m));
    EXPECT_EQ(resultWithin(5), -1) << "a broken stream";
}

TEST_F(FarendStream, DataForOneWindowTooManyEndsTheStreamNamingTheLimit) {
    for (std::uint32_t id = 1; id <= Vyt_rcvr::kMaxWindows; ++id)
        ASSERT_TRUE(m_receiver.findWindow(id, true));
    ASSERT_TRUE(open());
    ::testing::internal::CaptureStderr();
    pxssend::Message m;
    m.window = 5000;
    m.type = pxssend::TYPE_DATA;
    m.width = m.height = 8;
    ASSERT_TRUE(m_sender->send(m));
    const int result = resultWithin(5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "KEL PXS: the sender uses more than the 1600 windows a farend keeps; the stream ends\n");
}

TEST_F(FarendStream, EndInsideAPayloadEndsTheConnection) {
    ASSERT_TRUE(open());
    pxssend::Message m;
    m.window = 3;
    m.type = pxssend::TYPE_DATA;
    m.length = 1000;
    m.width = m.height = 10;
    std::vector<std::uint8_t> half(500, 1);
    ASSERT_TRUE(m_sender->send(m, half.data(), half.size()));
    ::shutdown(m_fds[1], SHUT_WR);
    EXPECT_EQ(resultWithin(5), -1) << "ends as broken, and does not spin";
}

TEST_F(FarendStream, PixelSizeOtherThanThreeOrFourIsRefused) {
    pxssend::Hello hello;
    hello.bpp = 2;
    hello.farendProgram = true;
    ASSERT_TRUE(m_sender->sendHeader(hello));
    EXPECT_EQ(resultWithin(5), -1);
}

TEST_F(FarendStream, ProbeSeenStopsTheProber) {
    ASSERT_TRUE(open());
    EXPECT_TRUE(m_receiver.probing());
    pxssend::Message m;
    m.type = pxssend::TYPE_PROBE_SEEN;
    ASSERT_TRUE(m_sender->send(m));
    m.type = 1;  // the stream's last message
    ASSERT_TRUE(m_sender->send(m));
    EXPECT_EQ(resultWithin(5), 1);
    EXPECT_FALSE(m_receiver.probing());
}

// With PXS_DECOMPRESS_IN_RECEIVE_THREAD set, set before the receiver starts
// and restored after it ends.
class FarendStreamDecoding : public FarendStream {
protected:
    void SetUp() override {
        initReceiverSettings();
        m_saved = VYT_env.decompressInReceiveThread;
        VYT_env.decompressInReceiveThread = 1;
        FarendStream::SetUp();
    }
    void TearDown() override {
        FarendStream::TearDown();
        VYT_env.decompressInReceiveThread = m_saved;
    }
    int m_saved = 0;
};

// Run-length rectangles inside a window larger than the largest image side (as
// a painter leaves a window whose size message asked for more): one with a side
// over that limit is left to the painter, which refuses it; the others are
// decoded here, clipped to the window. The stream goes on to its end.
TEST_F(FarendStreamDecoding, RectanglesDecodedHereAreClippedAsThePainterClipsThem) {
    {
        FarendWindowPtr w = m_receiver.findWindow(7, true);
        ASSERT_TRUE(w);
        std::lock_guard<std::mutex> guard(w->lock);
        w->width = w->height = 20000;
        w->bytesPerPixel = 4;
    }
    ASSERT_TRUE(open());
    ::testing::internal::CaptureStderr();
    const std::uint8_t runs[] = {0x10, 0x20, 0xC0, 255, 0x90, 0x40, 0x08, 99};
    struct Rect {
        int x, y, width, height;
    };
    for (const Rect& r : {Rect{0, 0, 20000, 1}, Rect{0, 19999, 16384, 2}, Rect{19990, 19995, 20, 10}}) {
        pxssend::Message m;
        m.window = 7;
        m.type = pxssend::TYPE_DATA;
        m.codec = 0x20000;
        m.x = static_cast<std::uint32_t>(r.x);
        m.y = static_cast<std::uint32_t>(r.y);
        m.width = static_cast<std::uint32_t>(r.width);
        m.height = static_cast<std::uint32_t>(r.height);
        m.length = sizeof runs;
        ASSERT_TRUE(m_sender->send(m, runs, sizeof runs));
    }
    pxssend::Message m;
    m.type = pxssend::TYPE_PROBE_SEEN;
    ASSERT_TRUE(m_sender->send(m));
    m.type = 1;  // the stream's last message
    ASSERT_TRUE(m_sender->send(m));
    const int result = resultWithin(5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(m_receiver.probing()) << "the stream ended before its last messages";
    EXPECT_EQ(err.find("compression decoder returns error"), std::string::npos) << err;
}

}  // namespace
