// One frame of one window as it arrives over UDP: the codec's packets in
// arrival order, the share of the region they cover, and the region buffer
// that the decompression thread fills.
//
// Packets are outside data, so `addData` keeps a packet only when its codec
// accepts it, it names this message's window and frame, its coverage is a
// finite share above 0, and its region is the one the first packet gave (the
// region buffer is sized once, from the first packet, and capped). A packet
// that is not kept is released and counts for nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "kelCodec.h"
#include "kelList.h"
#include "kelSemaphore.h"
#include "pxsHandOver.h"

// One received datagram; the buffer is allocated with new[].
struct udpPackets {
    unsigned char* buffer;
    int length;
};

class UDPMsg {
public:
    UDPMsg(kelDecompressor* decompressor, unsigned window, unsigned frame);
    ~UDPMsg();
    UDPMsg(const UDPMsg&) = delete;
    UDPMsg& operator=(const UDPMsg&) = delete;

    void setup(kelDecompressor* decompressor, unsigned window, unsigned frame);
    // Takes the packet (new[]); false when it was not kept (and is released).
    bool addData(unsigned char* packet, unsigned length);
    bool isFull() const { return coverage >= 99.99; }
    // Releases the region buffer and every packet.
    void freeUDPMsg();

    static long liveCount() { return _live.load(); }

    pxsHandOver handOver;
    kelSemaphore* doneSignal = nullptr;
    // Host copies reading `out` outside the window lock; the message is not
    // returned while any runs (window lock).
    int hostCopies = 0;
    std::int32_t outSize = 0;
    unsigned char* out = nullptr;  // new[]
    kelList<udpPackets> packets;
    kelDecompressor* decompressor = nullptr;
    std::uint32_t windowId = 0;
    std::uint32_t frame = 0;
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    double coverage = 0.0;

private:
    static std::atomic<long> _live;
};
