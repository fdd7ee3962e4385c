/*
 * Checks how a DataBuffer tracks its cursor, end, length and flags as it is received into and
 * refilled, and how the stream's data and start headers are laid out in bytes. The buffer cases
 * call setup_inc and setup and read the public fields after each call; the header cases encode
 * into a raw array and decode it again.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "DataBuffer.h"
#include "StreamRecords.h"
#include "kelByteOrder.h"

static_assert(!std::is_copy_constructible_v<DataBuffer> && !std::is_copy_assignable_v<DataBuffer>);

TEST(DataBuffer, ReceiveThenRefillKeepsFlagsAndClearsSwap) {
    DataBuffer b(64);
    ASSERT_TRUE(b.valid());
    EXPECT_TRUE(b.setup_inc(10, DATA_FLAG_REPLIES, true));
    EXPECT_EQ(b.cursor, b.data);
    EXPECT_EQ(b.end, b.data + 10);
    EXPECT_EQ(b.length, 10);
    EXPECT_EQ(b.swapBytes, 1);
    EXPECT_EQ(b.headerFlags, DATA_FLAG_REPLIES);

    // Going back to filling opens the whole array, so length returns from 10 to 64 and the swap
    // mark is cleared, while the flags of the last receive stay.
    b.setup();
    EXPECT_EQ(b.end, b.data + 64);
    EXPECT_EQ(b.length, 64);
    EXPECT_EQ(b.swapBytes, 0);
    EXPECT_EQ(b.headerFlags, DATA_FLAG_REPLIES);

    // An empty receive returns false but still resets the window: cursor and end both sit at data.
    EXPECT_FALSE(b.setup_inc(0, 0, false));
    EXPECT_EQ(b.cursor, b.data);
    EXPECT_EQ(b.end, b.data);
    EXPECT_EQ(b.swapBytes, 0);
}

TEST(DataBuffer, ReceivedLengthNeverExceedsTheArray) {
    DataBuffer b(16);
    // Lengths are clamped to 0..capacity, 1000 to 16 and -4 to 0, so end never leaves the array.
    b.setup_inc(1000, 0, false);
    EXPECT_EQ(b.length, 16);
    EXPECT_EQ(b.end, b.data + 16);
    b.setup_inc(-4, 0, false);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.end, b.data);
}

TEST(DataBuffer, RefusesCapacitiesOutOfRange) {
    for (int32_t cap : {-1, DataBuffer::MAX_CAPACITY + 1}) {
        DataBuffer b(cap);
        EXPECT_FALSE(b.valid()) << cap;
        EXPECT_EQ(b.capacity, 0) << cap;
    }
    // Zero is a legal capacity, so only valid() tells an empty buffer from a refused one.
    DataBuffer empty(0);
    EXPECT_TRUE(empty.valid());
    EXPECT_EQ(empty.capacity, 0);
}

TEST(StreamRecords, DataHeaderInBothByteOrders) {
    struct Case {
        int32_t length;
        uint16_t flags;
    };
    for (Case c : {Case{0, 0}, Case{10, DATA_FLAG_SYNC}, Case{0x01020304, 3}, Case{-1, 0}}) {
        for (bool swap : {false, true}) {
            uint8_t raw[wlnstream::DATA_HEADER_SIZE];
            wlnstream::encodeDataHeader({c.length, c.flags}, swap, raw);
            EXPECT_EQ(raw[6], 0);
            EXPECT_EQ(raw[7], 0);
            wlnstream::DataHeader back = wlnstream::decodeDataHeader(raw, swap);
            EXPECT_EQ(back.length, c.length);
            EXPECT_EQ(back.flags, c.flags);
            // The other reader's view: the swapped value.
            wlnstream::DataHeader other = wlnstream::decodeDataHeader(raw, !swap);
            // With the opposite swap setting 0x01020304 reads as 0x04030201, while 0 and -1 look
            // the same either way.
            EXPECT_EQ(static_cast<uint32_t>(other.length), kel::byteSwap(static_cast<uint32_t>(c.length)));
        }
    }
}

TEST(StreamRecords, StartHeaderIsLittleEndian) {
    wlnstream::StartHeader h;
    h.param = 0x11223344;
    h.bigEndian = 1;
    uint8_t raw[wlnstream::START_HEADER_SIZE];
    wlnstream::encodeStartHeader(h, raw);
    const uint8_t want[12] = {0x44, 0x33, 0x22, 0x11, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(0, memcmp(raw, want, 12));
    wlnstream::StartHeader back = wlnstream::decodeStartHeader(raw);
    EXPECT_EQ(back.param, h.param);
    EXPECT_EQ(back.constant, 1u);
    // A big-endian application needs swapping on this little-endian host.
    EXPECT_TRUE(wlnstream::needSwapFor(back));
    back.bigEndian = 0;
    EXPECT_FALSE(wlnstream::needSwapFor(back));
}
