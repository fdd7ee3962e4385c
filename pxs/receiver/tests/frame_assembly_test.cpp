// Frame assembly of one connection, without threads: which bands make which
// frame, what reaches the painter, and the bounds on frames that never end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "VYTPainter.h"
#include "frameAssembly.h"
#include "pxsLimits.h"
#include "receiver_test_support.h"

using namespace rcvtest;

namespace {

class Assembly : public ::testing::Test {
protected:
    void message(std::uint32_t type, unsigned frame, int length = 8, unsigned window = 1) {
        TCPMsg* m = tcp.current();
        m->header = header(window, type, frame, 0, 0, 4, 1, KEL_CODEC_RLE);
        m->header.length = length;
        unsigned char* payload = nullptr;
        if (pxsIsDataType(type)) payload = static_cast<unsigned char*>(std::malloc(8));
        tcp.packTCPMsg(payload, length);
    }
    std::vector<std::uint32_t> queuedTypes() {
        std::vector<std::uint32_t> types;
        for (TCPMsg* m : painter.inTCPMsgs)
            types.push_back(m->header.type);
        return types;
    }
    ~Assembly() override {
        TCPMsg* m = nullptr;
        while (painter.inTCPMsgs.removeFirst(&m))
            painter.freeTCPMsg(m);
    }

    VYTPainter painter;
    TCPFrameAssembler tcp{&painter};
};

}  // namespace

TEST_F(Assembly, EachDataTypeIsAFrameOfItsOwn) {
    message(PXS_MSG_DATA, 4);
    message(PXS_MSG_DATA_22, 4);
    message(PXS_MSG_END_26, 4);
    EXPECT_EQ(queuedTypes(), std::vector<std::uint32_t>{PXS_MSG_END_26});
    EXPECT_EQ(tcp.openFrames(), 1);
    message(PXS_MSG_END, 4);
    EXPECT_EQ(queuedTypes(), (std::vector<std::uint32_t>{PXS_MSG_END_26, PXS_MSG_END}));
    EXPECT_EQ(tcp.openFrames(), 0);
}

TEST_F(Assembly, EndsWithoutBandsAndOtherTypes) {
    message(PXS_MSG_END, 9);  // no bands: logged and dropped
    message(PXS_MSG_HEADER_5, 9);
    message(PXS_MSG_HEADER_9, 9);
    message(77, 9);
    EXPECT_EQ(queuedTypes(), (std::vector<std::uint32_t>{PXS_MSG_HEADER_5, PXS_MSG_HEADER_9}));
}

TEST_F(Assembly, FramesWithoutAnEndAreBounded) {
    // One open frame in each of 40 windows.
    for (unsigned w = 0; w < 40; ++w)
        message(PXS_MSG_DATA, 1, 8, w);
    EXPECT_EQ(tcp.openFrames(), PXS_MAX_OPEN_FRAMES);
    // The oldest went: window 40 - 16 = 24 has the oldest frame still open.
    message(PXS_MSG_END, 1, 8, 23);
    EXPECT_TRUE(queuedTypes().empty());
    message(PXS_MSG_END, 1, 8, 24);
    EXPECT_EQ(queuedTypes().size(), 1u);
}

TEST_F(Assembly, OneOpenFramePerWindowAndKind) {
    message(PXS_MSG_DATA, 5);
    message(PXS_MSG_DATA_22, 5);
    message(PXS_MSG_DATA, 6);  // a newer frame: the unfinished frame 5 goes
    EXPECT_EQ(tcp.openFrames(), 2);
    message(PXS_MSG_DATA, 4);  // a band of an older frame is late
    EXPECT_EQ(tcp.openFrames(), 2);
    message(PXS_MSG_END, 5);
    message(PXS_MSG_END, 4);
    EXPECT_TRUE(queuedTypes().empty());
    message(PXS_MSG_END, 6);
    message(PXS_MSG_END_26, 5);
    EXPECT_EQ(queuedTypes(), (std::vector<std::uint32_t>{PXS_MSG_END, PXS_MSG_END_26}));
}

TEST_F(Assembly, CompressedDataWaitingForEndsIsBounded) {
    // Lengths as the sender claims them; the cap counts them, memory stays small.
    const int big = int(PXS_MAX_IMAGE_BYTES / 2 + 1);
    message(PXS_MSG_DATA, 1, big);
    message(PXS_MSG_DATA, 2, big);  // the two together pass the cap: frame 1 goes
    EXPECT_EQ(tcp.openFrames(), 1);
    message(PXS_MSG_DATA, 2, big);  // frame 2 alone would pass it: dropped with its band
    EXPECT_EQ(tcp.openFrames(), 0);
    message(PXS_MSG_DATA, 3);
    message(PXS_MSG_END, 3);
    EXPECT_EQ(queuedTypes().size(), 1u);
}
