// The receiver library's single decoder thread. A window hands it a frame and
// goes on; the thread decodes with the decompressor of the codec the frame
// names, marks the frame done and moves its window on itself when the
// painter's window lock is free (VYTPainter::frameDecoded), or else wakes the
// painter through the frame's doneSignal; a frame the window gave up meanwhile
// goes back to the pool (see pxsHandOver). Frames of each kind are decoded in
// the order they were handed over.
//
// Decoding treats every size as outside data: frame and band sizes are
// computed in 64 bits and capped, each band is decoded into exactly the bytes
// it may fill (a band that would pass the frame fails the frame), and partial
// updates are clipped to the frame: a band's buffer holds only the rows of it
// that the frame can show, and only the bytes its codec writes replace those
// of the base image.
//
// killDecompressThread stops the thread but keeps the object: a painter thread
// that is still running may hand it frames, which stay queued. The painter's
// destruction then releases what the stopped decoder holds.
#pragma once

#include <atomic>

#include "TCPMsg.h"
#include "UDPMsg.h"
#include "kelList.h"
#include "kelMutex.h"
#include "kelSemaphore.h"
#include "kelThread.h"
#include "pxsWorker.h"

class VYTPainter;
class kelCodecAdmin;

class decompressThread : public pxsWorker<decompressThread> {
public:
    decompressThread();
    virtual ~decompressThread();
    decompressThread(const decompressThread&) = delete;
    decompressThread& operator=(const decompressThread&) = delete;

    void decompress(TCPMsg* msg);
    void decompress(UDPMsg* msg);
    // Decode one frame into its `out`; false when it cannot be decoded.
    bool decompressPatch(TCPMsg* msg);
    bool decompressPatchUDP(UDPMsg* msg);
    void svc();

    // The registry that frames' codec identifiers are looked up in; the
    // process-wide one unless a test sets another.
    kelCodecAdmin* codecs = nullptr;
    // Where decoded frames go back to.
    VYTPainter* painter = nullptr;

    kelList<TCPMsg*> tcpQueue;
    kelList<UDPMsg*> udpQueue;

private:
    // Decodes a batch, front first, and hands each frame over; stops at exit.
    template <class Msg>
    void decodeBatch(kelList<Msg*>& batch, const char* kind, bool (decompressThread::*decode)(Msg*),
                     void (VYTPainter::*release)(Msg*));
};

// The decoder singleton, created with its thread on first use. The painter's
// thread creates it and names itself as the painter that decoded frames go
// back to; the decoder never looks the painter up, so it takes no lock of the
// painter's singleton.
decompressThread* getDecompressThread(VYTPainter* owner = nullptr);
void killDecompressThread();
kelMutex* get_decompressThreadMutex();
// Called by the painter's destruction: returns every frame that stopped
// decoders still hold (all of them abandoned by then) and deletes them.
void releaseStoppedDecompressThreads(VYTPainter* painter);
