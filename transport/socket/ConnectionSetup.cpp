/*
 * Gives the socket transport its listening sockets and its outgoing connections, with the checks
 * and descriptor flags around them. The listening side walks the ports upward and falls back from
 * SDP to TCP, writing that switch back to the caller. The connecting side binds its own local port
 * first, from a counter the caller keeps between calls, then retries until it connects, is woken
 * or runs out of attempts. Both hand the caller a socket it must delete, or null.
 */
#include "ConnectionSetup.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Transfer.h"
#include "SocketMessages.h"

namespace wlnsock {

// A leading '-' is refused because a command would read such a name as an option. Null and empty
// names fail as well, and so does every byte outside the ASCII set tested below.
bool validHostName(const char* name) {
    if (!name || !*name || *name == '-') return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':';
        if (!ok) return false;
    }
    return true;
}

bool resolveHost(const char* name, kelUINT32& addr) {
    // Address 0 stands for "not resolved", and `addr` is overwritten with it on failure too.
    addr = kelIPAddr(name).getIPAddr();
    if (addr == 0) {
        say::hostUnknown(name);
        return false;
    }
    return true;
}

namespace {

const char* typeName(kelSocket::socket_type t) {
    switch (t) {
    case kelSocket::TCP_SOCKET:
        return "TCP";
    case kelSocket::UNIX_SOCKET:
        return "Unix";
    case kelSocket::SDP_SOCKET:
        return "SDP";
    case kelSocket::ICMP_SOCKET:
        return "ICMP";
    case kelSocket::UDP_SOCKET:
        return "UDP";
    default:
        return "unknown";
    }
}

}  // namespace

kelTCPSocket* listenOnFirstFreePort(bool useSDP, const kelIPAddr& addr, int firstPort, int backlog, int& boundPort,
                                    kelSocket::socket_type* lastType) {
    // A start below 1 is raised to 1, since binding port 0 would let the kernel choose a port that
    // boundPort then misreports. A start above LAST_PORT tries nothing and leaves lastType
    // untouched.
    for (int port = firstPort < 1 ? 1 : firstPort; port <= LAST_PORT; ++port) {
        auto* s = new kelTCPSocket(useSDP ? kelSocket::SDP_SOCKET : kelSocket::TCP_SOCKET);
        if (lastType) *lastType = s->getType();
        if (s->getFd() >= 0) setCloseOnExec(s->getFd());
        // This bind returns non-zero for success, the reverse of the system call. A port counts as
        // free only when listen succeeds too; otherwise the socket is dropped and the next port
        // gets a new one.
        if (s->getFd() >= 0 && s->bind(static_cast<unsigned short>(port), &addr) != 0) {
            s->setNoDelay();
            if (s->listen(backlog)) {
                boundPort = port;
                return s;
            }
        }
        delete s;
    }
    return nullptr;
}

kelTCPSocket* listenOnFreePort(bool& useSDP, const kelIPAddr& addr, int firstPort, int backlog, int& boundPort) {
    // Preset so that the message below has a type to name even if no port was tried.
    kelSocket::socket_type lastType = kelSocket::TCP_SOCKET;
    for (;;) {
        if (kelTCPSocket* s = listenOnFirstFreePort(useSDP, addr, firstPort, backlog, boundPort, &lastType)) return s;
        if (useSDP) {
            say::sdpNotBound();
            // Clearing the caller's flag makes the second pass use TCP and also ends the loop:
            // without SDP a failed search returns null, so there are at most two passes.
            useSDP = false;
            continue;
        }
        say::noFreePort(typeName(lastType));
        return nullptr;
    }
}

namespace {

// Polls with a zero timeout, so it only looks and does not consume what woke it. A negative
// descriptor means there is nothing to be woken by.
bool woken(int wakeFd) {
    if (wakeFd < 0) return false;
    pollfd p{wakeFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Sleeps up to ms, returning early (true) when the wake descriptor fires.
bool sleepOrWake(int wakeFd, int ms) {
    if (wakeFd < 0) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        return false;
    }
    // The time left is worked out anew from a fixed deadline, so a poll cut short by a signal
    // neither ends the wait early nor lengthens it.
    int64_t deadline = monotonicMs() + ms;
    for (;;) {
        int64_t left = deadline - monotonicMs();
        if (left <= 0) return false;
        pollfd p{wakeFd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc > 0) return true;
    }
}

}  // namespace

// Each attempt uses a new socket, bound before it connects. After an ordinary failure the counter
// stays, so the same local port is tried again a second later; only a port that fails to bind or
// clashes moves it on.
kelTCPSocket* connectFrom(bool useSDP, const kelIPAddr& local, int& portCounter, const kelIPAddr& addr, int port,
                          int wakeFd, bool reuse) {
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        if (woken(wakeFd)) return nullptr;
        kelTCPSocket* s = nullptr;
        // Bind to our own address at the next free port of the counter.
        while (portCounter <= LAST_PORT - 1) {
            s = new kelTCPSocket(useSDP ? kelSocket::SDP_SOCKET : kelSocket::TCP_SOCKET);
            if (s->getFd() < 0) {
                delete s;
                return nullptr;
            }
            setCloseOnExec(s->getFd());
            if (reuse) s->setReuse();
            if (s->bind(static_cast<unsigned short>(portCounter), &local) != 0) break;
            delete s;
            s = nullptr;
            ++portCounter;
        }
        // Reached without a socket only when the counter has gone past LAST_PORT - 1; waiting
        // would not help, so the call gives up.
        if (!s) return nullptr;
        if (s->connect(addr, static_cast<unsigned short>(port))) return s;
        // Saved before the delete, which may itself change errno.
        const int err = errno;
        delete s;
        // The local port clashes with an earlier connection: take the next one now.
        if (err == EADDRINUSE || err == EADDRNOTAVAIL) {
            ++portCounter;
            continue;
        }
        // No pause follows the last attempt, so 30 failures wait 29 times. A wake during the pause
        // ends the call with null.
        if (attempt + 1 < CONNECT_ATTEMPTS && sleepOrWake(wakeFd, 1000)) return nullptr;
    }
    return nullptr;
}

// The address comes back in host byte order; 0 means the peer could not be read or is not IPv4.
kelUINT32 peerAddress(const kelSocket& s) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (::getpeername(s.getFd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return 0;
    return ntohl(sa.sin_addr.s_addr);
}

// `got` and `want` are filled only when the result is false, so read them only then.
bool peerIs(const kelSocket& s, kelUINT32 expected, char got[16], char want[16]) {
    const kelUINT32 from = peerAddress(s);
    if (from == expected) return true;
    kelIPAddr(from).getIPAddr(got);
    kelIPAddr(expected).getIPAddr(want);
    return false;
}

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setCloseOnExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace wlnsock
