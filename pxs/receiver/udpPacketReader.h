// The UDP side of one sender connection: the connection's thread queues each
// datagram here as it arrives, and the reader's own thread files them, oldest
// first, into per-window frames (UDPFrameAssembler), which go to the painter
// once they cover their region. Nothing here decodes image data.
//
// The queue is bounded by the skip threshold (PXS_UDP_SKIP_THRESHOLD, capped
// at PXS_MAX_UDP_QUEUE): a reader that falls behind loses the oldest
// datagrams, never memory; the newest is always queued whole. Stopping: stop()
// sets the flag, posts the semaphore once and joins; datagrams still queued are
// freed by the destructor.
#pragma once

#include <atomic>
#include <functional>

#include "UDPMsg.h"
#include "frameAssembly.h"
#include "kelList.h"
#include "kelMutex.h"
#include "kelSemaphore.h"
#include "kelThread.h"

class udpPacketReader {
public:
    // `windowsClosed` tells whether the owning connection still feeds a window:
    // while it does not, datagrams are freed unfiled. The skip threshold is
    // read here: 0 or less is the default, more than PXS_MAX_UDP_QUEUE the cap.
    udpPacketReader(VYTPainter* painter, kelCodecAdmin* codecs, std::function<bool()> windowsClosed);
    ~udpPacketReader();
    udpPacketReader(const udpPacketReader&) = delete;
    udpPacketReader& operator=(const udpPacketReader&) = delete;

    // Starts the reader's thread.
    bool start();
    // Takes the datagram (new[]); called by the connection's thread.
    void pushPacket(udpPackets packet);
    // Ends the thread and waits for it; idempotent.
    void stop();

    static int callback(udpPacketReader* reader);
    void svc();

    // Datagrams waiting to be filed.
    int queued();
    // Datagrams dropped because the queue was full.
    long dropped() const { return _dropped.load(); }

private:
    // The skip routine: makes room by freeing the oldest queued datagram;
    // packetLock held.
    void dropUDP_packets();

    // Most datagrams waiting at once; a full queue drops its oldest.
    const int udpSkipThreshold;
    kelMutex packetLock;
    kelSemaphore packetSignal{0};
    kelList<udpPackets> packetQueue;
    std::atomic<bool> stopFlag{false};
    std::function<bool()> windowsClosed;
    UDPFrameAssembler assembler;
    kelThread<udpPacketReader> thread;
    std::atomic<long> _dropped{0};
};
