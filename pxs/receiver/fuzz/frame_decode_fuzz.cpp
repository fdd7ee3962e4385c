// Fuzzes the decoding of frames as the network delivers them: TCP frames of
// bands (whole and partial updates, with forged rectangles) and UDP frames of
// run-length packets through the frame assembly, decoded by the real
// run-length codec into buffers of exactly the sizes the pipeline allocates.
#include <cstdlib>
#include <cstring>

#include "VYTPainter.h"
#include "decompressThread.h"
#include "frameAssembly.h"
#include "fuzz_input.h"
#include "fuzz_registry.h"
#include "kelCodecAdmin.h"
#include "pxsLimits.h"

namespace {

void tcpFrame(FuzzInput& in, decompressThread& decoder) {
    TCPMsg msg;
    msg.header.codecId = pxsSwapCodecHalves(KEL_CODEC_RLE);
    const int bands = in.take<std::uint8_t>() % 5;
    for (int b = 0; b < bands; ++b) {
        const int x = in.take<std::int16_t>(), y = in.take<std::int16_t>();
        // Sizes of either sign, small enough that the fuzzer runs fast.
        const int w = in.take<std::int16_t>() % 1024, h = in.take<std::int16_t>() % 1024;
        std::size_t got = 0;
        const std::uint8_t* data = in.bytes(in.take<std::uint8_t>() * 4u, &got);
        auto* payload = static_cast<unsigned char*>(std::malloc(got ? got : 1));
        std::memcpy(payload, data, got);
        msg.pushData(payload, x, y, w, h, int(got));
    }
    TCPMsg end;
    end.header.x = in.take<std::int16_t>();
    end.header.y = in.take<std::int16_t>();
    end.header.width = in.take<std::uint16_t>() % 512;
    end.header.height = in.take<std::uint16_t>() % 512;
    msg.isFull(&end);
    if (!msg.full) {
        // A partial update arrives with its base image, as the window gives it.
        const std::uint64_t size = pxsImageBytes(msg.getMw(), msg.getMh());
        if (size == 0) return;
        msg.out = static_cast<unsigned char*>(std::calloc(size, 1));
        msg.outCapacity = size;
    }
    if (decoder.decompressPatch(&msg) && std::uint64_t(msg.outSize) != pxsImageBytes(msg.getMw(), msg.getMh()))
        std::abort();
}

void udpFrames(FuzzInput& in, decompressThread& decoder) {
    VYTPainter painter;
    {
        UDPFrameAssembler udp(&painter, &fuzzRegistry());
        while (!in.empty()) {
            std::size_t got = 0;
            const std::uint8_t* data = in.bytes(in.take<std::uint8_t>() * 4u + 40, &got);
            auto* packet = new unsigned char[got ? got : 1];
            std::memcpy(packet, data, got);
            // Regions stay small so that the fuzzer runs fast; the unit tests
            // cover the size cap.
            for (std::size_t at = 20; at + 4 <= 28 && at + 4 <= got; at += 4)
                packet[at + 1] &= 0x01, packet[at + 2] = packet[at + 3] = 0;
            udp.packUDPMsg(packet, int(got));
        }
    }
    UDPMsg* m = nullptr;
    while (painter.inUDPMsgs.removeFirst(&m)) {
        decoder.decompressPatchUDP(m);
        painter.freeUDPMsg(m);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    decompressThread decoder;
    decoder.codecs = &fuzzRegistry();
    if (in.take<std::uint8_t>() & 1)
        tcpFrame(in, decoder);
    else
        udpFrames(in, decoder);
    return 0;
}
