/*
 * Sends one block at a time to several connections, with a helper thread for each. begin()
 * publishes a round under the mutex, the helpers whose index takes part send it, and end() waits
 * until the last has reported through finished(). In a relay the receiving thread also publishes
 * how many bytes have arrived, and the helpers follow that count. The first failure fires the
 * abort pipe, which interrupts the other sends, and the failed state is never cleared. Rounds must
 * not overlap, so one thread at a time may call send() or relay().
 */
#include "FanOut.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace wlnsock {

// The helpers start in the body, when every member they use has been constructed.
FanOut::FanOut(std::vector<int> fds) : _fds(std::move(fds)) {
    for (size_t i = 0; i < _fds.size(); ++i)
        _helpers.emplace_back(&FanOut::helper, this, i);
}

FanOut::~FanOut() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _work.notify_all();
    for (std::thread& t : _helpers)
        t.join();
}

// Wakes _more as well as the abort pipe, since a relaying helper may be waiting for bytes rather
// than sending. The last helper to report releases end().
void FanOut::finished(IoStatus status) {
    if (status != IoStatus::Done && !_failed) {
        _failed = true;
        _abort.fire();
        _more.notify_all();
    }
    if (--_busy == 0) _done.notify_one();
}

void FanOut::helper(size_t index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        // Comparing round numbers instead of testing a flag lets a helper that is still busy when
        // notified see the new round later, and keeps it from running one twice.
        _work.wait(lock, [&] { return _stopping || _round != seen; });
        if (_stopping) return;
        seen = _round;
        if (index < _first) continue;
        const uint8_t* data = _data;
        const int64_t length = _length;
        const IoMessages& msgs = *_msgs;
        IoStatus status = IoStatus::Done;
        if (!_relaying) {
            // The mutex is released while sending; otherwise the helpers would send one after
            // another and a failure could not be recorded meanwhile.
            lock.unlock();
            status = sendAll(_fds[index], data, length, _abort.fd(), msgs);
            lock.lock();
        } else {
            // Passes on what has arrived, then waits for more.
            int64_t sent = 0;
            while (sent < length && status == IoStatus::Done) {
                _more.wait(lock, [&] { return _failed || _arrived.load() > sent; });
                if (_failed) break;
                // Everything that has arrived goes out in one call. With 300 bytes sent and 1000
                // arrived, the next send covers bytes 300 to 999.
                const int64_t arrived = _arrived.load();
                lock.unlock();
                status = sendAll(_fds[index], data + sent, arrived - sent, _abort.fd(), msgs);
                lock.lock();
                sent = arrived;
            }
        }
        finished(status);
    }
}

bool FanOut::begin(const uint8_t* data, int64_t length, const IoMessages& msgs, size_t first, bool relaying) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_failed) return false;
        _data = data;
        _length = length;
        _msgs = &msgs;
        _first = first;
        _relaying = relaying;
        _arrived = 0;
        // Only helpers from `first` on will report. With 4 connections and first 1, _busy starts
        // at 3.
        _busy = _fds.size() - first;
        ++_round;
    }
    _work.notify_all();
    return true;
}

IoStatus FanOut::end(IoStatus own) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (own != IoStatus::Done && !_failed) {
        _failed = true;
        _abort.fire();
        _more.notify_all();
    }
    // Waits even after a failure, because the helpers read the caller's buffer and messages until
    // they report.
    _done.wait(lock, [&] { return _busy == 0; });
    // A wake has set _failed above, yet the caller is told Woken and not Failed.
    if (own == IoStatus::Woken) return own;
    return _failed ? IoStatus::Failed : IoStatus::Done;
}

IoStatus FanOut::send(const void* data, int64_t length, const IoMessages& msgs) {
    if (_fds.empty() || length <= 0) return _failed ? IoStatus::Failed : IoStatus::Done;
    if (!begin(static_cast<const uint8_t*>(data), length, msgs, 1, false)) return IoStatus::Failed;
    const IoStatus own = sendAll(_fds[0], data, length, _abort.fd(), msgs);
    // Woken here means a helper failed.
    return end(own == IoStatus::Woken ? IoStatus::Failed : own);
}

IoStatus FanOut::relay(int from, uint8_t* data, int64_t length, int wakeFd, const IoMessages& inMsgs,
                       const IoMessages& outMsgs) {
    if (length <= 0) return _failed ? IoStatus::Failed : IoStatus::Done;
    if (from < 0) {
        if (inMsgs.except) std::fputs(inMsgs.except, stderr);
        return IoStatus::Failed;
    }
    if (!begin(data, length, outMsgs, 0, true)) return IoStatus::Failed;
    IoStatus own = IoStatus::Done;
    int64_t got = 0;
    while (got < length && own == IoStatus::Done) {
        const ssize_t n = ::recv(from, data + got, static_cast<size_t>(length - got), MSG_DONTWAIT);
        if (n > 0) {
            got += n;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // Stored under the mutex so that a helper between its check and its wait cannot
                // miss the notification.
                _arrived = got;
            }
            _more.notify_all();
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            if (inMsgs.read) std::fputs(inMsgs.read, stderr);
            own = IoStatus::Failed;
            break;
        }
        if (errno == EINTR) continue;
        // Polled only once the socket has run dry. The wake descriptor is tested before the abort
        // pipe, so a wake wins when both fire.
        pollfd p[3] = {{from, POLLIN, 0}, {_abort.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int rc = ::poll(p, wakeFd >= 0 ? 3 : 2, WAIT_SLICE_MS);
        if (rc < 0 && errno != EINTR) {
            if (inMsgs.poll) std::fputs(inMsgs.poll, stderr);
            own = IoStatus::Failed;
        } else if (wakeFd >= 0 && (p[2].revents & POLLIN)) {
            own = IoStatus::Woken;
        } else if (p[1].revents & POLLIN) {
            own = IoStatus::Failed;  // a sender failed and said so
        } else if (p[0].revents & POLLNVAL) {
            if (inMsgs.except) std::fputs(inMsgs.except, stderr);
            own = IoStatus::Failed;
        }
    }
    return end(own);
}

}  // namespace wlnsock
