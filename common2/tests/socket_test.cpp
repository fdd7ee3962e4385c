// Sockets over loopback: TCP, UDP, Unix and raw ICMP, the SDP fall-back, option
// setters, and the failure paths (closed objects, vanished peers, bad paths).
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "kelSocket.h"
#include "temp_dir.h"

namespace {

using wlntest::runInChild;

// The address is given in host byte order, which is why comparisons with the socket headers'
// constants go through htonl().
const kelIPAddr kLoopback(0x7f000001u);
// Compared byte for byte with what a child process writes to stderr, so a change of wording has to
// be made in both places.
const char kSdpWarning[] = "KEL Warning: cannot create SDP socket, falling back to TCP/IP sockets.\n";

// Inside runInChild: report the failed condition on stderr and exit non-zero.
#define CHILD_REQUIRE(cond)                                                                  \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "line %d: %s failed (errno %d)\n", __LINE__, #cond, errno); \
            return 1;                                                                        \
        }                                                                                    \
    } while (0)

// The port the system gave to a socket, in host order, or 0 when it cannot be asked. Needed for a
// client, whose port is chosen during connect().
unsigned short localPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// Reads exactly n bytes with a bounded wait; read() itself makes one call only.
std::string readExactly(kelSocket& s, size_t n) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd p{s.getFd(), POLLIN, 0};
        // A time-out or an interrupted poll just goes round again; the deadline is what ends the
        // loop, so a missing byte costs five seconds and not a hang.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        // Never asks for more than is still wanted, so bytes that follow the n expected ones stay
        // in the socket for the next read.
        ssize_t got = s.read(buf, std::min(sizeof buf, n - out.size()));
        // The peer has closed or the read failed. The short string goes back to the caller, whose
        // comparison then fails.
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

// A listening socket on loopback, a client connected to it and the accepted end.
struct TcpPair {
    kelTCPSocket listener;
    kelTCPSocket client;
    // accept() hands over a new object, or null on failure, and the caller has to delete it.
    std::unique_ptr<kelTCPSocket> server;
    unsigned short port = 0;

    // One thread is enough: the system completes the connection through the listen queue, so
    // connect() returns before accept() is called. For the same reason listen() has to come before
    // connect().
    bool open() {
        // bind() returns the port in network order while connect() takes it in host order, hence
        // the conversion. Zero means failure in both orders.
        port = ntohs(listener.bind(0, &kLoopback));
        if (port == 0 || !listener.listen(4) || !client.connect(kLoopback, port)) return false;
        server.reset(listener.accept());
        return server != nullptr;
    }
};

// Replaces socket creation for one test and restores it afterwards.
struct CreateSeam {
    struct Call {
        int domain, type, protocol;
        bool operator==(const Call&) const = default;
    };
    // The replacement function is static and has no object to write to, so its record is static
    // too. Only one seam may therefore be in use at a time.
    static inline std::vector<Call> calls;
    static inline std::vector<int> families;  // families that can be created

    explicit CreateSeam(std::vector<int> available) {
        // The record outlives a seam, so calls of an earlier test would otherwise be counted in
        // this one.
        calls.clear();
        families = std::move(available);
        kelSocket::createFn = &create;
    }
    ~CreateSeam() { kelSocket::createFn = saved; }

    // Hands out an ordinary socket as the stand-in for any family it offers.
    static int create(int domain, int type, int protocol) {
        // Recorded before the outcome is known, so refused attempts show up as well; the fall-back
        // tests depend on the full list of tries.
        calls.push_back({domain, type, protocol});
        for (int f : families)
            if (f == domain) return ::socket(AF_INET, SOCK_STREAM, 0);
        // Fails the way socket(2) does for an unknown family, with -1 and errno set.
        errno = EAFNOSUPPORT;
        return -1;
    }

    // Initialised before the constructor body installs the replacement, so it holds the function
    // that was there before. Setting it after that assignment would make the destructor restore
    // the replacement.
    kelSocket::CreateFunction saved = kelSocket::createFn;
};

// A copy would hold the same descriptor, and the second destructor would close a number that may
// by then belong to something else. The derived classes are checked too, since they could declare
// copying themselves.
static_assert(!std::is_copy_constructible_v<kelSocket> && !std::is_copy_assignable_v<kelSocket>);
static_assert(!std::is_copy_constructible_v<kelTCPSocket> && !std::is_copy_assignable_v<kelTCPSocket>);
static_assert(!std::is_copy_constructible_v<kelUNIXSocket> && !std::is_copy_assignable_v<kelUNIXSocket>);
static_assert(!std::is_copy_constructible_v<kelUDPSocket> && !std::is_copy_assignable_v<kelUDPSocket>);

}  // namespace

// --- creation ---

TEST(SocketCreation, KindsMapToFamilies) {
    using C = CreateSeam::Call;
    struct Case {
        const char* what;
        // A function and not a finished socket: the object must be created inside the loop, once
        // the seam is in place.
        std::function<kelSocket*()> make;
        C expected;
        // Expected getType(). The unknown kind 9 is created with the TCP family yet still reports
        // 9, so the type is not corrected.
        int kind;
    } cases[] = {
        {"TCP", [] { return new kelSocket(kelSocket::TCP_SOCKET); }, {AF_INET, SOCK_STREAM, 0}, 0},
        {"UNIX", [] { return new kelSocket(kelSocket::UNIX_SOCKET); }, {AF_UNIX, SOCK_STREAM, 0}, 1},
        {"ICMP", [] { return new kelSocket(kelSocket::ICMP_SOCKET); }, {AF_INET, SOCK_RAW, IPPROTO_ICMP}, 3},
        {"UDP", [] { return new kelSocket(kelSocket::UDP_SOCKET); }, {AF_INET, SOCK_DGRAM, 0}, 4},
        {"unknown kind",
         [] { return new kelSocket(static_cast<kelSocket::socket_type>(9)); },
         {AF_INET, SOCK_STREAM, 0},
         9},
        {"kelTCPSocket", [] { return new kelTCPSocket(); }, {AF_INET, SOCK_STREAM, 0}, 0},
        {"kelUDPSocket", [] { return new kelUDPSocket(); }, {AF_INET, SOCK_DGRAM, 0}, 4},
        {"kelUNIXSocket", [] { return new kelUNIXSocket(); }, {AF_UNIX, SOCK_STREAM, 0}, 1},
        {"kelICMPSocket", [] { return new kelICMPSocket(); }, {AF_INET, SOCK_RAW, IPPROTO_ICMP}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Installed before make() so that it sees the creation. The raw ICMP kind gets an ordinary
        // socket here and hence needs no privileges.
        CreateSeam seam({AF_INET, AF_UNIX});
        std::unique_ptr<kelSocket> s(c.make());
        // Fatal because calls[0] is read next; exactly one call also shows that these kinds try no
        // second family.
        ASSERT_EQ(CreateSeam::calls.size(), 1u);
        EXPECT_EQ(CreateSeam::calls[0], c.expected);
        EXPECT_EQ(static_cast<int>(s->getType()), c.kind);
        EXPECT_GE(s->getFd(), 0);
    }
}

// The SDP families are played by the seam; each case runs in a child so that the
// warning on stderr and the environment variable are its own.
TEST(SocketCreation, SdpFamiliesAndFallBack) {
    struct Case {
        const char* what;
        std::vector<int> available;
        // Families in the order of the attempts. Trying stops at the first success: with 27
        // available, 26 does not appear.
        std::vector<int> tried;
        kelSocket::socket_type kind;
        // False only in the last row: even when TCP cannot be created either, the object reports
        // the TCP type and has no descriptor.
        bool haveFd;
        const char* stderrText;
        // The fall-back switches the variable to "1"; it stays "0" as long as one of the two SDP
        // families works.
        const char* envAfter;
    } cases[] = {
        {"family 27 exists", {27}, {27}, kelSocket::SDP_SOCKET, true, "", "0"},
        {"only family 26 exists", {26}, {27, 26}, kelSocket::SDP_SOCKET, true, "", "0"},
        {"no SDP: TCP instead", {AF_INET}, {27, 26, AF_INET}, kelSocket::TCP_SOCKET, true, kSdpWarning, "1"},
        {"nothing can be created", {}, {27, 26, AF_INET}, kelSocket::TCP_SOCKET, false, kSdpWarning, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = runInChild([&c] {
            // The value "0" asks for SDP expressly, and this is what makes the fall-back print its
            // warning. With the variable unset the fall-back is silent, as the next test shows.
            CHILD_REQUIRE(setenv("WLN_DISABLE_SDP", "0", 1) == 0);
            CreateSeam seam(c.available);
            kelTCPSocket s(kelSocket::SDP_SOCKET);
            // kind differs from the requested SDP_SOCKET after a fall-back, so callers can learn
            // from getType() what they really got.
            CHILD_REQUIRE(s.getType() == c.kind);
            CHILD_REQUIRE((s.getFd() >= 0) == c.haveFd);
            std::vector<int> tried;
            for (const auto& call : CreateSeam::calls) {
                CHILD_REQUIRE(call.type == SOCK_STREAM && call.protocol == 0);
                tried.push_back(call.domain);
            }
            CHILD_REQUIRE(tried == c.tried);
            const char* env = getenv("WLN_DISABLE_SDP");
            CHILD_REQUIRE(env && std::strcmp(env, c.envAfter) == 0);
            return 0;
        });
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.status, 0) << r.err;
        // CHILD_REQUIRE writes to the same stderr, so the text is compared only if no condition
        // failed; otherwise its message would hide behind a second mismatch.
        if (r.status == 0) {
            EXPECT_EQ(r.err, c.stderrText);
        }
    }
}

// This kernel has no SDP: the real fall-back gives working TCP sockets; SDP was
// not asked for, so nothing is said.
TEST(SocketCreation, SdpFallBackOnThisHost) {
    auto r = runInChild([] {
        // Removes a value inherited from the caller, which would decide whether the warning is
        // printed.
        unsetenv("WLN_DISABLE_SDP");
        kelTCPSocket listener(kelSocket::SDP_SOCKET);
        kelTCPSocket client(kelSocket::SDP_SOCKET);
        CHILD_REQUIRE(listener.getType() == kelSocket::TCP_SOCKET && client.getType() == kelSocket::TCP_SOCKET);
        const char* env = getenv("WLN_DISABLE_SDP");
        // The variable is set even though it did not exist before, so the fall-back is remembered
        // for the process and its children.
        CHILD_REQUIRE(env && std::strcmp(env, "1") == 0);
        unsigned short port = ntohs(listener.bind(0, &kLoopback));
        CHILD_REQUIRE(port != 0 && listener.listen(1));
        CHILD_REQUIRE(client.connect(kLoopback, port));
        // The fallen-back sockets must carry data like ordinary ones, so a full connection is made
        // and not just the type checked.
        std::unique_ptr<kelTCPSocket> server(listener.accept());
        CHILD_REQUIRE(server && client.write("sdp?", 4) == 4);
        CHILD_REQUIRE(readExactly(*server, 4) == "sdp?");
        return 0;
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status == 0) {
        EXPECT_EQ(r.err, "");
    }
}

// --- TCP ---

TEST(TcpSocket, LoopbackConversation) {
    kelTCPSocket listener;
    ASSERT_GE(listener.getFd(), 0);
    // Port 0 lets the system choose a free one, which keeps parallel test runs from colliding.
    unsigned short portN = listener.bind(0, nullptr);
    ASSERT_NE(portN, 0);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(getsockname(listener.getFd(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY)) << "null address binds every local address";
    EXPECT_EQ(bound.sin_port, portN) << "bind returns the bound port in network order";
    ASSERT_TRUE(listener.listen(4));

    // From here on the port is in host order: connect() takes it and getRemotePort() returns it
    // that way.
    const unsigned short port = ntohs(portN);
    kelTCPSocket client;
    ASSERT_TRUE(client.connect(kLoopback, port));
    EXPECT_EQ(client.getRemotePort(), port);
    EXPECT_EQ(client.getRemoteAddr().getIPAddr(), kLoopback.getIPAddr());

    std::unique_ptr<kelTCPSocket> server(listener.accept());
    ASSERT_TRUE(server);
    EXPECT_EQ(server->getType(), kelSocket::TCP_SOCKET);
    EXPECT_EQ(server->getRemoteAddr().getIPAddr(), kLoopback.getIPAddr());
    // The accepted end must report the client's own port, picked by the system in connect(), and
    // not the port listened on.
    EXPECT_EQ(server->getRemotePort(), localPort(client.getFd()));

    EXPECT_EQ(client.write("request", 7), 7);
    EXPECT_EQ(readExactly(*server, 7), "request");
    EXPECT_EQ(server->write("answer!", 7), 7);
    EXPECT_EQ(readExactly(client, 7), "answer!");

    client.close();
    EXPECT_EQ(client.getFd(), -1);
    char buf[8];
    // On a blocking socket 0 means that the peer has closed; an error would be -1.
    EXPECT_EQ(server->read(buf, sizeof buf), 0) << "orderly close of the peer";
}

TEST(TcpSocket, BindResults) {
    // A free port, asked for by number, comes back in network order.
    unsigned short freePort;
    {
        // The inner block ends the probe before its port is used again. It was never connected, so
        // nothing keeps the port busy after the close.
        kelTCPSocket probe;
        freePort = ntohs(probe.bind(0, &kLoopback));
        ASSERT_NE(freePort, 0);
    }
    kelTCPSocket byNumber;
    EXPECT_EQ(byNumber.bind(freePort, &kLoopback), htons(freePort));

    kelTCPSocket again;
    // byNumber still holds the port, so the second bind has to fail, and bind() reports failure as
    // 0, never a valid bound port.
    EXPECT_EQ(again.bind(freePort, &kLoopback), 0) << "port in use";

    kelTCPSocket closed;
    closed.close();
    EXPECT_EQ(closed.bind(0, nullptr), 0);
}

TEST(TcpSocket, ConnectMayBeRetriedAfterRefusal) {
    // Bound but not listening: the port is reserved, so nobody else can answer on it, and a
    // connection attempt is refused.
    kelTCPSocket target;
    unsigned short port = ntohs(target.bind(0, &kLoopback));
    ASSERT_NE(port, 0);
    kelTCPSocket client;
    EXPECT_FALSE(client.connect(kLoopback, port)) << "nobody listens yet";
    ASSERT_TRUE(target.listen(1));
    // The same object is used again, so a refused connect() must leave its descriptor open and
    // usable.
    EXPECT_TRUE(client.connect(kLoopback, port));
    std::unique_ptr<kelTCPSocket> server(target.accept());
    EXPECT_TRUE(server);
}

// Without MSG_NOSIGNAL the second write to a vanished peer ends the process.
TEST(TcpSocket, WriteToClosedPeerIsAnErrorNotASignal) {
    auto r = runInChild([] {
        // The signal's disposition and mask are inherited. If the caller ignored or blocked
        // SIGPIPE, the test would pass even without MSG_NOSIGNAL, so both are put back to normal.
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipeSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipeSet, nullptr);

        TcpPair p;
        CHILD_REQUIRE(p.open());
        p.server.reset();
        char block[1024] = {};
        ssize_t n = 0;
        // The first write after the peer's close can still succeed, as the reset arrives only in
        // answer to it. Up to 400 tries with pauses of 5 ms give it about two seconds.
        for (int i = 0; i < 400 && n >= 0; ++i) {
            n = p.client.write(block, sizeof block);
            if (n >= 0) usleep(5000);
        }
        CHILD_REQUIRE(n == -1);
        // Which of the two codes comes depends on whether the reset is noticed as such or after
        // the connection is already marked as broken.
        CHILD_REQUIRE(errno == EPIPE || errno == ECONNRESET);
        return 0;
    });
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(TcpSocket, AcceptedDescriptorZeroIsAConnection) {
    auto r = runInChild([] {
        kelTCPSocket listener;
        unsigned short port = ntohs(listener.bind(0, &kLoopback));
        CHILD_REQUIRE(port != 0 && listener.listen(1));
        kelTCPSocket client;
        CHILD_REQUIRE(client.connect(kLoopback, port));
        // Done in a child, because the test process would lose its standard input. Zero is a valid
        // descriptor, and a check such as "fd > 0" in accept() would throw the connection away.
        close(0);  // the accepted connection takes the lowest free descriptor
        std::unique_ptr<kelTCPSocket> server(listener.accept());
        CHILD_REQUIRE(server != nullptr);
        CHILD_REQUIRE(server->getFd() == 0);
        CHILD_REQUIRE(client.write("zero", 4) == 4);
        CHILD_REQUIRE(readExactly(*server, 4) == "zero");
        return 0;
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(TcpSocket, NonBlockingReadAndWrite) {
    TcpPair p;
    ASSERT_TRUE(p.open());
    kelTCPSocket& server = *p.server;

    ASSERT_TRUE(server.setNonBlocking());
    EXPECT_NE(fcntl(server.getFd(), F_GETFL) & O_NONBLOCK, 0);
    char buf[16];
    // Here 0 stands for "would block", while on a blocking socket it means that the peer closed. A
    // caller in non-blocking mode cannot tell the two apart by the result.
    EXPECT_EQ(server.read(buf, sizeof buf), 0) << "nothing to read yet";
    EXPECT_EQ(p.client.write("abc", 3), 3);
    // Works on the non-blocking socket because readExactly() polls first and so does not take the
    // early 0 for a close.
    EXPECT_EQ(readExactly(server, 3), "abc");
    ASSERT_TRUE(server.setBlocking());
    // Read back from the system, since a success result alone would not show that the flag was
    // cleared.
    EXPECT_EQ(fcntl(server.getFd(), F_GETFL) & O_NONBLOCK, 0);

    // Nobody reads: a non-blocking sender soon gets 0 for "would block".
    ASSERT_TRUE(p.client.setSendBuffer(4096));
    ASSERT_TRUE(p.client.setNonBlocking());
    std::vector<char> chunk(65536, 'x');
    ssize_t n = 1;
    // Partial writes give a positive count and go on; the loop ends when both buffers are full.
    // The limit of 10000 rounds stops the test if that never happens.
    for (int i = 0; i < 10000 && n > 0; ++i)
        n = p.client.write(chunk.data(), chunk.size());
    EXPECT_EQ(n, 0);
}

// --- closed objects and options ---

TEST(SocketFailures, ClosedObjectsFailQuietly) {
    // Run in a child so that its stderr can be captured: the calls must not only fail but also
    // print nothing.
    auto r = runInChild([] {
        char buf[8] = {};
        kelIPAddr from;
        unsigned short port = 0;

        kelTCPSocket tcp;
        tcp.close();
        tcp.close();  // a second close does nothing
        CHILD_REQUIRE(tcp.getFd() == -1);
        CHILD_REQUIRE(tcp.read(buf, sizeof buf) == -1);
        CHILD_REQUIRE(tcp.write(buf, sizeof buf) == -1);
        // The error value differs by method: 0 for bind(), null for accept(), false for the
        // setters and -1 for the transfers.
        CHILD_REQUIRE(tcp.bind(0, nullptr) == 0);
        CHILD_REQUIRE(!tcp.listen(1));
        CHILD_REQUIRE(tcp.accept() == nullptr);
        CHILD_REQUIRE(!tcp.connect(kLoopback, 1));
        CHILD_REQUIRE(!tcp.setBlocking() && !tcp.setNonBlocking());
        // On a descriptor that is no socket these setters print a message, as a later test checks;
        // on a closed object they must stay silent.
        CHILD_REQUIRE(!tcp.setNoDelay() && !tcp.setReuse() && !tcp.setSendBuffer(4096) && !tcp.setRecvBuffer(4096) &&
                      !tcp.setKeepalive(true) && !tcp.setLinger(true, 1));

        kelUDPSocket udp;
        udp.close();
        CHILD_REQUIRE(udp.send(buf, sizeof buf, kLoopback, 9) == -1);
        CHILD_REQUIRE(udp.recv(buf, sizeof buf, from, port) == -1);

        kelUNIXSocket unixSock;
        unixSock.close();
        CHILD_REQUIRE(!unixSock.listen(1) && unixSock.accept() == nullptr && !unixSock.connect("/tmp/x"));

        kelICMPSocket icmp;
        // Closing first makes the outcome the same whether or not the process was allowed to open
        // a raw socket.
        icmp.close();
        CHILD_REQUIRE(icmp.sendto(buf, sizeof buf, kLoopback) == -1);
        CHILD_REQUIRE(icmp.recvfrom(buf, sizeof buf, from) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "closed objects fail without a message";
}

TEST(SocketOptions, SettersTakeEffect) {
    kelTCPSocket s;
    auto intOption = [&](int level, int name) {
        // Starts at -1, which no check below accepts, so a failing getsockopt() cannot pass for a
        // match.
        int v = -1;
        socklen_t len = sizeof v;
        getsockopt(s.getFd(), level, name, &v, &len);
        return v;
    };
    ASSERT_TRUE(s.setNoDelay());
    EXPECT_EQ(intOption(IPPROTO_TCP, TCP_NODELAY), 1);
    ASSERT_TRUE(s.setReuse());
    EXPECT_EQ(intOption(SOL_SOCKET, SO_REUSEADDR), 1);
    ASSERT_TRUE(s.setKeepalive(true));
    EXPECT_EQ(intOption(SOL_SOCKET, SO_KEEPALIVE), 1);
    // Switching off is tested after switching on; on a fresh socket the option is 0 anyway and
    // would prove nothing.
    ASSERT_TRUE(s.setKeepalive(false));
    EXPECT_EQ(intOption(SOL_SOCKET, SO_KEEPALIVE), 0);
    ASSERT_TRUE(s.setSendBuffer(65536));
    // At least, not exactly: Linux reserves twice the requested size for its own bookkeeping and
    // reports the doubled value.
    EXPECT_GE(intOption(SOL_SOCKET, SO_SNDBUF), 65536);
    ASSERT_TRUE(s.setRecvBuffer(65536));
    EXPECT_GE(intOption(SOL_SOCKET, SO_RCVBUF), 65536);
    ASSERT_TRUE(s.setLinger(true, 7));
    linger l{};
    socklen_t len = sizeof l;
    ASSERT_EQ(getsockopt(s.getFd(), SOL_SOCKET, SO_LINGER, &l, &len), 0);
    // Both fields count: without l_onoff the seven seconds in l_linger would have no effect.
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 7);
}

// A descriptor that is not a socket makes every setter fail with its message.
TEST(SocketOptions, FailureIsReportedOnStderr) {
    struct Case {
        std::function<bool(kelSocket&)> set;
        const char* message;
    } cases[] = {
        {[](kelSocket& s) { return s.setNoDelay(); }, "KELCommon - kelSocket::setNoDelay() failed.\n"},
        {[](kelSocket& s) { return s.setReuse(); }, "KELCommon - kelSocket::setReuse() failed.\n"},
        {[](kelSocket& s) { return s.setSendBuffer(4096); }, "KELCommon - kelSocket::setSendBuffer() failed.\n"},
        {[](kelSocket& s) { return s.setRecvBuffer(4096); }, "KELCommon - kelSocket::setRecvBuffer() failed.\n"},
        {[](kelSocket& s) { return s.setKeepalive(true); }, "KELCommon - kelSocket::setKeepalive() failed.\n"},
        {[](kelSocket& s) { return s.setLinger(true, 3); }, "KELCommon - kelSocket::setLinger() failed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = runInChild([&c] {
            int fds[2];
            // A pipe end is a valid descriptor that is not a socket, so the option call itself
            // fails instead of an earlier check for a closed object.
            CHILD_REQUIRE(pipe(fds) == 0);
            close(fds[1]);
            // Wraps an existing descriptor, as for an accepted connection; the object takes it
            // over, so only the other pipe end is closed by hand.
            kelTCPSocket notASocket(fds[0], nullptr, 0);
            // The status is reversed: the setter is expected to fail, so true gives exit status 1.
            return c.set(notASocket) ? 1 : 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << "setter reported success";
        // An exact comparison also shows that the message is printed once and names the right
        // setter.
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(SocketOptions, ServiceNames) {
    if (access("/etc/services", R_OK) != 0) GTEST_SKIP() << "no services database";
    struct {
        const char* name;
        // In host order, so port 22 is plain 22. An unknown name and a null pointer both give 0.
        unsigned short port;
    } cases[] = {{"ssh", 22}, {"domain", 53}, {"no-such-service-here", 0}, {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(kelSocket::getServByName(c.name), c.port) << (c.name ? c.name : "null");
}

// --- UDP ---

TEST(UdpSocket, ReceiverLearnsSenderAddressAndPort) {
    kelUDPSocket a, b;
    unsigned short portA = ntohs(a.bind(0, &kLoopback));
    unsigned short portB = ntohs(b.bind(0, &kLoopback));
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);

    ASSERT_EQ(a.send("ping", 4, kLoopback, portB), 4);
    char buf[16];
    kelIPAddr from;
    unsigned short fromPort = 0;
    // The datagram already waits in the receiver's queue after send() on loopback, so one thread
    // can play both sides.
    ASSERT_EQ(b.recv(buf, sizeof buf, from, fromPort), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(from.getIPAddr(), kLoopback.getIPAddr());
    // portA was converted to host order above, so this also shows that recv() delivers the port in
    // host order, ready to be passed to send().
    EXPECT_EQ(fromPort, portA);

    // Answer to whatever address the datagram came from.
    ASSERT_EQ(b.send("pong", 4, from, fromPort), 4);
    ASSERT_EQ(a.recv(buf, sizeof buf, from, fromPort), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    // from and fromPort are reused from the first exchange, so this proves that recv() overwrites
    // the earlier sender.
    EXPECT_EQ(fromPort, portB);
}

// --- Unix ---

class UnixSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        // Only the owner may enter the directory, so no other user can place a file at the socket
        // paths used below.
        ASSERT_EQ(st.st_mode & 0777, 0700u);
    }
    // A path of exactly n characters inside the directory.
    std::string pathOfLength(size_t n) {
        std::string p = dir + "/";
        // n must be at least the length of the directory plus the slash, as the unsigned
        // subtraction would wrap otherwise. With a directory of 20 characters and n = 40, 19
        // letters are added.
        p.append(n - p.size(), 's');
        return p;
    }
    static bool exists(const std::string& p) {
        struct stat st {};
        // lstat() looks at the entry itself, so a dangling symbolic link would count as existing
        // too.
        return lstat(p.c_str(), &st) == 0;
    }

    wlntest::TempDir tmp{"kelsock"};
    std::string dir;
};

TEST_F(UnixSocketTest, ListenAcceptConnect) {
    std::string path = pathOfLength(40);
    // The constructor that takes a path binds at once and creates the file; failure shows only in
    // getFd().
    kelUNIXSocket listener(path.c_str());
    ASSERT_GE(listener.getFd(), 0);
    EXPECT_EQ(listener.getType(), kelSocket::UNIX_SOCKET);
    EXPECT_TRUE(exists(path));
    ASSERT_TRUE(listener.listen(2));

    kelUNIXSocket client;
    ASSERT_TRUE(client.connect(path.c_str()));
    std::unique_ptr<kelUNIXSocket> server(listener.accept());
    ASSERT_TRUE(server);
    EXPECT_EQ(server->getType(), kelSocket::UNIX_SOCKET);
    EXPECT_EQ(client.write("local", 5), 5);
    EXPECT_EQ(readExactly(*server, 5), "local");
    EXPECT_EQ(server->write("back", 4), 4);
    EXPECT_EQ(readExactly(client, 4), "back");

    // The file of the first listener is still there, so binding to it fails. The existing file is
    // not removed to make room.
    kelUNIXSocket second(path.c_str());
    EXPECT_EQ(second.getFd(), -1) << "a failed bind closes the descriptor";

    kelUNIXSocket nobody;
    EXPECT_FALSE(nobody.connect((dir + "/absent").c_str()));
}

// A path that does not fit the socket address must fail, not bind or connect an
// unnamed address.
TEST_F(UnixSocketTest, PathMustFitTheAddress) {
    struct Case {
        size_t length;
        bool fits;
    } cases[] = {{kelUNIXSocket::maxPathLength, true}, {108, false}, {109, false}, {300, false}};
    // The system's address field holds 108 bytes on Linux, and one is needed for the terminating
    // zero, so 107 characters fit and 108 do not.
    ASSERT_EQ(kelUNIXSocket::maxPathLength, 107u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string path = pathOfLength(c.length);
        kelUNIXSocket bound(path.c_str());
        EXPECT_EQ(bound.getFd() >= 0, c.fits);
        // A rejected path must leave no file behind, and an accepted one must appear under its
        // full name, not a shortened one.
        EXPECT_EQ(exists(path), c.fits);
        if (c.fits) {
            ASSERT_TRUE(bound.listen(1));
            kelUNIXSocket client;
            EXPECT_TRUE(client.connect(path.c_str()));
        } else {
            kelUNIXSocket client;
            // The client has a working descriptor, so the failure that follows can only come from
            // the path.
            ASSERT_GE(client.getFd(), 0);
            EXPECT_FALSE(client.connect(path.c_str()));
        }
    }
    // Linux would take an empty name for a request to bind an automatically chosen address, so it
    // has to be refused beforehand.
    kelUNIXSocket empty("");
    EXPECT_EQ(empty.getFd(), -1);
    // The cast selects the constructor that takes a path; a bare nullptr leaves the choice to
    // overload resolution.
    kelUNIXSocket null(static_cast<const char*>(nullptr));
    EXPECT_EQ(null.getFd(), -1);
}

// --- ICMP ---

namespace {

// Internet checksum: the one's complement of the sum of the big-endian 16-bit words. For 0xFFFF
// and 0x0002 the sum 0x10001 folds to 0x0002, and the result is 0xFFFD.
unsigned short icmpChecksum(const unsigned char* data, size_t len) {
    kelUINT32 sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<kelUINT32>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (len & 1) sum += static_cast<kelUINT32>(data[len - 1] << 8);
    // Repeated because folding can carry again: 0x1FFFF becomes 0x10000 and only then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<unsigned short>(~sum & 0xffff);
}

}  // namespace

TEST(IcmpSocket, EchoToLoopback) {
    kelICMPSocket s;
    // Raw sockets need special rights; without them the descriptor is negative, and the test is
    // skipped instead of failed.
    if (s.getFd() < 0) GTEST_SKIP() << "raw sockets are not permitted here";
    FILE* ignore = std::fopen("/proc/sys/net/ipv4/icmp_echo_ignore_all", "r");
    if (ignore) {
        int c = std::fgetc(ignore);
        std::fclose(ignore);
        if (c == '1') GTEST_SKIP() << "echo requests are ignored on this host";
    }

    // Marks our own packets, since a raw socket receives the ICMP traffic of other processes too.
    // Only the low 16 bits of the process id fit the field.
    const unsigned short id = static_cast<unsigned short>(getpid() & 0xffff);
    // Type 8 is an echo request, followed by code 0, the checksum, the identifier and sequence
    // number 1. The checksum field has to be zero while the sum is computed.
    unsigned char packet[24] = {8, 0, 0, 0, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), 0, 1};
    std::memcpy(packet + 8, "kel-echo-payload", 16);
    unsigned short sum = icmpChecksum(packet, sizeof packet);
    // High byte first, matching the byte order in which icmpChecksum() read the words.
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum);
    ASSERT_EQ(s.sendto(packet, sizeof packet, kLoopback), static_cast<ssize_t>(sizeof packet));

    // The raw socket sees our own request too; wait for the matching reply.
    bool replied = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!replied && std::chrono::steady_clock::now() < deadline) {
        pollfd p{s.getFd(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        unsigned char buf[512];
        kelIPAddr from;
        ssize_t n = s.recvfrom(buf, sizeof buf, from);
        ASSERT_GT(n, 0);
        // The received data begins with the IP header, whose low nibble in the first byte gives
        // its length in 32-bit words: 5 means 20 bytes.
        size_t ipLen = static_cast<size_t>(buf[0] & 0x0f) * 4;
        // Too short to hold a reply to our packet. This check has to come before the ICMP fields
        // and the payload are read.
        if (static_cast<size_t>(n) < ipLen + sizeof packet) continue;
        const unsigned char* icmp = buf + ipLen;
        // Type 0 is an echo reply. Our own request has type 8 and is passed over, as are replies
        // that carry a different identifier.
        if (icmp[0] != 0 || ((icmp[4] << 8) | icmp[5]) != id) continue;
        EXPECT_EQ(from.getIPAddr(), kLoopback.getIPAddr());
        EXPECT_EQ(std::memcmp(icmp + 8, packet + 8, 16), 0);
        replied = true;
    }
    EXPECT_TRUE(replied);
}
