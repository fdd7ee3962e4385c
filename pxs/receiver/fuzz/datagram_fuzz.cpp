// Fuzzes UDP datagrams as a receiver connection takes them: each datagram
// goes through the connection's size rule into the UDP reader's queue, its
// thread files it into per-window frames, and what reaches the painter is
// decoded by the run-length codec.
#include <cstring>
#include <thread>

#include "VYTPainter.h"
#include "decompressThread.h"
#include "fuzz_input.h"
#include "fuzz_registry.h"
#include "kelCodecAdmin.h"
#include "udpPacketReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    VYTPainter painter;
    for (unsigned w = 0; w < 4; ++w)
        painter.createWindow(w);
    {
        udpPacketReader reader(&painter, &fuzzRegistry(), [] { return false; });
        reader.start();
        while (!in.empty()) {
            std::size_t got = 0;
            const std::uint8_t* bytes = in.bytes(in.take<std::uint16_t>() % 1501, &got);
            if (got < 4) continue;  // the connection drops these unread
            auto* packet = new unsigned char[got];
            std::memcpy(packet, bytes, got);
            // Regions stay small so that the fuzzer runs fast; the unit tests
            // cover the size cap.
            for (std::size_t at = 20; at + 4 <= 28 && at + 4 <= got; at += 4)
                packet[at + 1] &= 0x01, packet[at + 2] = packet[at + 3] = 0;
            reader.pushPacket(udpPackets{packet, int(got)});
        }
        for (int spin = 0; reader.queued() > 0 && spin < 100000; ++spin)
            std::this_thread::yield();
        reader.stop();
    }
    decompressThread decoder;
    decoder.codecs = &fuzzRegistry();
    UDPMsg* m = nullptr;
    while (painter.inUDPMsgs.removeFirst(&m)) {
        decoder.decompressPatchUDP(m);
        painter.freeUDPMsg(m);
    }
    return 0;
}
