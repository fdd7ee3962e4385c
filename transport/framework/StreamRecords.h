// Records of the command stream: the start header that opens it and the data
// header ahead of every buffer. Both are read and written byte-wise, so they
// need no alignment and the same code serves either byte order.
#pragma once

#include <cstdint>
#include <cstring>

#include "kelByteOrder.h"

namespace wlnstream {

constexpr int START_HEADER_SIZE = 12;
constexpr int DATA_HEADER_SIZE = 8;

inline bool hostIsBigEndian() {
    return kel::kHostIsBigEndian;
}

// Always little-endian on the wire.
struct StartHeader {
    uint32_t param = 0;
    uint32_t constant = 1;
    uint32_t bigEndian = 0;  // the application host's byte order
};

// In the application host's byte order on the wire. The reserved word is sent
// as zero by the application side unless its transport marks the framing there.
struct DataHeader {
    int32_t length = 0;  // negative: end of the stream
    uint16_t flags = 0;
    uint16_t reserved = 0;
};

using kel::loadLE32;
using kel::storeLE32;

inline void encodeStartHeader(const StartHeader& h, uint8_t out[START_HEADER_SIZE]) {
    storeLE32(out, h.param);
    storeLE32(out + 4, h.constant);
    storeLE32(out + 8, h.bigEndian);
}

inline StartHeader decodeStartHeader(const uint8_t in[START_HEADER_SIZE]) {
    StartHeader h;
    h.param = loadLE32(in);
    h.constant = loadLE32(in + 4);
    h.bigEndian = loadLE32(in + 8);
    return h;
}

// The receiver must swap a data header when the sender's byte order differs
// from its own.
inline bool needSwapFor(const StartHeader& h) {
    return (h.bigEndian != 0) != hostIsBigEndian();
}

// `swap`: write in the byte order opposite to this host's.
inline void encodeDataHeader(const DataHeader& h, bool swap, uint8_t out[DATA_HEADER_SIZE]) {
    kel::storeWord<4>(out, static_cast<uint32_t>(h.length), swap);
    kel::storeWord<2>(out + 4, h.flags, swap);
    kel::storeWord<2>(out + 6, h.reserved, swap);
}

inline DataHeader decodeDataHeader(const uint8_t in[DATA_HEADER_SIZE], bool swap) {
    DataHeader h;
    h.length = static_cast<int32_t>(kel::loadWord<4>(in, swap));
    h.flags = kel::loadWord<2>(in + 4, swap);
    h.reserved = kel::loadWord<2>(in + 6, swap);
    return h;
}

}  // namespace wlnstream
