#include "kelRoundTripTime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr size_t kMaxOutput = 1024;

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reaps the child; one that is still running after the grace period is killed.
void reap(pid_t pid, int graceMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        const pid_t rc = waitpid(pid, nullptr, WNOHANG);
        if (rc == pid || (rc < 0 && errno != EINTR)) {
            return;
        }
        if (rc == 0 && msLeft(deadline) == 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        usleep(1000);
    }
}

}  // namespace

kelRoundTripTime::kelRoundTripTime(const kelIPAddr& target, int replyTimeoutMs)
    : _target(target),
      _fd(-1),
      _pid(-1),
      _sum(0),
      _samples(0),
      _last(-1),
      _average(-1),
      _requests(0),
      _replies(0),
      _replyTimeoutMs(replyTimeoutMs) {}

kelRoundTripTime::~kelRoundTripTime() {
    discardRequest();
}

void kelRoundTripTime::discardRequest() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    if (_pid > 0) {
        reap(_pid, 0);
        _pid = -1;
    }
}

bool kelRoundTripTime::sendRequest() {
    // A request whose reply was never collected is dropped, not leaked.
    discardRequest();

    char quad[16];
    _target.getIPAddr(quad);
    char arg0[] = "ping", c[] = "-c", one[] = "1", a[] = "-A", b[] = "-B", s[] = "-s", size[] = "1000", w[] = "-W",
         two[] = "2", q[] = "-q";
    char* argv[] = {arg0, c, one, a, b, s, size, w, two, q, quad, nullptr};

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ping", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    _fd = fds[0];
    _pid = pid;
    ++_requests;
    return true;
}

void kelRoundTripTime::recvReply() {
    if (_fd < 0) {
        return;
    }
    _last = -1;
    char buf[kMaxOutput + 1];
    size_t used = 0;
    bool ended = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(_replyTimeoutMs);
    while (used < kMaxOutput) {
        pollfd pfd{_fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;  // no output in time: the request gave no reply
        }
        const ssize_t n = ::read(_fd, buf + used, kMaxOutput - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ended = true;
            break;
        }
        used += static_cast<size_t>(n);
    }
    buf[used] = '\0';
    ::close(_fd);
    _fd = -1;
    // A command that closed its output is about to exit; one that did not is killed.
    reap(_pid, ended ? 1000 : 0);
    _pid = -1;
    takeReply(buf);
}

void kelRoundTripTime::takeReply(const char* text) {
    _last = -1;
    const char* p = text ? std::strstr(text, "min") : nullptr;
    p = p ? std::strchr(p, '=') : nullptr;
    // Skip "= " to the first number, then take the second '/'-separated one.
    if (p && p[1] != '\0' && p[2] != '\0') {
        const char* slash = std::strchr(p + 2, '/');
        if (slash) {
            const double avgMs = std::strtod(slash + 1, nullptr);
            if (avgMs > 0) {
                ++_replies;
                // ping prints milliseconds with three decimals; the small bias keeps
                // 0.123 ms from truncating to 122 us where the product lands just below.
                const double micros = avgMs * 1000.0 + 1e-6;
                _last = micros < static_cast<double>(INT_MAX) ? static_cast<int>(micros) : INT_MAX;
            }
        }
    }
    if (_last > 0) {
        _sum += _last;
        ++_samples;
        _average = static_cast<int>(_sum / _samples);
        if (_samples > 1000) {
            // Old samples fade: the running average stands for all of them.
            _sum = _average;
            _samples = 1;
        }
    }
}

int kelRoundTripTime::getRoundTripTime() {
    recvReply();
    sendRequest();
    return _last;
}
