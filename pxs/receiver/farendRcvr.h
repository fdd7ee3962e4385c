// The receiving end of one pixel stream. A receiver thread runs the
// hand-shake (mini-coordinator or full coordinator); the hand-shake calls the
// bridge with the connected descriptor, and the bridge serves the stream in
// that thread: the sender header and the reply, the codec exchange, the token
// echo, UDP probing, then TCP messages (assembled into frames for the painter,
// acknowledgements answered) and UDP datagrams (queued for the UDP reader),
// both read with one wait.
//
// Stopping (deleteMe) works whichever thread serves the stream and whatever
// it waits on: it sets the flag, shuts the stream socket down and stops the
// hand-shake, so that every blocking read and wait returns. The receiver
// thread ends once the hand-shake has returned; the receiver is then on the
// completed list, to be joined and deleted by the host's thread.
//
// The descriptor stays the conference side's: the receiver never closes it,
// and lets go of it before the bridge returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ReceiverProtocol.h"
#include "ReceiverSettings.h"
#include "kelIPAddr.h"
#include "kelSocket.h"
#include "kelThread.h"

class VYTPainter;
class kelCodecAdmin;
class udpPacketReader;
class TCPFrameAssembler;

class farendRcvr {
public:
    farendRcvr();
    virtual ~farendRcvr();
    farendRcvr(const farendRcvr&) = delete;
    farendRcvr& operator=(const farendRcvr&) = delete;

    // Parses host and payload (the payload text is `length` bytes at most,
    // never changed) and starts the receiver thread. Returns 1.
    int initialize_via_vnc(const char* host, const char* payload, int length, void (*callback)(unsigned long));

    // Fills mHost, mConfId, mKey, mNickname and mMiniPort from the host text
    // and the payload: "SingleSignOn<conference ID>:<key>%<mini-coordinator
    // port>", or the settings' conference ID and key for any other payload.
    void parseTarget(const char* host, const char* payload, int length);

    static int s_receiver_thread(farendRcvr* rcvr);
    int receiver_thread_fn();
    static int s_bridge_callback(void* context, int fd);
    int bridge_callback(int fd);

    // Stop request; returns at once.
    void deleteMe();

    // Joins and deletes every receiver whose stream has ended.
    static void joinAllCompletedFarend();
    // Library shutdown: stops, joins and deletes every receiver.
    static void joinAllFarend();
    // Takes the completed receivers off the completed list; the caller joins
    // and deletes them with joinAndDelete once it has let go of them.
    static std::vector<farendRcvr*> takeCompleted();
    static void joinAndDelete(farendRcvr* rcvr);
    static int runningCount();
    static int completedCount();
    // Receivers alive in the process (tests watch it go back to zero).
    static int liveCount() { return _live.load(); }

    // The full coordinator's port for hand-shakes; 0 (the default) takes the
    // conference protocol's own setting.
    static void setCoordinatorPort(int port) { _coordPort.store(port); }

    ReceiverSettings mEnv;
    char mHost[128] = {};
    char mConfId[128] = {};
    char mKey[128] = {};
    char mNickname[128] = {};
    int mMiniPort = 0;
    char* mDisplay = nullptr;
    const char* mHostName = nullptr;
    int mSenderUseVnc = 0;
    int mUdpAcked = 0;
    int mSenderUdpPort = 0;
    int mBpp = 0;
    int mAckCount = 0;
    unsigned char mUdpToken[8] = {};
    std::atomic<bool> mWindowsClosed{false};
    std::atomic<bool> mMustExit{false};
    std::atomic<bool> mCompleted{false};

private:
    // The stream on `fd`; returns when it has ended.
    void svc(int fd);
    bool openStream(int fd);
    bool codecExchange(int fd, std::uint32_t ct, std::uint32_t flags);
    bool handleCodecExchange(int fd, kelCodecAdmin* admin, bool& supported);
    bool setup_udp_socket(const char* host);
    // One TCP message; false when the stream ends.
    bool readTCPMessage(int fd, TCPFrameAssembler& frames);
    bool chunkAcceptable(const struct TCPMsgHeader& h, int length);
    void writeAck(int fd, const struct TCPMsgHeader& h);
    void readDatagrams();
    // Sends one probe; false when the stream must end.
    bool sendProbe(const struct UDPProbeMsg& probe);
    void moveToCompleted();

    kelUDPSocket* mUdpSocket = nullptr;
    kelIPAddr* mSenderAddr = nullptr;
    VYTPainter* mPainter = nullptr;
    kelThread<farendRcvr>* mReceiverThd = nullptr;
    udpPacketReader* mUdpReader = nullptr;
    pxs::HandshakeStop mStop;
    std::mutex mFdLock;  // guards mStreamFd against a stop shutting it down
    int mStreamFd = -1;

    static std::atomic<int> _live;
    static std::atomic<int> _coordPort;
};
