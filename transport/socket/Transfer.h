// The transfer loop of the socket transport: waits cut into slices, and a
// poll-based engine that moves bytes to and from several connections at once
// until every transfer is complete, woken early by a wake-up descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wlnsock {

// A wait in poll() lasts this long and is then simply repeated: silence is no failure.
constexpr int WAIT_SLICE_MS = 30000;

// Waits until `fd` is readable, the wake descriptor fires or `deadlineMs`
// (CLOCK_MONOTONIC milliseconds; 0: none) passes. 1 ready, 0 timed out,
// -1 woken or failed.
int waitReadable(int fd, int wakeFd, int64_t deadlineMs);
int64_t monotonicMs();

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
IoStatus transferAll(Transfer* transfers, size_t count, int wakeFd, const IoMessages& msgs, int64_t deadlineMs = 0);
IoStatus sendAll(int fd, const void* data, int64_t length, int wakeFd, const IoMessages& msgs, int64_t deadlineMs = 0);
IoStatus recvAll(int fd, void* data, int64_t length, int wakeFd, const IoMessages& msgs, int64_t deadlineMs = 0);
// The same block to several connections at once.
IoStatus sendToAll(const std::vector<int>& fds, const void* data, int64_t length, int wakeFd, const IoMessages& msgs);
// Receives `length` bytes from `from` into `data` and passes every part on to
// each connection of `to` as soon as it has arrived, so that a relay forwards
// while it receives; done when all is received and passed on. A slow target
// holds up neither the others nor the receive, beyond what its socket holds.
// `inMsgs` report the receive, `outMsgs` the sends.
IoStatus relayAll(int from, uint8_t* data, int64_t length, const std::vector<int>& to, int wakeFd,
                  const IoMessages& inMsgs, const IoMessages& outMsgs);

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
