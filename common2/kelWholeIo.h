// Reading or writing a whole buffer on a socket: the one loop behind every
// "until all of it is through" in the tree. Short reads and writes go on where
// they stopped, EINTR is retried, and writes never raise SIGPIPE.
//
// Without limits the calls block as the descriptor does, and the transfer ends
// only when the buffer is through, the peer has closed or a call fails (a
// caller stops such a transfer by shutting the socket down). A blocking
// descriptor's own time-out (SO_RCVTIMEO, SO_SNDTIMEO) ends it as TimedOut; a
// non-blocking one is waited for.
//
// With limits (a deadline, a longest pause, a stop flag or a wake descriptor)
// no call waits: the waits happen in poll(), which ends at the deadline, after
// the pause, when the wake descriptor turns readable or, looked at every slice,
// when the flag is set. The hardest part is what each limit bounds: the
// deadline the whole transfer, the pause each wait for the next part, and none
// of them a transfer that can go on without waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// CLOCK_MONOTONIC in milliseconds: the clock of kelIoLimits::deadlineMs.
std::int64_t kelMonotonicMs();

enum class kelIoStatus {
    Done,        // all of it (reading up to an end byte: up to the part that held it)
    Closed,      // the peer closed the connection: a read of 0 bytes
    Failed,      // a read or a write failed; error holds errno (0: a write of 0 bytes)
    WaitFailed,  // poll() failed; error holds errno
    Invalid,     // the descriptor is not open
    TimedOut,    // the deadline passed, a pause lasted too long, or the socket's own time-out
    Stopped,     // the stop flag was set or the wake descriptor turned readable
};

struct kelIoResult {
    kelIoStatus status = kelIoStatus::Done;
    std::size_t done = 0;  // bytes moved, also when it ended early
    int error = 0;

    bool ok() const { return status == kelIoStatus::Done; }
    // What a single read or write call reports: the bytes moved when there
    // are any, else 0 for a closed peer and -1 for any other end.
    long count() const { return done ? long(done) : status == kelIoStatus::Closed ? 0 : -1; }
};

struct kelIoLimits {
    std::int64_t deadlineMs = 0;              // on kelMonotonicMs(); 0: none
    int pauseMs = -1;                         // longest wait for the next part; -1: none
    const std::atomic<bool>* stop = nullptr;  // looked at before each wait and every sliceMs in it
    int wakeFd = -1;                          // readable: the wait ends at once
    int sliceMs = 100;
    int endByte = -1;  // reading: a part that holds this byte ends the read

    bool waitInPoll() const { return deadlineMs > 0 || pauseMs >= 0 || stop || wakeFd >= 0; }
};

kelIoResult kelReadWhole(int fd, void* buffer, std::size_t size, const kelIoLimits& limits = {});
kelIoResult kelWriteWhole(int fd, const void* buffer, std::size_t size, const kelIoLimits& limits = {});
