// One frame of one window as it arrives over TCP: the compressed bands
// (chunks) in arrival order, the frame rectangle, and after decoding the image.
//
// The rectangle grows with every band (x and width from the first band, y from
// the latest, heights summed); the end-of-frame message then either confirms it
// (a whole frame) or replaces it by the whole frame's rectangle (a partial
// update, some bands not sent). Heights are summed in 64 bits and saturated, so
// that forged values cannot wrap; the decoder refuses what does not fit.
#pragma once

#include <atomic>
#include <cstdint>

#include "kelList.h"
#include "kelSemaphore.h"
#include "pxsHandOver.h"
#include "pxsStreamRecords.h"

struct TCPMsgChunk {
    std::int32_t length;
    std::int32_t x, y, width, height;
    unsigned char* payload;  // malloc; owned by the message
};

class TCPMsg {
public:
    TCPMsg();
    virtual ~TCPMsg();
    TCPMsg(const TCPMsg&) = delete;
    TCPMsg& operator=(const TCPMsg&) = delete;

    // Appends one band; the payload belongs to the message from here on.
    bool pushData(unsigned char* payload, int x, int y, int width, int height, int length);
    // Compares the bands with the end-of-frame message `end` and sets `full`.
    bool isFull(TCPMsg* end);
    void setTCPMsg(TCPMsg* other);
    // Resets for reuse: payloads and image released, chunk records kept.
    void freeTCPMsg();

    int getMx() const { return mx; }
    int getMy() const { return my; }
    int getMw() const { return mw; }
    int getMh() const { return mh; }
    // Compressed bytes held.
    std::uint64_t payloadBytes() const { return _payloadBytes; }

    // Messages alive in the process (tests watch it stay flat).
    static long liveCount() { return _live.load(); }

    TCPMsgHeader header{};
    kelList<TCPMsgChunk*> data;
    kelList<TCPMsgChunk*> spareChunks;
    std::int32_t mx = 0, my = 0, mw = 0, mh = 0;
    std::int32_t outSize = 0;       // bytes of the image as decoded
    std::uint64_t outCapacity = 0;  // bytes allocated at `out`
    bool full = false;
    unsigned char* out = nullptr;  // malloc
    pxsHandOver handOver;
    kelSemaphore* doneSignal = nullptr;
    // Host copies reading `out` outside the window lock; the message is not
    // returned while any runs (window lock).
    int hostCopies = 0;

private:
    std::int64_t _height = 0;  // sum of the band heights, unsaturated
    std::uint64_t _payloadBytes = 0;
    static std::atomic<long> _live;
};
