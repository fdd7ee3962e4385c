// An object that lives as long as the process: built where it is declared (a
// static of function scope: on first use, safely against concurrent first
// uses) and never destroyed.
//
// Why: exit() runs the destructors of such statics before the finalisers of a
// library that was loaded and never unloaded, and a finaliser that stops
// threads needs the locks and registries those threads use. Held here, they
// are still whole when the last finaliser runs. The object sits in static
// storage rather than on the heap, and what it owns is whatever it holds when
// the process ends.
#pragma once

#include <new>
#include <utility>

template <class T>
class kelProcessLifetime {
public:
    template <class... Args>
    explicit kelProcessLifetime(Args&&... args) {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    // Trivial: no destructor is registered for the holder.
    ~kelProcessLifetime() = default;

    kelProcessLifetime(const kelProcessLifetime&) = delete;
    kelProcessLifetime& operator=(const kelProcessLifetime&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};
