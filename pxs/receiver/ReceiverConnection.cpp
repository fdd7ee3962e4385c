/*
 * Serves one sender's stream on a single thread, from the first header to the last message. The
 * opening runs in a fixed order of reads and writes, because each answer releases the sender's
 * next step: header, reply, codec exchange, token echo. After that, one poll loop takes TCP
 * messages into a frame assembler and hands datagrams to a separate reader thread, while UDP
 * probes go out until the sender reports having seen one. The header's port and token, kept during
 * the opening, are what the probing later uses. Failures are returned as false up to the loop,
 * which then closes the UDP socket and joins the reader.
 */
#include "ReceiverConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>

#include "ReceiverSettings.h"
#include "UdpProber.h"
#include "VYTPainter.h"
#include "frameAssembly.h"
#include "kelCodecAdmin.h"
#include "kelUtil.h"
#include "kelWholeIo.h"
#include "pxsLimits.h"
#include "udpPacketReader.h"

namespace {

const char* const V = "PXS_VERBOSE";

// The range searched for a free local UDP port; setupUdp fails when none of them can be bound.
constexpr int UDP_FIRST_PORT = 6666;
constexpr int UDP_LAST_PORT = 9999;
constexpr int SOCKET_BUFFER = 0x100000;
// Used once probing is over. Running out of this time is no error: the loop just polls again.
// While probing, the prober gives the wait instead.
constexpr int ACKED_WAIT_MS = 10000;
// Datagrams read in one pass of the wait loop before TCP gets its turn again.
constexpr int DATAGRAMS_PER_PASS = 64;

void exchangeFailed() {
    kellprintf(1, V, "KEL PXS: Connection problems communicating with the PXS server.\n");
    kellprintf(1, V, "KEL PXS: Connection attempt for this application terminated...\n");
}

// The four bytes are taken in this machine's byte order, without swapping. On false the value must
// not be used.
bool readU32(int fd, std::uint32_t* value) {
    return kelReadWhole(fd, value, 4).ok();
}

// One text of the exchange: its length, then the text and a NUL. The text is
// terminated at its length whatever byte came there.
bool readCodecText(int fd, char (&buffer)[PXS_CODEC_TEXT_MAX + 1]) {
    std::uint32_t n = 0;
    // The length leaves out the NUL. A text of PXS_CODEC_TEXT_MAX bytes is the longest accepted:
    // with its NUL it fills the buffer exactly. A longer one is refused before any of it is read,
    // which also keeps n + 1 from wrapping.
    if (!readU32(fd, &n) || n > PXS_CODEC_TEXT_MAX) return false;
    // The NUL has to be read along with the text, or it would be taken for the first byte of the
    // next number on the stream.
    if (!kelReadWhole(fd, buffer, n + 1).ok()) return false;
    buffer[n] = '\0';
    return true;
}

}  // namespace

ReceiverConnection::ReceiverConnection(int fd) : mFd(fd) {}

ReceiverConnection::~ReceiverConnection() {
    // The text comes from strndup, so it is released with free, not delete.
    std::free(mDisplay);
}

long ReceiverConnection::readSenderHeader() {
    const long n = kelReadWhole(mFd, &mHeader, sizeof mHeader).count();
    // Port and token are kept only from a whole header that names a port. Otherwise both stay
    // zero, and serve then sends no probes.
    if (n == long(sizeof mHeader) && mHeader.udpPort != 0) {
        // Only the low 16 bits count as the port: 0x11A0A gives 0x1A0A, which is 6666.
        mSenderUdpPort = int(mHeader.udpPort & 0xFFFF);
        std::memcpy(mUdpToken, mHeader.token, sizeof mUdpToken);
    }
    return n;
}

bool ReceiverConnection::replyToSender(std::uint32_t word32) {
    const FarendInfo info = makeFarendInfo(word32);
    return kelWriteWhole(mFd, &info, sizeof info).ok();
}

// The caller's word is written only on Done; after a failed read or write it keeps its old value.
// The two failures are told apart so that open can report which one ended the opening.
ReceiverConnection::Echo ReceiverConnection::echoToken(std::uint32_t* word) {
    unsigned char token[4];
    if (!kelReadWhole(mFd, token, sizeof token).ok()) return Echo::ReadFailed;
    if (!kelWriteWhole(mFd, token, sizeof token).ok()) return Echo::WriteFailed;
    if (word) std::memcpy(word, token, sizeof token);
    return Echo::Done;
}

long ReceiverConnection::readMessageHeader(TCPMsgHeader& header) {
    return kelReadWhole(mFd, &header, sizeof header).count();
}

long ReceiverConnection::readPayload(void* payload, std::size_t length) {
    return kelReadWhole(mFd, payload, length).count();
}

bool ReceiverConnection::open(const Peer& peer) {
    if (readSenderHeader() != long(sizeof mHeader)) {
        kellprintf(1, V, "ReceiverConnection::open() - KEL PXS: read call returns error ... closing farend\n");
        return false;
    }
    const SenderHeader& h = mHeader;
    // Checked before the reply is written, so a peer with the wrong magic gets no bytes back.
    if (!senderIsOurs()) {
        kellprintf(1, V, "ReceiverConnection::open() - KEL PXS: Bad magic number 0x%x\n", h.magic);
        return false;
    }
    if (!replyToSender(1)) {
        kellprintf(1, V, "ReceiverConnection::open() - KEL PXS: write call returns error ... closing farend\n");
        return false;
    }
    mBpp = int(h.bpp);
    mSenderUseVnc = int(h.use_vnc);
    // Frees the text of an earlier call, so opening again does not leak it. strndup is bounded by
    // the field's size because a text that fills the field has no NUL of its own.
    std::free(mDisplay);
    mDisplay = h.use_vnc == 0 ? strndup(h.displayString, sizeof h.displayString)
                              : strndup(peer.settings->display, sizeof peer.settings->display);
    if (!codecExchange(h.CT, h.flags, *peer.mustExit)) return false;
    // Zeroed first, so that a display string filling its header field still ends in a NUL for the
    // %s below. This holds as long as the field is shorter than 81 bytes.
    char display[81] = {};
    std::memcpy(display, h.displayString, sizeof h.displayString);
    kellprintf(1, V, "KEL PXS: magic:0x%x\n", h.magic);
    kellprintf(1, V, "KEL PXS: version:%d\n", int(h.version));
    kellprintf(1, V, "KEL PXS: release:%d\n", int(h.release));
    kellprintf(1, V, "KEL PXS: bpp:%d, bpp:%d\n", mBpp, int(h.bpp));
    kellprintf(1, V, "KEL PXS: display:%s, displayString:%s\n", mDisplay ? mDisplay : "", display);
    kellprintf(1, V, "KEL PXS: use_vnc:%d\n", int(h.use_vnc));
    kellprintf(1, V, "KEL PXS: CT:%d\n", int(h.CT));

    // The last step of the opening: the sender gets its token back only if the codec exchange went
    // through.
    switch (echoToken()) {
    case Echo::ReadFailed:
        kellprintf(1, V, "ReceiverConnection::open() - KEL PXS: receiver error reading handshake\n");
        return false;
    case Echo::WriteFailed:
        kellprintf(1, V, "ReceiverConnection::open() - KEL PXS: receiver error writing handshake\n");
        return false;
    case Echo::Done:
        break;
    }
    return true;
}

// Returns true only if the stream can be decoded here. Both flags are required and are checked
// before anything more is read. With ct equal to 1 the sender lists its codecs, and each is
// answered in turn.
bool ReceiverConnection::codecExchange(std::uint32_t ct, std::uint32_t flags, const std::atomic<bool>& mustExit) {
    if (!(flags & PXS_FLAG_LOW_LATENCY)) {
        kellprintf(1, V,
                   "KEL PXS: connected sender does not support latency-reducing features available "
                   "in later versions. Please upgrade KEL server.\n");
        return false;
    }
    if (!(flags & PXS_FLAG_RGBA_ENCODING)) {
        kellprintf(1, V,
                   "KEL PXS: connected sender does not support optimal encoding of RGBA images.  "
                   "Please upgrade KEL server.\n");
        return false;
    }
    kelCodecAdmin* admin = getCodecAdmin();
    // Such a sender lists no codecs, so nothing is read from the stream here. The local
    // decompressors for JPEG and tiles must both exist instead.
    if (ct != 1) {
        kellprintf(1, V,
                   "KEL PXS: Warning - connected to downlevel PXS server. No pluggable codec "
                   "support available.\n");
        auto has = [admin](unsigned id) {
            kelCodecMgr* mgr = admin ? admin->getCodec(id) : nullptr;
            return mgr && mgr->getDecompressor();
        };
        if (!has(KEL_CODEC_JPEG) || !has(KEL_CODEC_TILES)) {
            kellprintf(1, V, "KEL PXS: Farend does not support JCL and/or Tiles used by server.\n");
            kellprintf(1, V, "KEL PXS: Connection attempt for this application terminated...\n");
            return false;
        }
        return true;
    }
    std::uint32_t count = 0;
    if (!readU32(mFd, &count)) {
        kellprintf(1, V, "KEL PXS: failed to read count of codecs from server ... closing farend\n");
        exchangeFailed();
        return false;
    }
    // An unsupported codec does not stop the loop, since the sender still has the rest of its list
    // to send and gets a reply for each. With three codecs of which the second is unknown, the
    // replies are 1, 0, 1, and the connection is refused only after the last.
    bool all = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (mustExit.load()) return false;
        bool supported = true;
        if (!handleCodecExchange(admin, supported, mustExit)) {
            exchangeFailed();
            return false;
        }
        all = all && supported;
    }
    if (!all) {
        kellprintf(1, V, "KEL PXS: Farend does not support the codecs used by server.\n");
        kellprintf(1, V, "KEL PXS: Connection attempt for this application terminated...\n");
        return false;
    }
    return true;
}

// The return value speaks for the stream, `supported` for the codec. A codec we lack still returns
// true with supported set to false; false means a failed read or write, or a stop.
bool ReceiverConnection::handleCodecExchange(kelCodecAdmin* admin, bool& supported, const std::atomic<bool>& mustExit) {
    std::uint32_t id = 0;
    if (!readU32(mFd, &id)) {
        kellprintf(1, V, "KEL PXS: failed to read codec id from server\n");
        return false;
    }
    kelCodecMgr* mgr = admin ? admin->getCodec(id) : nullptr;
    kelDecompressor* dec = mgr ? mgr->getDecompressor() : nullptr;
    // The attributes that follow are read even without a decompressor, because otherwise the next
    // codec's id would be read from the middle of them.
    if (!dec) supported = false;
    std::uint32_t attributes = 0;
    if (!readU32(mFd, &attributes)) {
        kellprintf(1, V, "KEL PXS: failed to read number attributes for codec from server\n");
        return false;
    }
    char name[PXS_CODEC_TEXT_MAX + 1];
    char value[PXS_CODEC_TEXT_MAX + 1];
    for (std::uint32_t i = 0; i < attributes; ++i) {
        if (mustExit.load() || !readCodecText(mFd, name) || !readCodecText(mFd, value)) return false;
        // One refused attribute is enough to turn the whole codec down; the remaining ones are
        // still read and applied.
        if (dec && !dec->setAttribute(name, value)) supported = false;
    }
    std::uint32_t reply = supported ? 1 : 0;
    if (!kelWriteWhole(mFd, &reply, sizeof reply).ok()) {
        kellprintf(1, V, "KEL PXS: unknown codec type used by server ... closing farend\n");
        return false;
    }
    return true;
}

// Must run after open, which fills in the token and the sender's port. The prober made here also
// owns the socket that the datagrams arrive on.
bool ReceiverConnection::setupUdp(const char* host) {
    mProber = std::make_unique<UdpProber>();
    if (!mProber->bindFirstFree(UDP_FIRST_PORT, UDP_LAST_PORT)) {
        kellprintf(1, V, "ReceiverConnection::setupUdp() - ERROR cannot find free UDP port\n");
        return false;
    }
    const kelIPAddr sender(host ? host : "");
    // An address of 0 is taken as a host that could not be resolved.
    if (sender.getIPAddr() == 0) {
        kellprintf(1, V, "ReceiverConnection::setupUdp() - ERROR cannot solve host %s\n", host ? host : "");
        return false;
    }
    mProber->setToken(mUdpToken);
    mProber->setSender(sender, mSenderUdpPort);
    return true;
}

// False ends the serving loop. A probe counts as sent only when the whole record went out.
bool ReceiverConnection::sendProbe() {
    const ssize_t sent = mProber->sendProbe();
    if (sent == ssize_t(sizeof(UDPProbeMsg))) return true;
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    // A full send queue passes; the next pass probes again.
    if (sent < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS || err == EINTR)) return true;
    kellprintf(1, V, "ReceiverConnection::sendProbe() - ERROR write to UDP socket failed (%d - %d - %lx - %d - %d)\n",
               int(sent), err, (unsigned long)mProber->senderAddress().getIPAddr(), mSenderUdpPort,
               mProber->socket().getFd() >= 0 ? 1 : 0);
    return false;
}

void ReceiverConnection::serve(const Peer& peer) {
    kellprintf(1, V, "ReceiverConnection::serve() starting rcvr thread\n");
    mPainter = getVYTPainter();
    if (!open(peer)) return;

    kellprintf(1, V, "ReceiverConnection::serve() - initialise the udp communication parameters %s %d\n", peer.host,
               mSenderUdpPort);
    if (!setupUdp(peer.host)) {
        kellprintf(1, V, "ReceiverConnection::serve() - ERROR - cannot create UDP socket\n");
        return;
    }
    kelUDPSocket& udp = mProber->socket();
    udp.setRecvBuffer(SOCKET_BUFFER);
    // readDatagrams reads until the socket has nothing left. On a blocking socket that last recv
    // would hold up the TCP stream.
    udp.setNonBlocking();
    // The lambda captures this pointer rather than peer. The flag it points to must outlive the
    // reader thread.
    const std::atomic<bool>* windowsClosed = peer.windowsClosed;
    mUdpReader =
        std::make_unique<udpPacketReader>(mPainter, getCodecAdmin(), [windowsClosed] { return windowsClosed->load(); });
    mUdpReader->start();

    const std::atomic<bool>& mustExit = *peer.mustExit;
    TCPFrameAssembler frames(mPainter);
    while (!mustExit.load()) {
        pollfd fds[2] = {{mFd, POLLIN | POLLPRI, 0}, {udp.getFd(), POLLIN, 0}};
        int timeout = ACKED_WAIT_MS;
        // Asked anew on each pass, because a message handled in the previous pass may have ended
        // the probing. The value is kept so that waited() is called exactly for the polls that
        // used the prober's wait.
        const bool probing = !mProber->acknowledged();
        if (probing) {
            // Without a sender port there is nobody to probe.
            if (mSenderUdpPort != 0 && !sendProbe()) break;
            timeout = mProber->waitMs();
        }
        const int ready = ::poll(fds, 2, timeout);
        if (probing) mProber->waited();
        if (mustExit.load()) {
            kellprintf(1, V, "ReceiverConnection::serve() - MUSTEXIT \n");
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            kellprintf(1, V, "ReceiverConnection::serve() - ERROR wait failed (%d)\n", errno);
            break;
        }
        if (ready == 0) continue;
        if ((fds[0].revents | fds[1].revents) & POLLNVAL) {
            kellprintf(1, V, " one of the socket is not valid  udp_sock =%d   the_fd%d \n ",
                       (fds[1].revents & POLLNVAL) ? 0 : 1, (fds[0].revents & POLLNVAL) ? 0 : 1);
            break;
        }
        // A hangup or error also goes to the read, which then fails and ends the loop. Left out,
        // poll would return at once every time and the loop would spin.
        if (fds[0].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) {
            if (!readTCPMessage(frames, mustExit)) break;
        }
        // A pending socket error is picked up by recv, which clears it; otherwise poll would go on
        // reporting it.
        if (fds[1].revents & (POLLIN | POLLERR)) readDatagrams();
    }
    // Each way out of the loop comes through here. The earlier returns need no such cleanup,
    // because the reader thread has not been started at that point.
    udp.close();
    kellprintf(1, V, " udpRcvrThd.join()... \n");
    mUdpReader->stop();
    kellprintf(1, V, " udpRcvrThd.join() DONE\n");
}

void ReceiverConnection::readDatagrams() {
    kelUDPSocket& udp = mProber->socket();
    for (int i = 0; i < DATAGRAMS_PER_PASS; ++i) {
        // Each datagram gets its own buffer, since an accepted one is handed on to the reader
        // thread. If memory is short, the datagram stays in the socket and poll reports it again.
        auto* buffer = new (std::nothrow) unsigned char[PXS_DATAGRAM_MAX];
        if (!buffer) return;
        kelIPAddr from;
        unsigned short port = 0;
        const ssize_t n = udp.recv(buffer, PXS_DATAGRAM_MAX, from, port);
        // Shorter than a codec identifier, or not from the sender: dropped unread.
        if (n < 4 || !mProber->fromSender(from)) {
            delete[] buffer;
            // Nothing left, an error or an empty datagram ends this pass. One of 1 to 3 bytes, or
            // from another address, is only skipped, so it does not hold back those behind it.
            if (n <= 0) return;
            continue;
        }
        mUdpReader->pushPacket(udpPackets{buffer, int(n)});
    }
}

// The fields are unsigned on the wire, so an x of 0xFFFFFFFF becomes -1 here and is refused. A
// length of 0 is refused too, so a data message without a payload never reaches the assembler. The
// stream goes on after a refusal, as the payload has already been read.
bool ReceiverConnection::chunkAcceptable(const TCPMsgHeader& h, int length) {
    const auto x = std::int32_t(h.x), y = std::int32_t(h.y);
    const auto w = std::int32_t(h.width), hh = std::int32_t(h.height);
    if (length <= 0 || x < 0 || y < 0 || pxsImageBytes(w, hh) == 0) {
        kellprintf(1, V,
                   "ReceiverConnection::chunkAcceptable() - dropping chunk %d %d %d %d of %d bytes (window %u frame "
                   "%u)\n",
                   x, y, w, hh, length, h.window, h.frame);
        return false;
    }
    return true;
}

void ReceiverConnection::writeAck(const TCPMsgHeader& h) {
    // Value-initialised, so that no stray memory is sent in fields not set below.
    auto* ack = new AckMsg{};
    double percent = mPainter->getWindowUDPMsgPercent(h.window);
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // becomes 0.
    if (!(percent >= 0.0)) percent = 0.0;
    ack->type = PXS_ACK_TYPE;
    ack->lost = 0;
    // The fraction is cut off, not rounded: 99.9 is sent as 99.
    ack->percent = std::uint8_t(std::min(percent, 100.0));
    ack->length = PXS_ACK_BODY;
    ack->socket = std::uint32_t(mFd);
    ack->frame = h.frame;
    ack->sequence = std::uint32_t(mAckCount);
    // The sequence number advances only after a whole write, so the first ack carries 0 and a
    // failed one leaves its number to the next. A failure does not end the stream here.
    if (kelWriteWhole(mFd, ack, sizeof *ack).ok())
        ++mAckCount;
    else
        kellprintf(1, V, "ReceiverConnection::writeAck() - KEL PXS: problem writing ACK\n");
    delete ack;
}

bool ReceiverConnection::readTCPMessage(TCPFrameAssembler& frames, const std::atomic<bool>& mustExit) {
    // The header is read straight into the assembler's current message, which is why packTCPMsg is
    // passed only the payload and its length.
    TCPMsg* msg = frames.current();
    const long n = readMessageHeader(msg->header);
    if (n != long(sizeof msg->header)) {
        kellprintf(1, V,
                   "ReceiverConnection::readTCPMessage() - mTmpTCPMsg %x ERROR 1 read from TCP socket failed "
                   "%d!=%d\n",
                   (unsigned)(unsigned long)msg, int(n), int(sizeof msg->header));
        return false;
    }
    if (mustExit.load()) {
        kellprintf(1, V, "ReceiverConnection::readTCPMessage() - MUSTEXIT 1\n");
        return false;
    }
    const TCPMsgHeader h = msg->header;
    unsigned char* payload = nullptr;
    // Checked before the allocation. Going on without reading the payload would make its bytes
    // look like the next header, so the stream ends instead.
    if (h.length > PXS_MAX_PAYLOAD) {
        kellprintf(1, V, "ReceiverConnection::readTCPMessage() - ERROR payload of %d bytes passes the limit\n",
                   h.length);
        return false;
    }
    if (h.length > 0) {
        payload = static_cast<unsigned char*>(std::malloc(std::size_t(h.length)));
        if (!payload) return false;
        // The payload is read before the type is looked at. Whatever becomes of the message, the
        // next read then starts at a header.
        const long got = readPayload(payload, std::size_t(h.length));
        if (got != long(h.length)) {
            kellprintf(1, V,
                       "ReceiverConnection::readTCPMessage() - ERROR read from TCP socket failed mTmpTCPMsg %x %d "
                       "!= %d\n",
                       (unsigned)(unsigned long)msg, int(got), h.length);
            std::free(payload);
            return false;
        }
        if (mustExit.load()) {
            kellprintf(1, V, "ReceiverConnection::readTCPMessage() - MUSTEXIT 2\n");
            std::free(payload);
            return false;
        }
    }
    if (pxsIsDataType(h.type)) {
        if (chunkAcceptable(h, h.length))
            frames.packTCPMsg(payload, h.length);  // the payload is the frame's now
        else
            std::free(payload);
    } else if (pxsIsEndType(h.type) || h.type == PXS_MSG_HEADER_5 || h.type == PXS_MSG_HEADER_9) {
        // These types carry nothing for the assembler, so any payload is dropped; without one the
        // pointer is null and free does nothing. The header alone is packed.
        std::free(payload);
        frames.packTCPMsg(nullptr, 0);
    } else if (h.type == PXS_MSG_ACK_REQUEST) {
        std::free(payload);
        writeAck(h);
    } else if (h.type == PXS_MSG_PROBE_SEEN) {
        std::free(payload);
        // The next pass of the loop sees this, sends no more probes and waits up to ACKED_WAIT_MS.
        mProber->acknowledge();
    } else {
        // An unknown type is logged and its payload dropped, but the stream goes on, because the
        // whole message has been consumed.
        std::free(payload);
        kellprintf(1, V,
                   "ReceiverConnection::readTCPMessage() -  TCP Message received correspond to any handled type\n");
    }
    if (mustExit.load()) {
        kellprintf(1, V, "ReceiverConnection::readTCPMessage() - MUSTEXIT 3\n");
        return false;
    }
    return true;
}
