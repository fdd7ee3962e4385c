// The receiver's hand-shake: the one call through which a receiver gets its
// pixel-stream connection, either through a full coordinator (negotiation,
// nomination, data port, key test) or straight from a mini-coordinator (intro
// strings, conference ID, key reply). Either way the bridge receives the connected
// descriptor, serves the whole stream in its thread and returns; the hand-shake
// closes the descriptor afterwards.
//
// receiver_protocol and set_bridge_callback are the exported C entry points. The
// library's own receivers use receiverHandshake, which can be stopped: a stop is
// checked between attempts and during every wait, and shuts the sockets down so
// that the bridge returns too.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class Caller;
class kelSocket;

#define PXS_EXPORT __attribute__((visibility("default")))

extern "C" {
// Always 0; every outcome is reported through messages. port 0 takes the full
// path through the coordinator port, any other value is the mini-coordinator port.
PXS_EXPORT int receiver_protocol(const char* host, const char* nickname, const char* confid, const char* key, int port,
                                 int (*bridge)(void*, int), void* context);
// Names the function that takes each key-tested farend connection on a sender.
PXS_EXPORT int set_bridge_callback(int (*bridge)(int));
}

// One string of the mini-coordinator hand-shake, read byte by byte up to its NUL:
// the byte count with the NUL, or -1 when the connection ends or fails first, when
// max bytes hold no NUL, or when nothing arrives within timeoutMs (negative: the
// conference time-out).
int read_protocol_string(kelSocket* socket, char* buffer, int max, int timeoutMs = -1);

namespace pxs {

inline constexpr const char* kMiniCoordinatorIntro = "PXS 1.3 Mini Coordinator";
inline constexpr const char* kReceiverIntro = "PXS 1.3 Receiver";
// Longest string of the mini-coordinator hand-shake, with its NUL.
inline constexpr int kProtocolStringMax = 256;

// The same reading rule over any byte source: next() gives 1 and a byte, 0 at the
// end, -1 on failure.
int readProtocolString(const std::function<int(char*)>& next, char* buffer, int max);
// Whether a string read with count bytes (its NUL included) is the expected text.
bool protocolStringIs(const char* buffer, int count, const char* expected);

// A stop request for a running hand-shake, set from another thread.
class HandshakeStop {
public:
    void request();
    bool requested() const;
    // Sleeps up to ms; true when a stop was requested (then at once).
    bool sleep_for(int ms);

    // The socket or caller that a stop must shut down while the hand-shake uses it.
    void attach(kelSocket* socket);
    void attach(Caller* caller);
    void detach();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    kelSocket* m_socket = nullptr;
    Caller* m_caller = nullptr;
};

struct HandshakeRequest {
    const char* host = nullptr;
    const char* nickname = nullptr;
    const char* confid = nullptr;
    const char* key = nullptr;
    int miniPort = 0;   // 0: full path
    int coordPort = 0;  // full path; 0: the pool's coordinator port
    int (*bridge)(void*, int) = nullptr;
    void* context = nullptr;
};

struct HandshakeResult {
    bool bridgeRan = false;
    // Full path: the key test of a data connection failed on this side.
    bool keyRefused = false;
};

HandshakeResult receiverHandshake(const HandshakeRequest& request, HandshakeStop* stop);

}  // namespace pxs
