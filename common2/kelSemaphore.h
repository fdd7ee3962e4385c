// Counting semaphore of the process (not shared with other processes), with an
// optional time-out on the wait.
#pragma once

#include <ctime>
#include <semaphore.h>

#include "kelWhereInfo.h"

class kelSemaphore {
public:
    explicit kelSemaphore(int count = 0);
    virtual ~kelSemaphore();

    // Owns a system semaphore: a copy would destroy it twice.
    kelSemaphore(const kelSemaphore&) = delete;
    kelSemaphore& operator=(const kelSemaphore&) = delete;

    // Waits until the count is above 0 and decrements it. A signal does not end
    // the wait; false only on another error.
    bool P(kelWhereInfo w = kelWhereInfo());
    // Increments the count, waking one waiter.
    bool V(kelWhereInfo w = kelWhereInfo());
    // Like P, but gives up after ms milliseconds (false); 0 tries once without waiting.
    bool tryP(unsigned ms, kelWhereInfo w = kelWhereInfo());

    // The absolute CLOCK_REALTIME deadline ms milliseconds after now, with the
    // nanoseconds always below one second (sem_timedwait rejects anything else).
    static timespec deadlineAfter(const timespec& now, unsigned ms);

private:
    sem_t _sem;
    bool _valid;  // sem_init succeeded (a negative count does not)
};
