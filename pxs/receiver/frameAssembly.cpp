/*
 * Gathers TCP bands and UDP packets into frame messages and passes finished ones to the painter,
 * which also supplies the messages and takes back dropped ones. On the TCP side the caller fills
 * the header of current() and then calls packTCPMsg, which may turn that very message into an open
 * frame. On the UDP side packUDPMsg files each datagram under its window, and finish decides
 * whether the frame is pushed or released. Each side keeps a running byte total that has to change
 * whenever a frame joins or leaves its container.
 */
#include "frameAssembly.h"

#include <cstdlib>
#include <cstring>

#include "VYTPainter.h"
#include "kelCodecAdmin.h"
#include "kelUtil.h"
#include "pxsLimits.h"

namespace {

const char* const V = "PXS_VERBOSE";

}  // namespace

TCPFrameAssembler::TCPFrameAssembler(VYTPainter* p) : painter(p) {}

TCPFrameAssembler::~TCPFrameAssembler() {
    TCPMsg* m = nullptr;
    while (mTCPMsgs.removeFirst(&m))
        painter->freeTCPMsg(m);
    if (mTmpTCPMsg) painter->freeTCPMsg(mTmpTCPMsg);
}

// Reuses one scratch message until packTCPMsg gives it away and clears the pointer; the next call
// then allocates another. A reused message is reset first, so the last header does not leak into
// the next.
TCPMsg* TCPFrameAssembler::current() {
    if (!mTmpTCPMsg)
        mTmpTCPMsg = painter->allocTCPMsg();
    else
        mTmpTCPMsg->freeTCPMsg();
    return mTmpTCPMsg;
}

void TCPFrameAssembler::dropOldest() {
    TCPMsg* oldest = nullptr;
    if (mTCPMsgs.removeFirst(&oldest)) {
        // The size is read before the message is released, because the pool may reuse it at once.
        openBytes -= oldest->payloadBytes();
        painter->freeTCPMsg(oldest);
    }
}

void TCPFrameAssembler::packTCPMsg(unsigned char* payload, int length) {
    TCPMsg* tmp = mTmpTCPMsg;
    if (!tmp) {
        std::free(payload);
        return;
    }
    const TCPMsgHeader h = tmp->header;
    if (h.type == PXS_MSG_HEADER_5 || h.type == PXS_MSG_HEADER_9) {
        std::free(payload);
        painter->pushTCPMsg(tmp);
        mTmpTCPMsg = nullptr;
        return;
    }
    if (pxsIsDataType(h.type) && payload) {
        const std::uint64_t bytes = length > 0 ? std::uint64_t(length) : 0;
        TCPMsg* frame = nullptr;
        for (auto* n = mTCPMsgs.first(); n != mTCPMsgs.sentinel(); n = n->next) {
            TCPMsg* m = n->elem;
            if (m->header.window != h.window || m->header.type != h.type) continue;
            if (m->header.frame == h.frame) {
                frame = m;
                break;
            }
            // One open frame per window and kind: a band of an older frame is
            // late, and a newer frame replaces the unfinished older one.
            if (std::int32_t(h.frame - m->header.frame) < 0) {
                std::free(payload);
                return;
            }
            mTCPMsgs.remove(n);
            openBytes -= m->payloadBytes();
            painter->freeTCPMsg(m);
            break;
        }
        // Data without an end may not pile up: make room, oldest frames first.
        while (!mTCPMsgs.empty() && openBytes + bytes > PXS_MAX_IMAGE_BYTES && mTCPMsgs.first()->elem != frame)
            dropOldest();
        if (openBytes + bytes > PXS_MAX_IMAGE_BYTES) {
            // This frame alone holds too much: it is dropped with the band.
            if (frame) {
                for (auto* n = mTCPMsgs.first(); n != mTCPMsgs.sentinel(); n = n->next)
                    if (n->elem == frame) {
                        mTCPMsgs.remove(n);
                        break;
                    }
                openBytes -= frame->payloadBytes();
                painter->freeTCPMsg(frame);
            }
            std::free(payload);
            return;
        }
        if (!frame) {
            if (mTCPMsgs.length() >= PXS_MAX_OPEN_FRAMES) dropOldest();
            // The scratch message becomes the frame, so its header stays that of the first band.
            // Clearing mTmpTCPMsg keeps current() from resetting a message that is now in the
            // list.
            frame = tmp;
            mTCPMsgs.append(frame);
            mTmpTCPMsg = nullptr;
        }
        frame->pushData(payload, int(h.x), int(h.y), int(h.width), int(h.height), length);
        openBytes += bytes;
        return;
    }
    std::free(payload);
    if (!pxsIsEndType(h.type)) return;
    const std::uint32_t dataType = pxsDataTypeOfEnd(h.type);
    for (auto* n = mTCPMsgs.first(); n != mTCPMsgs.sentinel(); n = n->next) {
        TCPMsg* m = n->elem;
        if (m->header.window == h.window && m->header.frame == h.frame && m->header.type == dataType) {
            mTCPMsgs.remove(n);
            openBytes -= m->payloadBytes();
            // The end message's header goes to isFull before the frame takes over the end type.
            // The end message itself stays behind as the scratch message.
            m->isFull(tmp);
            m->header.type = h.type;
            painter->pushTCPMsg(m);
            return;
        }
    }
    kellprintf(1, V, "ERROR swap for unknown window %d, %d, %d\n", h.window, h.frame, dataType);
}

UDPFrameAssembler::UDPFrameAssembler(VYTPainter* p, kelCodecAdmin* c) : painter(p), codecs(c) {}

UDPFrameAssembler::~UDPFrameAssembler() {
    for (auto it = udpMsgs.begin(); it != udpMsgs.end(); it.forward_i())
        painter->freeUDPMsg(it->value);
}

// Expects `msg` to be the window's entry in the map. The window learns the coverage even when the
// frame is then released, and coverage is read before the push because the painter owns the
// message afterwards.
void UDPFrameAssembler::finish(unsigned window, UDPMsg* msg, double threshold) {
    auto it = udpMsgs.find(window);
    if (it != udpMsgs.end()) udpMsgs.erase(it);
    regionBytes -= std::uint64_t(msg->outSize > 0 ? msg->outSize : 0);
    painter->setWindowUDPMsgPercent(window, msg->coverage);
    if (msg->coverage > threshold)
        painter->pushUDPMsg(msg);
    else
        painter->freeUDPMsg(msg);
}

void UDPFrameAssembler::packUDPMsg(unsigned char* buffer, int length) {
    if (!buffer || length < 4) {
        delete[] buffer;
        return;
    }
    std::uint32_t word;
    // The identifier is corrected inside the buffer too, since the decompressor reads the same
    // bytes later; memcpy avoids any alignment demand on the buffer.
    std::memcpy(&word, buffer, 4);
    word = pxsSwapCodecHalves(word);
    std::memcpy(buffer, &word, 4);
    const unsigned len = unsigned(length);

    kelCodecMgr* mgr = codecs ? codecs->getCodec(word) : nullptr;
    kelDecompressor* dec = mgr ? mgr->getDecompressor() : nullptr;
    if (!dec) {
        kellprintf(1, V, "farendRcvr::packUDPMsg pDecompressor not available/valid \n");
        delete[] buffer;
        return;
    }
    if (!dec->isValid(buffer, len)) {
        kellprintf(1, V, "farendRcvr::packUDPMsg data is not valid for the decompressor\n");
        delete[] buffer;
        return;
    }
    const unsigned window = dec->getWindow(buffer, len);
    const unsigned index = dec->getIndex(buffer, len);
    const unsigned accepted = painter->getWindowIndex(window);
    if (accepted == 0xFFFFFFFFu) {
        // No such window: nothing is gathered (and no region buffer made) for it.
        kellprintf(1, V, "farendRcvr::packUDPMsg data for unknown window %u\n", window);
        delete[] buffer;
        return;
    }
    auto it = udpMsgs.find(window);
    // Late: the window already took this frame or a newer one, or a newer frame
    // is being gathered.
    if ((accepted != 0xFFFFFFFFu && accepted >= index) || (it != udpMsgs.end() && it->value->frame > index)) {
        kellprintf(1, V, "farendRcvr::packUDPMsg freeing late data\n");
        delete[] buffer;
        return;
    }
    UDPMsg* msg = it != udpMsgs.end() ? it->value : nullptr;
    if (msg && msg->frame < index) {
        // An unfinished frame is still shown if its coverage is above 99. The call erases the map
        // entry, so `it` must not be used after this.
        finish(window, msg, 99.0);  // a newer frame begins
        msg = nullptr;
    }
    if (!msg) {
        // Only a window without a frame in progress meets this limit; one whose older frame was
        // just finished has freed its own place.
        if (udpMsgs.size() >= PXS_MAX_UDP_WINDOWS) {
            delete[] buffer;
            return;
        }
        msg = painter->allocUDPMsg(dec, window, index);
    }
    // The region buffer appears with the first packet that is kept, so its size is counted once
    // per frame. A message enters the map only after that, which is why going over the cap can
    // release it without erasing an entry.
    const bool wasEmpty = msg->out == nullptr;
    if (msg->addData(buffer, len) && wasEmpty) {
        regionBytes += std::uint64_t(msg->outSize);
        if (regionBytes > PXS_MAX_IMAGE_BYTES) {
            regionBytes -= std::uint64_t(msg->outSize);
            painter->freeUDPMsg(msg);
            return;
        }
    }
    if (!msg->out) {
        // No packet kept: the frame was never started.
        if (udpMsgs.find(window) == udpMsgs.end()) painter->freeUDPMsg(msg);
        return;
    }
    if (udpMsgs.find(window) == udpMsgs.end()) udpMsgs.insert(window, msg);
    // The threshold of -1 lets a full frame through whatever coverage from 0 upwards it reports.
    if (msg->isFull()) finish(window, msg, -1.0);
}
