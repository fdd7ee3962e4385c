// The frames of one host window on their way from the receivers to the host's
// buffer, in six stages that each hold at most one frame (of either kind):
// pending (the newest arrival), next (handed to the decoder behind the frame
// decoding), decoding, ready, shown (the host was told) and old (the last frame
// copied, kept for repaints and as the base of partial updates). A slow host or
// decoder makes frames drop instead of queueing.
//
// A whole frame goes to the decoder as next while the one before it decodes,
// as long as no decoded frame waits for the host: the decoder then goes from
// one frame to the next without waiting for the painter's thread to collect
// the first, which costs two thread wake-ups a frame otherwise. Decoded frames
// move on in the order they were handed over.
//
// Every operation runs under the painter's window lock; the painter passes
// itself so that messages can go back to its pools. The one exception is the
// host's copy itself: beginCopy picks the frame to copy under the lock (a shown
// frame becomes the old one at once), copyToHost runs without it, and endCopy
// ends it under the lock again. Meanwhile the painter sorts, collects and shows
// the next frame and the decoder is handed the one after; the copied image is
// pinned (`hostCopies`) so that nothing returns or reuses it, and the window is
// not deleted while a copy runs.
//
// A partial update (a TCP frame with only some bands) is decoded on top of a
// copy of the newest decoded image, and the composited result is a whole image
// from then on: it is kept as the old frame like any other. A partial update
// never replaces a pending whole frame: it waits behind it (`deferredTCP`)
// until that frame starts decoding.
#pragma once

#include <cstdint>

#include "TCPMsg.h"
#include "UDPMsg.h"
#include "pxsRegion.h"

class VYTPainter;
class decompressThread;

// The host's frame-ready callback, set by the library's first start-up call.
extern "C" {
extern void (*frameReady)(unsigned long window);
}

class VYTWindow {
public:
    explicit VYTWindow(unsigned id);
    ~VYTWindow() = default;
    VYTWindow(const VYTWindow&) = delete;
    VYTWindow& operator=(const VYTWindow&) = delete;

    void pushTCPMsg(VYTPainter* painter, TCPMsg* msg);
    void pushUDPMsg(VYTPainter* painter, UDPMsg* msg);
    void progressFrames(VYTPainter* painter, decompressThread* decoder);
    // The whole copy, begin to end, with the window lock held throughout.
    void RenderFrame(VYTPainter* painter, void* buffer, int stride, const PXS_Region* region);

    // One copy into a host buffer, taken out of the window lock.
    struct HostCopy {
        TCPMsg* tcp = nullptr;
        UDPMsg* udp = nullptr;
        const unsigned char* image = nullptr;
        std::int64_t width = 0, height = 0, bytes = 0;
    };
    // Picks the shown frame (which becomes the old one) or else the old one and
    // pins it; false when there is nothing to copy. Window lock held.
    bool beginCopy(VYTPainter* painter, HostCopy& copy);
    // The rows of the copy under the region, upside down; no lock needed.
    static void copyToHost(const HostCopy& copy, void* buffer, int stride, const PXS_Region* region);
    // Unpins the image, returning it when the window has let go of it meanwhile.
    // Window lock held.
    void endCopy(VYTPainter* painter, const HostCopy& copy);
    // Gives up every message; the window is destroyed next.
    void freeData(VYTPainter* painter);
    // A new sender feeds the window: its numbering starts again, and frames of
    // the old sender that wait to be decoded are dropped.
    void restartFrames(VYTPainter* painter);
    void framePerScd();

    std::uint32_t windowId;
    std::uint32_t frameIndex = 0;
    double udpPercent = 100.0;
    std::int64_t fpsStart;
    std::int32_t fpsFrames = 1;
    TCPMsg* pendingTCP = nullptr;
    UDPMsg* pendingUDP = nullptr;
    TCPMsg* deferredTCP = nullptr;
    TCPMsg* nextTCP = nullptr;
    UDPMsg* nextUDP = nullptr;
    TCPMsg* decodingTCP = nullptr;
    UDPMsg* decodingUDP = nullptr;
    TCPMsg* readyTCP = nullptr;
    UDPMsg* readyUDP = nullptr;
    TCPMsg* shownTCP = nullptr;
    UDPMsg* shownUDP = nullptr;
    TCPMsg* oldTCP = nullptr;
    UDPMsg* oldUDP = nullptr;
    bool active = true;
    int copiesRunning = 0;  // host copies between beginCopy and endCopy

private:
    void show();
    bool startPartial(VYTPainter* painter, TCPMsg* msg);
    // Moves the pending frame to `tcp` or `udp` (the decoding or the next
    // stage) and hands it to the decoder.
    void startDecoding(VYTPainter* painter, decompressThread* decoder, TCPMsg*& tcp, UDPMsg*& udp);
    void dropPending(VYTPainter* painter);
};
