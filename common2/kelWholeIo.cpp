/*
 * Moves a whole buffer over a socket by repeating recv or send until every byte is through or
 * something ends the transfer. The read and write entry points both run one template loop, which
 * tries the call first and waits in poll() only once it would block. A wait that ends as Done
 * sends the loop back to the call; any other status ends the transfer, with the bytes moved so far
 * still counted in the result.
 */
#include "kelWholeIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

std::int64_t kelMonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Waits until fd is ready for `events`; Done means "try again".
kelIoStatus waitReady(int fd, short events, const kelIoLimits& limits, int& error) {
    // Fixed once per wait, so EINTR and expired slices do not extend the pause. A pause of 0 times
    // out before any poll().
    const std::int64_t pauseEnd = limits.pauseMs >= 0 ? kelMonotonicMs() + limits.pauseMs : 0;
    for (;;) {
        if (limits.stop && limits.stop->load()) return kelIoStatus::Stopped;
        const std::int64_t now = kelMonotonicMs();
        std::int64_t timeout = -1;
        // The nearer end wins: at 1000 with a deadline of 1500 and a pause end of 1200, the
        // timeout goes from 500 to 200.
        for (const std::int64_t end : {limits.deadlineMs, pauseEnd}) {
            if (end <= 0) continue;
            if (end <= now) return kelIoStatus::TimedOut;
            timeout = timeout < 0 ? end - now : std::min(timeout, end - now);
        }
        // Setting the flag does not wake poll(), so the wait is cut into slices and the loop looks
        // again after each.
        if (limits.stop) timeout = timeout < 0 ? limits.sliceMs : std::min<std::int64_t>(timeout, limits.sliceMs);
        pollfd p[2] = {{fd, events, 0}, {limits.wakeFd, POLLIN, 0}};
        const int rc = ::poll(p, limits.wakeFd >= 0 ? 2 : 1, static_cast<int>(timeout));
        if (rc < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return kelIoStatus::WaitFailed;
        }
        if (limits.wakeFd >= 0 && (p[1].revents & POLLIN)) return kelIoStatus::Stopped;
        // Errors and hang-ups show in the next call.
        if (rc > 0 && p[0].revents) return (p[0].revents & POLLNVAL) ? kelIoStatus::Invalid : kelIoStatus::Done;
    }
}

// Byte is const when writing, so recv must be discarded at compile time.
template <bool Reading, typename Byte>
kelIoResult whole(int fd, Byte* data, std::size_t size, const kelIoLimits& limits) {
    kelIoResult r;
    if (size == 0) return r;
    if (fd < 0) {
        r.status = kelIoStatus::Invalid;
        r.error = EBADF;
        return r;
    }
    const bool inPoll = limits.waitInPoll();
    const int flags = inPoll ? MSG_DONTWAIT : 0;
    while (r.done < size) {
        ssize_t n;
        if constexpr (Reading)
            n = ::recv(fd, data + r.done, size - r.done, flags);
        else
            n = ::send(fd, data + r.done, size - r.done, flags | MSG_NOSIGNAL);
        if (n > 0) {
            // Bytes after the end byte in the same part are kept and counted: "ab\ncd" with end
            // byte '\n' adds 5.
            const bool end =
                Reading && limits.endByte >= 0 && std::memchr(data + r.done, limits.endByte, std::size_t(n)) != nullptr;
            r.done += std::size_t(n);
            if (end) break;
            continue;
        }
        if (n == 0 && Reading) {
            r.status = kelIoStatus::Closed;
            return r;
        }
        const int err = n < 0 ? errno : 0;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // A blocking descriptor that would block has reached its own time-out.
            if (!inPoll && !(::fcntl(fd, F_GETFL) & O_NONBLOCK)) {
                r.status = kelIoStatus::TimedOut;
                r.error = err;
                return r;
            }
            r.status = waitReady(fd, Reading ? POLLIN : POLLOUT, limits, r.error);
            if (r.status != kelIoStatus::Done) return r;
            continue;
        }
        r.status = kelIoStatus::Failed;
        r.error = err;
        return r;
    }
    return r;
}

}  // namespace

kelIoResult kelReadWhole(int fd, void* buffer, std::size_t size, const kelIoLimits& limits) {
    return whole<true>(fd, static_cast<unsigned char*>(buffer), size, limits);
}

kelIoResult kelWriteWhole(int fd, const void* buffer, std::size_t size, const kelIoLimits& limits) {
    return whole<false>(fd, static_cast<const unsigned char*>(buffer), size, limits);
}
