// The spare decoded-image buffers: which buffer a frame gets, and the bounds
// on what is kept. Buffers are freed by the store (the address sanitizer build
// finds a leak or a double free).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "pxsSpareImages.h"

namespace {

unsigned char* buffer(std::uint64_t size) {
    return static_cast<unsigned char*>(std::malloc(size));
}

}  // namespace

TEST(SpareImages, AFrameTakesTheNewestBufferLargeEnough) {
    pxsSpareImages spare;
    unsigned char* a = buffer(100);
    unsigned char* b = buffer(50);
    unsigned char* c = buffer(100);
    spare.keep(a, 100);
    spare.keep(b, 50);
    spare.keep(c, 100);
    std::uint64_t capacity = 0;
    EXPECT_EQ(spare.take(80, capacity), c);
    EXPECT_EQ(capacity, 100u);
    EXPECT_EQ(spare.take(80, capacity), a);
    EXPECT_EQ(spare.take(80, capacity), nullptr);  // the one left is too small
    EXPECT_EQ(spare.count(), 1);
    EXPECT_EQ(spare.bytes(), 50u);
    std::free(a);
    std::free(c);
}

TEST(SpareImages, WhatIsKeptStaysWithinItsBounds) {
    constexpr std::uint64_t half = pxsSpareImages::BYTES / 2;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> kept;  // capacities, in order
        int count;                        // buffers kept afterwards
        std::uint64_t bytes;              // their capacities together
        std::uint64_t newest;             // the capacity a frame takes first
    };
    const Case cases[] = {
        {"one more than the count pushes the oldest out", {10, 20, 30, 40, 50}, pxsSpareImages::LIMIT, 140, 50},
        {"the bytes push the oldest out", {half + 1, half + 1}, 1, half + 1, half + 1},
        {"a buffer beyond the bytes is freed at once", {10, pxsSpareImages::BYTES + 1}, 1, 10, 10},
        {"a buffer of no capacity is freed at once", {10, 0}, 1, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pxsSpareImages spare;
        // Large buffers are only reserved, never written.
        for (std::uint64_t capacity : c.kept)
            spare.keep(buffer(capacity ? capacity : 1), capacity);
        EXPECT_EQ(spare.count(), c.count);
        EXPECT_EQ(spare.bytes(), c.bytes);
        std::uint64_t capacity = 0;
        unsigned char* first = spare.take(1, capacity);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(capacity, c.newest);
        std::free(first);
    }
    pxsSpareImages spare;
    spare.keep(nullptr, 10);
    EXPECT_EQ(spare.count(), 0);
}
