// Frame messages: how bands add up to a frame rectangle, and which UDP packets
// a frame keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "TCPMsg.h"
#include "UDPMsg.h"
#include "receiver_test_support.h"

using namespace rcvtest;

namespace {

// Exercises the TCP and UDP frame messages directly, with no network. The TCP tests push bands
// into a message and compare it with an end message's rectangle, then reset the message and look
// at what it keeps. The UDP tests share a fixture that loads the tiles codec, then offer
// hand-built packets to a message set up for one window and one frame. Band buffers come from
// malloc and are not freed by the tests after pushData, so the message has to release them.
unsigned char* payload() {
    return static_cast<unsigned char*>(std::malloc(8));
}

struct Band {
    int x, y, width, height;
};

}  // namespace

TEST(TCPMsg, BandsAddUpToTheFrameOrGiveAPartialUpdate) {
    struct Case {
        const char* name;
        std::vector<Band> bands;
        Band end;
        bool full;
        Band rect;  // mx, my, mw, mh afterwards
    } cases[] = {
        {"three bands stacking down",
         {{0, 300, 640, 100}, {0, 200, 640, 100}, {0, 100, 640, 100}},
         {0, 100, 640, 300},
         true,
         {0, 100, 640, 300}},
        {"middle band missing",
         {{0, 300, 640, 100}, {0, 100, 640, 100}},
         {0, 100, 640, 300},
         false,
         {0, 100, 640, 300}},
        {"one band", {{5, 7, 20, 10}}, {5, 7, 20, 10}, true, {5, 7, 20, 10}},
        // Heights that wrap a 32-bit sum must not look like the end's height.
        {"heights wrapping 32 bits",
         {{0, 0, 4, 0x7FFFFFFF}, {0, 0, 4, 0x7FFFFFFF}, {0, 0, 4, 2}},
         {0, 0, 4, 0},
         false,
         {0, 0, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCPMsg msg, end;
        // Bands go in from the bottom up, as the y values 300, 200, 100 show. Three heights of 100
        // give the end's 300; without the middle band they give 200, so the frame is partial. In
        // the last case 2147483647 twice plus 2 is 4294967296, whose low 32 bits are 0, the end's
        // height.
        for (const Band& b : c.bands)
            EXPECT_TRUE(msg.pushData(payload(), b.x, b.y, b.width, b.height, 8));
        end.header = header(1, PXS_MSG_END, 1, c.end.x, c.end.y, c.end.width, c.end.height, 0);
        // isFull() both returns its verdict and leaves it in msg.full. The getters are read after
        // it; even for a partial update they give the end's whole rectangle.
        EXPECT_EQ(msg.isFull(&end), c.full);
        EXPECT_EQ(msg.full, c.full);
        EXPECT_EQ(msg.getMx(), c.rect.x);
        EXPECT_EQ(msg.getMy(), c.rect.y);
        EXPECT_EQ(msg.getMw(), c.rect.width);
        EXPECT_EQ(msg.getMh(), c.rect.height);
    }
}

TEST(TCPMsg, ResetKeepsTheChunkRecords) {
    TCPMsg msg;
    for (int i = 0; i < 3; ++i)
        msg.pushData(payload(), 0, 0, 1, 1, 8);
    // Gives the reset a buffer to clear; with out still null, the nullptr check below would prove
    // nothing.
    msg.out = static_cast<unsigned char*>(std::malloc(16));
    msg.freeTCPMsg();
    EXPECT_TRUE(msg.data.empty());
    EXPECT_EQ(msg.spareChunks.length(), 3);
    EXPECT_EQ(msg.out, nullptr);
    EXPECT_EQ(msg.getMh(), 0);
    EXPECT_EQ(msg.payloadBytes(), 0u);
    // The pointer is taken before the push, because the push moves this record from the spare list
    // (3 to 2) into data.
    TCPMsgChunk* first = msg.spareChunks.first()->elem;
    msg.pushData(payload(), 0, 0, 1, 1, 8);
    EXPECT_EQ(msg.data.first()->elem, first);  // reused, not allocated
    EXPECT_EQ(msg.spareChunks.length(), 2);
}

class UDPMsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The plugin has to be in the directory before loadCodecs() looks for it. The assertion
        // that one codec was loaded guards the getCodec() result, which is dereferenced at once.
        dir.copy(tilesPlugin(), "libtiles.so");
        ASSERT_EQ(admin.loadCodecs(), 1u);
        dec = admin.getCodec(KEL_CODEC_TILES)->getDecompressor();
    }
    // Members are destroyed in reverse order, so admin goes before the directory that holds its
    // plugin.
    CodecDir dir;
    kelCodecAdmin admin;
    kelDecompressor* dec = nullptr;
};

// One row of 10000 is 0.01 percent, so the two cases lie on either side of the limit: 9999 rows
// count as a complete frame, 9998 do not.
TEST_F(UDPMsgTest, CompleteAtCoverageOf99Point99) {
    struct Case {
        unsigned height, lastRows;
        bool full;
    } cases[] = {
        {10000, 1999, true},   // 40 + 40 + 19.99
        {10000, 1998, false},  // 40 + 40 + 19.98
    };
    for (const Case& c : cases) {
        UDPMsg msg(dec, 1, 5);
        EXPECT_TRUE(msg.addData(tilesPacket(1, 5, 1, c.height, 0, 4000, 1, false), 40));
        EXPECT_TRUE(msg.addData(tilesPacket(1, 5, 1, c.height, 4000, 4000, 1, false), 40));
        EXPECT_TRUE(msg.addData(tilesPacket(1, 5, 1, c.height, 8000, c.lastRows, 1, false), 40));
        EXPECT_EQ(msg.isFull(), c.full) << c.lastRows;
    }
}

TEST_F(UDPMsgTest, KeepsOnlyPacketsOfItsFrameAndRegion) {
    struct Case {
        const char* name;
        unsigned char* packet;
    } cases[] = {
        {"another window", tilesPacket(2, 5, 8, 8, 0, 1, 1, false)},
        {"an older frame", tilesPacket(1, 4, 8, 8, 0, 1, 1, false)},
        {"a newer frame", tilesPacket(1, 6, 8, 8, 0, 1, 1, false)},
        {"no rows", tilesPacket(1, 5, 8, 8, 0, 0, 1, false)},
        {"a coverage that is no number", tilesPacket(1, 5, 8, 8, 0, 1, 0xFFFFFFFFu, false)},
        {"another region", tilesPacket(1, 5, 8, 9, 0, 1, 1, false)},
        {"another codec", tilesPacket(1, 5, 8, 8, 0, 1, 1, true)},
    };
    UDPMsg msg(dec, 1, 5);
    // The accepted packet fixes the region at 8 x 8 and the codec, which the last two cases then
    // contradict.
    ASSERT_TRUE(msg.addData(tilesPacket(1, 5, 8, 8, 0, 2, 1, false), 40));
    // Kept to show that a refused packet leaves no trace: coverage, packet count and output size
    // must all stay as they were.
    const double before = msg.coverage;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(msg.addData(c.packet, 40));
    }
    EXPECT_EQ(msg.coverage, before);
    EXPECT_EQ(msg.packets.length(), 1);
    EXPECT_EQ(msg.outSize, 8 * 8 * 4);
}

TEST_F(UDPMsgTest, RegionsAreSizedOnceAndCapped) {
    struct Case {
        const char* name;
        unsigned width, height;
        bool kept;
    } cases[] = {
        {"8 x 8", 8, 8, true},
        {"no pixels", 0, 8, false},
        {"past the region cap", 0xFFFF, 0xFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a message of its own, since the first accepted packet fixes the region.
        // 65535 x 65535 pixels at four bytes each would take about 17 GB, so that packet must be
        // refused before out is allocated.
        UDPMsg msg(dec, 1, 5);
        EXPECT_EQ(msg.addData(tilesPacket(1, 5, c.width, c.height, 0, 1, 1, false), 40), c.kept);
        EXPECT_EQ(msg.out != nullptr, c.kept);
    }
}

TEST_F(UDPMsgTest, SetupOfAPooledMessageStartsEmpty) {
    UDPMsg msg(dec, 1, 5);
    msg.addData(tilesPacket(1, 5, 8, 8, 0, 2, 1, false), 40);
    msg.freeUDPMsg();
    // Window 3 and frame 9 differ from the first use, so values left over from 1 and 5 cannot pass
    // the checks.
    msg.setup(dec, 3, 9);
    EXPECT_TRUE(msg.packets.empty());
    EXPECT_EQ(msg.coverage, 0.0);
    EXPECT_EQ(msg.out, nullptr);
    EXPECT_EQ(msg.windowId, 3u);
    EXPECT_EQ(msg.frame, 9u);
}
