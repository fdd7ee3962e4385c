/*
 * Receives one sender's pixel stream and turns it into requests for the painter. run() performs
 * the handshake, which starts a second thread for UDP, and then reads TCP messages until the
 * stream ends or breaks. Both threads look up windows in the same locked table and post to the
 * same painter, so a window may get tiles by either path. On the way out the acknowledgement
 * channel is closed and the UDP thread is joined before the descriptor goes back to the caller.
 */
#include "Vyt_rcvr.h"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ReceiverSettings.h"
#include "farendCodecs.h"
#include "kelUtil.h"
#include "pxsHandshakeRecords.h"
#include "pxsStreamRecords.h"

namespace {

// A datagram whose byte 2 differs from this value is dropped by handleDatagram().
constexpr std::uint8_t kExpressType = 231;
constexpr int kExpressHeaderBytes = 32;
constexpr std::uint32_t kTilesCodec = 0xE70000;
// The longest the UDP thread sleeps or polls in one go, and so roughly how long it takes to notice
// m_stop or an acknowledged probe.
constexpr int kPollSliceMs = 100;

// Reads byte by byte, so the field may lie at any alignment in a header or datagram and the host's
// byte order does not matter.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Matches buffers made with new std::uint8_t[] only; memory from malloc must not be released
// through it.
void freeBuffer(void* p) {
    delete[] static_cast<std::uint8_t*>(p);
}

}  // namespace

ReceiverSettings VYT_env;
Display* g_display = nullptr;
int g_bpp = 0;

// The settings are read once however many receivers start, and a caller that arrives during the
// read waits for it to finish. The receivers read VYT_env without a lock, so this has to come
// before they run.
void initReceiverSettings() {
    static std::once_flag once;
    std::call_once(once, [] { readReceiverSettings(&VYT_env); });
}

// Release function that requests carry for payloads read from the TCP stream.
void rthd_free(void* p) {
    freeBuffer(p);
}
// The same for the datagram copies that handleDatagram() makes.
void jpeglet_free(void* p) {
    freeBuffer(p);
}

// A null host becomes an empty name. The painter is borrowed and may be null, in which case
// messages are still parsed and their payloads freed. The channel starts without a descriptor, so
// nothing can be acknowledged before the handshake is done.
Vyt_rcvr::Vyt_rcvr(const char* host, Vyt_painter* painter)
    : m_host(host ? host : ""),
      m_painter(painter),
      m_channel(std::make_shared<FarendAckChannel>()),
      m_prober(std::make_unique<UdpProber>()) {}

// Needed besides the join in run(), because destroying a thread object that is still joinable ends
// the program.
Vyt_rcvr::~Vyt_rcvr() {
    m_stop.store(true);
    if (m_udpThread.joinable()) m_udpThread.join();
}

// Called from the TCP and the UDP thread, hence the lock. Returns null when the window is unknown
// and create is false, or when kMaxWindows are already kept.
FarendWindowPtr Vyt_rcvr::findWindow(std::uint32_t id, bool create) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Messages tend to come in runs for one window, so the last one found is tried before the
    // search.
    if (m_last && m_last->id == id) return m_last;
    for (const FarendWindowPtr& w : m_windows)
        if (w->id == id) return m_last = w;
    if (!create || static_cast<int>(m_windows.size()) >= kMaxWindows) return nullptr;
    auto w = std::make_shared<FarendWindow>(id);
    w->vnc = m_vnc;
    m_windows.push_back(w);
    m_last = w;
    // Posted while the lock is still held: the other thread cannot find the window, and so cannot
    // queue a tile for it, before the painter has been told to add it.
    if (m_painter) m_painter->postAddWindow(w);
    return w;
}

int Vyt_rcvr::windowCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_windows.size());
}

// Returns 0 when no complete header arrived, -1 when the sender or its stream was faulty, and 1
// after an orderly end. The descriptor stays the caller's to close.
int Vyt_rcvr::run(int fd) {
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: pxs_receiver connected via fd %d\n", fd);
    int result = handshake(fd);
    if (result == 0) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: receiver setup failure\n");
        return 0;
    }
    if (result > 0) {
        if (!tcpLoop()) result = -1;
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: reader done \n");
    }
    // No acknowledgement may reach the descriptor once it goes back.
    m_channel->close();
    // The UDP thread uses this object and its connection, so it has to be finished before the
    // caller may destroy either.
    m_stop.store(true);
    if (m_udpThread.joinable()) m_udpThread.join();
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: leaving Vyt_receiver bridge_receiver\n");
    return result;
}

// Checks the sender's header, answers it and starts the UDP thread. Returns 1 on success, 0 when
// the header is incomplete, and -1 when it is complete but unusable or the reply cannot be sent.
int Vyt_rcvr::handshake(int fd) {
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: header size=%d\n", static_cast<int>(sizeof(SenderHeader)));
    m_connection = std::make_unique<ReceiverConnection>(fd);
    ReceiverConnection& c = *m_connection;
    // A read error is treated like a stream that ended before its first byte.
    const long got = std::max(c.readSenderHeader(), 0L);
    m_endedBeforeStream = got == 0;
    const SenderHeader& h = c.senderHeader();
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: received %d bytes from fd %d, xfer_sz:%d\n", static_cast<int>(got), fd,
               static_cast<int>(sizeof h));
    if (got < static_cast<long>(sizeof h)) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: read call returns error\n");
        // A stream that ends before its first byte is what a sender does whose
        // key test failed: the caller says so.
        if (got > 0)
            std::fprintf(stderr, "KEL PXS: the sender's stream ended after %ld of the %d bytes of its header\n", got,
                         static_cast<int>(sizeof h));
        return 0;
    }
    if (!c.senderIsOurs()) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: Bad magic number 0x%x\n", h.magic);
        std::fprintf(stderr,
                     "KEL PXS: the sender's header begins with 0x%08x, not the pixel stream's magic number 0x%08x\n",
                     h.magic, PXS_STREAM_MAGIC);
        return -1;
    }
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: Good magic number 0x%x\n", h.magic);
    // The painter copies pixels of 3 or 4 bytes, and m_bpp goes into each tile's size check, so
    // other values end the connection here.
    if (h.bpp != 3 && h.bpp != 4) {
        std::fprintf(stderr, "KEL PXS: the sender's header gives %u bytes per pixel, neither 3 nor 4\n", h.bpp);
        return -1;
    }
    if (h.udpPort != 0) kellprintf(1, "PXS_VERBOSE", "KEL PXS: GOT PORT %d\n", c.senderUdpPort());
    // The token has to be in place before udpReader() sends its first probe, which is why the
    // thread starts only at the end of this function.
    m_prober->setToken(c.udpToken());
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: got %d byte header\n", static_cast<int>(sizeof h));

    kellprintf(1, "PXS_VERBOSE", "KEL PXS: writing FarendInfo %d bytes \n", static_cast<int>(sizeof(FarendInfo)));
    if (!c.replyToSender(0)) {
        std::fprintf(stderr, "KEL PXS: the farend's reply to the sender's header could not be sent\n");
        return -1;
    }

    // Set before the UDP thread exists: it reads m_bpp and m_vnc without a lock and relies on them
    // not changing afterwards.
    m_bpp = static_cast<int>(h.bpp);
    g_bpp = m_bpp;
    m_vnc = h.use_vnc != 0;
    // The field may be filled to its last byte without a terminating zero, so its length is
    // bounded by its size.
    const std::string display(h.displayString, strnlen(h.displayString, sizeof h.displayString));
    if (!(h.flags & PXS_FLAG_LOW_LATENCY))
        kellprintf(1, "PXS_VERBOSE",
                   "KEL PXS: connected sender does not support latency-reducing features available in later "
                   "versions. Performance may be reduced. Please upgrade KEL.\n");
    if (!(h.flags & PXS_FLAG_RGBA_ENCODING))
        kellprintf(1, "PXS_VERBOSE",
                   "KEL PXS: connected sender does not support optimal encoding of RGBA images.  Performance may "
                   "be reduced. Please upgrade KEL.\n");
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: magic:0x%x\n", h.magic);
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: hptr->version:%d\n", static_cast<int>(h.version));
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: hptr->release:%d\n", static_cast<int>(h.release));
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: clients:%d\n", 1);
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: bpp:%d, hp->bpp:%d\n", m_bpp, static_cast<int>(h.bpp));
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: display:%s, hptr->displayString:%s\n",
               m_vnc ? VYT_env.display : display.c_str(), display.c_str());
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: hptr->use_vnc:%d\n", static_cast<int>(h.use_vnc));
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: hptr->CT:%d\n", static_cast<int>(h.CT));

    {
        // From here on the painter can write acknowledgements to the descriptor, until run()
        // closes the channel.
        std::lock_guard<std::mutex> guard(m_channel->lock);
        m_channel->fd = fd;
    }
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: ready to receive pixel data\n");
    m_udpThread = std::thread([this] { udpReader(); });
    return 1;
}

// Echoes the handshake word, then reads one header and its payload at a time. Returns true when
// the stream ends between two messages or a message asks to stop, and false when it breaks
// anywhere else.
bool Vyt_rcvr::tcpLoop() {
    ReceiverConnection& c = *m_connection;
    // The end of a stream that the sender broke: its fault is said at any
    // verbosity first, the short word follows at level 1.
    const auto broken = [](const char* level1) {
        kellprintf(1, "PXS_VERBOSE", "%s", level1);
        return false;
    };
    std::uint32_t word = 0;
    switch (c.echoToken(&word)) {
    case ReceiverConnection::Echo::ReadFailed:
        std::fprintf(stderr, "KEL PXS: the sender's stream ended before its hand-shake word\n");
        return broken("KEL PXS: receiver error reading handshake\n");
    case ReceiverConnection::Echo::WriteFailed:
        std::fprintf(stderr, "KEL PXS: the hand-shake word could not be sent back to the sender\n");
        return broken("KEL PXS: receiver error writing handshake\n");
    case ReceiverConnection::Echo::Done:
        break;
    }
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: got handshake %x\n", word);
    for (;;) {
        TCPMsgHeader message;
        const auto* header = reinterpret_cast<const std::uint8_t*>(&message);
        const long got = c.readMessageHeader(message);
        // Zero bytes at a message boundary is the normal end; a partial header below is a fault.
        if (got == 0) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: done\n");
            return true;
        }
        if (got != static_cast<long>(sizeof message)) {
            if (got > 0)
                std::fprintf(stderr,
                             "KEL PXS: the sender's stream ended after %ld of the %d bytes of a message header\n", got,
                             static_cast<int>(sizeof message));
            else
                std::fprintf(stderr, "KEL PXS: reading the sender's stream failed\n");
            return broken("KEL PXS: error\n");
        }
        const std::uint32_t type = le32(header + 4);
        // Taken as signed, so 0xFFFFFFFF is -1 and means no payload; handleMessage() then gets a
        // length of 0.
        const std::int64_t length = static_cast<std::int32_t>(le32(header + 8));
        std::uint8_t* payload = nullptr;
        if (length > 0) {
            // Tested before the allocation, so a bad length field cannot ask for more memory than
            // a message may use.
            if (length > PXS_MAX_PAYLOAD) {
                std::fprintf(stderr,
                             "KEL PXS: a message of type %u from the sender claims %lld bytes, more than the %d a "
                             "message may carry\n",
                             type, static_cast<long long>(length), PXS_MAX_PAYLOAD);
                return broken("KEL PXS: error\n");
            }
            payload = new (std::nothrow) std::uint8_t[static_cast<size_t>(length)];
            if (!payload) {
                std::fprintf(stderr, "KEL PXS: memory allocation fails\n");
                return false;
            }
            const long read = c.readPayload(payload, static_cast<size_t>(length));
            // A short payload cannot be skipped: the position in the stream is lost, and later
            // bytes would be misread as headers.
            if (read != length) {
                delete[] payload;
                std::fprintf(stderr,
                             "KEL PXS: the sender's stream ended after %ld of the %lld bytes of a message of type %u\n",
                             std::max(read, 0L), static_cast<long long>(length), type);
                kellprintf(1, "PXS_VERBOSE", "KEL PXS: receiver read error\n");
                return broken("KEL PXS: error\n");
            }
        }
        // The payload belongs to handleMessage() from here on, whatever it returns. The header
        // points into the local message and is valid for this call only.
        switch (handleMessage(c.fd(), header, payload, std::max<std::int64_t>(length, 0))) {
        case Handled::Next:
            break;
        case Handled::Stop:
            return true;
        case Handled::Broken:
            return false;
        }
    }
}

// Decodes the fixed header fields and acts on the type. Next continues the stream, Stop ends it in
// good order, and Broken ends it as faulty.
Vyt_rcvr::Handled Vyt_rcvr::handleMessage(int, const std::uint8_t* header, std::uint8_t* payload, std::int64_t length) {
    // Frees the payload on each path that does not pass it on with release(), including the types
    // that ignore it.
    std::unique_ptr<std::uint8_t[]> owned(payload);
    const std::uint32_t id = le32(header);
    const std::uint32_t type = le32(header + 4);
    const int x = static_cast<std::int32_t>(le32(header + 12));
    const int y = static_cast<std::int32_t>(le32(header + 16));
    const int width = static_cast<std::int32_t>(le32(header + 20));
    const int height = static_cast<std::int32_t>(le32(header + 24));
    // The same word is read again as the parent window for type 9, where it is not a frame number.
    const std::int32_t frame = static_cast<std::int32_t>(le32(header + 28));
    const int count = static_cast<std::int32_t>(le32(header + 32));
    const std::uint32_t word40 = le32(header + 40);
    const std::uint32_t encoding = le32(header + 44);

    // Shared by the tile messages, which differ only in the class they pass. The payload moves
    // into the request, so owned is empty afterwards and the request's release function takes
    // over.
    auto dataRequest = [&](int cls) -> Handled {
        FarendWindowPtr w = findWindow(id, true);
        if (!w) {
            // With create set, null can only mean that the window table is full.
            std::fprintf(stderr, "KEL PXS: the sender uses more than the %d windows a farend keeps; the stream ends\n",
                         kMaxWindows);
            return Handled::Broken;
        }
        auto* r = new FarendRequest;
        r->kind = FAREND_TILE;
        r->cls = cls;
        r->window = w;
        r->frame = frame;
        r->word40 = word40;
        r->encoding = encoding;
        r->x = x;
        r->y = y;
        r->width = width;
        r->height = height;
        r->srcBytesPerPixel = m_bpp;
        r->length = length;
        r->payload = owned.release();
        r->release = rthd_free;
        // Only plain data messages are decoded here, which moves that work from the painter thread
        // to this one. Tiles of the other types reach the painter still encoded.
        if (type == PXS_MSG_DATA && VYT_env.decompressInReceiveThread) {
            // Clipped as the painter clips; what does not show goes to the painter as received.
            if (!farendDecodeAhead(*r, w->imageSize())) {
                std::fprintf(stderr, "KEL PXS: compression decoder returns error\n");
                delete r;
                kellprintf(1, "PXS_VERBOSE", "KEL PXS: error\n");
                return Handled::Broken;
            }
        }
        if (m_painter)
            m_painter->postFrameRequest(r);
        else
            delete r;
        return Handled::Next;
    };

    switch (type) {
    // Ends the stream in good order, so run() reports success.
    case 1:
        findWindow(id, true);
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: done\n");
        return Handled::Stop;
    case PXS_MSG_DATA:
    case 3:
        return dataRequest(0);
    case PXS_MSG_DATA_22:
        return dataRequest(1);
    case PXS_MSG_DATA_32:
        return dataRequest(2);
    case 4:
        // The window may be new: a size can arrive before its first tile. If the table is full the
        // message is passed over and the stream goes on.
        if (FarendWindowPtr w = findWindow(id, true); w && m_painter)
            m_painter->postWindowSize(w, frame, width, height);
        return Handled::Next;
    case 5:
        if (FarendWindowPtr w = findWindow(id, true); w && m_painter)
            m_painter->postWindowGeometry(w, frame, x, y, width, height);
        return Handled::Next;
    case PXS_MSG_END:
    case PXS_MSG_END_26:
    case PXS_MSG_END_36:
        // Looked up without creating: a window that has had no message so far has no tiles to
        // show.
        if (FarendWindowPtr w = findWindow(id, false)) {
            // TCP delivers every tile or breaks, so a frame that ends here has arrived in full;
            // writeAck() reports this figure.
            w->receivedPercent.store(100);
            // The class must be the one dataRequest() gave to the tiles of the matching data type.
            const int cls = type == PXS_MSG_END ? 0 : type == PXS_MSG_END_26 ? 1 : 2;
            if (m_painter) m_painter->postEndOfFrame(w, frame, cls, x, y, width, height, count);
        }
        return Handled::Next;
    // Accepted without effect; the payload, if there is one, is freed on return.
    case 7:
    case 14:
        return Handled::Next;
    case 9: {
        const std::uint32_t toplevel = le32(header + 28);
        // The title may lack a terminating zero, so it is cut at the first zero or at the
        // payload's end. Without a payload it is empty.
        const std::string title(
            reinterpret_cast<const char*>(owned.get()),
            owned ? strnlen(reinterpret_cast<const char*>(owned.get()), static_cast<size_t>(length)) : 0);
        std::fprintf(stderr, "window %x toplevel %x title %s\n", id, toplevel, title.c_str());
        // Bounds what a sender can make the table hold. emplace() leaves an existing entry as it
        // is, so the first title recorded for a window stays.
        if (static_cast<int>(m_titles.size()) < kMaxTitles) {
            m_titles.emplace(toplevel, std::make_pair(0u, title));
            m_titles.emplace(id, std::make_pair(toplevel, std::string()));
        }
        return Handled::Next;
    }
    case 10:
        if (FarendWindowPtr w = findWindow(id, true); w && m_painter)
            m_painter->postDamageList(w, frame, owned.release(), length, rthd_free);
        return Handled::Next;
    case PXS_MSG_ACK_REQUEST:
        // The channel is passed along and not the descriptor, so an acknowledgement still queued
        // when the stream ends finds it closed. A request for an unknown window gets no answer.
        if (FarendWindowPtr w = findWindow(id, false); w && m_painter) m_painter->postAck(w, frame, m_channel, id);
        return Handled::Next;
    case PXS_MSG_PROBE_SEEN:
        // Ends the probing loop in udpReader(), which runs on the other thread. The confirmation
        // comes over TCP, so it cannot get lost like the probe it answers.
        m_prober->acknowledge();
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: Reliable R2S ACK received\n");
        return Handled::Next;
    default:
        std::fprintf(stderr, "KEL PXS: the sender sent a message of type %u, which no pixel stream has\n", type);
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: error\n");
        return Handled::Broken;
    }
}

// Body of the UDP thread: it sends probes until the sender confirms one over TCP, then receives
// datagrams until m_stop is set. If the socket or the host lookup fails, the thread just ends and
// the stream carries on over TCP alone.
void Vyt_rcvr::udpReader() {
    UdpProber& prober = *m_prober;
    if (!prober.openSocket()) return;
    kelUDPSocket& sock = prober.socket();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(m_host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        std::fprintf(stderr, "PXS: unable to resolve host, gethostbyname(%s) failed\n", m_host.c_str());
        sock.close();
        return;
    }
    // The AF_INET hint makes the cast to sockaddr_in valid. The address is converted to host order
    // and copied out before the list is freed.
    const kelIPAddr sender(ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(found);
    const int senderPort = m_connection->senderUdpPort();
    // A port of 0 means that the header named none, and 6666 is used.
    prober.setSender(sender, senderPort ? senderPort : 6666);

    while (!prober.acknowledged() && !m_stop.load()) {
        prober.sendProbe();
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: sending msg %x\n", prober.probe().type);
        const int waitMs = prober.waitMs();
        // Sleeps in slices so that a confirmation or a stop is noticed soon: a wait of 250 ms
        // becomes 100, 100 and 50.
        for (int slept = 0; slept < waitMs && !prober.acknowledged() && !m_stop.load(); slept += kPollSliceMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kPollSliceMs, waitMs - slept)));
        prober.waited();
    }

    sock.setRecvBuffer(65535);
    std::uint8_t datagram[PXS_DATAGRAM_MAX];
    while (!m_stop.load()) {
        pollfd p{sock.getFd(), POLLIN, 0};
        // A time-out or an interrupted poll only leads back to the m_stop test, so the thread can
        // end even when no datagram comes.
        if (::poll(&p, 1, kPollSliceMs) <= 0) continue;
        kelIPAddr from;
        unsigned short port = 0;
        const ssize_t n = sock.recv(datagram, sizeof datagram, from, port);
        if (n < 0) {
            if (errno != EINTR) kellprintf(1, "PXS_VERBOSE", "KEL PXS: receive error\n");
            continue;
        }
        // Only the sender of this stream speaks on it.
        if (n == 0 || !prober.fromSender(from)) continue;
        handleDatagram(datagram, static_cast<size_t>(n));
    }
    sock.close();
}

// Records how much of the express frame arrived, for the next acknowledgement. With 400 MCUs
// needed and 300 received, 100 are lost and 75 percent arrived; with 1000 and 100, the loss of 900
// is capped at 255, because it is sent as one byte.
void Vyt_rcvr::finishUdpFrame(FarendWindow& w) {
    const int needed = w.mcusNeeded;
    const int received = std::min(w.mcusReceived, needed);
    w.lostMcus.store(std::min(std::max(needed - received, 0), 255));
    // Multiplied in 64 bits: a frame of 65535x65535 with 8x8 MCUs has over 67 million of them, and
    // a hundred times that does not fit an int. Zero needed gives 0 percent and avoids the
    // division.
    w.receivedPercent.store(needed > 0 ? static_cast<int>(static_cast<std::int64_t>(received) * 100 / needed) : 0);
}

// Assigns one express packet to its window's current frame, queues it as a tile and decides
// whether the frame is finished. Frame numbers only move forward: packets of an older or already
// finished frame fall through without effect. The plain frame fields are used by the UDP thread;
// what the painter shares of this state is atomic.
void Vyt_rcvr::handleDatagram(const std::uint8_t* d, std::size_t n) {
    // The length at byte 4 leaves out the first two bytes, so a datagram of 1000 bytes must say
    // 998. The size test comes first, since the fields read below reach up to byte 31.
    if (n < static_cast<size_t>(kExpressHeaderBytes) || d[2] != kExpressType || le16(d + 4) != n - 2) {
        // The index 2 % n stays inside a very short datagram: it is 0 for 1 or 2 bytes and 2 for
        // anything longer.
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: Bad type = %d or size = %d / %d for express packet\n", d[2 % n],
                   static_cast<int>(n), n >= 6 ? le16(d + 4) : -1);
        m_droppedDatagrams.fetch_add(1);
        return;
    }
    FarendWindowPtr wp = findWindow(le32(d + 8), true);
    if (!wp) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: Bad wndw in udp_reader()\n");
        m_droppedDatagrams.fetch_add(1);
        return;
    }
    FarendWindow& w = *wp;
    // A negative number marks the frame's last packet: -7 is the end of frame 7. It is widened
    // first, because the smallest 32-bit value has no positive counterpart in 32 bits; it becomes
    // 2147483648 and is refused below.
    std::int64_t f = static_cast<std::int32_t>(le32(d + 12));
    bool last = false;
    if (f < 0) {
        f = -f;
        last = true;
    }
    if (f > INT32_MAX) return;
    const bool flag = d[1] & 1;
    bool complete = false;
    // With the flag set, the last packet of the current frame finishes it even if MCUs are
    // missing.
    if (last && f == w.udpFrame && flag && f > w.udpLastFinished) complete = true;

    // The first packet of a newer frame, not necessarily its first one sent, sets up the frame;
    // each packet repeats the frame's geometry, so any of them will do.
    if (f > w.udpFrame && f > w.udpLastFinished) {
        // The previous frame never got its last packet. It is closed with the number of packets
        // that did arrive as its expected tiles, so the painter can still show it; those tiles are
        // already queued ahead of this end.
        if (w.udpInProgress.load() && w.udpPackets > 0 && w.udpFrame > w.udpLastFinished && flag) {
            finishUdpFrame(w);
            if (m_painter)
                m_painter->postEndOfFrame(wp, w.udpFrame, 0, w.frameX, w.frameY, w.frameW, w.frameH, w.udpPackets);
            w.udpLastFinished = w.udpFrame;
        }
        w.udpFrame = static_cast<std::int32_t>(f);
        w.udpPackets = 0;
        w.tileX = le16(d + 16);
        w.tileY = le16(d + 18);
        w.tileW = le16(d + 20);
        w.tileH = le16(d + 22);
        w.frameX = le16(d + 24);
        w.frameY = le16(d + 26);
        w.frameW = le16(d + 28);
        w.frameH = le16(d + 30);
        // Each half of byte 3 counts units of 8 pixels: 0x21 means MCUs 16 wide and 8 high.
        w.mcuW = (d[3] >> 4) * 8;
        w.mcuH = (d[3] & 15) * 8;
        if (w.mcuW == 0)
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: Problem with zero wndw->mcu_width\n");
        else
            w.mcusAcross = (w.frameW + w.mcuW - 1) / w.mcuW;
        if (w.mcuH == 0)
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: Problem with zero wndw->mcu_height\n");
        else
            w.mcusDown = (w.frameH + w.mcuH - 1) / w.mcuH;
        w.mcusNeeded = w.mcusAcross * w.mcusDown;
        w.mcusReceived = 0;
        w.udpInProgress.store(true);
    }
    // Also true for the packet that has just opened the frame above.
    if (f == w.udpFrame && f > w.udpLastFinished) {
        // A packet never carries more MCUs than its frame has; the count stays
        // within what the frame needs.
        const int mcus = le16(d + 6);
        if (w.mcusNeeded > 0 && mcus > w.mcusNeeded) {
            m_droppedDatagrams.fetch_add(1);
            kellprintf(1, "PXS_VERBOSE",
                       "KEL PXS: express packet claims %d MCUs, frame %d of window 0x%x has %d, dropped\n", mcus,
                       w.udpFrame, static_cast<unsigned>(w.id), w.mcusNeeded);
            return;
        }
        ++w.udpPackets;
        // Repeated packets could push the sum past the total: with 100 needed, 90 received and 20
        // more, the count stops at 100. The inner maximum keeps the packet's own count when the
        // needed number is 0.
        w.mcusReceived = static_cast<int>(
            std::min<std::int64_t>(static_cast<std::int64_t>(w.mcusReceived) + mcus, std::max(w.mcusNeeded, mcus)));
        if (last) {
            if (w.mcusNeeded == 0) kellprintf(1, "PXS_VERBOSE", "KEL PXS: Problem with wndw->mcus_needed == 0\n");
            // Nothing is missing, so the frame finishes without regard to the flag. Otherwise only
            // the loss figures are recorded, and complete keeps the value the flag gave it.
            if (w.mcusReceived >= w.mcusNeeded && w.mcusNeeded > 0) {
                w.lostMcus.store(0);
                w.receivedPercent.store(100);
                complete = true;
            } else {
                finishUdpFrame(w);
            }
        }
        auto* r = new FarendRequest;
        r->kind = FAREND_TILE;
        r->udp = true;
        r->window = wp;
        r->frame = static_cast<std::int32_t>(f);
        // The codec is fixed for express packets; their header is not read for one.
        r->encoding = kTilesCodec;
        r->x = le16(d + 16);
        r->y = le16(d + 18);
        // Limited to the frame's size, so a tile of 64 in a frame 40 wide becomes 40. The painter
        // checks the frame width and this height against the window's image before it decodes.
        r->width = std::min(le16(d + 20), le16(d + 28));
        r->height = std::min(le16(d + 22), le16(d + 30));
        r->frameX = le16(d + 24);
        r->frameY = le16(d + 26);
        r->frameW = le16(d + 28);
        r->frameH = le16(d + 30);
        r->mcuCount = le16(d + 6);
        r->mcuW = w.mcuW;
        r->mcuH = w.mcuH;
        r->srcBytesPerPixel = m_bpp;
        // The datagram is copied whole, header included, because the receive buffer is overwritten
        // by the next packet while this request may still be queued.
        r->payload = new std::uint8_t[n];
        std::memcpy(r->payload, d, n);
        r->length = static_cast<std::int64_t>(n);
        r->release = jpeglet_free;
        if (m_painter)
            m_painter->postFrameRequest(r);
        else
            delete r;
    }
    // Comes after the tile above has been posted, so the painter has counted the last packet
    // before it compares the total. The second test keeps a frame from being finished twice.
    if (complete && f > w.udpLastFinished) {
        if (m_painter)
            m_painter->postEndOfFrame(wp, static_cast<std::int32_t>(f), 0, w.frameX, w.frameY, w.frameW, w.frameH,
                                      w.udpPackets);
        // Late or repeated packets of this frame are ignored from now on.
        w.udpLastFinished = static_cast<std::int32_t>(f);
        w.udpInProgress.store(false);
    }
}
