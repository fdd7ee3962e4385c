#include "decompressThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VYTPainter.h"
#include "kelCodecAdmin.h"
#include "kelProcessLifetime.h"
#include "kelUtil.h"
#include "pxsQueues.h"
#include "pxsLimits.h"

namespace {

const char* const V = "PXS_VERBOSE";

decompressThread* decoderInstance = nullptr;
kelList<decompressThread*> stoppedDecoders;  // guarded by the singleton's guard

unsigned windowOf(const TCPMsg* m) {
    return m->header.window;
}
unsigned windowOf(const UDPMsg* m) {
    return m->windowId;
}

// Hands a decoded message back: to the window, which this thread moves on at
// once when the window lock is free and the painter's thread is woken for
// otherwise; or to the pool when the window gave it up.
template <class Msg>
void handOver(Msg* msg, bool ok, void (VYTPainter::*release)(Msg*), VYTPainter* painter, decompressThread* decoder) {
    kelSemaphore* signal = msg->doneSignal;
    const unsigned window = windowOf(msg);
    if (msg->handOver.finish(ok)) {
        // The window may let go of the message from here on: only its id is used.
        const bool movedOn = painter && signal == &painter->wakeup && painter->frameDecoded(window, decoder);
        if (signal && !movedOn) signal->V();
    } else if (painter) {
        (painter->*release)(msg);
    } else {
        delete msg;
    }
}

// Decodes one band of a partial update onto the image `out` (W x H pixels of
// 4 bytes), band row s on image row H - dy - h + s and columns dx on. Rows of
// the band past the frame's height never land, so the codec is given room for
// the first h rows only: a band claiming far more than its frame costs no more
// than the frame's rows of its width, and data that decodes to more is
// refused. Only what the codec writes reaches the image; the rest of every
// landing pixel, and every pixel the data does not reach, keeps the base image.
bool decodeBand(kelDecompressor* dec, const TCPMsgChunk* c, unsigned char* out, std::int64_t W, std::int64_t H,
                std::int64_t dx, std::int64_t dy) {
    const std::int64_t h = std::min<std::int64_t>(c->height, H);
    const std::int64_t cols = std::min<std::int64_t>(c->width, W - dx);
    const std::int64_t firstRow = std::max<std::int64_t>(0, dy + h - H);  // the rows before it land above row 0
    const std::uint64_t room = pxsImageBytes(c->width, h);
    const std::size_t bandLine = std::size_t(c->width) * 4;
    auto landing = [&](std::int64_t s) { return out + std::size_t(((H - dy - h + s) * W + dx) * 4); };
    if (c->width == W && dx == 0 && firstRow == 0)
        // Whole rows that all land: straight into the image.
        return dec->decompress(c->payload, unsigned(c->length), 4, KEL_GL_RGBA, landing(0), unsigned(room));
    auto* band = static_cast<unsigned char*>(std::malloc(room));
    if (!band) return false;
    // The band starts as the image it lands on, so that bytes the codec leaves
    // unwritten change nothing.
    for (std::int64_t s = firstRow; s < h; ++s)
        std::memcpy(band + std::size_t(s) * bandLine, landing(s), std::size_t(cols * 4));
    const bool ok = dec->decompress(c->payload, unsigned(c->length), 4, KEL_GL_RGBA, band, unsigned(room));
    if (ok)
        for (std::int64_t s = firstRow; s < h; ++s)
            std::memcpy(landing(s), band + std::size_t(s) * bandLine, std::size_t(cols * 4));
    std::free(band);
    return ok;
}

}  // namespace

kelMutex* get_decompressThreadMutex() {
    static kelProcessLifetime<kelMutex> guard;
    return &guard.get();
}

decompressThread* getDecompressThread(VYTPainter* owner) {
    kelMutex* guard = get_decompressThreadMutex();
    guard->lock();
    if (!decoderInstance) {
        decoderInstance = new decompressThread;
        decoderInstance->painter = owner;
        decoderInstance->start();
    }
    decompressThread* d = decoderInstance;
    guard->unlock();
    return d;
}

void killDecompressThread() {
    kelMutex* guard = get_decompressThreadMutex();
    guard->lock();
    if (decoderInstance) {
        decoderInstance->exitThread();
        stoppedDecoders.append(decoderInstance);
        decoderInstance = nullptr;
    }
    guard->unlock();
}

void releaseStoppedDecompressThreads(VYTPainter* painter) {
    kelMutex* guard = get_decompressThreadMutex();
    guard->lock();
    decompressThread* d = nullptr;
    while (stoppedDecoders.removeFirst(&d)) {
        TCPMsg* t = nullptr;
        while (d->tcpQueue.removeFirst(&t))
            if (t->handOver.abandoned()) painter->freeTCPMsg(t);
        UDPMsg* u = nullptr;
        while (d->udpQueue.removeFirst(&u))
            if (u->handOver.abandoned()) painter->freeUDPMsg(u);
        delete d;
    }
    guard->unlock();
}

decompressThread::decompressThread() = default;

decompressThread::~decompressThread() = default;

// In the order handed over: a window's next frame comes after the one it
// decodes.
void decompressThread::decompress(TCPMsg* msg) {
    handIn(tcpQueue, msg, false);
}

void decompressThread::decompress(UDPMsg* msg) {
    handIn(udpQueue, msg, false);
}

void decompressThread::svc() {
    kelList<TCPMsg*> tcp;
    kelList<UDPMsg*> udp;
    while (waitForWork()) {
        pxsTakeAll(queueLock, tcpQueue, udpQueue, tcp, udp);
        decodeBatch(udp, "UDP", &decompressThread::decompressPatchUDP, &VYTPainter::freeUDPMsg);
        decodeBatch(tcp, "TCP", &decompressThread::decompressPatch, &VYTPainter::freeTCPMsg);
    }
    // Frames not reached stay queued, so that the shutdown can return them.
    pxsTakeAll(queueLock, tcp, udp, tcpQueue, udpQueue);
}

template <class Msg>
void decompressThread::decodeBatch(kelList<Msg*>& batch, const char* kind, bool (decompressThread::*decode)(Msg*),
                                   void (VYTPainter::*release)(Msg*)) {
    Msg* m = nullptr;
    while (!mustExit.load() && batch.removeFirst(&m)) {
        kellprintf(1, V, "decompressThread::svc() - %s packet %lx\n", kind, (unsigned long)m);
        bool ok = (this->*decode)(m);
        if (!ok) kellprintf(1, V, "compressThread::svc() - %s compress failed for compressor\n", kind);
        handOver(m, ok, release, painter, this);
    }
}

bool decompressThread::decompressPatch(TCPMsg* msg) {
    if (msg->data.empty()) {
        kellprintf(1, V, "decompressThread::decompressPatch() - ERROR tcpm->data.size = 0\n");
        return false;
    }
    kelCodecAdmin* admin = codecs ? codecs : getCodecAdmin();
    kelCodecMgr* mgr = admin ? admin->getCodec(pxsSwapCodecHalves(msg->header.codecId)) : nullptr;
    kelDecompressor* dec = mgr ? mgr->getDecompressor() : nullptr;
    if (!dec) {
        kellprintf(1, V, "decompressThread::decompressPatch() - ERROR no codec able to decode data\n");
        return false;
    }
    auto fail = [msg] {
        std::free(msg->out);
        msg->out = nullptr;
        msg->outCapacity = 0;
        msg->outSize = 0;
        kellprintf(1, V,
                   "decompressThread::decompressPatch() - Frame compression encoder returns "
                   "error\n");
        return false;
    };
    try {
        const std::int64_t W = msg->getMw(), H = msg->getMh();
        const std::int64_t X = msg->getMx(), Y = msg->getMy();
        const std::uint64_t size = pxsImageBytes(W, H);
        if (size == 0) return fail();
        if (!msg->out) {
            if (painter) {
                msg->out = painter->takeImage(size, msg->outCapacity);
            } else {
                msg->out = static_cast<unsigned char*>(std::calloc(size, 1));
                msg->outCapacity = msg->out ? size : 0;
            }
            if (!msg->out) return fail();
        } else if (msg->outCapacity < size) {
            return fail();
        }
        msg->outSize = static_cast<std::int32_t>(size);

        if (msg->full) {
            // Bands stack from the image's first row on; each may fill exactly its rows.
            std::uint64_t offset = 0;
            for (TCPMsgChunk* c : msg->data) {
                if (offset >= size || c->height <= 0 || c->length < 0) return fail();
                std::uint64_t band = std::uint64_t(W) * std::uint64_t(c->height) * 4;
                if (band > size - offset) return fail();
                if (!dec->decompress(c->payload, unsigned(c->length), 4, KEL_GL_RGBA, msg->out + offset,
                                     unsigned(band)))
                    return fail();
                offset += band;
            }
            return true;
        }

        // Partial update: bands on top of the base image, last received first,
        // each clipped to the frame. Band row s lands on image row H - dy - h + s
        // (h: the band's rows that the frame can hold), columns from dx on.
        for (auto it = msg->data.end(); it != msg->data.begin();) {
            --it;
            TCPMsgChunk* c = *it;
            if (pxsImageBytes(c->width, c->height) == 0 || c->length < 0) return fail();
            const std::int64_t dx = c->x >= X ? c->x - X : 0;
            const std::int64_t dy = c->y >= Y ? c->y - Y : 0;
            if (dx >= W || dy >= H) {
                // Nothing of it lands in the frame: no buffer, no decoding.
                kellprintf(1, V,
                           "decompressThread::decompressPatch() - band %dx%d at %d,%d outside the %dx%d "
                           "frame, dropped\n",
                           c->width, c->height, c->x, c->y, int(W), int(H));
                continue;
            }
            kellprintf(1, V,
                       "decompressThread::decompressPatch() - dx %d dy %d w %d h %d getMx %d "
                       "getMy %d getMw %d getMh %d\n",
                       int(dx), int(dy), c->width, c->height, int(X), int(Y), int(W), int(H));
            if (!decodeBand(dec, c, msg->out, W, H, dx, dy)) return fail();
        }
        return true;
    } catch (...) {
        std::free(msg->out);
        msg->out = nullptr;
        msg->outCapacity = 0;
        msg->outSize = 0;
        return false;
    }
}

bool decompressThread::decompressPatchUDP(UDPMsg* msg) {
    auto fail = [msg] {
        delete[] msg->out;
        msg->out = nullptr;
        msg->outSize = 0;
        kellprintf(1, V,
                   "decompressThread::decompressPatchUDP() - Tiles decompression encoder returns "
                   "error\n");
        return false;
    };
    try {
        // A frame without packets has nothing to show.
        if (msg->packets.empty() || !msg->out || !msg->decompressor) return fail();
        for (const udpPackets& p : msg->packets) {
            unsigned size = msg->decompressor->getOutputSize(p.buffer, unsigned(p.length), 4, KEL_GL_RGBA);
            if (size == 0 || size > unsigned(msg->outSize)) return fail();
            if (!msg->decompressor->decompressTile(p.buffer, unsigned(p.length), 4, KEL_GL_RGBA, msg->out, size))
                return fail();
        }
        return true;
    } catch (...) {
        delete[] msg->out;
        msg->out = nullptr;
        msg->outSize = 0;
        return false;
    }
}
