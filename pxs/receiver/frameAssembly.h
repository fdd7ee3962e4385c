// Frame assembly of one sender connection: TCP bands gathered into frames
// until their end-of-frame message, UDP packets gathered into per-window
// frames until they cover the region. Finished frames go to the painter. The
// connection feeds these from its socket threads; nothing here reads a socket.
//
// Both are bounded, whatever the sender does: at most PXS_MAX_OPEN_FRAMES
// frames wait for their end (the oldest is dropped), their compressed data
// together stays within PXS_MAX_IMAGE_BYTES, and UDP frames are gathered for at
// most PXS_MAX_UDP_WINDOWS windows with region buffers within the same cap.
#pragma once

#include <cstdint>

#include "TCPMsg.h"
#include "UDPMsg.h"
#include "kelList.h"
#include "kelMap.h"

class VYTPainter;
class kelCodecAdmin;

class TCPFrameAssembler {
public:
    explicit TCPFrameAssembler(VYTPainter* painter);
    ~TCPFrameAssembler();
    TCPFrameAssembler(const TCPFrameAssembler&) = delete;
    TCPFrameAssembler& operator=(const TCPFrameAssembler&) = delete;

    // The message whose header the next TCP message is read into.
    TCPMsg* current();
    // Acts on current()'s header: a data band takes `payload` (malloc, owned
    // from here on, `length` bytes); an end-of-frame message (payload null)
    // closes its frame and hands it to the painter; types 5 and 9 go to the
    // painter whole. Any other type is ignored. The payload is freed whenever
    // it does not go into a frame.
    void packTCPMsg(unsigned char* payload, int length);
    int openFrames() const { return mTCPMsgs.length(); }

private:
    void dropOldest();

    VYTPainter* painter;
    TCPMsg* mTmpTCPMsg = nullptr;
    kelList<TCPMsg*> mTCPMsgs;  // frames waiting for their end, oldest first
    std::uint64_t openBytes = 0;
};

class UDPFrameAssembler {
public:
    UDPFrameAssembler(VYTPainter* painter, kelCodecAdmin* codecs);
    ~UDPFrameAssembler();
    UDPFrameAssembler(const UDPFrameAssembler&) = delete;
    UDPFrameAssembler& operator=(const UDPFrameAssembler&) = delete;

    // One datagram as received (the codec identifier's halves still exchanged);
    // the buffer (new[]) is owned from here on.
    void packUDPMsg(unsigned char* buffer, int length);
    unsigned framesInProgress() const { return udpMsgs.size(); }

private:
    // Takes the window's frame out of the gathering and either hands it on
    // (complete enough) or returns it to the pool.
    void finish(unsigned window, UDPMsg* msg, double threshold);

    VYTPainter* painter;
    kelCodecAdmin* codecs;
    kelMapBase<unsigned, UDPMsg*> udpMsgs{32};
    std::uint64_t regionBytes = 0;  // region buffers of the frames being gathered
};
