/*
 * Wraps stream, datagram, raw ICMP and Unix sockets in objects that own one descriptor, with -1
 * standing for no socket. The constructor creates the descriptor through a replaceable function,
 * and methods that use it check it first, so a failed creation shows up as a failure result of
 * later calls. Transfers and accepts interrupted by a signal are repeated, while close and connect
 * need handling of their own. Accepted connections come back as new objects that the caller must
 * delete.
 */
#include "kelSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include "kelEnv.h"

namespace {

// Address families under which SDP stream sockets exist on hosts that have them.
constexpr int kSdpFamily = 27;
constexpr int kSdpFamilyOld = 26;

int systemSocket(int domain, int type, int protocol) {
    return ::socket(domain, type, protocol);
}

// Takes port and address in host order and stores both in network order: port 80 becomes the bytes
// 0x00 0x50.
sockaddr_in ipv4Address(unsigned short port, kelUINT32 hostOrderAddr) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(hostOrderAddr);
    return sa;
}

// Fills a Unix socket address. A path that is empty or does not fit would bind or
// connect an unnamed (or abstract) address instead of the one asked for: refused.
bool unixAddress(const char* path, sockaddr_un& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (path == nullptr) return false;
    size_t len = std::strlen(path);
    if (len == 0 || len > kelUNIXSocket::maxPathLength) return false;
    // The terminator is not copied: the memset above has already zeroed what follows the path.
    std::memcpy(sa.sun_path, path, len);
    return true;
}

// A blocking connect interrupted by a signal goes on in the background: wait for
// its outcome instead of starting a second connect.
bool finishInterruptedConnect(int fd) {
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return false;
    // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    if (err != 0) {
        // Makes the late failure look to the caller like one reported by connect itself.
        errno = err;
        return false;
    }
    return true;
}

bool connectFd(int fd, const sockaddr* sa, socklen_t len) {
    if (::connect(fd, sa, len) == 0) return true;
    if (errno == EINTR) return finishInterruptedConnect(fd);
    return false;
}

int acceptFd(int fd, sockaddr* sa, socklen_t* len) {
    socklen_t room = len ? *len : 0;
    int rc;
    do {
        // accept overwrites the length with the peer's address size, so each retry must offer the
        // full room again.
        if (len) *len = room;
        rc = ::accept(fd, sa, len);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// One datagram from an IPv4 peer; the sender's address and port (host order) are
// stored only when something arrived from an IPv4 address.
ssize_t recvFromV4(int fd, void* buffer, size_t size, kelIPAddr* from, unsigned short* port) {
    sockaddr_in sa;
    socklen_t len;
    ssize_t n;
    do {
        len = sizeof sa;
        std::memset(&sa, 0, sizeof sa);
        n = ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    } while (n < 0 && errno == EINTR);
    // An empty datagram (n of 0) leaves the caller's address and port untouched, just as an error
    // does.
    if (n > 0 && len >= sizeof sa && sa.sin_family == AF_INET) {
        if (from) *from = kelIPAddr(static_cast<kelUINT32>(ntohl(sa.sin_addr.s_addr)));
        if (port) *port = ntohs(sa.sin_port);
    }
    return n;
}

ssize_t sendToV4(int fd, const void* buffer, size_t length, const kelIPAddr& to, unsigned short port) {
    sockaddr_in sa = ipv4Address(port, to.getIPAddr());
    ssize_t n;
    do {
        n = ::sendto(fd, buffer, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool wouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

}  // namespace

// Constructors that create a socket and sdpAvailable() go through this function; accepted
// descriptors do not.
kelSocket::CreateFunction kelSocket::createFn = systemSocket;

kelSocket::kelSocket(socket_type kind) : _type(kind) {
    switch (kind) {
    case UNIX_SOCKET:
        _fd = createFn(AF_UNIX, SOCK_STREAM, 0);
        break;
    case ICMP_SOCKET:
        _fd = createFn(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        break;
    case UDP_SOCKET:
        _fd = createFn(AF_INET, SOCK_DGRAM, 0);
        break;
    case SDP_SOCKET:
        _fd = createFn(kSdpFamily, SOCK_STREAM, 0);
        // The second family number is tried only after the first is refused; TCP follows when both
        // fail.
        if (_fd < 0) _fd = createFn(kSdpFamilyOld, SOCK_STREAM, 0);
        if (_fd >= 0) break;
        fallBackToTcp();
        // The kind changes with the fall-back, so the object describes the socket it really holds.
        _type = TCP_SOCKET;
        _fd = createFn(AF_INET, SOCK_STREAM, 0);
        break;
    case TCP_SOCKET:
    default:  // unknown kinds get a stream socket and keep their kind
        _fd = createFn(AF_INET, SOCK_STREAM, 0);
        break;
    }
    // Folds any negative result into -1, the one value close() recognises as no socket.
    if (_fd < 0) _fd = -1;
}

kelSocket::~kelSocket() {
    close();
}

// Probes by creating a socket and closing it at once; unlike the constructor it neither warns nor
// records a fall-back.
bool kelSocket::sdpAvailable() {
    for (int family : {kSdpFamily, kSdpFamilyOld}) {
        const int fd = createFn(family, SOCK_STREAM, 0);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

void kelSocket::fallBackToTcp() {
    // SDP is the transports' first try on every host; the fall-back is news
    // only to a user who asked for SDP.
    if (!kelEnv::getBool("WLN_DISABLE_SDP", true))
        std::fprintf(stderr, "KEL Warning: cannot create SDP socket, falling back to TCP/IP sockets.\n");
    kelEnv::setDefault("WLN_DISABLE_SDP", "1", true);
}

void kelSocket::close() {
    if (_fd == -1) return;
    // Not retried on EINTR: Linux releases the descriptor in any case.
    ::close(_fd);
    // Without this, a second close() or the destructor could close a number the system has since
    // given to another file.
    _fd = -1;
}

// Returns the bound port in network byte order, 0 on failure. Binding 8080 (0x1F90) on a
// little-endian host returns 0x901F, or 36895, so apply ntohs before printing it. A null addr
// binds all local interfaces.
unsigned short kelSocket::bind(unsigned short port, const kelIPAddr* addr) {
    if (_fd < 0) return 0;
    sockaddr_in sa = ipv4Address(port, addr ? addr->getIPAddr() : INADDR_ANY);
    if (::bind(_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return 0;
    if (port != 0) return sa.sin_port;
    // Port 0 asks the system for a free port; report the one it chose, so that
    // success is never mistaken for failure.
    sockaddr_in bound;
    socklen_t len = sizeof bound;
    if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0 || bound.sin_family != AF_INET) return 0;
    return bound.sin_port;
}

bool kelSocket::setNonBlocking() {
    if (_fd < 0) return false;
    int flags = ::fcntl(_fd, F_GETFL);
    // The current flags are read first so that only O_NONBLOCK changes and other status flags
    // survive.
    return flags >= 0 && ::fcntl(_fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool kelSocket::setBlocking() {
    if (_fd < 0) return false;
    int flags = ::fcntl(_fd, F_GETFL);
    return flags >= 0 && ::fcntl(_fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A result of 0 has more than one meaning: the peer closed the stream, or a non-blocking socket
// has nothing waiting. Real errors give -1.
ssize_t kelSocket::read(void* buffer, size_t size) {
    if (_fd < 0) return -1;
    ssize_t n;
    do {
        n = ::recv(_fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && wouldBlock(errno)) return 0;
    return n;
}

// May send less than length, so the caller must go on from the returned count; 0 also means that a
// non-blocking socket has no room now.
ssize_t kelSocket::write(const void* buffer, size_t length) {
    if (_fd < 0) return -1;
    ssize_t n;
    // MSG_NOSIGNAL: a peer that went away is an error for the caller, not the end
    // of the process.
    do {
        n = ::send(_fd, buffer, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && wouldBlock(errno)) return 0;
    return n;
}

// A refused option is both printed and returned as false; an object without a descriptor fails
// silently.
bool kelSocket::setOption(int level, int name, const void* value, socklen_t len, const char* failMessage) {
    if (_fd < 0) return false;
    if (::setsockopt(_fd, level, name, value, len) == 0) return true;
    std::fputs(failMessage, stderr);
    return false;
}

bool kelSocket::setNoDelay() {
    // Turns off the gathering of small writes into larger segments, trading extra packets for
    // lower delay.
    int on = 1;
    return setOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on, "KELCommon - kelSocket::setNoDelay() failed.\n");
}

bool kelSocket::setReuse() {
    // Takes effect for a later bind(), so call it before binding; it lets a restarted server reuse
    // a port whose old connections are still in TIME_WAIT.
    int on = 1;
    return setOption(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, "KELCommon - kelSocket::setReuse() failed.\n");
}

bool kelSocket::setSendBuffer(int size) {
    return setOption(SOL_SOCKET, SO_SNDBUF, &size, sizeof size, "KELCommon - kelSocket::setSendBuffer() failed.\n");
}

bool kelSocket::setRecvBuffer(int size) {
    return setOption(SOL_SOCKET, SO_RCVBUF, &size, sizeof size, "KELCommon - kelSocket::setRecvBuffer() failed.\n");
}

bool kelSocket::setKeepalive(bool on) {
    int value = on ? 1 : 0;
    return setOption(SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value, "KELCommon - kelSocket::setKeepalive() failed.\n");
}

bool kelSocket::setLinger(bool on, int seconds) {
    linger l;
    l.l_onoff = on ? 1 : 0;
    // The seconds matter only when lingering is on; on with 0 makes closing a TCP connection
    // discard unsent data and reset it.
    l.l_linger = seconds;
    return setOption(SOL_SOCKET, SO_LINGER, &l, sizeof l, "KELCommon - kelSocket::setLinger() failed.\n");
}

unsigned short kelSocket::getServByName(const char* name) {
    if (name == nullptr) return 0;
    servent entry;
    servent* found = nullptr;
    char buf[4096];
    // A null protocol accepts an entry for any protocol. The reentrant call fills local storage,
    // so threads do not overwrite each other's result.
    if (::getservbyname_r(name, nullptr, &entry, buf, sizeof buf, &found) != 0 || found == nullptr) return 0;
    // Host order here, unlike the result of bind().
    return ntohs(static_cast<uint16_t>(found->s_port));
}

// --- kelTCPSocket ---

kelTCPSocket::kelTCPSocket(int fd, const struct sockaddr* addr, socklen_t addrLen)
    : kelSocket(fd < 0 ? -1 : fd, TCP_SOCKET) {
    if (addr != nullptr && addrLen > 0) {
        // The copy is cut to the size of _remote: a 28-byte IPv6 address would keep its first 16
        // bytes.
        socklen_t n = addrLen < sizeof _remote ? addrLen : static_cast<socklen_t>(sizeof _remote);
        std::memcpy(&_remote, addr, n);
        _remoteLen = n;
    }
}

bool kelTCPSocket::listen(int backlog) {
    return _fd >= 0 && ::listen(_fd, backlog) == 0;
}

bool kelTCPSocket::connect(const kelIPAddr& addr, unsigned short port) {
    // Stored before the attempt, so getRemoteAddr() and getRemotePort() name the target even when
    // connecting fails.
    _remote = ipv4Address(port, addr.getIPAddr());
    _remoteLen = sizeof _remote;
    if (_fd < 0) return false;
    return connectFd(_fd, reinterpret_cast<const sockaddr*>(&_remote), _remoteLen);
}

kelTCPSocket* kelTCPSocket::accept() {
    if (_fd < 0) return nullptr;
    // Large enough for a peer address of any family; the new object keeps what fits.
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    // Only a negative result is a failure: descriptor 0 is a connection like any other.
    int fd = acceptFd(_fd, reinterpret_cast<sockaddr*>(&peer), &len);
    if (fd < 0) return nullptr;
    return new kelTCPSocket(fd, reinterpret_cast<const sockaddr*>(&peer), len);
}

unsigned short kelTCPSocket::getRemotePort() const {
    return ntohs(_remote.sin_port);
}

kelIPAddr kelTCPSocket::getRemoteAddr() const {
    return kelIPAddr(static_cast<kelUINT32>(ntohl(_remote.sin_addr.s_addr)));
}

// --- kelUDPSocket ---

ssize_t kelUDPSocket::recv(void* buffer, size_t size, kelIPAddr& from, unsigned short& port) {
    if (_fd < 0) return -1;
    // Unlike read(), an empty non-blocking socket gives -1 with errno set to EAGAIN, not 0.
    return recvFromV4(_fd, buffer, size, &from, &port);
}

ssize_t kelUDPSocket::send(const void* buffer, size_t length, const kelIPAddr& to, unsigned short port) {
    if (_fd < 0) return -1;
    return sendToV4(_fd, buffer, length, to, port);
}

// --- kelUNIXSocket ---

kelUNIXSocket::kelUNIXSocket(const char* path) : kelSocket(UNIX_SOCKET) {
    if (_fd < 0) return;
    sockaddr_un sa;
    // A refused path or failed bind, for instance because the path already exists, closes the
    // descriptor; listen() and accept() then fail.
    if (!unixAddress(path, sa) || ::bind(_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) close();
}

bool kelUNIXSocket::listen(int backlog) {
    return _fd >= 0 && ::listen(_fd, backlog) == 0;
}

kelUNIXSocket* kelUNIXSocket::accept() {
    if (_fd < 0) return nullptr;
    // The peer's address is not requested, since the new object stores none.
    int fd = acceptFd(_fd, nullptr, nullptr);
    if (fd < 0) return nullptr;
    return new kelUNIXSocket(fd);
}

bool kelUNIXSocket::connect(const char* path) {
    if (_fd < 0) return false;
    sockaddr_un sa;
    if (!unixAddress(path, sa)) {
        // No system call has set errno at this point, so every refused path, null and empty
        // included, gets this value.
        errno = ENAMETOOLONG;
        return false;
    }
    return connectFd(_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

// --- kelICMPSocket ---

ssize_t kelICMPSocket::recvfrom(void* buffer, size_t size, kelIPAddr& from) {
    if (_fd < 0) return -1;
    // Raw IPv4 sockets deliver the IP header too: without IP options the ICMP message starts at
    // byte 20 of the buffer.
    return recvFromV4(_fd, buffer, size, &from, nullptr);
}

ssize_t kelICMPSocket::sendto(const void* buffer, size_t length, const kelIPAddr& to) {
    if (_fd < 0) return -1;
    // ICMP has no ports, hence 0. The buffer starts with the ICMP header, as the system adds the
    // IP header by default.
    return sendToV4(_fd, buffer, length, to, 0);
}
