/*
 * Plays the sending side of a pixel stream against a receiver under test, and also a small
 * coordinator that receivers connect to. Builder functions lay out headers and packets byte by
 * byte, and the stream and datagram senders put them on sockets. On a stream, the handshake in
 * open comes first, then frames as compressed bands closed by an end message, then
 * acknowledgements. The coordinator runs its own short handshake on each connection, in a thread
 * of its own, and hands the stream to a session callback.
 */
#include "pxsTestSender.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kelCodec.h"

namespace pxssend {

// Writes the lowest byte first whatever the host's byte order: 0x055CBA5F is stored as 5F BA 5C
// 05. getU32 is the inverse.
void putU32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

// The header is always 192 bytes, and offsets not written here stay zero. The display name has
// bytes 20 to 99, so a longer one is cut at 80 and one of 80 or more has no terminating NUL.
Bytes senderHeader(const Hello& h) {
    Bytes b(192, 0);
    putU32(&b[0], h.magic);
    putU32(&b[4], h.version);
    putU32(&b[8], h.release);
    putU32(&b[16], h.bpp);
    std::memcpy(&b[20], h.display.data(), std::min<std::size_t>(h.display.size(), 80));
    putU32(&b[100], h.useVnc);
    putU32(&b[104], h.ct);
    putU32(&b[112], h.flags);
    putU32(&b[120], h.udpPort);
    std::memcpy(&b[128], h.token, 8);
    return b;
}

// The exact 128 bytes that checkFarendInfo compares with a reply. Only the word at offset 32
// depends on the argument: 0 for a farend program, otherwise 1.
Bytes expectedFarendInfo(bool farendProgram) {
    Bytes b(128, 0);
    putU32(&b[0], MAGIC);
    putU32(&b[4], 0x055CBA5F);
    putU32(&b[16], 1);
    putU32(&b[32], farendProgram ? 0 : 1);
    putU32(&b[48], 15);
    putU32(&b[56], 128);
    return b;
}

// Byte 4 holds the size of the whole probe, 40, and the token fills its last 8 bytes, 32 to 39.
Bytes expectedProbe(const std::uint8_t token[8]) {
    Bytes b(40, 0);
    b[0] = 0xE0;
    b[4] = 40;
    std::memcpy(&b[32], token, 8);
    return b;
}

// Lays out 48 bytes, with 32 to 43 left zero. The length comes from the message as the caller set
// it; nothing here ties it to a payload.
Bytes messageHeader(const Message& m) {
    Bytes b(48, 0);
    putU32(&b[0], m.window);
    putU32(&b[4], m.type);
    putU32(&b[8], std::uint32_t(m.length));
    putU32(&b[12], m.x);
    putU32(&b[16], m.y);
    putU32(&b[20], m.width);
    putU32(&b[24], m.height);
    putU32(&b[28], m.frame);
    putU32(&b[44], wireCodec(m.codec));
    return b;
}

Bytes expressPacket(const Express& e, const Bytes& body) {
    Bytes b(32, 0);
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        b[at] = std::uint8_t(v);
        b[at + 1] = std::uint8_t(v >> 8);
    };
    b[1] = e.flags;
    b[2] = 231;
    b[3] = e.mcuSizes;
    // The length field counts header and body less 2, so a body of 100 bytes gives 130. It has 16
    // bits, so a body may have at most 65505 bytes.
    put16(4, std::uint16_t(32 + body.size() - 2));
    put16(6, e.mcus);
    putU32(&b[8], e.window);
    putU32(&b[12], std::uint32_t(e.frame));
    // Eight 16-bit values from offset 16 end exactly at 32, where the body starts.
    const std::uint16_t rect[8] = {e.x, e.y, e.width, e.height, e.frameX, e.frameY, e.frameWidth, e.frameHeight};
    for (int i = 0; i < 8; ++i)
        put16(16 + 2 * i, rect[i]);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as a wait without end. Once the deadline
// has passed, 0 makes poll look just once.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

struct CompressOut {
    kelCodecMgr* mgr;
    Bytes bytes;
};

// Appends, so output handed over in several calls still ends up as one run of bytes. Each buffer
// is given back to the manager after the copy.
void collectWhole(unsigned char* data, unsigned length, void* user) {
    auto* out = static_cast<CompressOut*>(user);
    out->bytes.insert(out->bytes.end(), data, data + length);
    out->mgr->free(data);
}

struct PacketOut {
    std::vector<Bytes>* packets;
};

// The codec word at the start of each packet is replaced by its wireCodec form in the copy,
// leaving the compressor's buffer as it was. A packet shorter than 4 bytes has no such word and is
// kept unchanged.
void collectPacket(unsigned char* data, unsigned length, void* user) {
    auto* out = static_cast<PacketOut*>(user);
    Bytes p(data, data + length);
    if (p.size() >= 4) putU32(&p[0], wireCodec(getU32(&p[0])));
    out->packets->push_back(std::move(p));
}

}  // namespace

// Compresses the given rows, starting at row, as an image of their own. With a width of 100, row
// 10 starts 4000 bytes in, at 4 bytes a pixel. The result is read as soon as compress returns, so
// the callbacks must have run by then.
Bytes compressBand(kelCodecMgr* codec, const std::uint8_t* rgba, unsigned width, unsigned row, unsigned rows) {
    CompressOut out{codec, {}};
    codec->getCompressor()->compress(rgba + std::size_t(row) * width * 4, 4, 0, 0, 0, 0, width, rows, 0, 90,
                                     &collectWhole, &out);
    return out.bytes;
}

std::vector<Bytes> compressPackets(kelCodecMgr* codec, std::uint32_t window, std::uint32_t frame,
                                   const std::uint8_t* rgba, unsigned width, unsigned height, unsigned maxPacket) {
    std::vector<Bytes> packets;
    PacketOut out{&packets};
    codec->getCompressor()->compress(rgba, 4, window, frame, 0, 0, width, height, 0, maxPacket, 0, &collectPacket,
                                     &out);
    return packets;
}

// Takes over the descriptor, which the destructor closes. A caller that must keep its own passes a
// duplicate, as bridgeToSession does.
StreamSender::StreamSender(int fd) : _fd(fd) {}

StreamSender::~StreamSender() {
    if (_fd >= 0) ::close(_fd);
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a connection closed by the
// peer into a false result instead of a SIGPIPE that would end the test process.
bool StreamSender::write(const void* data, std::size_t n) {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        ssize_t w = ::send(_fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

namespace {

// One receive once the descriptor is readable: the byte count, 0 at the end,
// -1 on failure or when the deadline passes first.
ssize_t receiveBy(int fd, void* buffer, std::size_t n, Clock::time_point deadline) {
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, msLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        ssize_t got = ::recv(fd, buffer, n, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

}  // namespace

// One deadline covers all n bytes, so a peer that trickles data cannot stretch the wait. On
// failure, bytes already received are gone from the stream, which can then no longer be read in
// step.
bool StreamSender::read(void* data, std::size_t n, int timeoutMs) {
    auto* p = static_cast<std::uint8_t*>(data);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (n > 0) {
        ssize_t got = receiveBy(_fd, p, n, deadline);
        if (got <= 0) return false;
        p += got;
        n -= std::size_t(got);
    }
    return true;
}

bool StreamSender::closedWithin(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        char buf[4096];
        ssize_t got = receiveBy(_fd, buf, sizeof buf, deadline);
        if (got == 0 || (got < 0 && Clock::now() < deadline)) return true;  // the end, or a reset
        if (got < 0) return false;
    }
}

bool StreamSender::sendHeader(const Hello& hello, std::size_t splitAt) {
    Bytes b = senderHeader(hello);
    // A split of 0, or of 192 and more, sends the header in one write. Otherwise the pause between
    // the two writes gives the receiver time to see a partial header.
    if (splitAt == 0 || splitAt >= b.size()) return write(b.data(), b.size());
    if (!write(b.data(), splitAt)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return write(b.data() + splitAt, b.size() - splitAt);
}

bool StreamSender::checkFarendInfo(std::string* why, bool farendProgram) {
    Bytes got(128);
    if (!read(got.data(), got.size())) {
        if (why) *why = "no reply";
        return false;
    }
    Bytes want = expectedFarendInfo(farendProgram);
    // Stops at the first byte that differs, and why names its offset and both values.
    for (std::size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i]) {
            if (why)
                *why = "reply byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", not " +
                       std::to_string(want[i]);
            return false;
        }
    return true;
}

// Sends the number of codecs, then one codec at a time, waiting for its 4-byte reply before the
// next. Replies are collected but not judged here; open requires each to be 1.
bool StreamSender::codecExchange(const std::vector<CodecOffer>& codecs, std::vector<std::uint32_t>* replies) {
    std::uint8_t word[4];
    putU32(word, std::uint32_t(codecs.size()));
    if (!write(word, 4)) return false;
    for (const CodecOffer& c : codecs) {
        Bytes b(8);
        putU32(&b[0], c.id);
        putU32(&b[4], std::uint32_t(c.attributes.size()));
        for (const auto& [name, value] : c.attributes)
            for (const std::string* text : {&name, &value}) {
                std::uint8_t len[4];
                putU32(len, std::uint32_t(text->size()));
                // The length does not count the NUL that follows the text: "ab" goes out as 2 0 0
                // 0, the two letters, and a zero byte.
                b.insert(b.end(), len, len + 4);
                b.insert(b.end(), text->begin(), text->end());
                b.push_back(0);
            }
        if (!write(b.data(), b.size()) || !read(word, 4)) return false;
        if (replies) replies->push_back(getU32(word));
    }
    return true;
}

bool StreamSender::tokenEcho(std::uint32_t token) {
    std::uint8_t out[4], back[4];
    putU32(out, token);
    return write(out, 4) && read(back, 4) && std::memcmp(out, back, 4) == 0;
}

// The order is fixed: header, reply, codec exchange if it applies, token. Each step reads what the
// receiver answers, so a skipped one would leave the stream out of step.
bool StreamSender::open(const Hello& hello, const std::vector<CodecOffer>& codecs, std::string* why) {
    if (!sendHeader(hello)) {
        if (why) *why = "header not sent";
        return false;
    }
    if (!checkFarendInfo(why, hello.farendProgram)) return false;
    // Codecs are exchanged only when both low flag bits are set, ct is 1 and the far end is not a
    // farend program. Flags of 3 or 7 qualify, 1 or 2 do not.
    if ((hello.flags & 3) == 3 && hello.ct == 1 && !hello.farendProgram) {
        std::vector<std::uint32_t> replies;
        if (!codecExchange(codecs, &replies) || std::count(replies.begin(), replies.end(), 1u) != long(codecs.size())) {
            if (why) *why = "codec exchange failed";
            return false;
        }
    }
    if (!tokenEcho()) {
        if (why) *why = "token not echoed";
        return false;
    }
    return true;
}

bool StreamSender::send(const Message& m, const void* payload, std::size_t n) {
    Bytes b = messageHeader(m);
    if (payload && n)
        b.insert(b.end(), static_cast<const std::uint8_t*>(payload), static_cast<const std::uint8_t*>(payload) + n);
    return write(b.data(), b.size());
}

bool StreamSender::sendFrame(kelCodecMgr* codec, std::uint32_t window, std::uint32_t frame, const std::uint8_t* rgba,
                             unsigned width, unsigned height, unsigned bands, std::uint32_t dataType,
                             std::uint64_t* wire) {
    bands = std::max(1u, std::min(bands, height));
    // Rounds up, so the last band may be shorter and there may be fewer bands than asked. A height
    // of 10 in 4 bands gives rows of 3, 3, 3 and 1, with y at 7, 4, 1 and 0. A height of 5 in 4
    // bands gives only three: 2, 2 and 1.
    const unsigned rows = (height + bands - 1) / bands;
    // Bands stack downwards: each y is the one before minus that band's height.
    std::uint32_t y = height;
    for (unsigned row = 0; row < height; row += rows) {
        const unsigned h = std::min(rows, height - row);
        y -= h;
        Bytes data = compressBand(codec, rgba, width, row, h);
        Message m;
        m.window = window;
        m.type = dataType;
        m.length = std::int32_t(data.size());
        m.x = 0;
        m.y = y;
        m.width = width;
        m.height = h;
        m.frame = frame;
        m.codec = codec->id();
        if (!send(m, data.data(), data.size())) return false;
        if (wire) *wire += 48 + data.size();
    }
    // The end message carries no payload and spans the whole frame; its type is the data type plus
    // 4. With a height of 0 it is the only message sent.
    Message end;
    end.window = window;
    end.type = dataType + 4;
    end.width = width;
    end.height = height;
    end.frame = frame;
    end.codec = codec->id();
    if (wire) *wire += 48;
    return send(end);
}

bool StreamSender::requestAck(std::uint32_t window, std::uint32_t frame) {
    Message m;
    m.window = window;
    m.type = TYPE_ACK_REQUEST;
    m.frame = frame;
    return send(m);
}

bool StreamSender::readAck(Ack* ack, int timeoutMs) {
    // An acknowledgement is always read as 1500 bytes. The fields take the first 20 and bodyZero
    // tells whether the rest are all zero. On a timeout, ack is left untouched.
    Bytes b(1500);
    if (!read(b.data(), b.size(), timeoutMs)) return false;
    ack->type = b[0];
    ack->byte1 = b[1];
    ack->lost = b[2];
    ack->percent = b[3];
    ack->length = getU32(&b[4]);
    ack->socket = getU32(&b[8]);
    ack->frame = getU32(&b[12]);
    ack->sequence = getU32(&b[16]);
    ack->bodyZero = std::all_of(b.begin() + 20, b.end(), [](std::uint8_t c) { return c == 0; });
    return true;
}

UdpSender::UdpSender(const char* address) {
    _fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    int size = 4 << 20;
    ::setsockopt(_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // The port in sa is 0, so the system picks a free one, and getsockname reads it back for
    // _port.
    if (::bind(_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        socklen_t len = sizeof sa;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        _port = ntohs(sa.sin_port);
    }
}

UdpSender::~UdpSender() {
    if (_fd >= 0) ::close(_fd);
}

// Takes one datagram of at most 2048 bytes; the system drops what is beyond that. An empty
// datagram is a success with size 0, while a timeout leaves the buffer unchanged.
bool UdpSender::receive(Bytes* datagram, sockaddr_in* from, int timeoutMs) {
    pollfd pfd{_fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
    datagram->resize(2048);
    socklen_t len = sizeof *from;
    ssize_t n = ::recvfrom(_fd, datagram->data(), datagram->size(), 0, reinterpret_cast<sockaddr*>(from), &len);
    if (n < 0) return false;
    datagram->resize(std::size_t(n));
    return true;
}

bool UdpSender::sendTo(const sockaddr_in& to, const void* data, std::size_t n) {
    // A full send queue is waited out, with up to 1000 tries and 100 microseconds between them, so
    // at least a tenth of a second in all. Other errors end it at once.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        ssize_t w = ::sendto(_fd, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (w == ssize_t(n)) return true;
        if (w < 0 && (errno == EAGAIN || errno == ENOBUFS || errno == EINTR)) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        return false;
    }
    return false;
}

// Stops at the first packet that fails, so wire counts only those handed to the system.
bool UdpSender::sendAll(const sockaddr_in& to, const std::vector<Bytes>& packets, std::uint64_t* wire) {
    for (const Bytes& p : packets) {
        if (!sendTo(to, p.data(), p.size())) return false;
        if (wire) *wire += p.size();
    }
    return true;
}

MiniCoordinator::MiniCoordinator(std::string confid, std::string key, Session session)
    : _confid(std::move(confid)), _key(std::move(key)), _session(std::move(session)) {
    _listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(_listen, 8) == 0) {
        socklen_t len = sizeof sa;
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&sa), &len);
        _port = ntohs(sa.sin_port);
    }
    // Starts last, because the loop uses _listen.
    _accept = std::thread([this] { acceptLoop(); });
}

MiniCoordinator::~MiniCoordinator() {
    stop();
}

void MiniCoordinator::acceptLoop() {
    while (!_stopping.load()) {
        pollfd pfd{_listen, POLLIN, 0};
        // Waking every 50 ms lets the loop notice _stopping even when no one connects.
        if (::poll(&pfd, 1, 50) <= 0) continue;
        int fd = ::accept(_listen, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> guard(_lock);
        if (_stopping.load()) {
            ::close(fd);
            break;
        }
        // The descriptor is listed before its thread starts, under the same lock that serve needs
        // to remove it. Finished threads stay in _threads until stop joins them.
        _live.push_back(fd);
        _threads.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {

// One NUL-terminated string of at most 256 bytes.
bool readString(StreamSender& s, std::string* out) {
    out->clear();
    // Reads single bytes so that whatever follows the NUL stays in the socket for the next reader.
    // At most 255 characters fit before it.
    for (int i = 0; i < 256; ++i) {
        char c;
        if (!s.read(&c, 1)) return false;
        if (c == '\0') return true;
        out->push_back(c);
    }
    return false;
}

}  // namespace

void MiniCoordinator::serve(int fd) {
    {
        StreamSender s(fd);
        static const char intro[] = "PXS 1.3 Mini Coordinator";
        std::string answer, confid;
        // Both sides' strings end in a NUL, which sizeof and the size plus 1 include. The key goes
        // out only after the greeting and the confid match; otherwise the connection closes
        // without a session.
        if (s.write(intro, sizeof intro) && readString(s, &answer) && answer == "PXS 1.3 Receiver" &&
            readString(s, &confid) && confid == _confid && s.write(_key.c_str(), _key.size() + 1)) {
            ++_sessions;
            if (_session) _session(s);
        }
        std::lock_guard<std::mutex> guard(_lock);
        // Removed before the stream closes it, since the number may be reused at once and stop
        // would then shut down an unrelated descriptor.
        _live.erase(std::remove(_live.begin(), _live.end(), fd), _live.end());
    }  // closes the connection
    // Counts refused connections too, unlike _sessions, and only once the socket is closed.
    ++_done;
}

void MiniCoordinator::stop() {
    if (_stopping.exchange(true)) return;
    // The accept thread ends first, so no connection can be added after the list is walked.
    if (_accept.joinable()) _accept.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Shutting the sockets down wakes sessions blocked in a read. The joins come after the
        // lock is released, because serve takes it on its way out.
        for (int fd : _live)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(_threads);
    }
    for (std::thread& t : threads)
        t.join();
    ::close(_listen);
}

namespace {
std::mutex g_bridgeLock;
std::function<void(StreamSender&)> g_bridgeSession;
}  // namespace

void setBridgeSession(std::function<void(StreamSender&)> session) {
    std::lock_guard<std::mutex> guard(g_bridgeLock);
    g_bridgeSession = std::move(session);
}

int bridgeToSession(int fd) {
    std::function<void(StreamSender&)> session;
    {
        std::lock_guard<std::mutex> guard(g_bridgeLock);
        // Works on a copy, so a long session does not hold the lock against setBridgeSession.
        session = g_bridgeSession;
    }
    {
        // The stream closes only the duplicate, so fd stays open for the caller. The shutdown
        // after it acts on the shared connection and shows the peer the end.
        StreamSender stream(::dup(fd));
        if (session) session(stream);
    }
    ::shutdown(fd, SHUT_RDWR);
    return 0;
}

}  // namespace pxssend
