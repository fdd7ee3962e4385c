// Byte order of data on the wire: the one helper that the command stream, the
// transports and the tests use to read, write and swap words. Every access is
// byte-wise (memcpy), so nothing needs alignment, and the compilers turn each
// into a single load or store with an optional byte swap.
#pragma once

#include <cstdint>
#include <cstring>

namespace kel {

constexpr bool kHostIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The unsigned integer of N bytes.
template <int N>
struct WordOf;
template <>
struct WordOf<1> {
    using type = uint8_t;
};
template <>
struct WordOf<2> {
    using type = uint16_t;
};
template <>
struct WordOf<4> {
    using type = uint32_t;
};
template <>
struct WordOf<8> {
    using type = uint64_t;
};

template <class T>
constexpr T byteSwap(T v) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "words are 1, 2, 4 or 8 bytes");
    if constexpr (sizeof(T) == 1) {
        return v;
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    } else {
        return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
    }
}

// The N-byte word at p, reversed when swap is set.
template <int N>
inline typename WordOf<N>::type loadWord(const void* p, bool swap) {
    typename WordOf<N>::type v;
    std::memcpy(&v, p, N);
    return swap ? byteSwap(v) : v;
}

// Stores v at p as an N-byte word, reversed when swap is set.
template <int N>
inline void storeWord(void* p, typename WordOf<N>::type v, bool swap) {
    if (swap) v = byteSwap(v);
    std::memcpy(p, &v, N);
}

// Little-endian words (the start header and the set-up records).
inline uint32_t loadLE32(const void* p) {
    return loadWord<4>(p, kHostIsBigEndian);
}
inline void storeLE32(void* p, uint32_t v) {
    storeWord<4>(p, v, kHostIsBigEndian);
}

// Reverses the bytes of n elements of size `size` (1, 2, 4 or 8) at p where
// they lie; single bytes keep their order.
inline void reverseElements(void* data, int64_t n, int size) {
    char* p = static_cast<char*>(data);
    switch (size) {
    case 2:
        for (int64_t i = 0; i < n; ++i, p += 2)
            storeWord<2>(p, loadWord<2>(p, true), false);
        break;
    case 4:
        for (int64_t i = 0; i < n; ++i, p += 4)
            storeWord<4>(p, loadWord<4>(p, true), false);
        break;
    case 8:
        for (int64_t i = 0; i < n; ++i, p += 8)
            storeWord<8>(p, loadWord<8>(p, true), false);
        break;
    default:
        break;
    }
}

}  // namespace kel
