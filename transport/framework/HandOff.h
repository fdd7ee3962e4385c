// Waits at the hand-offs between a transport thread and its partner (the
// decode loop, the application's caller): the next buffer, the next request,
// the end of a request. A synchronised swap crosses several of them one after
// the other, each usually posted soon after the wait begins; but a wait that
// has gone to sleep makes the poster wake it, which on a virtual machine is an
// interrupt to another processor, and the sleeper must then be scheduled
// again: on a busy machine that costs far more than the wait itself. So the
// wait first yields its processor in a loop for a bounded time, during which
// a post finds nobody asleep and costs neither side a system call, and only
// then sleeps as before. Yielding rather than spinning in place lets the
// partner run on this processor when the machine has no other free.
//
// The price is processor time: up to kHandOffSpinNs of yielding for each
// wait not served within it (an idle thread yields once that long, then
// sleeps), given up to any other thread that wants the processor.
#pragma once

#include <cstdint>
#include <ctime>
#include <sched.h>

#include "kelSemaphore.h"

namespace wlnhandoff {

constexpr int64_t kHandOffSpinNs = 200000;

inline int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// P on `s`, yielding for up to `spinNs` before sleeping.
inline bool wait(kelSemaphore& s, int64_t spinNs = kHandOffSpinNs) {
    if (s.tryP(0)) return true;
    const int64_t until = nowNs() + spinNs;
    do {
        sched_yield();
        if (s.tryP(0)) return true;
    } while (nowNs() < until);
    return s.P();
}

}  // namespace wlnhandoff
