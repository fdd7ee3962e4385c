// One sender's TCP connection as a receiver serves it.
//
// The opening both receivers share: the sender's 192-byte header read whole,
// its magic checked, its UDP port and probe token kept, our 128-byte reply,
// and the 4-byte token echoed once the rest of the opening is done; then TCP
// messages, each a 48-byte header and its payload, read whole. The farend
// program uses these steps with its own messages and handling.
//
// The library's variant of the stream (serve) adds the codec exchange, UDP
// probing and express packets, frames for the painter and acknowledgements,
// all from one thread that waits on both sockets at once. Hardest part: a
// stop (the flag, with the socket shut down by the receiver) must end every
// read and wait; each step looks at the flag after it has read.
//
// The descriptor stays the caller's: the connection never closes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pxsHandshakeRecords.h"
#include "pxsStreamRecords.h"

struct ReceiverSettings;
class VYTPainter;
class kelCodecAdmin;
class udpPacketReader;
class TCPFrameAssembler;
class UdpProber;

class ReceiverConnection {
public:
    explicit ReceiverConnection(int fd);
    ~ReceiverConnection();
    ReceiverConnection(const ReceiverConnection&) = delete;
    ReceiverConnection& operator=(const ReceiverConnection&) = delete;

    int fd() const { return mFd; }

    // --- The opening and the messages, for both receivers.
    // Reads the sender's header; what the read gave (192 when whole, 0 at the
    // end of the stream, -1 on an error).
    long readSenderHeader();
    const SenderHeader& senderHeader() const { return mHeader; }
    bool senderIsOurs() const { return mHeader.magic == PXS_STREAM_MAGIC; }
    // The header's UDP port and token, or 0 and zeros when it names no port.
    int senderUdpPort() const { return mSenderUdpPort; }
    const unsigned char (&udpToken() const)[8] { return mUdpToken; }
    // Our reply to a good header; word32 is 1 from the library, 0 from the
    // farend program.
    bool replyToSender(std::uint32_t word32);

    enum class Echo { Done, ReadFailed, WriteFailed };
    // The sender's 4 bytes, written back unchanged; `word` gets them.
    Echo echoToken(std::uint32_t* word = nullptr);

    // A message header or payload, read whole; what the read gave, as above.
    long readMessageHeader(TCPMsgHeader& header);
    long readPayload(void* payload, std::size_t length);

    // --- The library's stream.
    struct Peer {
        const char* host;                        // the sender's host, probed over UDP
        const ReceiverSettings* settings;        // its display stands for a sender with use_vnc set
        const std::atomic<bool>* mustExit;       // the receiver's stop flag
        const std::atomic<bool>* windowsClosed;  // no viewer window is left
    };
    // Serves the stream to its end: the opening with the codec exchange, UDP
    // probing, then TCP messages and datagrams.
    void serve(const Peer& peer);

private:
    bool open(const Peer& peer);
    bool codecExchange(std::uint32_t ct, std::uint32_t flags, const std::atomic<bool>& mustExit);
    bool handleCodecExchange(kelCodecAdmin* admin, bool& supported, const std::atomic<bool>& mustExit);
    bool setupUdp(const char* host);
    bool sendProbe();
    // One TCP message; false when the stream ends.
    bool readTCPMessage(TCPFrameAssembler& frames, const std::atomic<bool>& mustExit);
    bool chunkAcceptable(const TCPMsgHeader& h, int length);
    void writeAck(const TCPMsgHeader& h);
    void readDatagrams();

    int mFd;
    SenderHeader mHeader{};
    int mSenderUdpPort = 0;
    unsigned char mUdpToken[8] = {};
    char* mDisplay = nullptr;
    int mBpp = 0;
    int mSenderUseVnc = 0;
    int mAckCount = 0;
    VYTPainter* mPainter = nullptr;
    std::unique_ptr<UdpProber> mProber;
    std::unique_ptr<udpPacketReader> mUdpReader;
};
