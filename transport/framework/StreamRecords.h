// Records of the command stream: the start header that opens it and the data
// header ahead of every buffer. Both are read and written byte-wise, so they
// need no alignment and the same code serves either byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace wlnstream {

constexpr int START_HEADER_SIZE = 12;
constexpr int DATA_HEADER_SIZE = 8;

inline uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t bswap16(uint16_t v) { return __builtin_bswap16(v); }

inline bool hostIsBigEndian() { return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__; }

// Always little-endian on the wire.
struct StartHeader {
    uint32_t param = 0;
    uint32_t constant = 1;
    uint32_t bigEndian = 0;   // the application host's byte order
};

// In the application host's byte order on the wire.
struct DataHeader {
    int32_t length = 0;       // negative: end of the stream
    uint16_t flags = 0;
};

inline uint32_t loadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void storeLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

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
inline bool needSwapFor(const StartHeader& h) { return (h.bigEndian != 0) != hostIsBigEndian(); }

// `swap`: write in the byte order opposite to this host's.
inline void encodeDataHeader(const DataHeader& h, bool swap, uint8_t out[DATA_HEADER_SIZE]) {
    uint32_t len = static_cast<uint32_t>(h.length);
    uint16_t flags = h.flags;
    if (swap) {
        len = bswap32(len);
        flags = bswap16(flags);
    }
    std::memcpy(out, &len, 4);
    std::memcpy(out + 4, &flags, 2);
    out[6] = 0;
    out[7] = 0;
}

inline DataHeader decodeDataHeader(const uint8_t in[DATA_HEADER_SIZE], bool swap) {
    uint32_t len;
    uint16_t flags;
    std::memcpy(&len, in, 4);
    std::memcpy(&flags, in + 4, 2);
    if (swap) {
        len = bswap32(len);
        flags = bswap16(flags);
    }
    DataHeader h;
    h.length = static_cast<int32_t>(len);
    h.flags = flags;
    return h;
}

}  // namespace wlnstream
