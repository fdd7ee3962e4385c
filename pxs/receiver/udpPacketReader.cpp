/*
 * Passes datagrams from the connection's thread to the reader's thread through a locked queue and
 * a semaphore. pushPacket() makes room, appends and posts; svc() wakes once per post, takes the
 * oldest datagram and frees it or gives it to the assembler. Every buffer taken off the queue has
 * one owner from then on.
 */
#include "udpPacketReader.h"

#include <algorithm>

#include "kelEnv.h"
#include "kelUtil.h"
#include "pxsLimits.h"

namespace {

int skipThreshold() {
    const int asked = kelEnv::getInt("PXS_UDP_SKIP_THRESHOLD", PXS_UDP_SKIP_THRESHOLD_DEFAULT);
    return asked <= 0 ? PXS_UDP_SKIP_THRESHOLD_DEFAULT : std::min(asked, PXS_MAX_UDP_QUEUE);
}

}  // namespace

udpPacketReader::udpPacketReader(VYTPainter* painter, kelCodecAdmin* codecs, std::function<bool()> closed)
    : udpSkipThreshold(skipThreshold()), windowsClosed(std::move(closed)), assembler(painter, codecs) {}

udpPacketReader::~udpPacketReader() {
    stop();
    // No lock is needed: stop() has ended the reader's thread, and nobody may push during
    // destruction.
    udpPackets p{};
    while (packetQueue.removeFirst(&p))
        delete[] p.buffer;
}

bool udpPacketReader::start() {
    return thread.start(this, &udpPacketReader::callback);
}

void udpPacketReader::dropUDP_packets() {
    udpPackets oldest{};
    if (packetQueue.removeFirst(&oldest)) {
        delete[] oldest.buffer;
        ++_dropped;
    }
}

void udpPacketReader::pushPacket(udpPackets packet) {
    packetLock.lock();
    while (packetQueue.length() >= udpSkipThreshold)
        dropUDP_packets();
    packetQueue.append(packet);
    packetLock.unlock();
    packetSignal.V();
}

int udpPacketReader::queued() {
    packetLock.lock();
    int n = packetQueue.length();
    packetLock.unlock();
    return n;
}

void udpPacketReader::stop() {
    // The exchange lets only the first call post and join, so the destructor can follow an
    // explicit stop().
    if (stopFlag.exchange(true)) return;
    packetSignal.V();
    thread.join();
}

int udpPacketReader::callback(udpPacketReader* reader) {
    reader->svc();
    return 1;
}

void udpPacketReader::svc() {
    while (!stopFlag.load()) {
        packetSignal.P();
        if (stopFlag.load()) break;
        udpPackets p{};
        packetLock.lock();
        bool got = packetQueue.removeFirst(&p);
        packetLock.unlock();
        // Drops take no post back, so wake-ups can outnumber datagrams: with a threshold of 3,
        // five pushes before the reader runs leave three datagrams and five posts.
        if (!got) continue;
        if (windowsClosed && windowsClosed())
            delete[] p.buffer;
        else
            assembler.packUDPMsg(p.buffer, p.length);
    }
    kellprintf(1, "PXS_VERBOSE", "UDP exiting\n");
}
