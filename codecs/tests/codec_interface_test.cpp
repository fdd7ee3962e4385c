// The codec classes are called across the plug-in boundary by code built
// elsewhere: their slot order is the contract. Slots 0 and 1 are the destructor.
#include <gtest/gtest.h>

#include <type_traits>

#include "kelCodec.h"
#include "vtable_slot.h"

using wlntest::slotOf;

namespace {

using WholeFrameCompress = bool (kelCompressor::*)(const unsigned char*, unsigned, unsigned, unsigned, unsigned,
                                                   unsigned, unsigned, unsigned, unsigned, unsigned, kelCodecCallback,
                                                   void*);
using PacketCompress = bool (kelCompressor::*)(const unsigned char*, unsigned, unsigned, unsigned, unsigned, unsigned,
                                               unsigned, unsigned, unsigned, unsigned, unsigned, kelCodecCallback,
                                               void*);

}  // namespace

// Callers compiled elsewhere reach a function by its position in the vtable. Inserting, removing
// or moving a virtual function in kelCodecMgr shifts the ones after it, and such callers would
// then run the wrong function.
TEST(CodecInterface, ManagerSlots) {
    // The numbering below starts at 2 only because the virtual destructor takes two entries,
    // declared ahead of the rest.
    EXPECT_TRUE(std::has_virtual_destructor_v<kelCodecMgr>);
    EXPECT_EQ(slotOf(&kelCodecMgr::description), 2);
    EXPECT_EQ(slotOf(&kelCodecMgr::id), 3);
    EXPECT_EQ(slotOf(&kelCodecMgr::getCompressor), 4);
    EXPECT_EQ(slotOf(&kelCodecMgr::getDecompressor), 5);
    EXPECT_EQ(slotOf(&kelCodecMgr::free), 6);
    EXPECT_EQ(slotOf(&kelCodecMgr::release), 7);
}

// The six functions fill slots 2 to 7 without a gap, so a new one can only go after the last.
TEST(CodecInterface, CompressorSlots) {
    EXPECT_TRUE(std::has_virtual_destructor_v<kelCompressor>);
    EXPECT_EQ(slotOf(&kelCompressor::getInfo), 2);
    EXPECT_EQ(slotOf(&kelCompressor::getAttributes), 3);
    EXPECT_EQ(slotOf(&kelCompressor::preferredFormat), 4);
    EXPECT_EQ(slotOf(&kelCompressor::preferredDepth), 5);
    // compress is overloaded, so its address is ambiguous without a cast. The whole-frame form
    // takes nine numbers between the image and the callback, the packet form ten, and their order
    // in the class is part of the contract.
    EXPECT_EQ(slotOf(static_cast<WholeFrameCompress>(&kelCompressor::compress)), 6);
    EXPECT_EQ(slotOf(static_cast<PacketCompress>(&kelCompressor::compress)), 7);
}

// Ten functions in slots 2 to 11; a changed signature does not show here, only a changed position.
TEST(CodecInterface, DecompressorSlots) {
    EXPECT_TRUE(std::has_virtual_destructor_v<kelDecompressor>);
    EXPECT_EQ(slotOf(&kelDecompressor::getInfo), 2);
    EXPECT_EQ(slotOf(&kelDecompressor::setAttribute), 3);
    EXPECT_EQ(slotOf(&kelDecompressor::decompress), 4);
    EXPECT_EQ(slotOf(&kelDecompressor::decompressTile), 5);
    EXPECT_EQ(slotOf(&kelDecompressor::isValid), 6);
    EXPECT_EQ(slotOf(&kelDecompressor::getOutputSize), 7);
    EXPECT_EQ(slotOf(&kelDecompressor::percentCoverage), 8);
    EXPECT_EQ(slotOf(&kelDecompressor::getWindow), 9);
    EXPECT_EQ(slotOf(&kelDecompressor::getIndex), 10);
    EXPECT_EQ(slotOf(&kelDecompressor::getDims), 11);
}

TEST(CodecInterface, ClassesCarryNoData) {
    // Only the vtable pointer: a plug-in built elsewhere adds its own fields.
    EXPECT_EQ(sizeof(kelCodecMgr), sizeof(void*));
    // A data member in the base would enlarge it and shift the fields of classes derived from it
    // in separately built code.
    EXPECT_EQ(sizeof(kelCompressor), sizeof(void*));
    EXPECT_EQ(sizeof(kelDecompressor), sizeof(void*));
}
