// A pixel sender for tests and benchmarks: the sending side of the pixel
// stream, written from the stream's byte layout alone (every record is built
// and checked at its offsets here, independently of the receiver's structs).
//
// StreamSender plays one TCP connection: the sender header (whole or split
// across segments), a byte-by-byte check of the receiver's reply, the codec
// exchange, the token echo, TCP messages and frames in bands, and the
// receiver's acknowledgements. UdpSender answers probes and sends express
// packets. MiniCoordinator accepts receivers on loopback, runs the
// mini-coordinator introduction, hands out the key and then runs a session
// on the same connection. Every wait is bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class kelCodecMgr;

namespace pxssend {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t MAGIC = 0x055CBA5E;
constexpr std::uint32_t TYPE_DATA = 2, TYPE_END = 6, TYPE_HEADER5 = 5, TYPE_ACK_REQUEST = 11, TYPE_PROBE_SEEN = 15;

void putU32(std::uint8_t* at, std::uint32_t v);
std::uint32_t getU32(const std::uint8_t* at);
// A codec identifier as TCP messages and express packets carry it: halves exchanged.
inline std::uint32_t wireCodec(std::uint32_t id) {
    return (id << 16) | (id >> 16);
}

struct Hello {
    std::uint32_t magic = MAGIC;
    std::uint32_t version = 3;
    std::uint32_t release = 1;
    std::uint32_t bpp = 4;
    std::string display = ":5.0";  // 80 characters leave no NUL
    std::uint32_t useVnc = 0;
    std::uint32_t ct = 1;  // 1: codec exchange
    std::uint32_t flags = 3;
    std::uint32_t udpPort = 0;
    std::uint8_t token[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The farend program's variant of the stream: no codec exchange, whatever
    // `ct` says, and a reply whose word at 32 is 0.
    bool farendProgram = false;
};

// The 192 header bytes.
Bytes senderHeader(const Hello& hello);
// The 128 bytes the receiver library (or the farend program) answers a good header with.
Bytes expectedFarendInfo(bool farendProgram = false);
// The 40 bytes of the probe the receiver library sends for this token.
Bytes expectedProbe(const std::uint8_t token[8]);

struct CodecOffer {
    std::uint32_t id;
    std::vector<std::pair<std::string, std::string>> attributes;
};

struct Message {
    std::uint32_t window = 0;
    std::uint32_t type = TYPE_DATA;
    std::int32_t length = 0;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::uint32_t frame = 0;
    std::uint32_t codec = 0;  // plain form; sent with its halves exchanged
};
Bytes messageHeader(const Message& m);

// An express packet of the farend program's stream: the 32-byte header (flags,
// type 231, MCU sizes in eighths, length less 2, MCU count, window, frame
// number, negative for the last packet, tile and frame rectangles), then the
// body as given.
struct Express {
    std::uint8_t flags = 1;
    std::uint8_t mcuSizes = 0x11;  // width and height in units of 8, a nibble each
    std::uint16_t mcus = 0;
    std::uint32_t window = 0;
    std::int32_t frame = 0;
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    std::uint16_t frameX = 0, frameY = 0, frameWidth = 0, frameHeight = 0;
};
Bytes expressPacket(const Express& e, const Bytes& body);

struct Ack {
    std::uint8_t type = 0, byte1 = 0, lost = 0, percent = 0;
    std::uint32_t length = 0, socket = 0, frame = 0, sequence = 0;
    bool bodyZero = false;  // bytes 20 to 1499
};

class StreamSender {
public:
    explicit StreamSender(int fd);  // takes the descriptor
    ~StreamSender();
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    int fd() const { return _fd; }
    bool write(const void* data, std::size_t n);
    // Exactly n bytes within the time; false on end, failure or time-out.
    bool read(void* data, std::size_t n, int timeoutMs = 5000);
    // True when the receiver closes the connection within the time.
    bool closedWithin(int ms);

    // The header, in two segments split at `splitAt` (0: whole) 20 ms apart.
    bool sendHeader(const Hello& hello, std::size_t splitAt = 0);
    // The receiver's 128-byte reply compared byte by byte; `why` names the first difference.
    bool checkFarendInfo(std::string* why = nullptr, bool farendProgram = false);
    // Count, then each codec with its attributes, reading the reply after each.
    bool codecExchange(const std::vector<CodecOffer>& codecs, std::vector<std::uint32_t>* replies);
    bool tokenEcho(std::uint32_t token = 0xC0FFEE42);
    // Header, reply check, exchange (when the hello asks for one) and echo.
    bool open(const Hello& hello, const std::vector<CodecOffer>& codecs, std::string* why = nullptr);

    bool send(const Message& m, const void* payload = nullptr, std::size_t n = 0);
    // One frame in `bands` bands stacked downwards (data type `dataType`, end
    // type dataType + 4), compressed with the codec's whole-frame form, then
    // its end. Adds the bytes written to *wire.
    bool sendFrame(kelCodecMgr* codec, std::uint32_t window, std::uint32_t frame, const std::uint8_t* rgba,
                   unsigned width, unsigned height, unsigned bands, std::uint32_t dataType = TYPE_DATA,
                   std::uint64_t* wire = nullptr);
    bool requestAck(std::uint32_t window, std::uint32_t frame);
    bool readAck(Ack* ack, int timeoutMs = 5000);

private:
    int _fd;
};

// Compresses rows [row, row + rows) of a width-wide RGBA image with the
// codec's whole-frame form.
Bytes compressBand(kelCodecMgr* codec, const std::uint8_t* rgba, unsigned width, unsigned row, unsigned rows);
// The codec's packets of a whole image, each with its identifier word in wire form.
std::vector<Bytes> compressPackets(kelCodecMgr* codec, std::uint32_t window, std::uint32_t frame,
                                   const std::uint8_t* rgba, unsigned width, unsigned height, unsigned maxPacket);

class UdpSender {
public:
    // Bound to a free port of the loopback address (127.0.0.1 unless given).
    explicit UdpSender(const char* address = "127.0.0.1");
    ~UdpSender();
    std::uint16_t port() const { return _port; }
    // The next datagram (a probe) and where it came from.
    bool receive(Bytes* datagram, sockaddr_in* from, int timeoutMs = 5000);
    bool sendTo(const sockaddr_in& to, const void* data, std::size_t n);
    // Sends every packet; a full socket buffer is waited out briefly.
    bool sendAll(const sockaddr_in& to, const std::vector<Bytes>& packets, std::uint64_t* wire = nullptr);

private:
    int _fd = -1;
    std::uint16_t _port = 0;
};

// Accepts receivers on a loopback port. For each connection: the
// introduction, the receiver's answer and conference ID, the key when the ID
// is right (else the connection is closed), then `session` on that
// connection in a thread of its own.
class MiniCoordinator {
public:
    using Session = std::function<void(StreamSender&)>;
    MiniCoordinator(std::string confid, std::string key, Session session);
    ~MiniCoordinator();
    MiniCoordinator(const MiniCoordinator&) = delete;
    MiniCoordinator& operator=(const MiniCoordinator&) = delete;

    int port() const { return _port; }
    // Receivers that passed the introduction.
    int sessions() const { return _sessions.load(); }
    int sessionsDone() const { return _done.load(); }
    // Shuts every live connection down and joins every thread.
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    std::string _confid, _key;
    Session _session;
    int _listen = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _sessions{0}, _done{0};
    std::thread _accept;
    std::mutex _lock;
    std::vector<int> _live;
    std::vector<std::thread> _threads;
};

// The session a conference sender's bridge runs on each data connection it
// is handed (set_bridge_callback(&pxssend::bridgeToSession)): set by the
// test's or benchmark's thread, read by the sender's acceptor threads. After
// the session the bridge ends the stream, as a sender's last frame ends it.
void setBridgeSession(std::function<void(StreamSender&)> session);
int bridgeToSession(int fd);

}  // namespace pxssend
