// Records of the pixel stream that the frame pipeline reads: the 48-byte
// header in front of every TCP message, its message types, and the codec
// identifier as it travels (16-bit halves exchanged). All little-endian, as
// the host; the layout is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

struct TCPMsgHeader {
    std::uint32_t window;  // the sender's window id
    std::uint32_t type;    // PXS_MSG_*
    std::int32_t length;   // payload bytes that follow; 0 or less: none
    std::uint32_t x;       // rectangle of the band or of the whole frame
    std::uint32_t y;       // rows; bands of one frame stack downwards
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t frame;  // frame number, rising per window
    std::uint32_t unused[3];
    std::uint32_t codecId;  // with its 16-bit halves exchanged
};

static_assert(sizeof(TCPMsgHeader) == 48);
static_assert(offsetof(TCPMsgHeader, type) == 4);
static_assert(offsetof(TCPMsgHeader, length) == 8);
static_assert(offsetof(TCPMsgHeader, x) == 12);
static_assert(offsetof(TCPMsgHeader, y) == 16);
static_assert(offsetof(TCPMsgHeader, width) == 20);
static_assert(offsetof(TCPMsgHeader, height) == 24);
static_assert(offsetof(TCPMsgHeader, frame) == 28);
static_assert(offsetof(TCPMsgHeader, codecId) == 44);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stream records are little-endian");

// TCP message types.
enum : std::uint32_t {
    PXS_MSG_DATA = 2,  // a band of a frame; 22 and 32 are the other two data kinds
    PXS_MSG_DATA_22 = 22,
    PXS_MSG_DATA_32 = 32,
    PXS_MSG_END = 6,  // end of frame for data type 2; 26 and 36 for 22 and 32
    PXS_MSG_END_26 = 26,
    PXS_MSG_END_36 = 36,
    PXS_MSG_HEADER_5 = 5,  // header-only messages handed to the painter whole
    PXS_MSG_HEADER_9 = 9,
    PXS_MSG_ACK_REQUEST = 11,
    PXS_MSG_PROBE_SEEN = 15,
};

inline bool pxsIsDataType(std::uint32_t type) {
    return type == PXS_MSG_DATA || type == PXS_MSG_DATA_22 || type == PXS_MSG_DATA_32;
}

inline bool pxsIsEndType(std::uint32_t type) {
    return type == PXS_MSG_END || type == PXS_MSG_END_26 || type == PXS_MSG_END_36;
}

// The data type that an end-of-frame type closes.
inline std::uint32_t pxsDataTypeOfEnd(std::uint32_t type) {
    return type == PXS_MSG_END ? PXS_MSG_DATA : type == PXS_MSG_END_26 ? PXS_MSG_DATA_22 : PXS_MSG_DATA_32;
}

// A codec identifier travels with its two 16-bit halves exchanged; exchanging
// them again gives the plain form (and the plain form the wire form).
inline std::uint32_t pxsSwapCodecHalves(std::uint32_t id) {
    return (id << 16) | (id >> 16);
}
