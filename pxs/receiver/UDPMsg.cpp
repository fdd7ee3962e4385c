/*
 * Gathers the packets of one frame region and adds up their coverage until isFull() holds. The
 * constructor or setup() binds the message to a codec, window and frame; addData() then checks
 * each packet against that binding and against the first packet's geometry. The message owns the
 * region buffer and the packets it keeps, and freeUDPMsg() releases both.
 */
#include "UDPMsg.h"

#include <cmath>
#include <new>

#include "pxsLimits.h"

std::atomic<long> UDPMsg::_live{0};

UDPMsg::UDPMsg(kelDecompressor* dec, unsigned window, unsigned frameIndex) {
    ++_live;
    setup(dec, window, frameIndex);
}

UDPMsg::~UDPMsg() {
    freeUDPMsg();
    --_live;
}

// Leaves the packet list alone, so a reused message must have been through freeUDPMsg() first.
void UDPMsg::setup(kelDecompressor* dec, unsigned window, unsigned frameIndex) {
    decompressor = dec;
    windowId = window;
    frame = frameIndex;
    x = y = width = height = 0;
    handOver.reset();
    coverage = 0.0;
    delete[] out;
    out = nullptr;
    outSize = 0;
}

bool UDPMsg::addData(unsigned char* packet, unsigned length) {
    auto refuse = [packet] {
        delete[] packet;
        return false;
    };
    // Validity comes first, because the calls below read fields out of the packet.
    if (!decompressor || !packet || !decompressor->isValid(packet, length)) return refuse();
    if (decompressor->getWindow(packet, length) != windowId || decompressor->getIndex(packet, length) != frame)
        return refuse();
    double share = decompressor->percentCoverage(packet, length);
    // A single NaN would make the sum NaN, and isFull() could then never become true.
    if (!std::isfinite(share) || share <= 0.0 || share > 100.0) return refuse();
    std::uint16_t px = 0, py = 0, pw = 0, ph = 0;
    decompressor->getDims(packet, length, px, py, pw, ph);
    unsigned size = decompressor->getOutputSize(packet, length, 4, KEL_GL_RGBA);
    if (!out) {
        // outSize is a signed 32-bit field, hence the INT32_MAX bound beside the image limit.
        if (size == 0 || size > INT32_MAX || size > PXS_MAX_IMAGE_BYTES) return refuse();
        // Zeroed: what no packet covers, and the fourth bytes, show no old memory.
        out = new (std::nothrow) unsigned char[size]();
        if (!out) return refuse();
        outSize = static_cast<std::int32_t>(size);
        x = px, y = py, width = pw, height = ph;
    } else if (px != x || py != y || pw != width || ph != height || size != static_cast<unsigned>(outSize)) {
        return refuse();  // a region keeps the geometry of its first packet
    }
    // Four packets of 25 percent reach 100; isFull() already accepts 99.99, which leaves room for
    // rounding in the sum.
    coverage += share;
    packets.append(udpPackets{packet, static_cast<int>(length)});
    return true;
}

void UDPMsg::freeUDPMsg() {
    delete[] out;
    out = nullptr;
    outSize = 0;
    udpPackets p{};
    while (packets.removeFirst(&p))
        delete[] p.buffer;
}
