// Caller: construction, the connection, the read thread and its queue, the send
// side and the message composer.
#include "Caller.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "BoundedConnect.h"
#include "CallerRegistry.h"
#include "Conference.h"
#include "ConferenceTimings.h"
#include "Portmanager.h"
#include "kelIPAddr.h"
#include "kelUtil.h"
#include "kelWholeIo.h"

namespace {

// A peer that queues this many unread messages is not speaking the protocol,
// which never has more than a few outstanding: its connection is ended.
constexpr int kMaxQueuedMessages = 256;

char* copyText(const char* text) {
    return strdup(text ? text : "");
}

void replaceText(char** field, const char* text) {
    std::free(*field);
    *field = copyText(text);
}

// A write to a peer that stopped reading ends after this time instead of holding
// the send lock (and every thread that waits for it) for ever.
void boundSends(kelSocket* socket) {
    if (socket == nullptr || socket->getFd() < 0) return;
    timeval tv{};
    tv.tv_sec = 10;
    ::setsockopt(socket->getFd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void shutdownSocket(kelSocket* socket) {
    if (socket && socket->getFd() >= 0) ::shutdown(socket->getFd(), SHUT_RDWR);
}

}  // namespace

void Caller::init_common() {
    m_type = TYPE_UNKNOWN;
    m_exit.store(0);
    m_added = 0;
}

Caller::Caller() {
    init_common();
    m_socket = new kelTCPSocket();
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: caller no-arg constructor\n");
}

Caller::Caller(int fd) {
    init_common();
    m_socket = new kelTCPSocket(fd, nullptr, 0);
    boundSends(m_socket);
    m_token = pxs::registerCaller(this);
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: caller fd constructor\n");
}

Caller::Caller(CallerBridge bridge, void* context) {
    init_common();
    m_socket = new kelTCPSocket();
    m_bridge = bridge;
    m_bridge_context = context;
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: caller bridge constructor\n");
}

Caller::~Caller() {
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: destroying caller\n");
    // Wakes the read thread, a negotiation or process() waiting on the queue, and
    // any write blocked on the connection.
    shutdown();
    // From here no other thread can reach this caller by its token.
    if (m_token != 0) pxs::unregisterCaller(m_token);

    if (m_readthread) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: destroying caller... join first thread\n");
        m_readthread->join();
        delete m_readthread;
        m_readthread = nullptr;
    }
    if (m_vytthread) {
        // The bridge's data connection was shut down above, so the bridge returns;
        // the socket it uses is freed only after that.
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: destroying caller... kill second thread\n");
        m_vytthread->join();
        delete m_vytthread;
        m_vytthread = nullptr;
    }
    {
        // Acceptors give up this caller before their bridges run; wait for that.
        std::unique_lock<std::mutex> guard(m_acceptor_lock);
        while (m_acceptors > 0) {
            for (kelSocket* s : m_acceptor_sockets)
                shutdownSocket(s);
            guard.unlock();
            usleep(1000);
            guard.lock();
        }
    }
    release_all_exchanges();

    delete m_socket;
    m_socket = nullptr;
    std::free(m_host);
    std::free(m_confid);
    if (m_key) {
        volatile char* p = m_key;
        while (*p)
            *p++ = 0;
    }
    std::free(m_key);
    std::free(m_nickname);
    delete m_pixel_socket;
    m_pixel_socket = nullptr;
    char* message = nullptr;
    while (m_queue.removeFirst(&message))
        std::free(message);
}

void Caller::shutdown() {
    m_exit.store(1);
    {
        std::lock_guard<std::mutex> guard(m_socket_lock);
        shutdownSocket(m_socket);
        shutdownSocket(m_pixel_socket);
    }
    {
        std::lock_guard<std::mutex> guard(m_acceptor_lock);
        for (kelSocket* s : m_acceptor_sockets)
            shutdownSocket(s);
    }
    m_queue_signal.V();
}

bool Caller::listen(int port, int backlog, int) {
    if (m_socket == nullptr) return true;
    m_socket->setReuse();
    if (m_socket->bind(static_cast<unsigned short>(port)) == 0) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: bind failed in caller.\n");
        return false;
    }
    m_socket->listen(backlog);
    return true;
}

bool Caller::connect(int port, const char* host, int type, const char* nickname, const char* confid, const char* key) {
    replaceText(&m_nickname, nickname);
    replaceText(&m_host, host);
    replaceText(&m_confid, confid);
    replaceText(&m_key, key);
    m_type = type;
    kelIPAddr addr(m_host);
    if (addr.getIPAddr() == 0) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: cannot find host %s.\n", m_host);
        return false;
    }
    kelTCPSocket* socket = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_socket_lock);
        if (m_exit.load()) return false;
        socket = m_socket;
    }
    // A shutdown() meanwhile ends the attempt through the exit flag.
    if (pxs::connectBounded(*socket, addr, static_cast<unsigned short>(port), conferenceTimings().conferenceTimeoutMs,
                            [this] { return m_exit.load() != 0; })) {
        boundSends(socket);
        return true;
    }
    // A socket whose connect failed is not reused: the next attempt gets a new one.
    std::lock_guard<std::mutex> guard(m_socket_lock);
    delete m_socket;
    m_socket = new kelTCPSocket();
    return false;
}

int Caller::accept(int) {
    if (m_socket == nullptr || m_socket->getFd() < 0) return -1;
    // The descriptor is handed over to whoever wraps it; no socket object keeps it.
    int fd;
    do {
        fd = ::accept(m_socket->getFd(), nullptr, nullptr);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

int Caller::send(const char* message) const {
    if (message == nullptr) return -1;
    return send_on(this, message) ? static_cast<int>(std::strlen(message) + 1) : -1;
}

bool Caller::send_on(const Caller* target, const char* message) const {
    const size_t length = std::strlen(message) + 1;
    target->m_send_lock.lock();
    const bool sent = kelWriteWhole(target->m_socket->getFd(), message, length).ok();
    target->m_send_lock.unlock();
    return sent;
}

bool Caller::startreadthread() {
    if (m_readthread) return false;
    m_readthread = new CallerThread(this, &Caller::svc);
    return m_readthread->started();
}

int Caller::svc(Caller* caller) {
    caller->readthread();
    return 0;
}

void Caller::queue_message(char* message) {
    m_queue_lock.lock();
    m_queue.append(message);
    if (message) ++m_queued;
    m_queue_lock.unlock();
    m_queue_signal.V();
}

int Caller::readthread() {
    {
        std::lock_guard<std::mutex> guard(m_text_lock);
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: readthread() for conference %s\n", m_confid ? m_confid : "");
    }
    pxs::MessageSplitter splitter;
    char buffer[pxs::kMaxMessageLength];
    bool flooded = false;
    const pxs::MessageSplitter::Sink sink = [&](const char* text, size_t length) {
        m_queue_lock.lock();
        const bool full = m_queued >= kMaxQueuedMessages;
        m_queue_lock.unlock();
        if (full) {
            flooded = true;
            return;
        }
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (copy == nullptr) return;
        std::memcpy(copy, text, length + 1);
        queue_message(copy);
    };
    while (!m_exit.load() && !flooded) {
        const ssize_t n = m_socket->read(buffer, sizeof buffer);
        if (n <= 0) break;
        if (splitter.feed(buffer, static_cast<size_t>(n), sink) > 0)
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: dropped a message longer than %d bytes\n",
                       static_cast<int>(pxs::kMaxMessageLength));
    }
    if (flooded) kellprintf(1, "PXS_VERBOSE", "KEL PXS: too many unread messages, closing connection\n");
    {
        std::lock_guard<std::mutex> guard(m_socket_lock);
        shutdownSocket(m_socket);
    }
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: caller read thread exiting\n");
    {
        // A caller that never joined is in no conference; one that would join after
        // this point is refused by add().
        std::lock_guard<std::mutex> guard(m_text_lock);
        m_left = true;
        if (m_added && m_activelist) {
            if (m_type == TYPE_SENDER)
                m_activelist->remove(m_confid, this);
            else
                m_activelist->drop(m_confid, this);
        }
    }
    // The conversation is over: the consumer wakes to the end-of-conversation mark
    // (a null entry, never an empty message) and waits no more.
    m_exit.store(1);
    queue_message(nullptr);
    return 0;
}

char* Caller::receive() {
    for (;;) {
        bool timedOut = false;
        char* message = receive_for(-1, &timedOut);
        if (message || !timedOut) return message;
    }
}

char* Caller::take_locked(bool* taken) {
    char* message = nullptr;
    *taken = m_queue.removeFirst(&message);
    if (*taken) {
        if (message)
            --m_queued;
        else
            m_ended = true;  // the end-of-conversation mark
    }
    return message;
}

char* Caller::receive_for(int timeoutMs, bool* timedOut) {
    if (timedOut) *timedOut = false;
    for (;;) {
        m_queue_lock.lock();
        bool taken = false;
        char* message = take_locked(&taken);
        const bool over = taken || m_ended || m_exit.load() != 0;
        m_queue_lock.unlock();
        if (over) return message;
        if (timeoutMs < 0) {
            m_queue_signal.P();
        } else if (!m_queue_signal.tryP(static_cast<unsigned>(timeoutMs))) {
            if (timedOut) *timedOut = true;
            return nullptr;
        }
    }
}

char* Caller::nextline() {
    m_queue_lock.lock();
    bool taken = false;
    char* message = take_locked(&taken);
    m_queue_lock.unlock();
    return message;
}

bool Caller::peek() const {
    m_queue_lock.lock();
    const bool any = !m_queue.empty() && m_queue.first()->elem != nullptr;
    m_queue_lock.unlock();
    return any;
}

int Caller::coord_port() {
    // A sender or a farend needs the number only, not the coordinator's pool.
    return Portmanager::configured_coord_port();
}

Portmanager* Caller::ports() {
    if (m_ports == nullptr) m_ports = getPortManager();
    return m_ports;
}

namespace {

// keyword, token and text into a 1024-byte message; a text that does not fit is cut.
void compose(char* out, int keyword, pxs::CallerToken token, const char* text) {
    char tokenText[24];
    pxs::formatToken(token, tokenText, sizeof tokenText);
    std::snprintf(out, 1024, "%s%s %s", pxs::kCallerKeywords[keyword], tokenText, text ? text : "");
}

}  // namespace

bool Caller::formulate(int keyword, const Caller* peer, const char* text) const {
    if (keyword < 0 || keyword > pxs::KW_REJECTED_SENDER || keyword == pxs::KW_SUCCESS || peer == nullptr) return false;
    const Caller* target = this;
    pxs::CallerToken token = peer->m_token;
    switch (keyword) {
    case pxs::KW_NOMINATE:
        text = peer->name();
        break;
    case pxs::KW_CONNECT:
    case pxs::KW_FAREND_HAPPY:
        token = m_token;
        target = peer;
        break;
    case pxs::KW_ADIOS:
        target = peer;
        text = nullptr;
        break;
    case pxs::KW_FAILED:
    case pxs::KW_REJECTED_SENDER:
        text = nullptr;
        break;
    default:
        break;
    }
    return compose_and_send(keyword, token, text, target);
}

bool Caller::formulate(int keyword, pxs::CallerToken peer, const char* text) const {
    switch (keyword) {
    case pxs::KW_APPROVE:
    case pxs::KW_LISTEN:
    case pxs::KW_LISTENING:
    case pxs::KW_PORT_IN_USE:
    case pxs::KW_CONNECTED:
    case pxs::KW_SENDER_HAPPY:
        break;
    case pxs::KW_FAILED:
    case pxs::KW_REJECTED_SENDER:
        text = nullptr;
        break;
    default:
        return false;  // these name or reach a caller of this process
    }
    return compose_and_send(keyword, peer, text, this);
}

bool Caller::compose_and_send(int keyword, pxs::CallerToken token, const char* text, const Caller* target) const {
    if (token == 0) return false;
    char message[1024];
    m_formulate_lock.lock();
    compose(message, keyword, token, text);
    const bool sent = send_on(target, message);
    // A refused sender does not come straight back.
    if (keyword == pxs::KW_REJECTED_SENDER) usleep(static_cast<useconds_t>(conferenceTimings().rejectPauseMs) * 1000);
    m_formulate_lock.unlock();
    return sent;
}
