/*
 * Starts a non-blocking IPv4 connect, then polls in short slices until the socket reports an
 * outcome, the deadline passes or the caller's stop check says so.
 */
#include "BoundedConnect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "kelIPAddr.h"
#include "kelSocket.h"

namespace pxs {

bool connectBounded(kelSocket& socket, const kelIPAddr& addr, unsigned short port, int timeoutMs,
                    const std::function<bool()>& stopped) {
    const int fd = socket.getFd();
    if (fd < 0 || !socket.setNonBlocking()) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr.getIPAddr());
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    // An interrupted connect goes on in the background just like one in progress, so both wait
    // below; other errors fail at once.
    if (!ok && (errno == EINPROGRESS || errno == EINTR)) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (stopped && stopped()) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            // With 120 ms left the waits are at most 50, 50 and 20 ms, and stopped() is asked
            // before each.
            const int rc = ::poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
            if (rc < 0 && errno != EINTR) break;
            if (rc <= 0) continue;
            int err = 0;
            socklen_t len = sizeof err;
            // A refused connect also wakes the poll, so only a zero SO_ERROR means connected.
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            break;
        }
    }
    socket.setBlocking();
    return ok;
}

}  // namespace pxs
