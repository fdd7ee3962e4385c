#include "kelHighResTimer.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>

namespace {

void sleepMicro(kelUINT64 micros) {
    timespec req;
    req.tv_sec = static_cast<time_t>(micros / 1000000);
    req.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
    timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
        req = rem;
    }
}

}  // namespace

kelHighResTimer::kelHighResTimer() : _frequency(getFrequency()), _start(0), _stop(0) {
    start();
}

kelUINT64 kelHighResTimer::getTime() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<kelUINT64>(tv.tv_sec) * 1000000u + static_cast<kelUINT64>(tv.tv_usec);
}

kelINT64 kelHighResTimer::GetTimestamp() {
    return static_cast<kelINT64>(getTime() / 1000);
}

void kelHighResTimer::start() {
    _start = _stop = getTime();
}

void kelHighResTimer::stop() {
    _stop = getTime();
}

void kelHighResTimer::waitMicro(kelUINT64 period) {
    stop();
    const kelUINT64 passed = _stop - _start;
    // Lateness is judged before sleeping: the time read after a sleep is always a
    // little past the period's end and would halve every following period.
    const bool late = _stop > _start + period;
    if (passed < period) {
        sleepMicro(period - passed);
    }
    if (late) {
        _start = getTime() - period / 2;
    } else {
        _start += period;
    }
}
