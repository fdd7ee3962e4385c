// Virtual slot order of the shared transport classes. Field layouts are checked
// at compile time (TransportLayout.cpp).
#include <gtest/gtest.h>

#include <type_traits>

#include "ClientTransport.h"
#include "ServerTransport.h"
#include "vtable_slot.h"

using wlntest::slotOf;

TEST(TransportLayout, ServerVirtualSlots) {
    // Slots 1 and 2 are the destructors.
    EXPECT_EQ(slotOf(&ServerTransport::getWLNDefaultBuffer), 0);
    EXPECT_EQ(slotOf(&ServerTransport::threadBody), 3);
    EXPECT_EQ(slotOf(&ServerTransport::terminate), 4);
    EXPECT_EQ(slotOf(&ServerTransport::waitForStart), 5);
    EXPECT_TRUE(std::has_virtual_destructor_v<ServerTransport>);
}

TEST(TransportLayout, ClientVirtualSlots) {
    // Slots 2 and 3 are the destructors.
    EXPECT_EQ(slotOf(&ClientTransport::getWLNDefaultBuffer), 0);
    EXPECT_EQ(slotOf(&ClientTransport::cmpiEnqueueEpilog), 1);
    EXPECT_EQ(slotOf(&ClientTransport::threadBody), 4);
    EXPECT_EQ(slotOf(&ClientTransport::terminate), 5);
    EXPECT_EQ(slotOf(&ClientTransport::waitForStart), 6);
    EXPECT_TRUE(std::has_virtual_destructor_v<ClientTransport>);
}

TEST(TransportLayout, TransportsCannotBeCopied) {
    EXPECT_FALSE(std::is_copy_constructible_v<ServerTransport>);
    EXPECT_FALSE(std::is_copy_assignable_v<ServerTransport>);
    EXPECT_FALSE(std::is_copy_constructible_v<ClientTransport>);
    EXPECT_FALSE(std::is_copy_assignable_v<ClientTransport>);
}
