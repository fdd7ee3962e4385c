// The wire byte-order helper: words of every width in both orders, in place
// and at odd addresses.
#include <gtest/gtest.h>

#include <cstdint>

#include "kelByteOrder.h"

namespace {

TEST(ByteOrder, WordsOfEveryWidthInBothOrders) {
    alignas(8) uint8_t buf[17] = {};
    uint8_t* odd = buf + 1;  // no alignment is assumed
    kel::storeWord<2>(odd, 0x0102, true);
    EXPECT_EQ(odd[0], kel::kHostIsBigEndian ? 0x02 : 0x01);
    EXPECT_EQ(kel::loadWord<2>(odd, true), 0x0102u);
    kel::storeWord<4>(odd, 0x01020304u, false);
    EXPECT_EQ(kel::loadWord<4>(odd, false), 0x01020304u);
    EXPECT_EQ(kel::loadWord<4>(odd, true), 0x04030201u);
    kel::storeWord<8>(odd, 0x0102030405060708ull, true);
    EXPECT_EQ(kel::loadWord<8>(odd, false), 0x0807060504030201ull);
    kel::storeLE32(odd, 0x11223344u);
    EXPECT_EQ(odd[0], 0x44);
    EXPECT_EQ(kel::loadLE32(odd), 0x11223344u);
}

TEST(ByteOrder, ReverseElementsInPlace) {
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    kel::reverseElements(b, 2, 4);
    const uint8_t four[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    EXPECT_EQ(0, memcmp(b, four, 8));
    kel::reverseElements(b, 8, 1);  // single bytes keep their order
    EXPECT_EQ(0, memcmp(b, four, 8));
    kel::reverseElements(b, 1, 8);
    const uint8_t eight[8] = {5, 6, 7, 8, 1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(b, eight, 8));
}

}  // namespace
