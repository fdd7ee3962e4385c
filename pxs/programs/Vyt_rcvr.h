// One sender connection of the farend: the stream's opening (sender header,
// our reply, no codec exchange) and the reading of TCP messages as the
// library's ReceiverConnection does them, the messages turned into painter
// requests, and a UDP reader that probes the sender with the library's
// UdpProber, reads its express packets and keeps each window's accounting of
// UDP frames for the acknowledgements.
//
// Hardest part: everything here comes from the network. Headers and payloads
// are read in full and sized in 64 bits against caps, strings are bounded,
// datagrams are taken only from the sender's address and only when at least a
// header long, and both the UDP reader and the prober poll a stop flag, so the
// connection ends cleanly when the stream does.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReceiverConnection.h"
#include "UdpProber.h"
#include "Vyt_painter.h"
#include "farendWindow.h"

class Vyt_rcvr {
public:
    static constexpr int kMaxWindows = 1600;
    static constexpr int kMaxTitles = 4096;

    Vyt_rcvr(const char* host, Vyt_painter* painter);
    ~Vyt_rcvr();

    Vyt_rcvr(const Vyt_rcvr&) = delete;
    Vyt_rcvr& operator=(const Vyt_rcvr&) = delete;

    // Serves the connection until it ends: 1 after a stream that ended well, -1
    // for a stream the sender broke (its header, a message or its end; the
    // first fault is said at any verbosity), 0 when the stream could not be set
    // up (the caller ends the program).
    int run(int fd);
    // The connection ended before the first byte of the sender's header: what a
    // sender does when its key test fails.
    bool endedBeforeStream() const { return m_endedBeforeStream; }

    FarendWindowPtr findWindow(std::uint32_t id, bool create);
    int windowCount();

    // One datagram as the UDP reader takes it (public for tests).
    void handleDatagram(const std::uint8_t* data, std::size_t length);

    // Datagrams dropped as damaged or forged.
    long droppedDatagrams() const { return m_droppedDatagrams.load(); }

    int senderBytesPerPixel() const { return m_bpp; }
    bool probing() const { return !m_prober->acknowledged(); }

private:
    // What a message leaves the stream: going on, ended by the sender's stop, or broken.
    enum class Handled { Next, Stop, Broken };

    int handshake(int fd);
    // False when the sender broke the stream.
    bool tcpLoop();
    Handled handleMessage(int fd, const std::uint8_t* header, std::uint8_t* payload, std::int64_t length);
    void udpReader();
    void finishUdpFrame(FarendWindow& w);

    std::string m_host;
    Vyt_painter* m_painter;
    std::mutex m_lock;  // window lookups and additions
    std::vector<FarendWindowPtr> m_windows;
    FarendWindowPtr m_last;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> m_titles;  // id -> parent, title
    std::shared_ptr<FarendAckChannel> m_channel;
    std::thread m_udpThread;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<ReceiverConnection> m_connection;  // from the hand-shake on
    std::unique_ptr<UdpProber> m_prober;
    std::atomic<long> m_droppedDatagrams{0};
    int m_bpp = 0;
    bool m_vnc = false;
    bool m_endedBeforeStream = false;
};

// Program-wide parts of the farend, set up by its start-up.
struct ReceiverSettings;
extern ReceiverSettings VYT_env;
extern Display* g_display;
extern int g_bpp;

// Fills VYT_env once; later calls do nothing.
void initReceiverSettings();
// The one painter of the program, created by its first user and destroyed by
// its last (over the program's display, opened by then).
Vyt_painter* acquireSharedPainter();
void releaseSharedPainter();
