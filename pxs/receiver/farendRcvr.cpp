#include "farendRcvr.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VYTPainter.h"
#include "frameAssembly.h"
#include "kelCodecAdmin.h"
#include "kelUtil.h"
#include "pxsHandshakeRecords.h"
#include "pxsLimits.h"
#include "pxsStreamRecords.h"
#include "udpPacketReader.h"

std::atomic<int> farendRcvr::_live{0};
std::atomic<int> farendRcvr::_coordPort{0};

namespace {

const char* const V = "PXS_VERBOSE";

constexpr int UDP_FIRST_PORT = 6666;
constexpr int UDP_LAST_PORT = 9999;
constexpr int SOCKET_BUFFER = 0x100000;
constexpr int PROBE_START_MS = 100;
constexpr int PROBE_STEP_MS = 100;
constexpr int PROBE_MAX_MS = 1000;
constexpr int ACKED_WAIT_MS = 10000;
// Datagrams read in one pass of the wait loop before TCP gets its turn again.
constexpr int DATAGRAMS_PER_PASS = 64;

// The process-wide receiver lists, created on first use and freed by the
// library's shutdown once every receiver is joined.
struct ReceiverLists {
    std::mutex lock;
    std::vector<farendRcvr*> running;
    std::vector<farendRcvr*> completed;
    bool stopping = false;
};

std::mutex listsGuard;
ReceiverLists* listsInstance = nullptr;

ReceiverLists& lists() {
    std::lock_guard<std::mutex> guard(listsGuard);
    if (!listsInstance) listsInstance = new ReceiverLists;
    return *listsInstance;
}

void removeFrom(std::vector<farendRcvr*>& v, farendRcvr* r) {
    v.erase(std::remove(v.begin(), v.end(), r), v.end());
}

// Reads exactly n bytes unless the connection ends or fails first; returns
// what was read (a fixed-size record may arrive in several segments).
long readFull(int fd, void* buffer, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return got ? long(got) : long(r);
        got += std::size_t(r);
    }
    return long(got);
}

long writeFull(int fd, const void* buffer, std::size_t n) {
    auto* p = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return done ? long(done) : long(w);
        done += std::size_t(w);
    }
    return long(done);
}

bool readU32(int fd, std::uint32_t* value) {
    return readFull(fd, value, 4) == 4;
}

// Copies text into a 128-byte field: a text of 128 characters or more gives
// an empty field.
void copyField(char (&field)[128], const char* text, std::size_t length) {
    if (length >= sizeof field) length = 0;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

void exchangeFailed() {
    kellprintf(1, V, "KEL PXS: Connection problems communicating with the PXS server.\n");
    kellprintf(1, V, "KEL PXS: Connection attempt for this application terminated...\n");
}

}  // namespace

farendRcvr::farendRcvr() {
    ++_live;
    kellprintf(1, V, "farendRcvr::farendRcvr() 0x%p \n", static_cast<void*>(this));
    readReceiverSettings(&mEnv);
    mHostName = mHost;
}

farendRcvr::~farendRcvr() {
    delete mUdpReader;  // frees its queued datagrams and frames
    std::free(mDisplay);
    delete mUdpSocket;
    delete mSenderAddr;
    delete mReceiverThd;
    --_live;
}

void farendRcvr::parseTarget(const char* host, const char* payload, int length) {
    if (!host) host = "";
    const std::size_t payloadLength = payload && length > 0 ? strnlen(payload, std::size_t(length)) : 0;
    const std::string text(payload ? payload : "", payloadLength);

    copyField(mHost, host, std::strlen(host));
    static const char SSO[] = "SingleSignOn";
    if (text.compare(0, sizeof SSO - 1, SSO) == 0) {
        std::string rest = text;
        mMiniPort = 0;
        const std::size_t percent = rest.find('%');
        if (percent != std::string::npos) {
            mMiniPort = std::atoi(rest.c_str() + percent + 1);
            rest.resize(percent);
        }
        const std::size_t colon = rest.find(':');
        if (colon != std::string::npos)
            copyField(mKey, rest.c_str() + colon + 1, rest.size() - colon - 1);
        else
            mKey[0] = '\0';
        const std::size_t idEnd = colon != std::string::npos ? colon : rest.size();
        copyField(mConfId, rest.c_str() + sizeof SSO - 1, idEnd - (sizeof SSO - 1));
    } else {
        copyField(mConfId, mEnv.conferenceId, std::strlen(mEnv.conferenceId));
        copyField(mKey, mEnv.conferenceKey, std::strlen(mEnv.conferenceKey));
        mMiniPort = 0;
    }
    copyField(mNickname, host, std::strlen(host));
    if (char* colon = std::strchr(mHost, ':')) *colon = '\0';
}

int farendRcvr::initialize_via_vnc(const char* host, const char* payload, int length, void (*)(unsigned long)) {
    kellprintf(1, V, "KEL PXS: receiver library (%d-bit), version 1.4.0.491, release KEL 1.4.0-2\n",
               int(sizeof(void*) * 8));
    parseTarget(host, payload, length);
    ReceiverLists& l = lists();
    {
        std::lock_guard<std::mutex> guard(l.lock);
        if (!l.stopping) {
            kellprintf(1, V, "pushing %lx\n", (unsigned long)this);
            l.running.push_back(this);
        }
    }
    mReceiverThd = new kelThread<farendRcvr>;
    if (!mReceiverThd->start(this, &farendRcvr::s_receiver_thread)) {
        // No thread: the receiver is over before it began.
        mCompleted.store(true);
        moveToCompleted();
    }
    return 1;
}

int farendRcvr::s_receiver_thread(farendRcvr* rcvr) {
    rcvr->receiver_thread_fn();
    return 0;
}

int farendRcvr::receiver_thread_fn() {
    kellprintf(1, V, "---- s_receiver_thread() %lx\n", (unsigned long)this);
    pxs::HandshakeRequest r;
    r.host = mHost;
    r.nickname = mNickname;
    r.confid = mConfId;
    r.key = mKey;
    r.miniPort = mMiniPort;
    r.coordPort = _coordPort.load();
    r.bridge = &farendRcvr::s_bridge_callback;
    r.context = this;
    if (!mMustExit.load()) pxs::receiverHandshake(r, &mStop);
    // Whether the stream ran or the hand-shake failed, this receiver is over:
    // its payload may start a new one. Nothing touches it after the move.
    mCompleted.store(true);
    moveToCompleted();
    return 0;
}

void farendRcvr::moveToCompleted() {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.stopping) return;  // joinAllFarend owns both lists
    kellprintf(1, V, "removing %lx\n", (unsigned long)this);
    removeFrom(l.running, this);
    l.completed.push_back(this);
}

int farendRcvr::s_bridge_callback(void* context, int fd) {
    return static_cast<farendRcvr*>(context)->bridge_callback(fd);
}

int farendRcvr::bridge_callback(int fd) {
    kellprintf(1, V, "bridge_callback() - for %lx\n", (unsigned long)this);
    {
        std::lock_guard<std::mutex> guard(mFdLock);
        mStreamFd = fd;
        if (mMustExit.load()) ::shutdown(fd, SHUT_RDWR);
    }
    int on = 1, size = SOCKET_BUFFER;
    linger lg{1, 0};
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    svc(fd);

    if (mUdpReader) {
        kellprintf(1, V, " udpRcvrThd.join()... \n");
        mUdpReader->stop();
        kellprintf(1, V, " udpRcvrThd.join() DONE\n");
    }
    mCompleted.store(true);
    std::lock_guard<std::mutex> guard(mFdLock);
    mStreamFd = -1;
    return fd;
}

void farendRcvr::deleteMe() {
    mMustExit.store(true);
    {
        std::lock_guard<std::mutex> guard(mFdLock);
        if (mStreamFd >= 0) ::shutdown(mStreamFd, SHUT_RDWR);
    }
    // No signal is sent to the receiver thread: every wait it can be in ends
    // through the flag, the shut-down stream or the hand-shake's stop, and a
    // signal that lands while that thread starts one of its own (the UDP
    // reader) has killed the process under emulation.
    mStop.request();
}

bool farendRcvr::openStream(int fd) {
    SenderHeader h{};
    long n = readFull(fd, &h, sizeof h);
    if (n != long(sizeof h)) {
        kellprintf(1, V, "farendRcvr::svc() - KEL PXS: read call returns error ... closing farend\n");
        return false;
    }
    if (h.magic != PXS_STREAM_MAGIC) {
        kellprintf(1, V, "farendRcvr::svc() - KEL PXS: Bad magic number 0x%x\n", h.magic);
        return false;
    }
    if (h.udpPort != 0) {
        mSenderUdpPort = int(h.udpPort & 0xFFFF);
        std::memcpy(mUdpToken, h.token, sizeof mUdpToken);
    }
    const FarendInfo info = makeFarendInfo(1);
    if (writeFull(fd, &info, sizeof info) != long(sizeof info)) {
        kellprintf(1, V, "farendRcvr::svc() - KEL PXS: write call returns error ... closing farend\n");
        return false;
    }
    mBpp = int(h.bpp);
    mSenderUseVnc = int(h.use_vnc);
    std::free(mDisplay);
    mDisplay =
        h.use_vnc == 0 ? strndup(h.displayString, sizeof h.displayString) : strndup(mEnv.display, sizeof mEnv.display);
    if (!codecExchange(fd, h.CT, h.flags)) return false;
    char display[81] = {};
    std::memcpy(display, h.displayString, sizeof h.displayString);
    kellprintf(1, V, "KEL PXS: magic:0x%x\n", h.magic);
    kellprintf(1, V, "KEL PXS: version:%d\n", int(h.version));
    kellprintf(1, V, "KEL PXS: release:%d\n", int(h.release));
    kellprintf(1, V, "KEL PXS: bpp:%d, bpp:%d\n", mBpp, int(h.bpp));
    kellprintf(1, V, "KEL PXS: display:%s, displayString:%s\n", mDisplay ? mDisplay : "", display);
    kellprintf(1, V, "KEL PXS: use_vnc:%d\n", int(h.use_vnc));
    kellprintf(1, V, "KEL PXS: CT:%d\n", int(h.CT));

    unsigned char token[4];
    if (readFull(fd, token, sizeof token) != long(sizeof token)) {
        kellprintf(1, V, "farendRcvr::svc() - KEL PXS: receiver error reading handshake\n");
        return false;
    }
    if (writeFull(fd, token, sizeof token) != long(sizeof token)) {
        kellprintf(1, V, "farendRcvr::svc() - KEL PXS: receiver error writing handshake\n");
        return false;
    }
    return true;
}

bool farendRcvr::codecExchange(int fd, std::uint32_t ct, std::uint32_t flags) {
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
    if (!readU32(fd, &count)) {
        kellprintf(1, V, "KEL PXS: failed to read count of codecs from server ... closing farend\n");
        exchangeFailed();
        return false;
    }
    bool all = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (mMustExit.load()) return false;
        bool supported = true;
        if (!handleCodecExchange(fd, admin, supported)) {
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

namespace {

// One text of the exchange: its length, then the text and a NUL. The text is
// terminated at its length whatever byte came there.
bool readCodecText(int fd, char (&buffer)[PXS_CODEC_TEXT_MAX + 1]) {
    std::uint32_t n = 0;
    if (!readU32(fd, &n) || n > PXS_CODEC_TEXT_MAX) return false;
    if (readFull(fd, buffer, n + 1) != long(n + 1)) return false;
    buffer[n] = '\0';
    return true;
}

}  // namespace

bool farendRcvr::handleCodecExchange(int fd, kelCodecAdmin* admin, bool& supported) {
    std::uint32_t id = 0;
    if (!readU32(fd, &id)) {
        kellprintf(1, V, "KEL PXS: failed to read codec id from server\n");
        return false;
    }
    kelCodecMgr* mgr = admin ? admin->getCodec(id) : nullptr;
    kelDecompressor* dec = mgr ? mgr->getDecompressor() : nullptr;
    if (!dec) supported = false;
    std::uint32_t attributes = 0;
    if (!readU32(fd, &attributes)) {
        kellprintf(1, V, "KEL PXS: failed to read number attributes for codec from server\n");
        return false;
    }
    char name[PXS_CODEC_TEXT_MAX + 1];
    char value[PXS_CODEC_TEXT_MAX + 1];
    for (std::uint32_t i = 0; i < attributes; ++i) {
        if (mMustExit.load() || !readCodecText(fd, name) || !readCodecText(fd, value)) return false;
        if (dec && !dec->setAttribute(name, value)) supported = false;
    }
    std::uint32_t reply = supported ? 1 : 0;
    if (writeFull(fd, &reply, sizeof reply) != long(sizeof reply)) {
        kellprintf(1, V, "KEL PXS: unknown codec type used by server ... closing farend\n");
        return false;
    }
    return true;
}

bool farendRcvr::setup_udp_socket(const char* host) {
    delete mUdpSocket;
    mUdpSocket = nullptr;
    for (int port = UDP_FIRST_PORT; port <= UDP_LAST_PORT && !mUdpSocket; ++port) {
        auto* s = new kelUDPSocket;
        if (s->getFd() >= 0 && s->bind(static_cast<unsigned short>(port)) != 0)
            mUdpSocket = s;
        else
            delete s;
    }
    if (!mUdpSocket) {
        kellprintf(1, V, "farendRcvr::setup_udp_socket() - ERROR cannot find free UDP port\n");
        return false;
    }
    delete mSenderAddr;
    mSenderAddr = new kelIPAddr(host ? host : "");
    if (mSenderAddr->getIPAddr() == 0) {
        kellprintf(1, V, "farendRcvr::setup_udp_socket() - ERROR cannot solve host %s\n", host ? host : "");
        return false;
    }
    return true;
}

bool farendRcvr::sendProbe(const UDPProbeMsg& probe) {
    ssize_t sent = mUdpSocket->send(&probe, sizeof probe, *mSenderAddr, static_cast<unsigned short>(mSenderUdpPort));
    if (sent == ssize_t(sizeof probe)) return true;
    const int err = errno;
    // A full send queue passes; the next pass probes again.
    if (sent < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS || err == EINTR)) return true;
    kellprintf(1, V, "farendRcvr::svc() - ERROR write to UDP socket failed (%d - %d - %lx - %d - %d)\n", int(sent), err,
               (unsigned long)mSenderAddr->getIPAddr(), mSenderUdpPort, mUdpSocket->getFd() >= 0 ? 1 : 0);
    return false;
}

void farendRcvr::svc(int fd) {
    kellprintf(1, V, "farendRcvr::svc() starting rcvr thread\n");
    mPainter = getVYTPainter();
    if (!openStream(fd)) return;

    kellprintf(1, V, "farendRcvr::svc() - initialise the udp communication parameters %s %d\n", mHostName,
               mSenderUdpPort);
    if (!setup_udp_socket(mHostName)) {
        kellprintf(1, V, "farendRcvr::svc() - ERROR - cannot create UDP socket\n");
        return;
    }
    int interval = PROBE_START_MS;
    UDPProbeMsg probe{};
    probe.type = PXS_PROBE_TYPE;
    probe.length = sizeof probe;
    std::memcpy(probe.token, mUdpToken, sizeof probe.token);
    mUdpSocket->setRecvBuffer(SOCKET_BUFFER);
    mUdpSocket->setNonBlocking();
    mUdpReader = new udpPacketReader(mPainter, getCodecAdmin(), [this] { return mWindowsClosed.load(); });
    mUdpReader->start();

    TCPFrameAssembler frames(mPainter);
    while (!mMustExit.load()) {
        pollfd fds[2] = {{fd, POLLIN | POLLPRI, 0}, {mUdpSocket->getFd(), POLLIN, 0}};
        int timeout = ACKED_WAIT_MS;
        if (!mUdpAcked) {
            // Without a sender port there is nobody to probe.
            if (mSenderUdpPort != 0 && !sendProbe(probe)) break;
            timeout = interval;
        }
        const int ready = ::poll(fds, 2, timeout);
        if (!mUdpAcked && interval < PROBE_MAX_MS) interval += PROBE_STEP_MS;
        if (mMustExit.load()) {
            kellprintf(1, V, "farendRcvr::svc() - MUSTEXIT \n");
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            kellprintf(1, V, "farendRcvr::svc() - ERROR wait failed (%d)\n", errno);
            break;
        }
        if (ready == 0) continue;
        if ((fds[0].revents | fds[1].revents) & POLLNVAL) {
            kellprintf(1, V, " one of the socket is not valid  udp_sock =%d   the_fd%d \n ",
                       (fds[1].revents & POLLNVAL) ? 0 : 1, (fds[0].revents & POLLNVAL) ? 0 : 1);
            break;
        }
        if (fds[0].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) {
            if (!readTCPMessage(fd, frames)) break;
        }
        if (fds[1].revents & (POLLIN | POLLERR)) readDatagrams();
    }
    mUdpSocket->close();
    mUdpReader->stop();
}

void farendRcvr::readDatagrams() {
    for (int i = 0; i < DATAGRAMS_PER_PASS; ++i) {
        auto* buffer = new (std::nothrow) unsigned char[PXS_DATAGRAM_MAX];
        if (!buffer) return;
        kelIPAddr from;
        unsigned short port = 0;
        const ssize_t n = mUdpSocket->recv(buffer, PXS_DATAGRAM_MAX, from, port);
        // Shorter than a codec identifier, or not from the sender: dropped unread.
        if (n < 4 || !(from == *mSenderAddr)) {
            delete[] buffer;
            if (n <= 0) return;
            continue;
        }
        mUdpReader->pushPacket(udpPackets{buffer, int(n)});
    }
}

bool farendRcvr::chunkAcceptable(const TCPMsgHeader& h, int length) {
    const auto x = std::int32_t(h.x), y = std::int32_t(h.y);
    const auto w = std::int32_t(h.width), hh = std::int32_t(h.height);
    if (length <= 0 || x < 0 || y < 0 || pxsImageBytes(w, hh) == 0) {
        kellprintf(1, V, "farendRcvr::svc() - dropping chunk %d %d %d %d of %d bytes (window %u frame %u)\n", x, y, w,
                   hh, length, h.window, h.frame);
        return false;
    }
    return true;
}

void farendRcvr::writeAck(int fd, const TCPMsgHeader& h) {
    auto* ack = new AckMsg{};
    double percent = mPainter->getWindowUDPMsgPercent(h.window);
    if (!(percent >= 0.0)) percent = 0.0;
    ack->type = PXS_ACK_TYPE;
    ack->lost = 0;
    ack->percent = std::uint8_t(std::min(percent, 100.0));
    ack->length = PXS_ACK_BODY;
    ack->socket = std::uint32_t(fd);
    ack->frame = h.frame;
    ack->sequence = std::uint32_t(mAckCount);
    if (writeFull(fd, ack, sizeof *ack) == long(sizeof *ack))
        ++mAckCount;
    else
        kellprintf(1, V, "farendRcvr::svc() - KEL PXS: problem writing ACK\n");
    delete ack;
}

bool farendRcvr::readTCPMessage(int fd, TCPFrameAssembler& frames) {
    TCPMsg* msg = frames.current();
    const long n = readFull(fd, &msg->header, sizeof msg->header);
    if (n != long(sizeof msg->header)) {
        kellprintf(1, V, "farendRcvr::svc() - mTmpTCPMsg %x ERROR 1 read from TCP socket failed %d!=%d\n",
                   (unsigned)(unsigned long)msg, int(n), int(sizeof msg->header));
        return false;
    }
    if (mMustExit.load()) {
        kellprintf(1, V, "farendRcvr::svc() - MUSTEXIT 1\n");
        return false;
    }
    const TCPMsgHeader h = msg->header;
    unsigned char* payload = nullptr;
    if (h.length > PXS_MAX_PAYLOAD) {
        kellprintf(1, V, "farendRcvr::svc() - ERROR payload of %d bytes passes the limit\n", h.length);
        return false;
    }
    if (h.length > 0) {
        payload = static_cast<unsigned char*>(std::malloc(std::size_t(h.length)));
        if (!payload) return false;
        const long got = readFull(fd, payload, std::size_t(h.length));
        if (got != long(h.length)) {
            kellprintf(1, V, "farendRcvr::svc() - ERROR read from TCP socket failed mTmpTCPMsg %x %d != %d\n",
                       (unsigned)(unsigned long)msg, int(got), h.length);
            std::free(payload);
            return false;
        }
        if (mMustExit.load()) {
            kellprintf(1, V, "farendRcvr::svc() - MUSTEXIT 2\n");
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
        std::free(payload);
        frames.packTCPMsg(nullptr, 0);
    } else if (h.type == PXS_MSG_ACK_REQUEST) {
        std::free(payload);
        writeAck(fd, h);
    } else if (h.type == PXS_MSG_PROBE_SEEN) {
        std::free(payload);
        mUdpAcked = 1;
    } else {
        std::free(payload);
        kellprintf(1, V, "farendRcvr::svc() -  TCP Message received correspond to any handled type\n");
    }
    if (mMustExit.load()) {
        kellprintf(1, V, "farendRcvr::svc() - MUSTEXIT 3\n");
        return false;
    }
    return true;
}

std::vector<farendRcvr*> farendRcvr::takeCompleted() {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    std::vector<farendRcvr*> done;
    done.swap(l.completed);
    return done;
}

void farendRcvr::joinAndDelete(farendRcvr* r) {
    if (r->mReceiverThd) r->mReceiverThd->join();
    delete r;
}

void farendRcvr::joinAllCompletedFarend() {
    for (farendRcvr* r : takeCompleted()) {
        kellprintf(1, V, "joinAllCompletedFarend() - joining %lx\n", (unsigned long)r);
        joinAndDelete(r);
    }
}

void farendRcvr::joinAllFarend() {
    kellprintf(1, V, "joinAllFarend()\n");
    ReceiverLists& l = lists();
    std::vector<farendRcvr*> running, completed;
    {
        std::lock_guard<std::mutex> guard(l.lock);
        l.stopping = true;
        running.swap(l.running);
        completed.swap(l.completed);
    }
    for (farendRcvr* r : completed) {
        kellprintf(1, V, "joinAllFarend() - joining %lx\n", (unsigned long)r);
        joinAndDelete(r);
    }
    // Every receiver is asked first, so that they all stop at once.
    for (farendRcvr* r : running) {
        kellprintf(1, V, "joinAllFarend() - stopping %lx\n", (unsigned long)r);
        r->deleteMe();
    }
    for (farendRcvr* r : running)
        joinAndDelete(r);
    // Nothing is left to use the lists; a later start-up (after a host's
    // explicit shutdown) makes new ones.
    std::lock_guard<std::mutex> guard(listsGuard);
    delete listsInstance;
    listsInstance = nullptr;
}

int farendRcvr::runningCount() {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    return int(l.running.size());
}

int farendRcvr::completedCount() {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    return int(l.completed.size());
}
