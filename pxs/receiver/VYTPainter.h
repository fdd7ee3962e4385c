// The painter: the one owner of the frame pipeline between the receivers and
// the host. Receivers take message objects from its pools and hand finished
// frames to its incoming queues; its thread sorts them into the per-window
// stages (VYTWindow), moves every window on once per wake-up, hands frames to
// the decompression thread and tells the host when a frame is ready. A thread
// that hands a frame in (a receiver, the decoder with a decoded frame) does
// that work itself when windowLock is free, instead of waking the painter's
// thread: whoever holds windowLock takes the queues, so frames are still sorted
// in the order they arrived. The host
// copies frames out through renderWindow from its own thread; the copy picks
// its frame under windowLock but copies without it, so that a host's copy
// holds up neither the painter's next cycle nor a receiver's question.
//
// Locks nest only as: windowLock, then queueLock, poolLock or the decoder's
// queue lock; the threads that hand frames in take windowLock holding none of
// them. The host's frame-ready callback runs in whichever of the library's
// threads moves the window on (the painter's, the decoder's or a receiver's),
// always with windowLock held, so never two at once, and the host must not
// call back into the library from it.
//
// Shutdown (killVYTPainter) stops the decompression thread first if it still
// runs, then the painter thread, and then returns every message it can reach:
// the windows' stages, the incoming queues, the pools and what the stopped
// decoder still held.
#pragma once

#include <atomic>
#include <cstdint>

#include "TCPMsg.h"
#include "UDPMsg.h"
#include "VYTWindow.h"
#include "kelList.h"
#include "kelMap.h"
#include "kelMutex.h"
#include "kelSemaphore.h"
#include "kelThread.h"
#include "pxsRegion.h"
#include "pxsSpareImages.h"
#include "pxsWorker.h"

class VYTPainter : public pxsWorker<VYTPainter> {
public:
    static constexpr int TCP_POOL_LIMIT = 32;
    static constexpr int UDP_POOL_LIMIT = 128;

    VYTPainter();
    ~VYTPainter();
    VYTPainter(const VYTPainter&) = delete;
    VYTPainter& operator=(const VYTPainter&) = delete;

    TCPMsg* allocTCPMsg();
    UDPMsg* allocUDPMsg(kelDecompressor* decompressor, unsigned window, unsigned frame);
    void freeTCPMsg(TCPMsg* msg);
    void freeUDPMsg(UDPMsg* msg);
    void pushTCPMsg(TCPMsg* msg);
    void pushUDPMsg(UDPMsg* msg);
    // A buffer (malloc) of at least `size` bytes for a TCP frame's image, with
    // its capacity: the image of a frame returned earlier when one is large
    // enough, else a new one of zeros; null when none can be had. A TCP frame returned to the pool
    // leaves its image for this.
    unsigned char* takeImage(std::uint64_t size, std::uint64_t& capacity);

    void createWindow(unsigned id);
    void freeWindow(unsigned id);
    // A new receiver now feeds the window: its frame numbering starts again.
    void restartWindowFrames(unsigned id);
    void renderWindow(unsigned id, void* buffer, int stride, const PXS_Region* region);
    // Called by the decoder's thread for a frame it has just finished: moves the
    // window on there (the frame shown and the host told, the next frame handed
    // over) instead of waking the painter's thread for it, which saves a thread
    // wake-up on the way of every frame. False when the window lock is busy: the
    // painter is to be woken then.
    bool frameDecoded(unsigned id, decompressThread* decoder);
    unsigned getWindowIndex(unsigned id);
    double getWindowUDPMsgPercent(unsigned id);
    void setWindowUDPMsgPercent(unsigned id, double percent);

    void pixelMetric();
    void exitThread();
    void svc();

    // For tests: messages pooled, and messages waiting in the incoming queues.
    int pooledTCP();
    int pooledUDP();
    int spareImageCount();

    kelMutex poolLock;
    kelList<TCPMsg*> freeTCPMsgs;
    kelList<UDPMsg*> freeUDPMsgs;
    pxsSpareImages spareImages;  // poolLock
    kelList<TCPMsg*> inTCPMsgs;
    kelList<UDPMsg*> inUDPMsgs;
    kelMutex windowLock;
    kelMapBase<unsigned, VYTWindow*> windows{32};
    std::atomic<bool> deleteWindows{false};
    std::int64_t metricStart = 0;
    std::int64_t metricPixels = 0;
    std::int32_t metricFrameLimit = 200;
    std::int32_t metricFrames = 0;

private:
    // Takes the incoming queues, sorts their messages into the windows and moves
    // every active window on once; windowLock held.
    void sortIncoming(decompressThread* decoder);
    // Queues a finished message and sorts it at once when windowLock is free,
    // else wakes the painter's thread.
    template <class Msg>
    void handInSorted(kelList<Msg*>& queue, Msg* msg);

    std::atomic<decompressThread*> sortingDecoder{nullptr};  // set by the painter's thread
    kelList<TCPMsg*> sortingTCP;                             // windowLock
    kelList<UDPMsg*> sortingUDP;                             // windowLock
    // An active window of the table, or null; windowLock held.
    VYTWindow* activeWindow(unsigned id);
    void deleteInactiveWindows();
};

// The painter singleton: created, with its thread, on first use.
VYTPainter* getVYTPainter();
// Stops and destroys the painter (and the decompression thread first).
void killVYTPainter();
kelMutex* get_VYTPainterMut();
