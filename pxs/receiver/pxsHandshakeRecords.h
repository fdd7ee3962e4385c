// Records of the pixel stream's opening and of the receiver's answers: the
// sender's 192-byte header, the receiver's 128-byte reply, the 40-byte UDP
// probe and the 1500-byte acknowledgement. All little-endian, as the host; the
// layouts are checked at compile time, so that a field that moves breaks the
// build rather than a peer.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t PXS_STREAM_MAGIC = 0x055CBA5E;
constexpr std::uint32_t PXS_FAREND_MAGIC2 = 0x055CBA5F;

// Sender header flags: both must be set for this receiver.
constexpr std::uint32_t PXS_FLAG_LOW_LATENCY = 1u << 0;
constexpr std::uint32_t PXS_FLAG_RGBA_ENCODING = 1u << 1;

struct SenderHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t release;
    std::uint32_t unused0;
    std::uint32_t bpp;
    char displayString[80];  // not always NUL-terminated
    std::uint32_t use_vnc;
    std::uint32_t CT;  // 1: the codec exchange follows
    std::uint32_t unused1;
    std::uint32_t flags;
    std::uint32_t unused2;
    std::uint32_t udpPort;
    std::uint32_t unused3;
    unsigned char token[8];
    unsigned char unused4[56];
};

static_assert(sizeof(SenderHeader) == 192);
static_assert(offsetof(SenderHeader, bpp) == 16);
static_assert(offsetof(SenderHeader, displayString) == 20);
static_assert(offsetof(SenderHeader, use_vnc) == 100);
static_assert(offsetof(SenderHeader, CT) == 104);
static_assert(offsetof(SenderHeader, flags) == 112);
static_assert(offsetof(SenderHeader, udpPort) == 120);
static_assert(offsetof(SenderHeader, token) == 128);

struct FarendInfo {
    std::uint32_t magic;   // PXS_STREAM_MAGIC
    std::uint32_t magic2;  // PXS_FAREND_MAGIC2
    std::uint32_t unused0[2];
    std::uint32_t word16;  // 1
    std::uint32_t unused1[3];
    std::uint32_t word32;  // 1 from the library
    std::uint32_t unused2[3];
    std::uint32_t word48;  // 15
    std::uint32_t unused3;
    std::uint32_t size;  // 128
    std::uint32_t unused4[17];
};

static_assert(sizeof(FarendInfo) == 128);
static_assert(offsetof(FarendInfo, word16) == 16);
static_assert(offsetof(FarendInfo, word32) == 32);
static_assert(offsetof(FarendInfo, word48) == 48);
static_assert(offsetof(FarendInfo, size) == 56);

// The reply to a good header; word32 is 1 from the library, 0 from the farend program.
inline FarendInfo makeFarendInfo(std::uint32_t word32) {
    FarendInfo info{};
    info.magic = PXS_STREAM_MAGIC;
    info.magic2 = PXS_FAREND_MAGIC2;
    info.word16 = 1;
    info.word32 = word32;
    info.word48 = 15;
    info.size = sizeof info;
    return info;
}

constexpr std::uint8_t PXS_PROBE_TYPE = 0xE0;

struct UDPProbeMsg {
    std::uint8_t type;  // PXS_PROBE_TYPE
    std::uint8_t unused0[3];
    std::int16_t length;  // 40
    std::uint8_t unused1[26];
    unsigned char token[8];  // the sender header's token
};

static_assert(sizeof(UDPProbeMsg) == 40);
static_assert(offsetof(UDPProbeMsg, length) == 4);
static_assert(offsetof(UDPProbeMsg, token) == 32);

constexpr std::uint8_t PXS_ACK_TYPE = 11;
constexpr std::uint32_t PXS_ACK_BODY = 1480;

struct AckMsg {
    std::uint8_t type;  // PXS_ACK_TYPE
    std::uint8_t unused0;
    std::uint8_t lost;       // 0 from the library
    std::uint8_t percent;    // completeness of the window's latest UDP frame
    std::uint32_t length;    // PXS_ACK_BODY
    std::uint32_t socket;    // the receiver's descriptor of the connection
    std::uint32_t frame;     // of the request
    std::uint32_t sequence;  // acknowledgements written in full before this one
    unsigned char body[PXS_ACK_BODY];
};

static_assert(sizeof(AckMsg) == 1500);
static_assert(offsetof(AckMsg, length) == 4);
static_assert(offsetof(AckMsg, socket) == 8);
static_assert(offsetof(AckMsg, frame) == 12);
static_assert(offsetof(AckMsg, sequence) == 16);
static_assert(offsetof(AckMsg, body) == 20);

// A name or value of the codec exchange holds at most this many characters.
constexpr std::uint32_t PXS_CODEC_TEXT_MAX = 1023;
// The largest TCP payload a receiver takes; a longer one ends the stream.
constexpr std::int32_t PXS_MAX_PAYLOAD = 64 << 20;
// A UDP datagram never exceeds this.
constexpr int PXS_DATAGRAM_MAX = 1500;
