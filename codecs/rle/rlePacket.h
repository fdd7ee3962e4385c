// The run-length formats: the 4-byte run and the packet header.
//
// A run is three pixel bytes and the run length minus one (1 to 256 pixels of
// one row). A whole-frame stream is the runs of every row with no header. A
// packet is ten 32-bit words in host byte order (little-endian on every
// platform this is built for) followed by its runs; the runs of consecutive
// packets of one compression continue one another in row-major order over
// the region, and words 7 and 8 say where the packet's first run begins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rle {

constexpr unsigned RUN_BYTES = 4;
constexpr unsigned MAX_RUN = 256;

struct rlePacketHeader {
    std::uint32_t codecId;  // 0x20000
    std::uint32_t window;
    std::uint32_t index;  // region index: the frame the region belongs to
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t width;  // of the region, pixels
    std::uint32_t height;
    std::uint32_t startRow;     // where the first run begins; the column may
    std::uint32_t startColumn;  // equal width: column 0 of the next row
    std::uint32_t pixelCount;   // sum of the packet's run lengths
};

constexpr unsigned HEADER_BYTES = 40;
// The smallest useful packet limit: a header and one run.
constexpr unsigned MIN_PACKET = HEADER_BYTES + RUN_BYTES;

static_assert(sizeof(rlePacketHeader) == HEADER_BYTES);
static_assert(offsetof(rlePacketHeader, window) == 4);
static_assert(offsetof(rlePacketHeader, index) == 8);
static_assert(offsetof(rlePacketHeader, x) == 12);
static_assert(offsetof(rlePacketHeader, y) == 16);
static_assert(offsetof(rlePacketHeader, width) == 20);
static_assert(offsetof(rlePacketHeader, height) == 24);
static_assert(offsetof(rlePacketHeader, startRow) == 28);
static_assert(offsetof(rlePacketHeader, startColumn) == 32);
static_assert(offsetof(rlePacketHeader, pixelCount) == 36);

}  // namespace rle
