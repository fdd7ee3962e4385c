// Virtual slot numbers of member functions, for the tests that pin the vtable
// order of classes shared across shared-library boundaries. Field layouts can
// be checked at compile time; slot numbers can only be read from member-function
// pointers, whose Itanium representation holds 1 + the slot's byte offset in the
// vtable. A virtual destructor takes two slots.
#pragma once

#include <cstddef>
#include <cstring>

namespace wlntest {

// The slot of a virtual member function; -1 for a non-virtual one.
template <class M>
long slotOf(M m) {
    struct {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(m) == sizeof(rep));
    std::memcpy(&rep, &m, sizeof rep);
    if ((rep.ptr & 1) == 0) return -1;
    return static_cast<long>((rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

}  // namespace wlntest
