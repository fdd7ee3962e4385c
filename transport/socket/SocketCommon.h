// What the socket server and client transports share: the stream settings that
// both sides must agree on, the relay tree, the slices of a shuffled buffer, the
// set-up records, and a poll-based engine that moves bytes to and from several
// connections at once until every transfer is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelIPAddr.h"
#include "kelSocket.h"

namespace wlnsock {

// A wait in poll() lasts this long and is then simply repeated: silence is no failure.
constexpr int WAIT_SLICE_MS = 30000;
// Port searches and local port counters stop here.
constexpr int LAST_PORT = 60000;
constexpr int CONNECT_ATTEMPTS = 30;

constexpr int CONTACT_RECORD_SIZE = 12;
constexpr int PEER_ID_RECORD_SIZE = 4;

// Settings that frame the stream; both sides read them from the environment.
struct StreamSettings {
    int displayWay = 1;       // 0: buffers always travel whole
    int displayFrom = 1;      // 0: the application side feeds server 1 only
    int dataThreshold = 15000;
};
StreamSettings readStreamSettings();
// Every value but 0 counts as 1.
inline int normaliseFlag(int v) { return static_cast<unsigned>(v) > 1 ? 1 : v; }

// Everything else that both sides read from the environment at construction.
struct SocketSettings {
    bool disableSDP = false;         // TCP from the start (also when SDP does not exist here)
    int socketBufferSize = 655360;   // send and receive buffers of data connections
    StreamSettings stream;
    int firstPort = 34567;           // the application side's port search starts here
    int startTimeoutSec = 120;       // bound on every wait of the set-up
};
SocketSettings readSocketSettings();

// Whether a buffer of `length` bytes travels whole to `numServers` servers.
// With displayFrom 0 server 1 relays whole buffers, so the others can only
// follow when every buffer travels whole.
bool travelsWhole(const StreamSettings& s, int numServers, int64_t length);

// The application side records its framing in the data header's reserved word,
// which readers that do not know it ignore: a server can then see that its own
// settings frame the stream differently.
constexpr uint16_t FRAMING_MARKED = 0x8000;
constexpr uint16_t FRAMING_SLICED = 0x0001;
constexpr uint16_t FRAMING_FROM_FIRST = 0x0002;  // displayFrom 0
uint16_t framingMark(bool sliced, int displayFrom);

// Data header with the framing mark, in this host's byte order (swap: the other).
void encodeDataHeader(int32_t length, uint16_t flags, uint16_t reserved, bool swap, uint8_t out[8]);
void decodeDataHeader(const uint8_t in[8], bool swap, int32_t& length, uint16_t& flags,
                      uint16_t& reserved);

// Relay tree over processes 0 (application side) to numServers. Row k is a
// step, column c a sender; an entry t > 0 means c sends to t. Side numServers + 1.
std::vector<int> buildForwardTable(int numServers, int displayFrom);
// The processes that `proc` relays to, in step order (entries above numServers dropped).
std::vector<int> relayTargets(const std::vector<int>& table, int numServers, int proc);
// The process from which server `id` receives the stream.
int parentOf(const std::vector<int>& table, int numServers, int id);

struct Slice {
    int64_t offset;
    int64_t length;
};
// Member m (from 0) of a group of `group` members owns [m*q, m*q+q), q = L/group;
// the last member takes the rest.
Slice sliceOf(int64_t length, int group, int member);

// Host names that may be handed to the start command: letters, digits, '.', '-'
// and ':', not empty and not starting with '-'.
bool validHostName(const char* name);

// Set-up records travel in the writer's byte order (both ends are little-endian).
void putWord(uint8_t* p, int32_t v);
int32_t getWord(const uint8_t* p);

// Port search: binds a listening stream socket to the first free port from
// `firstPort` up to LAST_PORT on `addr`. `useSDP` may be switched off when no
// SDP port can be found. Null when no port is free (after its message).
kelTCPSocket* listenOnFreePort(bool& useSDP, const kelIPAddr& addr, int firstPort, int backlog,
                               int& boundPort);

// A connection bound to `local` at the first port from `portCounter` that binds
// (counter <= LAST_PORT - 1), connected to addr:port with up to
// CONNECT_ATTEMPTS attempts one second apart (or until the wake descriptor
// fires). The counter is left at the port used. Null on failure.
kelTCPSocket* connectFrom(bool useSDP, const kelIPAddr& local, int& portCounter, const kelIPAddr& addr,
                          int port, int wakeFd, bool reuse);

// Waits until `fd` is readable, the wake descriptor fires or `deadlineMs`
// (CLOCK_MONOTONIC milliseconds; 0: none) passes. 1 ready, 0 timed out,
// -1 woken or failed.
int waitReadable(int fd, int wakeFd, int64_t deadlineMs);
int64_t monotonicMs();

// The peer address of an accepted connection.
kelUINT32 peerAddress(const kelSocket& s);
// Whether a connection comes from `expected`; otherwise both addresses, dotted,
// for the message.
bool peerIs(const kelSocket& s, kelUINT32 expected, char got[16], char want[16]);

bool setNonBlocking(int fd);
// Keeps a descriptor out of programs this process starts.
bool setCloseOnExec(int fd);
// Whether this host can create SDP stream sockets at all.
bool sdpAvailable();

// One direction or both of a transfer with one connection.
struct Transfer {
    int fd = -1;
    uint8_t* recvPtr = nullptr;
    int64_t recvLeft = 0;
    const uint8_t* sendPtr = nullptr;
    int64_t sendLeft = 0;
};

enum class IoStatus { Done, Failed, Woken };

// Messages printed on failure (null prints nothing).
struct IoMessages {
    const char* poll = nullptr;    // the wait itself failed
    const char* except = nullptr;  // the connection is unusable
    const char* read = nullptr;    // a read failed or found the connection closed
    const char* write = nullptr;   // a write failed
};

// Moves every transfer to completion on non-blocking descriptors: reads and
// writes only what poll reports ready, so one slow peer does not hold up the
// others. A read of 0 bytes means the peer has closed the connection. The wake
// descriptor, when readable, ends the transfer with Woken; a deadline (monotonic
// ms, 0 none) with Failed and the `poll` message.
IoStatus transferAll(Transfer* transfers, size_t count, int wakeFd, const IoMessages& msgs,
                     int64_t deadlineMs = 0);
IoStatus sendAll(int fd, const void* data, int64_t length, int wakeFd, const IoMessages& msgs,
                 int64_t deadlineMs = 0);
IoStatus recvAll(int fd, void* data, int64_t length, int wakeFd, const IoMessages& msgs,
                 int64_t deadlineMs = 0);
// The same block to several connections at once.
IoStatus sendToAll(const std::vector<int>& fds, const void* data, int64_t length, int wakeFd,
                   const IoMessages& msgs);

// A wake-up descriptor pair: once fired it stays readable.
class WakePipe {
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    int fd() const { return _fds[0]; }
    // Async-signal-safe.
    void fire();

private:
    int _fds[2] = {-1, -1};
};

}  // namespace wlnsock
