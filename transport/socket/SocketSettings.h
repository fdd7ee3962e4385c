// The socket transport's settings, read from the environment at construction
// by both sides: the stream settings that frame every buffer and must agree on
// both sides, and the rest of the set-up.
#pragma once

#include <cstdint>

namespace wlnsock {

// Settings that frame the stream; both sides read them from the environment.
struct StreamSettings {
    int displayWay = 1;   // 0: buffers always travel whole
    int displayFrom = 1;  // 0: the application side feeds server 1 only
    int dataThreshold = 15000;
};
StreamSettings readStreamSettings();
// Every value but 0 counts as 1.
inline int normaliseFlag(int v) {
    return static_cast<unsigned>(v) > 1 ? 1 : v;
}

// Everything else that both sides read from the environment at construction.
struct SocketSettings {
    bool disableSDP = false;        // TCP from the start (also when SDP does not exist here)
    int socketBufferSize = 655360;  // send and receive buffers of data connections
    StreamSettings stream;
    int firstPort = 34567;      // the application side's port search starts here
    int startTimeoutSec = 120;  // bound on every wait of the set-up
};
SocketSettings readSocketSettings();
// The bound on the waits of a transport's start (WLN_SOCKET_START_TIMEOUT,
// seconds; 120 when unset or not positive).
int readStartTimeoutSec();

// Whether a buffer of `length` bytes travels whole to `numServers` servers.
// With displayFrom 0 server 1 relays whole buffers, so the others can only
// follow when every buffer travels whole.
bool travelsWhole(const StreamSettings& s, int numServers, int64_t length);

}  // namespace wlnsock
