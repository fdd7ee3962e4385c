/*
 * Provides what both ends of the socket transport need to set up connections and move bytes over
 * them. Settings are read into plain structs, and the framing and relay-tree functions compute
 * from them alone, so two hosts get the same answer only when their settings agree.
 * listenOnFreePort and connectFrom produce the sockets; transferAll then does the moving, with
 * sendAll, recvAll and sendToAll as thin wrappers. Its descriptors must be made non-blocking
 * beforehand. The waits take an optional wake descriptor, such as that of a WakePipe, through
 * which they can be ended early.
 */
#include "SocketCommon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kelEnv.h"

namespace wlnsock {

StreamSettings readStreamSettings() {
    StreamSettings s;
    s.displayWay = normaliseFlag(kelEnv::getInt("WLN_DISPLAY_WAY", 1));
    s.displayFrom = normaliseFlag(kelEnv::getInt("WLN_DISPLAY_FROM", 1));
    s.dataThreshold = kelEnv::getInt("WLN_DISPLAY_DATA_TRESHOLD", 15000);
    return s;
}

SocketSettings readSocketSettings() {
    SocketSettings s;
    s.disableSDP = kelEnv::getBool("WLN_DISABLE_SDP", false);
    s.socketBufferSize = kelEnv::getInt("WLN_SOCKET_BUFFER_SIZE", 655360);
    s.stream = readStreamSettings();
    s.firstPort = kelEnv::getInt("WLN_SOCKETS_PORT", 34567);
    s.startTimeoutSec = kelEnv::getInt("WLN_SOCKET_START_TIMEOUT", 120);
    // Zero or a negative value would leave the set-up waits without a usable bound, so it falls
    // back to the default.
    if (s.startTimeoutSec <= 0)
        s.startTimeoutSec = 120;
    if (!s.disableSDP && !sdpAvailable()) {
        std::fputs("KEL Warning: cannot create SDP socket, falling back to TCP/IP sockets.\n", stderr);
        s.disableSDP = true;
    }
    return s;
}

// One condition is enough. The length test is strict: with the default threshold and several
// servers, 14999 bytes travel whole and 15000 are sliced.
bool travelsWhole(const StreamSettings& s, int numServers, int64_t length) {
    return s.displayFrom == 0 || s.displayWay == 0 || length < s.dataThreshold || numServers <= 1;
}

uint16_t framingMark(bool sliced, int displayFrom) {
    return static_cast<uint16_t>(FRAMING_MARKED | (sliced ? FRAMING_SLICED : 0) |
                                 (displayFrom == 0 ? FRAMING_FROM_FIRST : 0));
}

// Length takes bytes 0 to 3, flags 4 and 5, reserved 6 and 7; decodeDataHeader relies on the same
// offsets. On a little-endian host length 1 is written as 01 00 00 00, with swap as 00 00 00 01.
void encodeDataHeader(int32_t length, uint16_t flags, uint16_t reserved, bool swap, uint8_t out[8]) {
    uint32_t len = static_cast<uint32_t>(length);
    if (swap) {
        len = __builtin_bswap32(len);
        flags = __builtin_bswap16(flags);
        reserved = __builtin_bswap16(reserved);
    }
    std::memcpy(out, &len, 4);
    std::memcpy(out + 4, &flags, 2);
    std::memcpy(out + 6, &reserved, 2);
}

void decodeDataHeader(const uint8_t in[8], bool swap, int32_t& length, uint16_t& flags,
                      uint16_t& reserved) {
    uint32_t len;
    std::memcpy(&len, in, 4);
    std::memcpy(&flags, in + 4, 2);
    std::memcpy(&reserved, in + 6, 2);
    if (swap) {
        len = __builtin_bswap32(len);
        flags = __builtin_bswap16(flags);
        reserved = __builtin_bswap16(reserved);
    }
    length = static_cast<int32_t>(len);
}

// In each step every process that holds the data sends to one new process, so the holders about
// double. For 4 servers and displayFrom 1: 0 sends to 1; then 0 to 2 and 1 to 3; then 0 to 4. With
// displayFrom 0: 1 sends to 2; then 1 to 3 and 2 to 4.
std::vector<int> buildForwardTable(int numServers, int displayFrom) {
    const int dim = numServers + 1;
    std::vector<int> table(static_cast<size_t>(dim) * dim, 0);
    // With displayFrom 0 server 1 counts as a holder from the start and column 0 stays empty,
    // which is why parentOf finds no entry for server 1 and falls back to 0.
    int holders = displayFrom ? 1 : 2;
    const int firstColumn = displayFrom ? 0 : 1;
    for (int step = 0; holders < dim && step < dim; ++step) {
        int next = holders;
        // The last step can number past the last server (5 to 7 in the example with displayFrom
        // 1); relayTargets drops those. Columns stay inside the row because the outer loop needs
        // holders below dim.
        for (int c = firstColumn; c < holders; ++c)
            table[static_cast<size_t>(step) * dim + c] = next++;
        holders = next;
    }
    return table;
}

std::vector<int> relayTargets(const std::vector<int>& table, int numServers, int proc) {
    const int dim = numServers + 1;
    std::vector<int> out;
    for (int step = 0; step < dim; ++step) {
        int t = table[static_cast<size_t>(step) * dim + proc];
        if (t > 0 && t <= numServers)
            out.push_back(t);
    }
    return out;
}

// A server number is handed out at most once, so the first match is the only one. Of 4 servers,
// server 4 receives from 0 with displayFrom 1 but from 2 with displayFrom 0.
int parentOf(const std::vector<int>& table, int numServers, int id) {
    const int dim = numServers + 1;
    for (int step = 0; step < dim; ++step)
        for (int c = 0; c < dim; ++c)
            if (table[static_cast<size_t>(step) * dim + c] == id)
                return c;
    return 0;  // server 1 in both modes
}

// Ten bytes over 3 members give q = 3: offsets 0, 3, 6 and lengths 3, 3, 4. With fewer bytes than
// members q is 0 and the last member gets everything. The group check also prevents a division by
// zero.
Slice sliceOf(int64_t length, int group, int member) {
    if (group <= 0)
        return {0, length};
    const int64_t q = length / group;
    const int64_t offset = q * member;
    return {offset, member == group - 1 ? length - offset : q};
}

// A leading '-' is refused because a command could take the name for an option. The explicit
// ranges, unlike isalnum, do not depend on the locale.
bool validHostName(const char* name) {
    if (!name || !*name || *name == '-')
        return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

void putWord(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

int32_t getWord(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

namespace {

const char* typeName(kelSocket::socket_type t) {
    switch (t) {
    case kelSocket::TCP_SOCKET: return "TCP";
    case kelSocket::UNIX_SOCKET: return "Unix";
    case kelSocket::SDP_SOCKET: return "SDP";
    case kelSocket::ICMP_SOCKET: return "ICMP";
    case kelSocket::UDP_SOCKET: return "UDP";
    default: return "unknown";
    }
}

}  // namespace

// Tries each port with a fresh socket; the caller owns the one returned. A nonzero result from
// bind counts as success, and boundPort is set only then.
kelTCPSocket* listenOnFreePort(bool& useSDP, const kelIPAddr& addr, int firstPort, int backlog,
                               int& boundPort) {
    kelSocket::socket_type lastType = kelSocket::TCP_SOCKET;
    for (;;) {
        for (int port = firstPort < 1 ? 1 : firstPort; port <= LAST_PORT; ++port) {
            auto* s = new kelTCPSocket(useSDP ? kelSocket::SDP_SOCKET : kelSocket::TCP_SOCKET);
            lastType = s->getType();
            if (s->getFd() >= 0)
                setCloseOnExec(s->getFd());
            if (s->getFd() >= 0 && s->bind(static_cast<unsigned short>(port), &addr) != 0) {
                s->setNoDelay();
                if (s->listen(backlog)) {
                    boundPort = port;
                    return s;
                }
            }
            delete s;
        }
        // Clears the caller's flag too and repeats the whole range with TCP. useSDP is false by
        // then, so the outer loop runs at most twice.
        if (useSDP) {
            std::fputs("KEL WLN ERROR: cannot bind SDP socket; reverting to TCP socket transport.\n", stderr);
            useSDP = false;
            continue;
        }
        std::fprintf(stderr, "KEL WLN ERROR (type: %s): cannot find a free port\n", typeName(lastType));
        return nullptr;
    }
}

int64_t monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Milliseconds to wait in one poll: a slice, cut at the deadline.
int sliceUntil(int64_t deadlineMs) {
    // No deadline gives a full slice. With 45000 ms left the result is 30000, with 12000 left
    // 12000; past the deadline it is 0, so poll returns at once.
    if (deadlineMs <= 0)
        return WAIT_SLICE_MS;
    int64_t left = deadlineMs - monotonicMs();
    if (left <= 0)
        return 0;
    return left < WAIT_SLICE_MS ? static_cast<int>(left) : WAIT_SLICE_MS;
}

bool woken(int wakeFd) {
    if (wakeFd < 0)
        return false;
    pollfd p{wakeFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Sleeps up to ms, returning early (true) when the wake descriptor fires.
bool sleepOrWake(int wakeFd, int ms) {
    if (wakeFd < 0) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        return false;
    }
    int64_t deadline = monotonicMs() + ms;
    for (;;) {
        int64_t left = deadline - monotonicMs();
        if (left <= 0)
            return false;
        pollfd p{wakeFd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc > 0)
            return true;
    }
}

}  // namespace

// The counter only moves forward, so a later call with the same counter does not retry ports
// already found taken. Each attempt uses a new socket, and the caller owns the one returned.
kelTCPSocket* connectFrom(bool useSDP, const kelIPAddr& local, int& portCounter, const kelIPAddr& addr,
                          int port, int wakeFd, bool reuse) {
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        if (woken(wakeFd))
            return nullptr;
        kelTCPSocket* s = nullptr;
        // Bind to our own address at the next free port of the counter.
        while (portCounter <= LAST_PORT - 1) {
            s = new kelTCPSocket(useSDP ? kelSocket::SDP_SOCKET : kelSocket::TCP_SOCKET);
            if (s->getFd() < 0) {
                delete s;
                return nullptr;
            }
            setCloseOnExec(s->getFd());
            if (reuse)
                s->setReuse();
            if (s->bind(static_cast<unsigned short>(portCounter), &local) != 0)
                break;
            delete s;
            s = nullptr;
            ++portCounter;
        }
        if (!s)
            return nullptr;
        if (s->connect(addr, static_cast<unsigned short>(port)))
            return s;
        // Saved before the delete, because closing the socket may change errno.
        const int err = errno;
        delete s;
        // The local port clashes with an earlier connection: take the next one now.
        if (err == EADDRINUSE || err == EADDRNOTAVAIL) {
            // This uses up an attempt but skips the pause, as another port can be tried at once.
            ++portCounter;
            continue;
        }
        if (attempt + 1 < CONNECT_ATTEMPTS && sleepOrWake(wakeFd, 1000))
            return nullptr;
    }
    return nullptr;
}

// A hang-up or error on fd also returns 1, so the caller's next read meets it. The wake descriptor
// is checked first and wins when both are ready.
int waitReadable(int fd, int wakeFd, int64_t deadlineMs) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int rc = ::poll(p, wakeFd >= 0 ? 2 : 1, sliceUntil(deadlineMs));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (wakeFd >= 0 && (p[1].revents & POLLIN))
            return -1;
        if (rc > 0 && p[0].revents)
            return (p[0].revents & POLLNVAL) ? -1 : 1;
        if (deadlineMs > 0 && monotonicMs() >= deadlineMs)
            return 0;
    }
}

kelUINT32 peerAddress(const kelSocket& s) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (::getpeername(s.getFd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return 0;
    return ntohl(sa.sin_addr.s_addr);
}

bool peerIs(const kelSocket& s, kelUINT32 expected, char got[16], char want[16]) {
    const kelUINT32 from = peerAddress(s);
    if (from == expected)
        return true;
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

bool sdpAvailable() {
    for (int family : {27, 26}) {
        int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

namespace {

void say(const char* text) {
    if (text)
        std::fputs(text, stderr);
}

}  // namespace

// Each round polls only unfinished directions, since a socket with nothing left to send would
// otherwise report writable at once and keep the loop spinning. Pointers and counts advance in
// place, so after Failed or Woken they show how far each connection got.
IoStatus transferAll(Transfer* ts, size_t count, int wakeFd, const IoMessages& msgs, int64_t deadlineMs) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (;;) {
        fds.clear();
        which.clear();
        for (size_t i = 0; i < count; ++i) {
            short ev = 0;
            if (ts[i].recvLeft > 0)
                ev |= POLLIN;
            if (ts[i].sendLeft > 0)
                ev |= POLLOUT;
            if (!ev)
                continue;
            if (ts[i].fd < 0) {
                say(msgs.except);
                return IoStatus::Failed;
            }
            fds.push_back({ts[i].fd, ev, 0});
            which.push_back(i);
        }
        if (fds.empty())
            return IoStatus::Done;
        // Added last so that fds[k] and which[k] keep matching; the loop over which never reaches
        // it.
        if (wakeFd >= 0)
            fds.push_back({wakeFd, POLLIN, 0});
        int rc = ::poll(fds.data(), fds.size(), sliceUntil(deadlineMs));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            say(msgs.poll);
            return IoStatus::Failed;
        }
        if (wakeFd >= 0 && (fds.back().revents & POLLIN))
            return IoStatus::Woken;
        if (rc == 0) {
            if (deadlineMs > 0 && monotonicMs() >= deadlineMs) {
                say(msgs.poll);
                return IoStatus::Failed;
            }
            continue;
        }
        for (size_t k = 0; k < which.size(); ++k) {
            const short re = fds[k].revents;
            if (!re)
                continue;
            Transfer& t = ts[which[k]];
            if (re & POLLNVAL) {
                say(msgs.except);
                return IoStatus::Failed;
            }
            // Errors and hang-ups show in the read or write below.
            if (t.recvLeft > 0 && (re & (POLLIN | POLLERR | POLLHUP))) {
                ssize_t n;
                do {
                    n = ::recv(t.fd, t.recvPtr, static_cast<size_t>(t.recvLeft), 0);
                } while (n < 0 && errno == EINTR);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    say(msgs.read);
                    return IoStatus::Failed;
                }
                if (n > 0) {
                    t.recvPtr += n;
                    t.recvLeft -= n;
                }
            }
            if (t.sendLeft > 0 && (re & (POLLOUT | POLLERR | POLLHUP))) {
                ssize_t n;
                do {
                    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of
                    // raising SIGPIPE, which by default ends the process.
                    n = ::send(t.fd, t.sendPtr, static_cast<size_t>(t.sendLeft), MSG_NOSIGNAL);
                } while (n < 0 && errno == EINTR);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    say(msgs.write);
                    return IoStatus::Failed;
                }
                if (n > 0) {
                    t.sendPtr += n;
                    t.sendLeft -= n;
                }
            }
        }
    }
}

// Done means the kernel has taken the bytes, not that the peer has read them. The progress record
// is local, so after Woken or Failed the caller cannot resume the message.
IoStatus sendAll(int fd, const void* data, int64_t length, int wakeFd, const IoMessages& msgs,
                 int64_t deadlineMs) {
    Transfer t;
    t.fd = fd;
    t.sendPtr = static_cast<const uint8_t*>(data);
    t.sendLeft = length;
    return transferAll(&t, 1, wakeFd, msgs, deadlineMs);
}

IoStatus recvAll(int fd, void* data, int64_t length, int wakeFd, const IoMessages& msgs,
                 int64_t deadlineMs) {
    Transfer t;
    t.fd = fd;
    t.recvPtr = static_cast<uint8_t*>(data);
    t.recvLeft = length;
    return transferAll(&t, 1, wakeFd, msgs, deadlineMs);
}

// Every transfer points at the same block, so it must stay unchanged until the return. No deadline
// is passed: a slow peer can hold the call until it is woken or fails.
IoStatus sendToAll(const std::vector<int>& fds, const void* data, int64_t length, int wakeFd,
                   const IoMessages& msgs) {
    if (fds.empty() || length <= 0)
        return IoStatus::Done;
    std::vector<Transfer> ts(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        ts[i].fd = fds[i];
        ts[i].sendPtr = static_cast<const uint8_t*>(data);
        ts[i].sendLeft = length;
    }
    return transferAll(ts.data(), ts.size(), wakeFd, msgs);
}

// If no pipe can be made both ends are -1: fire then does nothing, and the waits treat a negative
// descriptor as no wake-up. Non-blocking ends keep fire from hanging on a full pipe.
WakePipe::WakePipe() {
    if (::pipe2(_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        _fds[0] = _fds[1] = -1;
}

WakePipe::~WakePipe() {
    if (_fds[0] >= 0)
        ::close(_fds[0]);
    if (_fds[1] >= 0)
        ::close(_fds[1]);
}

void WakePipe::fire() {
    if (_fds[1] < 0)
        return;
    const char c = 1;
    ssize_t n;
    do {
        // A full pipe fails with EAGAIN and ends the loop; it is readable then anyway.
        n = ::write(_fds[1], &c, 1);
    } while (n < 0 && errno == EINTR);
}

}  // namespace wlnsock
