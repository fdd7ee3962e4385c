// The pixel stream end to end on loopback: test senders behind
// mini-coordinators (or the conference's coordinator), the library's exported
// interface, and a host viewer that copies every ready frame out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>

#include "ConferenceTestSupport.h"
#include "ReceiverProtocol.h"
#include "VYTPainter.h"
#include "stream_test_support.h"

using namespace rcvtest;
using wlntest::eventually;

namespace {

// 64 x 48 gives 3072 pixels per frame, the total against which the UDP test works out its coverage
// percentage.
constexpr unsigned W = 64, H = 48;

// What one test sender saw. The session lambda fills it in, and the test reads it after
// sessionsDone() has reached 1.
struct Outcome {
    bool replied = false;  // the receiver's 128-byte reply, byte for byte
    std::vector<std::uint32_t> replies;
    bool echoed = false;
    bool closed = false;
};

// One row of the handshake table: what the sender offers and what it must get back. There is no
// field for the close, because the test expects it exactly when the echo is missing.
struct HandshakeCase {
    const char* name;
    pxssend::Hello hello;
    std::size_t split;  // header segments split here (0: whole)
    std::vector<pxssend::CodecOffer> codecs;
    bool replied;
    // One entry per codec answered, 1 for accepted and 0 for refused. It is empty when nothing was
    // offered or when the connection ends before an answer.
    std::vector<std::uint32_t> replies;
    bool echoed;
};

// The defaults describe a sender that passes the handshake. A case changes just the argument it is
// about, so a refusal can be traced to that one value.
pxssend::Hello hello(std::uint32_t magic = pxssend::MAGIC, std::uint32_t ct = 1, std::uint32_t flags = 3,
                     std::string display = ":5.0") {
    pxssend::Hello h;
    h.magic = magic;
    h.ct = ct;
    h.flags = flags;
    h.display = std::move(display);
    return h;
}

class Stream : public ReceiverLibrary {};

// Every row runs a session of its own. A single refused codec is enough to end it: the row with a
// known and an unknown codec expects replies 1 and 0, and then no echo. The rows with long strings
// fix the limit: a name of 1023 characters is accepted, while 1024 gets no codec reply at all.
TEST_F(Stream, HandshakeAndCodecExchange) {
    const std::vector<std::pair<std::string, std::string>> rleAttrs = {{"attr1", "val1"}, {"attr2", "val2"}};
    std::vector<HandshakeCase> cases = {
        {"known codec", hello(), 0, {{KEL_CODEC_RLE, rleAttrs}}, true, {1}, true},
        {"known and unknown codec",
         hello(),
         0,
         {{KEL_CODEC_RLE, rleAttrs}, {0x90000, {{"a", "b"}}}},
         true,
         {1, 0},
         false},
        {"rejected attribute", hello(), 0, {{KEL_CODEC_TILES, {{"reject", "yes"}}}}, true, {0}, false},
        {"no codecs", hello(), 0, {}, true, {}, true},
        {"name of 1023 characters", hello(), 0, {{KEL_CODEC_RLE, {{std::string(1023, 'n'), "v"}}}}, true, {1}, true},
        {"name of 1024 characters", hello(), 0, {{KEL_CODEC_RLE, {{std::string(1024, 'n'), "v"}}}}, true, {}, false},
        {"value of 1024 characters", hello(), 0, {{KEL_CODEC_RLE, {{"n", std::string(1024, 'v')}}}}, true, {}, false},
        {"wrong magic", hello(0x055CBA5F), 0, {}, false, {}, false},
        {"header in two segments", hello(), 100, {{KEL_CODEC_RLE, rleAttrs}}, true, {1}, true},
        {"header cut in its first word", hello(), 3, {}, true, {}, true},
        {"display of 80 characters without NUL",
         hello(pxssend::MAGIC, 1, 3, std::string(80, 'd')),
         0,
         {},
         true,
         {},
         true},
        {"sender without RGBA encoding", hello(pxssend::MAGIC, 1, 1), 0, {}, true, {}, false},
        {"sender without low latency", hello(pxssend::MAGIC, 1, 2), 0, {}, true, {}, false},
    };
    // Without a JPEG plug-in path the row is left out. Its hello has ct 0, so the session skips
    // the codec exchange and expects no replies even though both flag bits are set.
    if (jpegPlugin()[0])
        cases.push_back(
            {"older sender with JPEG and the tiles stand-in", hello(pxssend::MAGIC, 0), 0, {}, true, {}, true});

    // Each case takes a new window and a room named after it (room100, room101 and so on), so no
    // case meets the room or window of the one before.
    unsigned long window = 100;
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out;
        auto& m = mini("room" + std::to_string(window), [&](pxssend::StreamSender& s) {
            if (!s.sendHeader(c.hello, c.split)) return;
            out.replied = s.checkFarendInfo();
            // The exchange needs both low flag bits and ct 1. With flags 1, for example, 1 & 3 is
            // 1, not 3, so it is skipped and replies stays empty. The return value is not used,
            // since the recorded replies and the echo show how it went.
            if (out.replied && (c.hello.flags & 3) == 3 && c.hello.ct == 1) s.codecExchange(c.codecs, &out.replies);
            // The echo is the proof that the receiver kept the session. The wait for a close, up
            // to 5000, is spent only when the echo failed.
            out.echoed = out.replied && s.tokenEcho();
            out.closed = !out.echoed && s.closedWithin(5000);
        });
        ASSERT_EQ(startup(window, ssoPayload("room" + std::to_string(window), KEY, m.port())), 1);
        // The lambda writes to out by reference, so the session must be over before the
        // expectations read it and before the next round replaces it.
        ASSERT_TRUE(eventually([&] { return m.sessionsDone() == 1; }));
        EXPECT_EQ(out.replied, c.replied);
        EXPECT_EQ(out.replies, c.replies);
        EXPECT_EQ(out.echoed, c.echoed);
        EXPECT_EQ(out.closed, !c.echoed);
        ++window;
    }
}

// The same ct 0 hello as the older sender in the table, but with the JPEG codec file removed
// before startup. The receiver still answers the header, and then closes instead of going on.
TEST_F(Stream, OlderSenderWithoutJpegIsRefused) {
    if (jpegPlugin()[0]) std::filesystem::remove(dir.path() + "libkel_jcl.so");
    Outcome out;
    auto& m = mini("old", [&](pxssend::StreamSender& s) {
        out.replied = s.sendHeader(hello(pxssend::MAGIC, 0)) && s.checkFarendInfo();
        out.closed = s.closedWithin(5000);
    });
    startup(1, ssoPayload("old", KEY, m.port()));
    ASSERT_TRUE(eventually([&] { return m.sessionsDone() == 1; }));
    EXPECT_TRUE(out.replied);
    EXPECT_TRUE(out.closed);
}

TEST_F(Stream, RunLengthFramesOverTCPWithAcknowledgements) {
    constexpr unsigned long WIN = 7;
    viewer.watch(WIN, W, H);
    std::vector<Bytes> images;
    // A different seed for each image, so a picture left over from an earlier frame does not pass
    // for the next one.
    for (unsigned i = 0; i < 3; ++i)
        images.push_back(randomImage(W, H, 40 + i));
    std::vector<pxssend::Ack> acks;
    std::atomic<bool> done{false}, acksRead{false};
    // The session and the test body run side by side. acksRead tells the test that acks is
    // complete, and done tells the session that it may end. An early return shows up as
    // sessionsDone(), which the test also watches.
    auto& m = mini("tcp", [&](pxssend::StreamSender& s) {
        if (!s.open(hello(), rleOffer())) return;
        for (unsigned f = 0; f < images.size(); ++f) {
            if (!s.sendFrame(rle, WIN, f + 1, images[f].data(), W, H, 4)) return;
            // One frame at a time, so that the host sees each.
            if (!viewer.waitFrames(WIN, int(f + 1))) return;
            pxssend::Ack ack;
            if (!s.requestAck(WIN, f + 1) || !s.readAck(&ack)) return;
            acks.push_back(ack);
        }
        acksRead = true;
        // Keeps the connection open while the test is still comparing pictures.
        eventually([&] { return done.load(); });
    });
    startup(WIN, ssoPayload("tcp", KEY, m.port()));
    for (unsigned f = 0; f < images.size(); ++f) {
        ASSERT_TRUE(viewer.waitFrames(WIN, int(f + 1)));
        EXPECT_TRUE(eventually([&] { return showsImage(viewer.picture(WIN), images[f], W, H); })) << "frame " << f + 1;
    }
    // Either flag ends the wait, so a session that gave up early is reported by the size check
    // below and not by a timeout here.
    ASSERT_TRUE(eventually([&] { return acksRead.load() || m.sessionsDone(); }));
    done = true;
    ASSERT_TRUE(eventually([&] { return m.sessionsDone() == 1; }));
    ASSERT_EQ(acks.size(), images.size());
    for (std::uint32_t i = 0; i < acks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(acks[i].type, 11);
        EXPECT_EQ(acks[i].byte1, 0);
        EXPECT_EQ(acks[i].lost, 0);
        EXPECT_EQ(acks[i].percent, 100);
        EXPECT_EQ(acks[i].length, 1480u);
        EXPECT_EQ(acks[i].frame, i + 1);
        // Sequence numbers count from 0 and frames from 1: the third acknowledgement has frame 3
        // and sequence 2.
        EXPECT_EQ(acks[i].sequence, i);
        EXPECT_EQ(acks[i].socket, acks[0].socket);
        EXPECT_TRUE(acks[i].bodyZero);
    }
}

TEST_F(Stream, RunLengthTilesOverUDP) {
    constexpr unsigned long WIN = 9;
    viewer.watch(WIN, W, H);
    const Bytes first = randomImage(W, H, 50), second = randomImage(W, H, 51);
    pxssend::UdpSender udp;
    pxssend::Hello h = hello();
    // The port in the hello is what makes the receiver probe; the test after this one leaves it
    // out and expects silence.
    h.udpPort = udp.port();
    struct {
        pxssend::Bytes probe;
        int lateProbes = -1;
        int partialPercent = -1, fullPercent = -1;
        std::uint64_t missingPixels = 0;
    } seen;
    std::atomic<bool> done{false}, probesCounted{false};
    auto& m = mini("udp", [&](pxssend::StreamSender& s) {
        sockaddr_in from{};
        // The probe also supplies the address: from is filled with its source, and all tiles are
        // sent back there.
        if (!s.open(h, rleOffer()) || !udp.receive(&seen.probe, &from)) return;
        pxssend::Message ok;
        ok.type = pxssend::TYPE_PROBE_SEEN;
        s.send(ok);
        auto packets = pxssend::compressPackets(rle, WIN, 1, first.data(), W, H, 1472);
        // At least three packets are required, so that a frame of this size can lose its second
        // one and still have a first and a last.
        if (packets.size() < 3 || !udp.sendAll(from, packets) || !viewer.waitFrames(WIN, 1)) return;
        pxssend::Ack ack;
        if (!s.requestAck(WIN, 1) || !s.readAck(&ack)) return;
        seen.fullPercent = ack.percent;
        // Frame 2 without its second packet, finished by frame 3's first one.
        auto frame2 = pxssend::compressPackets(rle, WIN, 2, second.data(), W, H, 1472);
        // Reads the pixel count of the packet about to be dropped, before the erase. The expected
        // percentage is computed from it.
        seen.missingPixels = pxssend::getU32(&frame2[1][36]);
        frame2.erase(frame2.begin() + 1);
        auto frame3 = pxssend::compressPackets(rle, WIN, 3, second.data(), W, H, 1472);
        if (!udp.sendAll(from, frame2) || !udp.sendTo(from, frame3[0].data(), frame3[0].size())) return;
        // Datagrams and acknowledgement requests take different paths, so an early answer can
        // still carry the percentage of frame 1. Asking is repeated until a value below 100
        // arrives, and that value is kept.
        eventually(
            [&] { return s.requestAck(WIN, 3) && s.readAck(&ack) && (seen.partialPercent = ack.percent) < 100; });
        // The first packet of frame 3 has already gone out to finish frame 2, so only the rest
        // follows.
        frame3.erase(frame3.begin());
        if (!udp.sendAll(from, frame3) || !viewer.waitFrames(WIN, 2)) return;
        // Probing stopped once the sender said it had one.
        seen.lateProbes = 0;
        pxssend::Bytes more;
        // Counts stragglers until one receive passes its 300 limit with nothing arriving.
        while (udp.receive(&more, &from, 300))
            ++seen.lateProbes;
        probesCounted = true;
        eventually([&] { return done.load(); });
    });
    startup(WIN, ssoPayload("udp", KEY, m.port()));
    ASSERT_TRUE(viewer.waitFrames(WIN, 1));
    EXPECT_TRUE(eventually([&] { return showsImage(viewer.picture(WIN), first, W, H); }));
    ASSERT_TRUE(viewer.waitFrames(WIN, 2));
    EXPECT_TRUE(eventually([&] { return showsImage(viewer.picture(WIN), second, W, H); }));
    ASSERT_TRUE(eventually([&] { return probesCounted.load() || m.sessionsDone(); }));
    done = true;
    ASSERT_TRUE(eventually([&] { return m.sessionsDone() == 1; }));
    EXPECT_EQ(seen.probe, pxssend::expectedProbe(h.token));
    EXPECT_EQ(seen.fullPercent, 100);
    // The acknowledgement carries a whole percentage, rounded down. With 300 pixels missing, 2772
    // of 3072 is 90.23 percent, so 90 is expected.
    const int expected = int(std::floor(100.0 * double(W * H - seen.missingPixels) / double(W * H)));
    EXPECT_EQ(seen.partialPercent, expected);
    EXPECT_LE(seen.lateProbes, 1);  // at most one already on its way
}

TEST_F(Stream, NoProbesWithoutASenderPort) {
    pxssend::UdpSender udp;
    std::atomic<bool> opened{false}, done{false};
    auto& m = mini("noport", [&](pxssend::StreamSender& s) {
        opened = s.open(hello(), rleOffer());
        // The session stays open during the silent wait below, so the silence is that of a live
        // connection and not of a closed one.
        eventually([&] { return done.load(); });
    });
    startup(3, ssoPayload("noport", KEY, m.port()));
    ASSERT_TRUE(eventually([&] { return opened.load(); }));
    pxssend::Bytes d;
    sockaddr_in from{};
    // Nothing reaches any port of ours: the receiver has no port to probe.
    EXPECT_FALSE(udp.receive(&d, &from, 500));
    done = true;
    EXPECT_TRUE(eventually([&] { return m.sessionsDone() == 1; }));
}

// The conference's sender bridge runs this session on each key-tested connection.
std::function<void(pxssend::StreamSender&)> g_session;
// Raised after the session has returned, so the test can tell that the bridge no longer uses its
// locals.
std::atomic<int> g_bridges{0};
// The callback is a plain function pointer and cannot capture anything, so the session reaches it
// through g_session.
int senderBridge(int fd) {
    pxssend::StreamSender s(fd);
    if (g_session) g_session(s);
    ++g_bridges;
    return 0;
}

TEST_F(Stream, FullCoordinatorPath) {
    constexpr unsigned long WIN = 11;
    viewer.watch(WIN, W, H);
    const Bytes img = randomImage(W, H, 60);
    pxstest::ScopedTimings timings;
    pxstest::TestCoordinator coord(4);
    pxstest::TestSender sender(coord.port(), "fullroom", KEY);
    // The sender must be in the room before the receiver starts asking for it.
    ASSERT_TRUE(sender.joined(coord.conferences(), "fullroom"));
    std::atomic<bool> done{false};
    g_session = [&](pxssend::StreamSender& s) {
        if (s.open(hello(), rleOffer()) && s.sendFrame(rle, WIN, 1, img.data(), W, H, 3))
            eventually([&] { return done.load(); });
    };
    // Installed after g_session is set, because the bridge runs no session when it finds that
    // empty.
    set_bridge_callback(&senderBridge);
    farendRcvr::setCoordinatorPort(coord.port());
    // The payload carries port 0 here; the coordinator's port was set through farendRcvr just
    // before.
    startup(WIN, ssoPayload("fullroom", KEY, 0));
    ASSERT_TRUE(viewer.waitFrames(WIN, 1, 20000));
    EXPECT_TRUE(eventually([&] { return showsImage(viewer.picture(WIN), img, W, H); }));
    done = true;
    // The session refers to img and done by reference, so it has to end before this test returns.
    ASSERT_TRUE(eventually([] { return g_bridges.load() == 1; }));
    // The receiver goes first, then the callback, the sender and the coordinator. g_session is
    // cleared last, once the parties that could start a bridge have been stopped.
    kel_receiver_lib_fini();
    set_bridge_callback(nullptr);
    sender.stop();
    coord.stop();
    g_session = nullptr;
}

}  // namespace
