#include "kelSetSelect.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

namespace {

// What select(2) counts as readable, writable and exceptional, in poll terms.
constexpr short kReadReady = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kWriteReady = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kExceptReady = POLLPRI;

using Lock = kelMutexLock;

void addWatch(std::vector<pollfd>& fds, const kelList<kelSocket*>& list, short events) {
    for (kelSocket* s : list) {
        if (s == nullptr || s->getFd() < 0) continue;
        fds.push_back(pollfd{s->getFd(), events, 0});
    }
}

kelINT64 nowNanos() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<kelINT64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

void kelSetSelect::append(kelList<kelSocket*>& list, kelSocket* s) {
    Lock lock(_mutex);
    list.append(s);
}

void kelSetSelect::clear(kelList<kelSocket*>& list) {
    Lock lock(_mutex);
    list.clear();
}

bool kelSetSelect::isIn(const std::vector<int>& set, const kelSocket* s) {
    return s != nullptr && s->getFd() >= 0 && std::binary_search(set.begin(), set.end(), s->getFd());
}

int kelSetSelect::select(unsigned timeoutMicros) {
    _readSet.clear();
    _writeSet.clear();
    _exceptSet.clear();

    std::vector<pollfd> fds;
    {
        Lock lock(_mutex);
        addWatch(fds, _readList, POLLIN);
        addWatch(fds, _writeList, POLLOUT);
        addWatch(fds, _exceptList, POLLPRI);
    }
    // One entry per descriptor, as in a descriptor set.
    std::sort(fds.begin(), fds.end(), [](const pollfd& a, const pollfd& b) { return a.fd < b.fd; });
    size_t out = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (out > 0 && fds[out - 1].fd == fds[i].fd)
            fds[out - 1].events |= fds[i].events;
        else
            fds[out++] = fds[i];
    }
    fds.resize(out);

    const bool limited = timeoutMicros != 0;
    const kelINT64 deadline = nowNanos() + static_cast<kelINT64>(timeoutMicros) * 1000;
    for (;;) {
        timespec ts{};
        if (limited) {
            kelINT64 left = deadline - nowNanos();
            if (left < 0) left = 0;
            ts.tv_sec = static_cast<time_t>(left / 1000000000LL);
            ts.tv_nsec = static_cast<long>(left % 1000000000LL);
        }
        int rc = ::ppoll(fds.empty() ? nullptr : fds.data(), fds.size(), limited ? &ts : nullptr, nullptr);
        // A signal is not a time-out: wait on for what is left of the time.
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return rc;

        for (pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.revents & POLLNVAL) {
                // A listed descriptor is not open: reported as select(2) reports it.
                _readSet.clear();
                _writeSet.clear();
                _exceptSet.clear();
                errno = EBADF;
                return -1;
            }
            bool any = false;
            if ((p.events & POLLIN) && (p.revents & kReadReady)) {
                _readSet.push_back(p.fd);
                any = true;
            }
            if ((p.events & POLLOUT) && (p.revents & kWriteReady)) {
                _writeSet.push_back(p.fd);
                any = true;
            }
            if ((p.events & POLLPRI) && (p.revents & kExceptReady)) {
                _exceptSet.push_back(p.fd);
                any = true;
            }
            // A condition nobody asked for (say a hang-up on a descriptor watched
            // only for exceptions) is not reported by select(2) and does not go
            // away: stop polling that descriptor instead of spinning on it.
            if (!any) p.fd = -1;
        }
        if (!_readSet.empty() || !_writeSet.empty() || !_exceptSet.empty())
            return static_cast<int>(_readSet.size() + _writeSet.size() + _exceptSet.size());
    }
}
