// Two senders at once into two windows: one paints steadily while the other
// sends malformed input. Each case must end at most the bad sender's own
// stream; the good one keeps painting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>

#include "stream_test_support.h"

using namespace rcvtest;
using wlntest::eventually;

namespace {

// Checks that malformed input from one sender harms at most that sender's own stream. A steady
// sender paints into window 1 throughout, while a bad sender plays its part in a window and
// session of its own. After each attempt the steady window must gain three more frames. The sender
// scripts run beside the test and report through atomics and the viewer's frame counts. Each test
// sets stopGood at its end, which lets the steady script leave its loop.
constexpr unsigned W = 40, H = 32;
constexpr unsigned long GOOD = 1;

struct BadCase {
    const char* name;
    // Plays the bad sender after `open` (or instead of it); returns false when
    // it could not play its part.
    std::function<bool(pxssend::StreamSender&, unsigned long window)> play;
    bool streamSurvives;  // a good frame after the bad input is still painted
};

class Malformed : public ReceiverLibrary {
protected:
    // The steady sender: frames of alternating pictures into GOOD until told to stop.
    void startGoodSender() {
        // Both pictures must be filled before the sender starts, since its script reads them
        // without a lock.
        good[0] = randomImage(W, H, 1);
        good[1] = randomImage(W, H, 2);
        viewer.watch(GOOD, W, H);
        auto& m = mini("good", [this](pxssend::StreamSender& s) {
            if (!s.open(pxssend::Hello{}, rleOffer())) return;
            for (std::uint32_t f = 1; !stopGood.load(); ++f) {
                if (!s.sendFrame(rle, GOOD, f, good[f % 2].data(), W, H, 2)) return;
                // Paces the sender: the next frame goes out once this one has been shown or the
                // wait has run out. The result is ignored, so one late frame does not end the
                // stream.
                viewer.waitFrames(GOOD, int(f), 200);
            }
        });
        ASSERT_EQ(startup(GOOD, ssoPayload("good", KEY, m.port())), 1);
        ASSERT_TRUE(viewer.waitFrames(GOOD, 2));
    }
    bool goodKeepsPainting() {
        // The count is read first and three more are required, so frames painted before the bad
        // input cannot satisfy the check.
        const int now = viewer.frames(GOOD);
        return viewer.waitFrames(GOOD, now + 3);
    }

    Bytes good[2];
    std::atomic<bool> stopGood{false};
};

// The length is taken as given and not worked out from a payload, so a case can announce a
// negative size or more bytes than it sends.
pxssend::Message dataMessage(unsigned long window, std::int32_t length, std::uint32_t width, std::uint32_t height) {
    pxssend::Message m;
    m.window = std::uint32_t(window);
    m.type = pxssend::TYPE_DATA;
    m.length = length;
    m.width = width;
    m.height = height;
    m.frame = 1;
    m.codec = KEL_CODEC_RLE;
    return m;
}

TEST_F(Malformed, BadSenderEndsOnlyItsOwnStream) {
    startGoodSender();
    const Bytes picture = randomImage(W, H, 3);
    auto openWith = [this](pxssend::StreamSender& s) { return s.open(pxssend::Hello{}, rleOffer()); };
    const std::vector<BadCase> cases = {
        {"wrong magic",
         [](pxssend::StreamSender& s, unsigned long) {
             pxssend::Hello h;
             h.magic = 0xBADBAD;
             // The header itself goes out without error; the refusal shows in the farend
             // information failing to arrive as it should.
             return s.sendHeader(h) && !s.checkFarendInfo();
         },
         false},
        {"header split across segments",
         [&](pxssend::StreamSender& s, unsigned long) {
             pxssend::Hello h;
             // The handshake is played step by step in place of open(), because the header has to
             // leave in two pieces, split at 7 bytes.
             return s.sendHeader(h, 7) && s.checkFarendInfo() && s.codecExchange(rleOffer(), nullptr) && s.tokenEcho();
         },
         true},
        {"oversized length",
         [&](pxssend::StreamSender& s, unsigned long w) {
             // One byte more than 64 MiB (67108864). No payload follows, so the receiver has to
             // end the stream on the announced length alone.
             return openWith(s) && s.send(dataMessage(w, (64 << 20) + 1, W, H));
         },
         false},
        {"empty chunk",
         [&](pxssend::StreamSender& s, unsigned long w) {
             pxssend::Message end = dataMessage(w, 0, W, H);
             end.type = pxssend::TYPE_END;
             // An empty band, then an end for it: neither may reach the host.
             return openWith(s) && s.send(dataMessage(w, 0, W, H)) && s.send(end);
         },
         true},
        {"negative length",
         [&](pxssend::StreamSender& s, unsigned long w) { return openWith(s) && s.send(dataMessage(w, -5, W, H)); },
         true},
        {"forged band sizes",
         [&](pxssend::StreamSender& s, unsigned long w) {
             const std::uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             // Width times height would overflow 32 bits, yet the eight announced bytes are really
             // sent, so the stream stays in step and the next message can be read.
             pxssend::Message huge = dataMessage(w, 8, 0x7FFFFFFF, 0x7FFFFFFF);
             pxssend::Message negative = dataMessage(w, 8, W, H);
             // Read as a signed 32-bit number this y is -2147483648.
             negative.y = 0x80000000u;
             pxssend::Message end = dataMessage(w, 0, W, H);
             end.type = pxssend::TYPE_END;
             return openWith(s) && s.send(huge, junk, 8) && s.send(negative, junk, 8) && s.send(end);
         },
         true},
        {"unknown message type with payload",
         [&](pxssend::StreamSender& s, unsigned long w) {
             // The 16 payload bytes have to be read and thrown away although the type is unknown.
             // If they stayed in the stream, the next header would be read from the wrong place
             // and the good frame after it would be lost.
             pxssend::Message odd = dataMessage(w, 16, W, H);
             odd.type = 77;
             const std::uint8_t bytes[16] = {};
             return openWith(s) && s.send(odd, bytes, sizeof bytes);
         },
         true},
    };

    // Each case gets a fresh window and conference, so its frame count starts at 0 and an exact
    // count can be expected.
    unsigned long window = 10;
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        viewer.watch(window, W, H);
        // -1 means the script never ran, 0 that it could not play its part, 1 that it did.
        std::atomic<int> played{-1};
        std::atomic<bool> closed{false};
        const std::string confid = "bad" + std::to_string(window);
        // window is captured by value because the loop increments it; the other locals are
        // captured by reference.
        auto& m = mini(confid, [&, window](pxssend::StreamSender& s) {
            played = c.play(s, window) ? 1 : 0;
            if (played == 1 && c.streamSurvives && s.sendFrame(rle, std::uint32_t(window), 2, picture.data(), W, H, 2))
                viewer.waitFrames(window, 1);
            // A surviving stream gets only a short look before the script ends it, while a bad one
            // has up to 5 s to be closed by the receiver.
            closed = s.closedWithin(c.streamSurvives ? 100 : 5000);
        });
        ASSERT_EQ(startup(window, ssoPayload(confid, KEY, m.port())), 1);
        // The script uses this iteration's locals, so it must be over before they are read and go
        // out of scope.
        ASSERT_TRUE(eventually([&] { return m.sessionsDone() == 1; }));
        EXPECT_EQ(played.load(), 1);
        if (c.streamSurvives) {
            // Exactly one: a second frame would mean that part of the malformed input had reached
            // the host.
            EXPECT_EQ(viewer.frames(window), 1);
            EXPECT_TRUE(showsImage(viewer.picture(window), picture, W, H));
        } else {
            EXPECT_TRUE(closed.load());
            EXPECT_EQ(viewer.frames(window), 0);
        }
        EXPECT_TRUE(goodKeepsPainting());
        ++window;
    }
    stopGood = true;
}

TEST_F(Malformed, ForgedDatagramsAreDropped) {
    startGoodSender();
    constexpr unsigned long WIN = 20;
    viewer.watch(WIN, W, H);
    const Bytes picture = randomImage(W, H, 5), forged = randomImage(W, H, 6);
    // The stranger sends from another loopback address, so its packets are well formed and differ
    // from accepted ones by their source.
    pxssend::UdpSender udp, stranger("127.0.0.2");
    pxssend::Hello h;
    h.udpPort = udp.port();
    std::atomic<bool> played{false};
    auto& m = mini("udpbad", [&](pxssend::StreamSender& s) {
        sockaddr_in to{};
        pxssend::Bytes probe;
        // The receiver's probe supplies the address that all later datagrams are sent to. It is
        // answered over the TCP stream with a "probe seen" message.
        if (!s.open(h, rleOffer()) || !udp.receive(&probe, &to)) return;
        pxssend::Message seen;
        seen.type = pxssend::TYPE_PROBE_SEEN;
        s.send(seen);
        // A whole frame from another address must not be taken.
        auto packets = pxssend::compressPackets(rle, WIN, 1, forged.data(), W, H, 1472);
        stranger.sendAll(to, packets);
        // Short, unknown-codec, truncated and random datagrams from the sender.
        std::mt19937 rng(7);
        std::vector<pxssend::Bytes> junk = {{1, 2}, {0, 0, 9, 0, 1, 2, 3, 4}};
        pxssend::Bytes cut = packets[0];
        cut.resize(30);
        junk.push_back(cut);
        for (int i = 0; i < 20; ++i) {
            pxssend::Bytes r(1 + rng() % 1472);
            for (auto& b : r)
                b = std::uint8_t(rng());
            // Every second random datagram starts with a known codec, so it gets past that check
            // and tries the ones behind it. The size test keeps the four-byte write inside the
            // shortest datagrams.
            if (i % 2 && r.size() >= 4) pxssend::putU32(r.data(), pxssend::wireCodec(KEL_CODEC_RLE));
            junk.push_back(r);
        }
        // A forged header: the right codec and window, a huge region.
        pxssend::Bytes big = packets[0];
        pxssend::putU32(&big[20], 0xFFFF);
        pxssend::putU32(&big[24], 0xFFFF);
        junk.push_back(big);
        // Unknown windows get nothing gathered.
        auto elsewhere = pxssend::compressPackets(rle, 999, 1, forged.data(), W, H, 1472);
        junk.insert(junk.end(), elsewhere.begin(), elsewhere.end());
        udp.sendAll(to, junk);
        // The real frame is number 2 and shows another picture than the forged frame 1, so the
        // picture on screen tells which one was taken.
        auto real = pxssend::compressPackets(rle, WIN, 2, picture.data(), W, H, 1472);
        played = udp.sendAll(to, real) && viewer.waitFrames(WIN, 1);
    });
    ASSERT_EQ(startup(WIN, ssoPayload("udpbad", KEY, m.port())), 1);
    ASSERT_TRUE(eventually([&] { return m.sessionsDone() == 1; }));
    EXPECT_TRUE(played.load());
    // One frame with the right picture shows that neither the stranger's complete frame nor the
    // junk was painted.
    EXPECT_EQ(viewer.frames(WIN), 1);
    EXPECT_TRUE(showsImage(viewer.picture(WIN), picture, W, H));
    EXPECT_TRUE(goodKeepsPainting());
    stopGood = true;
}

}  // namespace
