// Word access shared by the scalar and vector run code. Pixels and runs are
// read and written as little-endian 32-bit words: the low three bytes are the
// pixel's first three bytes, the high byte is the fourth (a run's length - 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rle {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "runs are little-endian words");

constexpr std::uint32_t RGB_MASK = 0x00FFFFFFu;

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

// The first three bytes of a 3-byte pixel.
inline std::uint32_t load24(const std::uint8_t* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
}

inline std::uint32_t makeRun(std::uint32_t rgb, unsigned length) {
    return rgb | (std::uint32_t(length - 1) << 24);
}

// Writes one run into `n` 4-byte pixels, keeping each pixel's fourth byte.
inline void fill4(std::uint8_t* dst, std::uint32_t rgb, unsigned n) {
    for (unsigned i = 0; i < n; ++i, dst += 4)
        store32(dst, (load32(dst) & ~RGB_MASK) | rgb);
}

// The scalar reference functions; the vector set borrows those it does not beat.
namespace scalar {
unsigned encodeRow4(const std::uint8_t* row, unsigned col, unsigned width, std::uint8_t* out, unsigned maxRuns,
                    unsigned* runs);
unsigned encodeRow3(const std::uint8_t* row, unsigned col, unsigned width, std::uint8_t* out, unsigned maxRuns,
                    unsigned* runs);
std::uint64_t runPixels(const std::uint8_t* runs, std::size_t count);
void expand4(const std::uint8_t* runs, std::size_t count, std::uint8_t* dst);
void expand3(const std::uint8_t* runs, std::size_t count, std::uint8_t* dst);
}  // namespace scalar

}  // namespace rle
