// Virtual slot order of the shared transport classes. Field layouts are checked
// at compile time (TransportLayout.cpp); slot numbers can only be read from
// member-function pointers, whose Itanium representation holds 1 + the slot's
// byte offset in the vtable.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "ClientTransport.h"
#include "ServerTransport.h"

namespace {

template <class M>
long slotOf(M m) {
    struct {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(m) == sizeof(rep));
    std::memcpy(&rep, &m, sizeof rep);
    if ((rep.ptr & 1) == 0)
        return -1;  // not virtual
    return static_cast<long>((rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

}  // namespace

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
