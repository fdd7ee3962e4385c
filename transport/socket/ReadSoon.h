// Waits briefly for connections that are about to become readable: a barrier
// byte, a synchronised swap's acknowledgement, the next header. These come
// within microseconds when the peers keep up, but a read that has gone to
// sleep makes the peer's write wake it, which on a virtual machine is an
// interrupt to another processor, and the reader must then be scheduled again.
// So, as at the hand-offs between threads (HandOff.h), the reader first looks
// without waiting and yields its processor in a loop for a bounded time; the
// caller's own read follows as before and sleeps if nothing came.
#pragma once

#include <poll.h>
#include <sched.h>

#include <cstdint>
#include <vector>

#include "HandOff.h"

namespace wlnsock {

// Returns once every descriptor of `fds` is readable (or has failed), `wakeFd`
// fires, or `spinNs` has passed.
inline void awaitReadableSoon(const std::vector<int>& fds, int wakeFd, int64_t spinNs = wlnhandoff::kHandOffSpinNs) {
    std::vector<pollfd> p;
    for (int fd : fds)
        if (fd >= 0) p.push_back({fd, POLLIN, 0});
    if (wakeFd >= 0) p.push_back({wakeFd, POLLIN, 0});
    const size_t wanted = wakeFd >= 0 ? p.size() - 1 : p.size();
    const int64_t until = wlnhandoff::nowNs() + spinNs;
    for (;;) {
        const int ready = ::poll(p.data(), p.size(), 0);
        if (ready < 0) return;
        if (wakeFd >= 0 && p.back().revents) return;
        if (static_cast<size_t>(ready) >= wanted) return;
        if (wlnhandoff::nowNs() >= until) return;
        sched_yield();
    }
}

}  // namespace wlnsock
