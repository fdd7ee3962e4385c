/*
 * Moves blocks of bytes over sockets and reports the outcome as Done, Failed or Woken. transferAll
 * and relayAll loop over several connections: they read or write what goes without waiting, keep
 * the progress in Transfer records and poll only for what would block. sendAll and recvAll hand
 * one connection to the kelWholeIo helpers and map the result onto the same statuses and messages.
 * After Failed or Woken a block may be partly moved, leaving the stream in the middle of it.
 */
#include "Transfer.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kelWholeIo.h"

namespace wlnsock {

int64_t monotonicMs() {
    return kelMonotonicMs();
}

namespace {

// Milliseconds to wait in one poll: a slice, cut at the deadline.
int sliceUntil(int64_t deadlineMs) {
    if (deadlineMs <= 0) return WAIT_SLICE_MS;
    int64_t left = deadlineMs - monotonicMs();
    // A passed deadline gives 0, so poll looks once without waiting. With 5000 ms left the wait is
    // 5000, with 40000 left it is 30000 and the caller's loop comes round again.
    if (left <= 0) return 0;
    return left < WAIT_SLICE_MS ? static_cast<int>(left) : WAIT_SLICE_MS;
}

}  // namespace

int waitReadable(int fd, int wakeFd, int64_t deadlineMs) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int rc = ::poll(p, wakeFd >= 0 ? 2 : 1, sliceUntil(deadlineMs));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // The wake-up is looked at first, so it wins when both descriptors are ready.
        if (wakeFd >= 0 && (p[1].revents & POLLIN)) return -1;
        // Hang-ups and errors count as ready too, because the read that follows reports them; only
        // a descriptor that is not open fails here.
        if (rc > 0 && p[0].revents) return (p[0].revents & POLLNVAL) ? -1 : 1;
        if (deadlineMs > 0 && monotonicMs() >= deadlineMs) return 0;
    }
}

namespace {

void say(const char* text) {
    if (text) std::fputs(text, stderr);
}

// Progress means some bytes moved and another try is worthwhile, Blocked that the socket must be
// polled first, Failed that the message has already been printed.
enum class Step { Progress, Blocked, Failed };

// One receive that does not wait.
Step stepRecv(Transfer& t, const IoMessages& msgs) {
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps this call from blocking even on a descriptor that was not set
        // non-blocking.
        n = ::recv(t.fd, t.recvPtr, static_cast<size_t>(t.recvLeft), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        t.recvPtr += n;
        t.recvLeft -= n;
        return Step::Progress;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Blocked;
    say(msgs.read);  // 0: the peer has closed the connection
    return Step::Failed;
}

// One send that does not wait.
Step stepSend(Transfer& t, const IoMessages& msgs) {
    ssize_t n;
    do {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process; this way it comes back as an ordinary error.
        n = ::send(t.fd, t.sendPtr, static_cast<size_t>(t.sendLeft), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        t.sendPtr += n;
        t.sendLeft -= n;
        return Step::Progress;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Blocked;
    say(msgs.write);
    return Step::Failed;
}

}  // namespace

// Every connection is tried first and waited for only when it would block:
// small records, the common case, then cost one system call instead of two.
IoStatus transferAll(Transfer* ts, size_t count, int wakeFd, const IoMessages& msgs, int64_t deadlineMs) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        for (size_t i = 0; i < count; ++i) {
            Transfer& t = ts[i];
            // A finished transfer is skipped before its descriptor is checked, so an entry with
            // nothing to move may hold -1.
            if (t.recvLeft <= 0 && t.sendLeft <= 0) continue;
            if (t.fd < 0) {
                say(msgs.except);
                return IoStatus::Failed;
            }
            Step st = Step::Progress;
            // Reads on until the block is complete or the socket is empty; whatever is left after
            // that has to wait in poll.
            while (t.recvLeft > 0 && (st = stepRecv(t, msgs)) == Step::Progress) {
            }
            if (st == Step::Failed) return IoStatus::Failed;
            st = Step::Progress;
            while (t.sendLeft > 0 && (st = stepSend(t, msgs)) == Step::Progress) {
            }
            if (st == Step::Failed) return IoStatus::Failed;
            short ev = 0;
            if (t.recvLeft > 0) ev |= POLLIN;
            if (t.sendLeft > 0) ev |= POLLOUT;
            if (ev) fds.push_back({t.fd, ev, 0});
        }
        if (fds.empty()) return IoStatus::Done;
        // Counted before the wake descriptor is added, so that the check after poll covers the
        // connections alone.
        const size_t waiting = fds.size();
        if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
        int rc = ::poll(fds.data(), fds.size(), sliceUntil(deadlineMs));
        if (rc < 0) {
            if (errno == EINTR) continue;
            say(msgs.poll);
            return IoStatus::Failed;
        }
        // Reached only when something had to wait: a transfer that completes without blocking
        // returns Done even if the wake descriptor has fired.
        if (wakeFd >= 0 && (fds.back().revents & POLLIN)) return IoStatus::Woken;
        if (rc == 0) {
            // A timed-out poll is a failure only once the deadline has passed; otherwise just a
            // slice is over and the wait is repeated.
            if (deadlineMs > 0 && monotonicMs() >= deadlineMs) {
                say(msgs.poll);
                return IoStatus::Failed;
            }
            continue;
        }
        // Errors and hang-ups show in the next read or write.
        for (size_t k = 0; k < waiting; ++k) {
            if (fds[k].revents & POLLNVAL) {
                say(msgs.except);
                return IoStatus::Failed;
            }
        }
    }
}

namespace {

kelIoLimits wholeLimits(int wakeFd, int64_t deadlineMs) {
    kelIoLimits limits;
    limits.wakeFd = wakeFd;
    limits.deadlineMs = deadlineMs;
    return limits;
}

// The outcome of a whole transfer on one connection, with its message.
IoStatus wholeStatus(const kelIoResult& r, const IoMessages& msgs, const char* transferFailed) {
    switch (r.status) {
    case kelIoStatus::Done:
        return IoStatus::Done;
    // Being woken is no error, so nothing is printed.
    case kelIoStatus::Stopped:
        return IoStatus::Woken;
    case kelIoStatus::Invalid:
        say(msgs.except);
        break;
    case kelIoStatus::WaitFailed:
    case kelIoStatus::TimedOut:
        say(msgs.poll);
        break;
    case kelIoStatus::Closed:
    case kelIoStatus::Failed:
        say(transferFailed);
        break;
    }
    return IoStatus::Failed;
}

}  // namespace

IoStatus sendAll(int fd, const void* data, int64_t length, int wakeFd, const IoMessages& msgs, int64_t deadlineMs) {
    // An empty block is done without touching the descriptor.
    if (length <= 0) return IoStatus::Done;
    return wholeStatus(kelWriteWhole(fd, data, size_t(length), wholeLimits(wakeFd, deadlineMs)), msgs, msgs.write);
}

IoStatus recvAll(int fd, void* data, int64_t length, int wakeFd, const IoMessages& msgs, int64_t deadlineMs) {
    if (length <= 0) return IoStatus::Done;
    return wholeStatus(kelReadWhole(fd, data, size_t(length), wholeLimits(wakeFd, deadlineMs)), msgs, msgs.read);
}

IoStatus sendToAll(const std::vector<int>& fds, const void* data, int64_t length, int wakeFd, const IoMessages& msgs) {
    if (fds.empty() || length <= 0) return IoStatus::Done;
    // All entries point at the same block, but each keeps its own position, so fast and slow
    // connections advance independently.
    std::vector<Transfer> ts(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        ts[i].fd = fds[i];
        ts[i].sendPtr = static_cast<const uint8_t*>(data);
        ts[i].sendLeft = length;
    }
    return transferAll(ts.data(), ts.size(), wakeFd, msgs);
}

// The receive buffer is also the send buffer: each target reads behind the point the receive has
// reached, so `data` must hold `length` bytes and stay in place until the return. With no targets
// this is a plain receive.
IoStatus relayAll(int from, uint8_t* data, int64_t length, const std::vector<int>& to, int wakeFd,
                  const IoMessages& inMsgs, const IoMessages& outMsgs) {
    if (length <= 0) return IoStatus::Done;
    if (from < 0) {
        say(inMsgs.except);
        return IoStatus::Failed;
    }
    Transfer in;
    in.fd = from;
    in.recvPtr = data;
    in.recvLeft = length;
    std::vector<Transfer> out(to.size());
    for (size_t i = 0; i < to.size(); ++i) {
        // Targets are checked before the first byte is read, so an unusable one fails the relay
        // with the incoming stream untouched.
        if (to[i] < 0) {
            say(outMsgs.except);
            return IoStatus::Failed;
        }
        out[i].fd = to[i];
        out[i].sendPtr = data;
    }
    std::vector<pollfd> fds;
    for (;;) {
        // What has arrived so far, read without waiting, then passed on to
        // every target that can take more.
        Step st = Step::Progress;
        while (in.recvLeft > 0 && (st = stepRecv(in, inMsgs)) == Step::Progress) {
        }
        if (st == Step::Failed) return IoStatus::Failed;
        const uint8_t* arrived = in.recvPtr;
        bool sendsDone = true;
        fds.clear();
        for (Transfer& t : out) {
            // What this target still lacks of the bytes received so far. With 1000 arrived and 600
            // sent it is 400; if another 500 arrive while it is blocked, the next round makes it
            // 900.
            t.sendLeft = arrived - t.sendPtr;
            st = Step::Progress;
            while (t.sendLeft > 0 && (st = stepSend(t, outMsgs)) == Step::Progress) {
            }
            if (st == Step::Failed) return IoStatus::Failed;
            // A target that has caught up is not polled: its socket would be writable at once and
            // the loop would spin until more data arrived.
            if (t.sendLeft > 0) fds.push_back({t.fd, POLLOUT, 0});
            // Measured against the whole block, not against what has arrived, so a target that has
            // merely caught up does not end the relay.
            if (t.sendPtr != data + length) sendsDone = false;
        }
        if (in.recvLeft <= 0 && sendsDone) return IoStatus::Done;
        if (in.recvLeft > 0) fds.push_back({in.fd, POLLIN, 0});
        const size_t waiting = fds.size();
        if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
        // There is no deadline here: when the slice runs out, the loop tries every connection
        // again and waits anew.
        const int rc = ::poll(fds.data(), fds.size(), WAIT_SLICE_MS);
        if (rc < 0) {
            if (errno == EINTR) continue;
            say(inMsgs.poll);
            return IoStatus::Failed;
        }
        if (wakeFd >= 0 && (fds.back().revents & POLLIN)) return IoStatus::Woken;
        // Errors and hang-ups show in the next read or write.
        for (size_t k = 0; k < waiting; ++k) {
            if (fds[k].revents & POLLNVAL) {
                say(fds[k].fd == in.fd ? inMsgs.except : outMsgs.except);
                return IoStatus::Failed;
            }
        }
    }
}

WakePipe::WakePipe() {
    // Non-blocking, so that fire() cannot hang on a full pipe. If the pipe cannot be made, both
    // ends stay -1, fd() returns -1 and the waits here leave the wake-up out.
    if (::pipe2(_fds, O_CLOEXEC | O_NONBLOCK) != 0) _fds[0] = _fds[1] = -1;
}

WakePipe::~WakePipe() {
    if (_fds[0] >= 0) ::close(_fds[0]);
    if (_fds[1] >= 0) ::close(_fds[1]);
}

void WakePipe::fire() {
    if (_fds[1] < 0) return;
    const char c = 1;
    ssize_t n;
    do {
        // Only an interrupted write is repeated. A full pipe also makes the write fail, but it is
        // readable already, so the wake-up is not lost.
        n = ::write(_fds[1], &c, 1);
    } while (n < 0 && errno == EINTR);
}

}  // namespace wlnsock
