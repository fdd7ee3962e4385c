/*
 * Connects a receiver to a pixel stream and hands the connected descriptor to the bridge callback.
 * A nonzero miniPort leads to a short exchange of NUL-terminated strings on one socket, zero to a
 * Caller that negotiates with the coordinator. Both routes retry while the peer cannot be reached,
 * the first a bounded number of times, the second until a stop is requested. A HandshakeStop
 * shared with another thread wakes the pauses and shuts down whatever object is attached, so each
 * route must detach that object before deleting it.
 */
#include "ReceiverProtocol.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "BoundedConnect.h"
#include "Caller.h"
#include "ConferenceTimings.h"
#include "kelIPAddr.h"
#include "kelSocket.h"
#include "kelUtil.h"
#include "kelWholeIo.h"

namespace {

// A mini-coordinator that cannot be reached is tried this often in all.
constexpr int kMiniAttempts = 61;

// Equal texts, looking at every byte of the own text whatever the outcome.
bool sameSecret(const char* received, int count, const char* own) {
    const size_t n = std::strlen(own);
    // The count includes the NUL, so an own text of 6 characters needs a count of 7. Testing for
    // less than 1 first keeps a failed read's -1 away from the cast to size_t.
    if (count < 1 || static_cast<size_t>(count) != n + 1) return false;
    unsigned char difference = 0;
    // Index n is the terminating NUL, which is compared like the other bytes.
    for (size_t i = 0; i <= n; ++i)
        difference |= static_cast<unsigned char>(received[i] ^ own[i]);
    return difference == 0;
}

}  // namespace

namespace pxs {

// Each byte is stored before it is tested, so the count includes the NUL: "abc" gives 4. Asking
// for one byte at a time leaves everything after the NUL in the source for the next reader. When
// next() fails midway the buffer has no terminator, so its content is usable only after a positive
// result.
int readProtocolString(const std::function<int(char*)>& next, char* buffer, int max) {
    if (buffer == nullptr || max <= 0) return -1;
    for (int count = 0; count < max;) {
        char c;
        if (next(&c) != 1) return -1;
        buffer[count++] = c;
        if (c == '\0') return count;
    }
    // max bytes without a NUL: no string.
    buffer[max - 1] = '\0';
    return -1;
}

// A failed read's -1 is turned down before the cast, and equal lengths keep memcmp inside both
// texts.
bool protocolStringIs(const char* buffer, int count, const char* expected) {
    return buffer != nullptr && expected != nullptr && count > 0 &&
           static_cast<size_t>(count) == std::strlen(expected) + 1 && std::memcmp(buffer, expected, count) == 0;
}

// The flag stays set for the life of the object, so an object attached after the request is shut
// down by attach() instead.
void HandshakeStop::request() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
    // Shutting down wakes a thread blocked on the socket but leaves the descriptor open, since the
    // kelSocket still owns it.
    if (m_socket && m_socket->getFd() >= 0) ::shutdown(m_socket->getFd(), SHUT_RDWR);
    if (m_caller) m_caller->shutdown();
    m_wake.notify_all();
}

bool HandshakeStop::requested() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stop;
}

// The predicate is tested before waiting, so a stop requested earlier returns true at once, and a
// spurious wake-up does not end the pause.
bool HandshakeStop::sleep_for(int ms) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_wake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

void HandshakeStop::attach(kelSocket* socket) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_socket = socket;
    // Covers a request() that ran before this pointer was known. A socket that has no descriptor
    // yet is passed over, which is why miniPath asks requested() right after attaching.
    if (m_stop && socket && socket->getFd() >= 0) ::shutdown(socket->getFd(), SHUT_RDWR);
}

void HandshakeStop::attach(Caller* caller) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_caller = caller;
    if (m_stop && caller) caller->shutdown();
}

// Taking the lock waits for a request() that is still using the pointers. Once this returns, the
// owner may delete the object.
void HandshakeStop::detach() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_socket = nullptr;
    m_caller = nullptr;
}

namespace {

// Every early return leaves bridgeRan false. A wrong key is not reported through keyRefused on
// this path, only by a message.
HandshakeResult miniPath(const HandshakeRequest& r, HandshakeStop& stop) {
    HandshakeResult result;
    const char* host = r.host ? r.host : "";
    kelIPAddr addr(host);
    if (addr.getIPAddr() == 0) {
        std::fprintf(stderr, "KEL PXS: error unknown host %s.\n", host);
        return result;
    }
    kelTCPSocket* socket = nullptr;
    bool connected = false;
    // The pause comes before every attempt but the first, so 61 attempts have at most 60 pauses
    // between them.
    for (int attempt = 0; attempt < kMiniAttempts && !connected; ++attempt) {
        if (attempt > 0 && stop.sleep_for(conferenceTimings().retryPauseMs)) break;
        // The old socket is detached before it is deleted, or a request() from another thread
        // could reach freed memory. In the first round both steps do nothing.
        stop.detach();
        delete socket;
        socket = new kelTCPSocket();
        stop.attach(socket);
        if (stop.requested()) break;
        connected = connectBounded(*socket, addr, static_cast<unsigned short>(r.miniPort),
                                   conferenceTimings().conferenceTimeoutMs, [&stop] { return stop.requested(); });
    }
    // Frees the socket, and with it the descriptor, once no stop can reach it.
    auto close = [&] {
        stop.detach();
        delete socket;
    };
    if (!connected) {
        if (!stop.requested()) std::fprintf(stderr, "KEL PXS: connect failed with host %s.\n", host);
        close();
        return result;
    }

    char buffer[kProtocolStringMax];
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: receiver looking for coordinator id string\n");
    int n = read_protocol_string(socket, buffer, kProtocolStringMax);
    if (n < 0) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: error reading introduction %d\n", 0);
        close();
        return result;
    }
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: received message %s\n", buffer);
    if (!protocolStringIs(buffer, n, kMiniCoordinatorIntro)) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: not the mini-coordinator\n");
        close();
        return result;
    }
    const char* confid = r.confid ? r.confid : "";
    // The extra byte sends the NUL that ends the string for the reader: "PXS 1.3 Receiver" has 16
    // characters and goes out as 17 bytes.
    if (!kelWriteWhole(socket->getFd(), kReceiverIntro, std::strlen(kReceiverIntro) + 1).ok()) {
        close();
        return result;
    }
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: replied with %s\n", kReceiverIntro);
    if (!kelWriteWhole(socket->getFd(), confid, std::strlen(confid) + 1).ok()) {
        close();
        return result;
    }
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: replied with %s\n", confid);

    n = read_protocol_string(socket, buffer, kProtocolStringMax);
    if (n < 0) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: error reading key\n");
        close();
        return result;
    }
    const bool right = sameSecret(buffer, n, r.key ? r.key : "");
    std::memset(buffer, 0, sizeof buffer);
    if (!right) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: not the right key\n");
        close();
        return result;
    }
    // The socket stays attached while the bridge runs in this thread, so a request() shuts the
    // connection down under it.
    if (r.bridge && !stop.requested()) {
        result.bridgeRan = true;
        r.bridge(r.context, socket->getFd());
    }
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: receiver exiting\n");
    close();
    return result;
}

HandshakeResult fullPath(const HandshakeRequest& r, HandshakeStop& stop) {
    HandshakeResult result;
    const char* host = r.host ? r.host : "";
    // One Caller serves all attempts here, and it is attached before the first connect so that a
    // stop can reach it throughout.
    Caller* caller = new Caller(r.bridge, r.context);
    stop.attach(caller);
    const int port = r.coordPort != 0 ? r.coordPort : Caller::coord_port();
    bool connected = false;
    int attempts = 0;
    while (!stop.requested()) {
        if (caller->connect(port, host, Caller::TYPE_FAREND, r.nickname, r.confid, r.key)) {
            connected = true;
            break;
        }
        // Said once at any verbosity: the farend keeps trying.
        kellprintf(attempts++ == 0 ? 0 : 1, "PXS_VERBOSE",
                   "KEL PXS: unable to contact pxs coordinator on host %s port %d; retrying\n", host, port);
        if (stop.sleep_for(conferenceTimings().retryPauseMs)) break;
    }
    if (connected) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: connected to pxs coordinator on host %s port %d\n", host, port);
        caller->startreadthread();
        caller->negotiate(1, 3, 0);
        caller->process();
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: receiver exiting\n");
    }
    // The destructor stops a bridge that still runs (its connection is shut down)
    // before it frees anything that the bridge uses.
    stop.detach();
    // Both flags live in the caller and must be copied before it is deleted.
    result.bridgeRan = caller->bridge_started();
    result.keyRefused = caller->key_refused();
    delete caller;
    return result;
}

}  // namespace

HandshakeResult receiverHandshake(const HandshakeRequest& request, HandshakeStop* stop) {
    HandshakeStop local;
    // Without a stop from outside, a local one that nobody else can request takes its place, so
    // the paths need no null checks.
    HandshakeStop& s = stop ? *stop : local;
    if (request.miniPort != 0) {
        HandshakeRequest r = request;
        // Keeps the low 16 bits: 70000 becomes 4464.
        r.miniPort = request.miniPort & 0xFFFF;
        return miniPath(r, s);
    }
    return fullPath(request, s);
}

}  // namespace pxs

int read_protocol_string(kelSocket* socket, char* buffer, int max, int timeoutMs) {
    if (socket == nullptr) return -1;
    if (timeoutMs < 0) timeoutMs = conferenceTimings().conferenceTimeoutMs;
    kelIoLimits limits;
    // The deadline is fixed once for the whole string, so a peer that sends its bytes slowly does
    // not extend it.
    limits.deadlineMs = kelMonotonicMs() + timeoutMs;
    const auto next = [&](char* c) -> int {
        const kelIoResult r = kelReadWhole(socket->getFd(), c, 1, limits);
        // A readable socket that gives no byte has reached its end.
        return r.ok() ? 1 : (r.status == kelIoStatus::Closed ? 0 : -1);
    };
    return pxs::readProtocolString(next, buffer, max);
}

// No stop is passed, so with port 0 the call keeps retrying until a coordinator accepts the
// connection. The texts are not copied here and must stay valid until it returns.
extern "C" int receiver_protocol(const char* host, const char* nickname, const char* confid, const char* key, int port,
                                 int (*bridge)(void*, int), void* context) {
    pxs::HandshakeRequest request;
    request.host = host;
    request.nickname = nickname;
    request.confid = confid;
    request.key = key;
    request.miniPort = port;
    request.bridge = bridge;
    request.context = context;
    pxs::receiverHandshake(request, nullptr);
    return 0;
}
