/*
 * Moves one window's frames from arrival through decoding to the host's buffer by passing message
 * pointers from slot to slot and returning overtaken ones to the painter. The push methods fill
 * the pending slots; repeated calls of progressFrames promote decoded frames, tell the host and
 * feed the decoder; beginCopy empties the shown slot, which makes room for the next frame. The TCP
 * and UDP slots of a stage are alternatives, never both filled. The window owns what its slots
 * hold, so a pointer must be returned or moved on before its slot is overwritten. Each successful
 * beginCopy needs one endCopy, or its frame stays pinned.
 */
#include "VYTWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VYTPainter.h"
#include "decompressThread.h"
#include "kelHighResTimer.h"
#include "kelUtil.h"
#include "pxsLimits.h"

extern "C" {
// Stays null until it is set, so it is called only through tellHost, which checks it.
__attribute__((visibility("default"))) void (*frameReady)(unsigned long window) = nullptr;
}

namespace {

const char* const V = "PXS_VERBOSE";

void tellHost(std::uint32_t id) {
    if (frameReady) frameReady(id);
}

// Takes a frame whose decoding has finished out of the decoding slot: into the
// ready slot, or back to the pool when it failed. False while it still decodes.
template <class Msg>
bool collect(Msg*& decoding, Msg*& ready, VYTPainter* painter, void (VYTPainter::*release)(Msg*), const char* failed,
             unsigned id) {
    // done() comes before ok(), whose answer counts only once decoding has finished. An empty slot
    // also gives false, so the caller can try both kinds in turn. A failed frame still gives true:
    // the slot is free then, and the frame behind it can move up.
    if (!decoding || !decoding->handOver.done()) return false;
    if (decoding->handOver.ok()) {
        ready = decoding;
    } else {
        kellprintf(1, V, failed, id);
        (painter->*release)(decoding);
    }
    decoding = nullptr;
    return true;
}

}  // namespace

VYTWindow::VYTWindow(unsigned id) : windowId(id), fpsStart(kelHighResTimer::GetTimestamp()) {
    kellprintf(1, V, "VYTWindow::VYTWindow() - win %d\n", id);
}

// Keeps the newest frame and returns what it overtakes. frameIndex is the lowest number still
// accepted: after frame 7, a 6 is returned at once, but another 7 passes this first test.
void VYTWindow::pushTCPMsg(VYTPainter* painter, TCPMsg* msg) {
    kellprintf(1, V, "VYTWindow::pushTCPMsg() - win %d, frame %d\n", windowId, msg->header.frame);
    const std::uint32_t frame = msg->header.frame;
    if (frame < frameIndex || !pxsIsEndType(msg->header.type)) {
        painter->freeTCPMsg(msg);
        return;
    }
    // With a whole frame pending, a partial update waits in deferredTCP, which is filled only in
    // this case. A pending partial update is no such base, and a newer message simply replaces it.
    const bool pendingWhole = (pendingTCP && pendingTCP->full) || pendingUDP;
    if (!msg->full && pendingWhole) {
        // Its base is the pending frame: wait behind it.
        if (pendingUDP && pendingUDP->frame > frame) {
            painter->freeTCPMsg(msg);
            return;
        }
        if (deferredTCP) painter->freeTCPMsg(deferredTCP);
        deferredTCP = msg;
        // Raised for a waiting update too, so that a frame older than it can no longer replace the
        // pending frame it builds on.
        frameIndex = frame;
        return;
    }
    if (pendingTCP) {
        painter->freeTCPMsg(pendingTCP);
        pendingTCP = msg;
        frameIndex = frame;
    } else if (pendingUDP && pendingUDP->frame > frame) {
        painter->freeTCPMsg(msg);
        return;
    } else {
        if (pendingUDP) {
            painter->freeUDPMsg(pendingUDP);
            pendingUDP = nullptr;
        }
        pendingTCP = msg;
        frameIndex = frame;
    }
    // A whole frame makes a partial update that waited for an older one useless.
    if (msg->full && deferredTCP) {
        painter->freeTCPMsg(deferredTCP);
        deferredTCP = nullptr;
    }
}

// A UDP frame is treated as a whole image: it needs no base and replaces whatever is pending,
// including a partial update waiting behind that.
void VYTWindow::pushUDPMsg(VYTPainter* painter, UDPMsg* msg) {
    kellprintf(1, V, "VYTWindow::pushUDPMsg() - win %d, frame %d\n", windowId, msg->frame);
    if (msg->frame < frameIndex) {
        painter->freeUDPMsg(msg);
        return;
    }
    if (pendingUDP) {
        // No look at pendingTCP is needed here, since the two pending slots are never filled
        // together.
        painter->freeUDPMsg(pendingUDP);
    } else if (pendingTCP && pendingTCP->header.frame >= msg->frame) {
        // On equal numbers the pending TCP frame stays: with TCP frame 7 pending, UDP frame 7 is
        // returned and UDP frame 8 takes its place.
        painter->freeUDPMsg(msg);
        return;
    } else if (pendingTCP) {
        painter->freeTCPMsg(pendingTCP);
        pendingTCP = nullptr;
    }
    pendingUDP = msg;
    frameIndex = msg->frame;
    if (deferredTCP) {
        painter->freeTCPMsg(deferredTCP);
        deferredTCP = nullptr;
    }
}

// Both shown slots must be empty on entry, or the frame in them would be lost. Copying both
// pointers keeps the kind of the frame, as one of them is null.
void VYTWindow::show() {
    shownTCP = readyTCP;
    shownUDP = readyUDP;
    readyTCP = nullptr;
    readyUDP = nullptr;
    tellHost(windowId);
}

void VYTWindow::progressFrames(VYTPainter* painter, decompressThread* decoder) {
    const bool nothingShown = !shownTCP && !shownUDP;
    if (nothingShown && (readyTCP || readyUDP)) {
        kellprintf(1, V, "VYTWindow::progressFrames() - win %d - new frame ready for paint\n", windowId);
        show();
    }
    // Runs twice at most, for the decoding frame and the one behind it. If both are done and
    // nothing is shown, the first is shown and the second becomes ready. If the first failed, the
    // second is shown in the same call. A filled ready slot stops the loop, so no decoded frame is
    // overwritten.
    while (!readyTCP && !readyUDP && (decodingTCP || decodingUDP)) {
        kellprintf(1, V,
                   "VYTWindow::progressFrames() - win %d - checking if decompression finished "
                   "(%lx,%lx)\n",
                   windowId, (unsigned long)decodingTCP, (unsigned long)decodingUDP);
        if (!collect(decodingTCP, readyTCP, painter, &VYTPainter::freeTCPMsg,
                     "VYTWindow::progressFrames() - win %d - ERROR TCP decompression failed\n", windowId) &&
            !collect(decodingUDP, readyUDP, painter, &VYTPainter::freeUDPMsg,
                     "VYTWindow::progressFrames() - win %d - ERROR UCP decompression failed\n", windowId))
            break;  // still decoding
        // The frame handed over behind it decodes now, or has already.
        decodingTCP = nextTCP;
        // Only the slots change here: the decoder was given this frame when it became next, and
        // must not get it again.
        decodingUDP = nextUDP;
        nextTCP = nullptr;
        nextUDP = nullptr;
        if (!shownTCP && !shownUDP && (readyTCP || readyUDP)) {
            kellprintf(1, V, "VYTWindow::progressFrames() - win %d - new frame ready for paint (2)\n", windowId);
            show();
        }
    }
    if (!pendingTCP && !pendingUDP) return;
    // The free decoding slot is filled even while a decoded frame waits in ready. It is also the
    // only place where a partial update starts, because all earlier frames are decoded by then.
    if (!decodingTCP && !decodingUDP) {
        startDecoding(painter, decoder, decodingTCP, decodingUDP);
        return;
    }
    // A partial update needs the frame before it decoded first; a whole frame
    // waits while decoded frames wait for the host.
    const bool whole = pendingUDP || pendingTCP->full;
    if (whole && !nextTCP && !nextUDP && !readyTCP && !readyUDP) startDecoding(painter, decoder, nextTCP, nextUDP);
}

void VYTWindow::startDecoding(VYTPainter* painter, decompressThread* decoder, TCPMsg*& tcp, UDPMsg*& udp) {
    kellprintf(1, V, "progressFrames() - win %d - new frame ready for decompress\n", windowId);
    // tcp and udp refer to the slots of the target stage, which must be empty. Both are assigned,
    // so that exactly one ends up filled. The deferred update becomes pending and is started by a
    // later progressFrames.
    tcp = pendingTCP;
    udp = pendingUDP;
    pendingTCP = deferredTCP;  // a partial update that waited for this frame
    pendingUDP = nullptr;
    deferredTCP = nullptr;
    if (udp) {
        // Must be set before the hand-over, since the decoder's thread may finish the frame at
        // once and reads the signal then.
        udp->doneSignal = &painter->wakeup;
        decoder->decompress(udp);
    } else if (tcp->full || startPartial(painter, tcp)) {
        tcp->doneSignal = &painter->wakeup;
        decoder->decompress(tcp);
    } else {
        // Without a base the update cannot be shown, so it is returned and the stage left empty
        // for the next frame.
        painter->freeTCPMsg(tcp);
        tcp = nullptr;
    }
}

// Gives a partial update its base: a copy of the newest decoded image. False
// when there is none or the sizes do not fit.
bool VYTWindow::startPartial(VYTPainter* painter, TCPMsg* msg) {
    const unsigned char* baseOut = nullptr;
    std::int32_t baseSize = 0;
    std::int64_t baseHeight = 0;
    auto pickTCP = [&](TCPMsg* m) {
        if (!baseOut && m && m->out) {
            baseOut = m->out;
            baseSize = m->outSize;
            baseHeight = m->getMh();
        }
    };
    auto pickUDP = [&](UDPMsg* m) {
        if (!baseOut && m && m->out) {
            baseOut = m->out;
            baseSize = m->outSize;
            baseHeight = m->height;
        }
    };
    // Newest first: ready is later than shown, and shown later than old. The first one with an
    // image wins.
    pickTCP(readyTCP);
    pickUDP(readyUDP);
    pickTCP(shownTCP);
    pickUDP(shownUDP);
    pickTCP(oldTCP);
    pickUDP(oldUDP);
    if (!baseOut || baseSize <= 0) return false;
    std::uint64_t before = pxsImageBytes(msg->getMw(), msg->getMh());
    std::uint64_t after = pxsImageBytes(msg->getMw(), baseHeight);
    if (before == 0 || after == 0) return false;
    // The result keeps the height of its base, so that an update covering fewer rows does not
    // shorten the image.
    msg->mh = static_cast<std::int32_t>(baseHeight);
    // The buffer must hold the copied base as well as the image the decoder will write, as the
    // decoder refuses a partial update whose outCapacity is too small. For a base of 800 x 600 at
    // 4 bytes a pixel and an update of 800 x 100, before is 320,000, and baseSize and after are
    // 1,920,000, which is what is asked for.
    std::uint64_t size = std::max({std::uint64_t(baseSize), before, after});
    std::free(msg->out);
    msg->out = painter->takeImage(size, msg->outCapacity);
    if (!msg->out) return false;
    std::memcpy(msg->out, baseOut, std::size_t(baseSize));
    return true;
}

void VYTWindow::RenderFrame(VYTPainter* painter, void* buffer, int stride, const PXS_Region* region) {
    HostCopy copy;
    if (!beginCopy(painter, copy)) return;
    copyToHost(copy, buffer, stride, region);
    endCopy(painter, copy);
}

namespace {

// Returns a message the window lets go of, unless a host copy still reads it:
// the last such copy returns it then.
void letGo(VYTPainter* painter, TCPMsg* m) {
    // A frame still being read is only forgotten here; the HostCopy keeps the pointer, and endCopy
    // returns it.
    if (m && m->hostCopies == 0) painter->freeTCPMsg(m);
}
void letGo(VYTPainter* painter, UDPMsg* m) {
    if (m && m->hostCopies == 0) painter->freeUDPMsg(m);
}

}  // namespace

bool VYTWindow::beginCopy(VYTPainter* painter, HostCopy& copy) {
    const bool shown = shownTCP || shownUDP;
    // A shown frame of either kind goes before an old one, hence the test of shownUDP before
    // oldTCP is taken.
    if (shownTCP || (!shownUDP && oldTCP)) {
        TCPMsg* m = shownTCP ? shownTCP : oldTCP;
        kellprintf(1, V,
                   shownTCP ? "VYTWindow::RenderFrame() - win %d - painting TCP\n"
                            : "VYTWindow::RenderFrame() - win %d - painting old TCP\n",
                   windowId);
        copy.tcp = m;
        copy.image = m->out, copy.width = m->getMw(), copy.height = m->getMh(), copy.bytes = m->outSize;
        // A count and not a flag, since several repaints of the same old frame may overlap.
        ++m->hostCopies;
    } else if (shownUDP || oldUDP) {
        UDPMsg* m = shownUDP ? shownUDP : oldUDP;
        kellprintf(1, V,
                   shownUDP ? "VYTWindow::RenderFrame() - win %d - painting UDP\n"
                            : "VYTWindow::RenderFrame() - win %d - painting old UDP\n",
                   windowId);
        copy.udp = m;
        copy.image = m->out, copy.width = m->width, copy.height = m->height, copy.bytes = m->outSize;
        ++m->hostCopies;
    } else {
        // Nothing has been pinned or counted at this point, so no endCopy may follow.
        return false;
    }
    ++copiesRunning;
    // A repaint of the old frame leaves the stages and the frame count as they are.
    if (!shown) return true;
    ++fpsFrames;
    // The frame being copied, whole or composited, is the old frame from now
    // on, so that the frame after it can be shown while the host copies.
    letGo(painter, oldTCP);
    letGo(painter, oldUDP);
    oldTCP = shownTCP;
    oldUDP = shownUDP;
    shownTCP = nullptr;
    shownUDP = nullptr;
    // A frame that became ready while this one was shown is shown next, without
    // waiting for further input.
    if (readyTCP || readyUDP) painter->wakeup.V();
    return true;
}

void VYTWindow::copyToHost(const HostCopy& copy, void* buffer, int stride, const PXS_Region* region) {
    const unsigned char* image = copy.image;
    const std::int64_t W = copy.width, H = copy.height;
    auto* host = static_cast<unsigned char*>(buffer);
    if (!image || !host || !region || !region->rects || W <= 0 || H <= 0) return;
    // Never read image rows beyond what was decoded.
    const std::int64_t rows = std::min<std::int64_t>(H, copy.bytes / (W * 4));
    for (std::int32_t i = 0; i < region->count; ++i) {
        const PXS_Rect& r = region->rects[i];
        const std::int64_t x1 = r.x1, x2 = r.x2;
        // Region rows count from the opposite edge. With H 100, y1 10 and y2 30, image rows 70 to
        // 89 are read and land on host rows 29 down to 10. H is 64 bits wide, so extreme
        // coordinates do not overflow.
        const std::int64_t fy1 = H - r.y2, fy2 = H - r.y1;  // upside down
        if (x2 < 0 || x1 > W || fy2 < 0 || fy1 > H) continue;
        const std::int64_t cx1 = std::max<std::int64_t>(x1, 0);
        // stride counts pixels, not bytes. Clipping to it keeps a row from running on into the
        // next host row.
        const std::int64_t cx2 = std::min<std::int64_t>({x2, W, std::int64_t(stride)});
        const std::int64_t cy1 = std::max<std::int64_t>(fy1, 0);
        const std::int64_t cy2 = std::min<std::int64_t>(fy2, rows);
        if (cx2 <= cx1 || cy2 <= cy1) continue;
        const std::size_t bytes = std::size_t(cx2 - cx1) * 4;
        // The caller's buffer must reach up to the highest host row the region covers, as only
        // columns are limited by stride.
        for (std::int64_t k = cy1; k < cy2; ++k)
            std::memcpy(host + std::size_t(((H - 1 - k) * stride + cx1) * 4), image + std::size_t((k * W + cx1) * 4),
                        bytes);
    }
}

void VYTWindow::endCopy(VYTPainter* painter, const HostCopy& copy) {
    --copiesRunning;
    // The count drops first: with two copies of one frame, the first to end takes it from 2 to 1
    // and stops there. The last returns the frame only if the window no longer keeps it as old, so
    // exactly one side returns it.
    if (copy.tcp && --copy.tcp->hostCopies == 0 && copy.tcp != oldTCP) painter->freeTCPMsg(copy.tcp);
    if (copy.udp && --copy.udp->hostCopies == 0 && copy.udp != oldUDP) painter->freeUDPMsg(copy.udp);
    // A window freed during the copy waited for it to be deleted.
    if (!active && copiesRunning == 0) painter->wakeup.V();
}

void VYTWindow::dropPending(VYTPainter* painter) {
    painter->freeTCPMsg(pendingTCP);
    painter->freeUDPMsg(pendingUDP);
    painter->freeTCPMsg(deferredTCP);
    pendingTCP = nullptr;
    pendingUDP = nullptr;
    deferredTCP = nullptr;
}

void VYTWindow::restartFrames(VYTPainter* painter) {
    // Without this, a new sender starting at frame 1 would be refused until it passed the old
    // sender's last number, such as 500. Frames already handed to the decoder or decoded carry on.
    frameIndex = 0;
    dropPending(painter);
}

// Returns old frames without looking at hostCopies, so no copy may be running.
void VYTWindow::freeData(VYTPainter* painter) {
    kellprintf(1, V, "VYTWindow::freeData() - win %d\n", windowId);
    painter->freeTCPMsg(shownTCP);
    painter->freeUDPMsg(shownUDP);
    dropPending(painter);
    // The decoder returns a message it is still decoding once it has finished.
    for (TCPMsg* m : {nextTCP, decodingTCP})
        if (m && m->handOver.abandon()) painter->freeTCPMsg(m);
    for (UDPMsg* m : {nextUDP, decodingUDP})
        if (m && m->handOver.abandon()) painter->freeUDPMsg(m);
    painter->freeTCPMsg(readyTCP);
    painter->freeUDPMsg(readyUDP);
    painter->freeTCPMsg(oldTCP);
    painter->freeUDPMsg(oldUDP);
    // Cleared so that no slot still points to a message that has been given up.
    shownTCP = readyTCP = oldTCP = decodingTCP = nextTCP = nullptr;
    shownUDP = readyUDP = oldUDP = decodingUDP = nextUDP = nullptr;
}

void VYTWindow::framePerScd() {
    // Covers the whole time since the window was created, as nothing is reset here. With 4,000 ms
    // passed and fpsFrames at 121, it prints 4.00 seconds and 30, since 30.25 is cut off. No
    // elapsed time gives a rate of 0 instead of a division by zero.
    float seconds = float(kelHighResTimer::GetTimestamp() - fpsStart) / 1000.0f;
    int rate = seconds > 0 ? static_cast<int>(float(fpsFrames) / seconds) : 0;
    std::fprintf(stderr, " FPS: %d frames within  %5.2f seconds. %d fps/sec\n", fpsFrames, static_cast<double>(seconds),
                 rate);
}
