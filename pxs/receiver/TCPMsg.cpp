/*
 * Collects the compressed bands of a frame and tracks the rectangle they span. pushData() adds
 * bands, isFull() then compares them with the end-of-frame header, and freeTCPMsg() empties the
 * message so that it can serve another frame. Chunk records move between the data and spare lists
 * instead of being allocated for each band.
 */
#include "TCPMsg.h"

#include <cstdlib>

std::atomic<long> TCPMsg::_live{0};

namespace {

// Clamps instead of wrapping: 3000000000 becomes 2147483647.
std::int32_t saturate(std::int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

}  // namespace

TCPMsg::TCPMsg() {
    ++_live;
}

TCPMsg::~TCPMsg() {
    // Moves the remaining chunk records to the spare list, so the loop below deletes them all.
    freeTCPMsg();
    TCPMsgChunk* c = nullptr;
    while (spareChunks.removeFirst(&c))
        delete c;
    --_live;
}

bool TCPMsg::pushData(unsigned char* payload, int x, int y, int width, int height, int length) {
    my = y;
    _height += height;
    mh = saturate(_height);
    TCPMsgChunk* c = nullptr;
    if (!spareChunks.removeFirst(&c)) c = new TCPMsgChunk;
    *c = TCPMsgChunk{length, x, y, width, height, payload};
    // Tested before the append, so only the first band sets x and width.
    if (data.empty()) {
        mx = x;
        mw = width;
    }
    data.append(c);
    if (length > 0) _payloadBytes += static_cast<std::uint64_t>(length);
    return true;
}

// Bands of height 64, 64 and 32 match a header height of 160 if x and width agree too. The
// unsaturated sum is compared, so a clamped height cannot pass as a match. Otherwise the header's
// rectangle is taken over and `full` keeps its earlier value.
bool TCPMsg::isFull(TCPMsg* end) {
    const TCPMsgHeader& h = end->header;
    // Chunk values are the same header words read as signed.
    if (mx == static_cast<std::int32_t>(h.x) && mw == static_cast<std::int32_t>(h.width) &&
        _height == static_cast<std::int32_t>(h.height)) {
        full = true;
        return true;
    }
    mx = static_cast<std::int32_t>(h.x);
    my = static_cast<std::int32_t>(h.y);
    mw = static_cast<std::int32_t>(h.width);
    mh = static_cast<std::int32_t>(h.height);
    return full;
}

void TCPMsg::setTCPMsg(TCPMsg* other) {
    mx = other->mx;
    my = other->my;
    mw = other->mw;
    mh = other->mh;
}

void TCPMsg::freeTCPMsg() {
    TCPMsgChunk* c = nullptr;
    while (data.removeFirst(&c)) {
        std::free(c->payload);
        c->payload = nullptr;
        spareChunks.append(c);
    }
    std::free(out);
    out = nullptr;
    outCapacity = 0;
    mx = my = mw = mh = 0;
    _height = 0;
    _payloadBytes = 0;
    outSize = 0;
    full = false;
    handOver.reset();
}
