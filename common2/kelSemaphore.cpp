#include "kelSemaphore.h"

#include <cerrno>

#include "kelTypes.h"

kelSemaphore::kelSemaphore(int count) {
    // A negative count is above SEM_VALUE_MAX once made unsigned, so sem_init
    // refuses it; the semaphore then stays unusable instead of undefined.
    _valid = count >= 0 && sem_init(&_sem, 0, static_cast<unsigned>(count)) == 0;
}

kelSemaphore::~kelSemaphore() {
    if (_valid) sem_destroy(&_sem);
}

bool kelSemaphore::P(kelWhereInfo) {
    if (!_valid) return false;
    while (sem_wait(&_sem) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool kelSemaphore::V(kelWhereInfo) {
    return _valid && sem_post(&_sem) == 0;
}

timespec kelSemaphore::deadlineAfter(const timespec& now, unsigned ms) {
    // 64-bit throughout: ms * 1,000,000 does not fit 32 bits beyond ~4.3 s.
    const kelINT64 nsPerSec = 1000000000;
    kelINT64 ns = static_cast<kelINT64>(now.tv_nsec) + static_cast<kelINT64>(ms) * 1000000;
    timespec out;
    out.tv_sec = now.tv_sec + static_cast<time_t>(ns / nsPerSec);
    out.tv_nsec = static_cast<long>(ns % nsPerSec);
    return out;
}

bool kelSemaphore::tryP(unsigned ms, kelWhereInfo) {
    if (!_valid) return false;
    if (ms == 0) return sem_trywait(&_sem) == 0;
    // sem_timedwait measures its absolute deadline on CLOCK_REALTIME.
    timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const timespec deadline = deadlineAfter(now, ms);
    // A signal keeps the same deadline, so repeated signals cannot stretch the wait.
    while (sem_timedwait(&_sem, &deadline) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}
