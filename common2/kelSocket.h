// Thin socket classes over BSD sockets: stream (TCP, with the SDP fall-back, and
// Unix), datagram (UDP) and raw ICMP. They neither buffer, frame nor loop over
// partial transfers; short reads and writes are the caller's business.
#pragma once

#include <cstddef>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include "kelIPAddr.h"

class kelSocket {
public:
    // Other values are allowed too (a stream socket that keeps its kind), hence
    // the fixed underlying type.
    enum socket_type : int { TCP_SOCKET = 0, UNIX_SOCKET = 1, SDP_SOCKET = 2, ICMP_SOCKET = 3, UDP_SOCKET = 4 };

    // Creates the system socket; same signature as ::socket. Replaceable so that
    // tests can play a host where the SDP families exist.
    typedef int (*CreateFunction)(int domain, int type, int protocol);
    static CreateFunction createFn;

    // Creates a socket of that kind; an SDP request falls back to TCP when no SDP
    // family can be created. A failed creation leaves the descriptor at -1.
    explicit kelSocket(socket_type kind);
    virtual ~kelSocket();

    // Whether this host can create SDP stream sockets under either family.
    static bool sdpAvailable();
    // This process uses TCP where SDP was meant from now on: WLN_DISABLE_SDP
    // becomes 1, and only a user who asked for SDP (WLN_DISABLE_SDP=0) is told.
    static void fallBackToTcp();

    // A socket owns its descriptor: copies would close it twice.
    kelSocket(const kelSocket&) = delete;
    kelSocket& operator=(const kelSocket&) = delete;

    int getFd() const { return _fd; }
    socket_type getType() const { return _type; }

    void close();

    // Binds to the port (host order) on addr, or on every local address when addr
    // is null. Returns the bound port in network order, 0 on failure.
    unsigned short bind(unsigned short port, const kelIPAddr* addr = nullptr);

    bool setNonBlocking();
    bool setBlocking();

    // One receive / one send. Byte count; 0 at orderly close or when a non-blocking
    // socket would block; -1 on error or without a descriptor.
    ssize_t read(void* buffer, size_t size);
    ssize_t write(const void* buffer, size_t length);

    bool setNoDelay();
    bool setReuse();
    bool setSendBuffer(int size);
    bool setRecvBuffer(int size);
    bool setKeepalive(bool on);
    bool setLinger(bool on, int seconds);

    // Port of a named service (any protocol) in host order, 0 when not listed.
    static unsigned short getServByName(const char* name);

    // Start-up and shut-down hooks of the socket layer; nothing to do on Linux.
    static void initSockets() {}
    static void finiSockets() {}

protected:
    // Wraps an existing descriptor (accepted connections).
    kelSocket(int fd, socket_type kind) : _fd(fd), _type(kind) {}

    bool setOption(int level, int name, const void* value, socklen_t len, const char* failMessage);

    int _fd = -1;
    socket_type _type;
};

class kelTCPSocket : public kelSocket {
public:
    // A stream socket of kind TCP_SOCKET, or SDP_SOCKET (which may fall back to TCP).
    explicit kelTCPSocket(socket_type kind = TCP_SOCKET) : kelSocket(kind == SDP_SOCKET ? SDP_SOCKET : TCP_SOCKET) {}
    // Wraps an accepted or connected descriptor; addr may be null.
    kelTCPSocket(int fd, const struct sockaddr* addr, socklen_t addrLen);

    bool listen(int backlog);
    bool connect(const kelIPAddr& addr, unsigned short port);
    // New connection owned by the caller, or null.
    kelTCPSocket* accept();

    unsigned short getRemotePort() const;
    kelIPAddr getRemoteAddr() const;

private:
    struct sockaddr_in _remote = {};
    socklen_t _remoteLen = 0;
};

class kelUDPSocket : public kelSocket {
public:
    kelUDPSocket() : kelSocket(UDP_SOCKET) {}

    // One recvfrom; on a positive count the sender's address and port (host order)
    // are stored.
    ssize_t recv(void* buffer, size_t size, kelIPAddr& from, unsigned short& port);
    ssize_t send(const void* buffer, size_t length, const kelIPAddr& to, unsigned short port);
};

class kelUNIXSocket : public kelSocket {
public:
    // Longest path that fits a Unix socket address with its terminating NUL.
    static constexpr size_t maxPathLength = sizeof(sockaddr_un::sun_path) - 1;

    kelUNIXSocket() : kelSocket(UNIX_SOCKET) {}
    // Creates and binds to path; the descriptor is -1 when that fails or the path
    // is empty or too long.
    explicit kelUNIXSocket(const char* path);
    // Wraps an accepted descriptor.
    explicit kelUNIXSocket(int fd) : kelSocket(fd, UNIX_SOCKET) {}

    bool listen(int backlog);
    kelUNIXSocket* accept();
    bool connect(const char* path);
};

class kelICMPSocket : public kelSocket {
public:
    kelICMPSocket() : kelSocket(ICMP_SOCKET) {}

    ssize_t recvfrom(void* buffer, size_t size, kelIPAddr& from);
    ssize_t sendto(const void* buffer, size_t length, const kelIPAddr& to);
};
