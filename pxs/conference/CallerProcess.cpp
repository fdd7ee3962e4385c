// Caller::process: the keyword state machine that brings one farend and one sender
// onto a data connection, with the exchange table that decides which messages a
// caller honours; the farend's Connect; the sender's data acceptor and bridge.
//
// In the comments CS is the coordinator's caller of a sender, CF its caller of a
// farend, S a sender's own caller and F a farend's own caller. The sequence of one
// exchange is Nominate, Approve, Listen, Listening (or Port_In_Use and a new
// Listen), Connect, Connected, Farend Happy, Sender Happy, Adios.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BoundedConnect.h"
#include "Caller.h"
#include "CallerRegistry.h"
#include "Conference.h"
#include "ConferenceTimings.h"
#include "KeyTest.h"
#include "Portmanager.h"
#include "ReceiverProtocol.h"
#include "kelEnv.h"
#include "kelIPAddr.h"
#include "kelUtil.h"

namespace {

std::atomic<int (*)(int)> g_sender_bridge{nullptr};

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Open exchanges a sender's caller keeps at most; the coordinator nominates every
// waiting farend at once, so this bounds what one conference can hold open.
constexpr std::size_t kMaxExchanges = 64;

// Ports one exchange may report in use; the last of them fails the exchange.
constexpr int kMaxPortsInUse = 3;

// Whether this host can bind the port on every local address right now.
bool bindableHere(int port) {
    kelTCPSocket probe;
    return probe.bind(static_cast<unsigned short>(port)) != 0;
}

}  // namespace

extern "C" int set_bridge_callback(int (*bridge)(int)) {
    g_sender_bridge.store(bridge);
    return 0;
}

int Caller::s_bridge(int fd) {
    int (*bridge)(int) = g_sender_bridge.load();
    return bridge ? bridge(fd) : -1;
}

// --- exchange table ---

int Caller::find_exchange(pxs::CallerToken partner, int port, int state) const {
    for (std::size_t i = 0; i < m_exchanges.size(); ++i) {
        const Exchange& e = m_exchanges[i];
        if (e.partner == partner && (port < 0 || e.port == port) && (state < 0 || e.state == state))
            return static_cast<int>(i);
    }
    return -1;
}

bool Caller::advance_exchange(pxs::CallerToken partner, int port, int from, int to) {
    std::lock_guard<std::mutex> guard(m_exchange_lock);
    const int i = find_exchange(partner, port, from);
    if (i < 0) return false;
    m_exchanges[i].state = to;
    return true;
}

bool Caller::exchange_connected(pxs::CallerToken partner, int port) {
    if (!advance_exchange(partner, port, EX_CONNECT_SENT, EX_CONNECTED)) return false;
    m_paired.store(true);
    return true;
}

bool Caller::end_exchange(pxs::CallerToken partner, int port, int state) {
    std::lock_guard<std::mutex> guard(m_exchange_lock);
    const int i = find_exchange(partner, port, state);
    if (i < 0) return false;
    m_exchanges.erase(m_exchanges.begin() + i);
    return true;
}

void Caller::return_port(int port) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", port);
    ports()->checkin(name);
}

void Caller::release_port(const Exchange& e) {
    if (!e.pooled || e.port <= 0) return;
    if (e.state < EX_LISTEN_SENT) {
        return_port(e.port);
        return;
    }
    // The sender may still listen on the port until its acceptor gives up; handed
    // out again before that, the port would fail to bind and be lost for good.
    std::lock_guard<std::mutex> guard(m_exchange_lock);
    m_cooling.push_back(Cooling{e.port, nowMs() + conferenceTimings().conferenceTimeoutMs});
}

void Caller::return_cooled_ports(bool all) {
    std::vector<int> due;
    {
        const std::int64_t now = nowMs();
        std::lock_guard<std::mutex> guard(m_exchange_lock);
        for (auto it = m_cooling.begin(); it != m_cooling.end();) {
            if (all || it->until <= now) {
                due.push_back(it->port);
                it = m_cooling.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (int port : due)
        return_port(port);
}

bool Caller::nominate(Caller* farend) {
    if (farend == nullptr || farend->token() == 0) return false;
    {
        std::lock_guard<std::mutex> guard(m_exchange_lock);
        if (m_exchanges.size() >= kMaxExchanges || find_exchange(farend->token(), -1, -1) >= 0) return false;
        m_exchanges.push_back(Exchange{farend->token(), 0, EX_NOMINATED, false, nowMs(), 0});
    }
    return formulate(pxs::KW_NOMINATE, farend, nullptr);
}

namespace {

// A farend whose exchange ended before it was told to connect waits in its
// conference again.
void requeue(pxs::CallerToken farendToken, Activelist* list) {
    if (list == nullptr) return;
    pxs::CallerRef farend = pxs::findCaller(farendToken);
    if (farend && !farend->exited()) farend->add(*list);
}

}  // namespace

void Caller::expire_exchanges() {
    const int limit = conferenceTimings().exchangeTimeoutMs;
    const std::int64_t now = nowMs();
    std::vector<Exchange> expired;
    {
        std::lock_guard<std::mutex> guard(m_exchange_lock);
        for (auto it = m_exchanges.begin(); it != m_exchanges.end();) {
            if (now - it->started >= limit) {
                expired.push_back(*it);
                it = m_exchanges.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Exchange& e : expired) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: exchange on port %d timed out\n", e.port);
        release_port(e);
        if (m_token != 0 && isSender() && e.state < EX_CONNECT_SENT) requeue(e.partner, m_activelist);
    }
    return_cooled_ports(false);
}

int Caller::next_expiry_ms() const {
    const ConferenceTimings t = conferenceTimings();
    std::int64_t wait = t.conferenceTimeoutMs;
    const std::int64_t now = nowMs();
    std::lock_guard<std::mutex> guard(m_exchange_lock);
    for (const Exchange& e : m_exchanges)
        wait = std::min<std::int64_t>(wait, e.started + t.exchangeTimeoutMs - now);
    for (const Cooling& c : m_cooling)
        wait = std::min<std::int64_t>(wait, c.until - now);
    return static_cast<int>(std::max<std::int64_t>(wait, 1));
}

void Caller::release_all_exchanges() {
    std::vector<Exchange> open;
    {
        std::lock_guard<std::mutex> guard(m_exchange_lock);
        open.swap(m_exchanges);
    }
    // The sender's connection is gone, and its acceptors with it.
    return_cooled_ports(true);
    for (const Exchange& e : open) {
        if (e.pooled && e.port > 0) return_port(e.port);
        if (m_token == 0) continue;
        if (isSender()) {
            if (e.state < EX_CONNECT_SENT) requeue(e.partner, m_activelist);
        } else {
            // A farend that vanished mid-exchange: its sender's caller returns the port.
            pxs::CallerRef sender = pxs::findCaller(e.partner);
            if (sender) sender->partner_failed(m_token);
        }
    }
}

bool Caller::partner_connect_sent(pxs::CallerToken senderSide, int port) {
    if (m_exit.load() || m_type != TYPE_FAREND) return false;
    std::lock_guard<std::mutex> guard(m_exchange_lock);
    // A farend takes part in one exchange at a time.
    if (!m_exchanges.empty()) return false;
    m_exchanges.push_back(Exchange{senderSide, port, EX_CONNECT_SENT, false, nowMs(), 0});
    return true;
}

void Caller::partner_failed(pxs::CallerToken farendSide) {
    Exchange e{};
    {
        std::lock_guard<std::mutex> guard(m_exchange_lock);
        const int i = find_exchange(farendSide, -1, -1);
        if (i < 0) return;
        e = m_exchanges[i];
        m_exchanges.erase(m_exchanges.begin() + i);
    }
    release_port(e);
}

void Caller::offer_port(pxs::CallerToken partner, int port) {
    const int state = port == 0 ? EX_NOMINATED : EX_LISTEN_SENT;
    // Waits outside the exchange lock; a caller that leaves stops waiting.
    const char* p = ports()->checkout(conferenceTimings().conferenceTimeoutMs, &m_exit);
    bool keep = false;
    {
        std::lock_guard<std::mutex> guard(m_exchange_lock);
        const int i = find_exchange(partner, port, state);
        if (i >= 0 && p) {
            m_exchanges[i].port = std::atoi(p);
            m_exchanges[i].pooled = true;
            m_exchanges[i].state = EX_LISTEN_SENT;
            keep = true;
        } else if (i >= 0) {
            m_exchanges.erase(m_exchanges.begin() + i);
        }
    }
    if (p && !keep) ports()->checkin(p);
    if (!keep) {
        if (!p) kellprintf(1, "PXS_VERBOSE", "KEL PXS: no free data port\n");
        requeue(partner, m_activelist);
        return;
    }
    formulate(pxs::KW_LISTEN, partner, p);
}

// --- the message loop ---

int Caller::process() {
    // The coordinator's callers share the pool: it is set before any other thread
    // can reach this caller through it. A sender or a farend never uses one.
    if (m_token != 0) ports();
    int done = 0;
    bool rejected = false;
    // Messages that came before the connection ended are still handled (a
    // refusal is followed at once by the close); receive_for() gives them
    // first and then nothing once the conversation is over or stopped.
    while (!done) {
        bool timedOut = false;
        char* message = receive_for(next_expiry_ms(), &timedOut);
        if (message == nullptr) {
            if (timedOut) {
                expire_exchanges();
                continue;
            }
            break;
        }
        pxs::KeywordMessage m;
        if (pxs::parseKeywordMessage(message, &m)) handle(m, &done, &rejected);
        std::free(message);
        if (rejected) return -1;
        expire_exchanges();
    }
    kellprintf(1, "PXS_VERBOSE", "caller exiting process loop exit=%d done=%d good=%d\n", m_exit.load(), done, 0);
    if (!isSender()) return 0;
    return m_exit.load() ? 0 : 1;
}

void Caller::handle(const pxs::KeywordMessage& m, int* done, bool* rejected) {
    const bool coordinatorSide = m_token != 0;
    const bool senderCaller = m_type == TYPE_SENDER;
    const bool farendCaller = m_type == TYPE_FAREND;
    int port = 0;
    switch (m.keyword) {
    case pxs::KW_LISTEN:
    case pxs::KW_LISTENING:
    case pxs::KW_PORT_IN_USE:
    case pxs::KW_CONNECT:
    case pxs::KW_CONNECTED:
    case pxs::KW_FAREND_HAPPY:
    case pxs::KW_SENDER_HAPPY:
        if (!pxs::parsePortText(m.text, &port)) return;
        break;
    default:
        break;
    }

    switch (m.keyword) {
    case pxs::KW_NOMINATE: {  // S
        if (coordinatorSide || !senderCaller) return;
        {
            std::lock_guard<std::mutex> guard(m_exchange_lock);
            if (m_exchanges.size() >= kMaxExchanges || find_exchange(m.token, -1, -1) >= 0) return;
            m_exchanges.push_back(Exchange{m.token, 0, EX_NOMINATED, false, nowMs(), 0});
        }
        formulate(pxs::KW_APPROVE, m.token, nullptr);
        return;
    }
    case pxs::KW_APPROVE: {  // CS
        if (!coordinatorSide || !senderCaller) return;
        {
            std::lock_guard<std::mutex> guard(m_exchange_lock);
            if (find_exchange(m.token, 0, EX_NOMINATED) < 0) return;
        }
        offer_port(m.token, 0);
        return;
    }
    case pxs::KW_LISTEN: {  // S
        if (coordinatorSide || !senderCaller) return;
        {
            std::lock_guard<std::mutex> guard(m_exchange_lock);
            const int i = find_exchange(m.token, 0, EX_NOMINATED);
            if (i < 0) return;
            m_exchanges[i].port = port;
            m_exchanges[i].state = EX_LISTEN_SENT;
        }
        start_acceptor(m.token, m.text);
        return;
    }
    case pxs::KW_LISTENING: {  // CS
        if (!coordinatorSide || !senderCaller) return;
        if (!advance_exchange(m.token, port, EX_LISTEN_SENT, EX_CONNECT_SENT)) return;
        pxs::CallerRef farend = pxs::findCaller(m.token);
        if (!farend || !farend->partner_connect_sent(m_token, port)) {
            // The farend is gone: its port goes back at once.
            partner_failed(m.token);
            return;
        }
        formulate(pxs::KW_CONNECT, farend.get(), m.text);
        return;
    }
    case pxs::KW_PORT_IN_USE: {  // CS
        if (!coordinatorSide || !senderCaller) return;
        bool failed = false;
        {
            std::lock_guard<std::mutex> guard(m_exchange_lock);
            const int i = find_exchange(m.token, port, EX_LISTEN_SENT);
            if (i < 0) return;
            failed = ++m_exchanges[i].portsInUse >= kMaxPortsInUse;
            if (failed) m_exchanges.erase(m_exchanges.begin() + i);
        }
        // A port this host can bind goes straight back (to the end of the free
        // ports); one it cannot bind either rests before it is offered again.
        if (bindableHere(port))
            return_port(port);
        else
            ports()->mark_unusable(m.text, conferenceTimings().portCoolDownMs);
        if (!failed) {
            offer_port(m.token, port);
            return;
        }
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: sender reported %d ports in use, exchange failed\n", kMaxPortsInUse);
        formulate(pxs::KW_FAILED, m.token, nullptr);
        // The farend's connection ends; it comes back after its own pause.
        if (pxs::CallerRef farend = pxs::findCaller(m.token)) farend->shutdown();
        return;
    }
    case pxs::KW_CONNECT:  // F
        if (coordinatorSide || !farendCaller) return;
        farend_connect(m.token, m.text);
        return;
    case pxs::KW_CONNECTED: {  // CF
        if (!coordinatorSide || !farendCaller) return;
        if (!exchange_connected(m.token, port)) return;
        pxs::CallerRef sender = pxs::findCaller(m.token);
        if (sender && sender->exchange_connected(m_token, port)) formulate(pxs::KW_FAREND_HAPPY, sender.get(), m.text);
        return;
    }
    case pxs::KW_FAILED: {  // CF
        if (!coordinatorSide || !farendCaller) return;
        if (!end_exchange(m.token, -1, -1)) return;
        // The failure passes on to the sender's caller, which returns the port.
        pxs::CallerRef sender = pxs::findCaller(m.token);
        if (sender) sender->partner_failed(m_token);
        *done = 1;
        return;
    }
    case pxs::KW_FAREND_HAPPY: {  // S
        if (coordinatorSide || !senderCaller) return;
        if (!end_exchange(m.token, port, EX_LISTEN_SENT)) return;
        formulate(pxs::KW_SENDER_HAPPY, m.token, m.text);
        return;
    }
    case pxs::KW_SENDER_HAPPY: {  // CS
        if (!coordinatorSide || !senderCaller) return;
        if (!end_exchange(m.token, port, EX_CONNECTED)) return;
        pxs::CallerRef farend = pxs::findCaller(m.token);
        if (farend) formulate(pxs::KW_ADIOS, farend.get(), nullptr);
        ports()->checkin(m.text);
        *done = 1;
        return;
    }
    case pxs::KW_ADIOS: {  // F
        if (coordinatorSide || !farendCaller || m_farend_partner == 0) return;
        *done = 1;
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: closing coordinator connection\n");
        m_exit.store(1);
        {
            std::lock_guard<std::mutex> guard(m_socket_lock);
            if (m_socket && m_socket->getFd() >= 0) ::shutdown(m_socket->getFd(), SHUT_RDWR);
        }
        if (m_vytthread) {
            m_vytthread->join();
            delete m_vytthread;
            m_vytthread = nullptr;
        }
        return;
    }
    case pxs::KW_REJECTED_SENDER:  // S
        if (coordinatorSide || !senderCaller) return;
        std::fprintf(stderr, "PXS: Sender is rejected by coordinator\n");
        std::fprintf(stderr, "PXS: Sender received msg %d\n", pxs::KW_REJECTED_SENDER);
        *rejected = true;
        return;
    default:  // Success, notused
        return;
    }
}

// --- the farend's side ---

void Caller::farend_connect(pxs::CallerToken tcs, const char* portText) {
    // A second Connect while a stream runs is refused; the live connection is left alone.
    if (m_vytthread != nullptr) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: cannot create 2 vyt threads.\n");
        formulate(pxs::KW_FAILED, tcs, nullptr);
        return;
    }
    m_farend_partner = tcs;
    kelTCPSocket* data = new kelTCPSocket();
    {
        std::lock_guard<std::mutex> guard(m_socket_lock);
        delete m_pixel_socket;
        m_pixel_socket = data;
        if (m_exit.load()) ::shutdown(data->getFd(), SHUT_RDWR);
    }
    bool ok = false;
    kelIPAddr addr(m_host ? m_host : "");
    if (addr.getIPAddr() == 0) {
        std::fprintf(stderr, "KEL PXS: error, cannot find host %s.\n", m_host ? m_host : "");
    } else if (pxs::connectBounded(*data, addr, static_cast<unsigned short>(std::atoi(portText)),
                                   conferenceTimings().conferenceTimeoutMs, [this] { return m_exit.load() != 0; })) {
        formulate(pxs::KW_CONNECTED, tcs, portText);
        const pxs::KeyTestResult r =
            pxs::runKeyTest(data->getFd(), m_key, pxs::KEY_FAREND_SIDE, conferenceTimings().keyTestTimeoutMs);
        ok = r == pxs::KEYS_MATCH;
        if (r == pxs::KEYS_DO_NOT_MATCH || r == pxs::KEYS_DIFFERENT_LENGTH) m_key_refused.store(true);
    }
    if (!ok) {
        std::lock_guard<std::mutex> guard(m_socket_lock);
        delete m_pixel_socket;
        m_pixel_socket = nullptr;
    }
    if (!ok) {
        formulate(pxs::KW_FAILED, tcs, nullptr);
        return;
    }
    m_vytthread = new CallerThread(this, &Caller::vyt_svc);
}

int Caller::vyt_pt() {
    if (m_bridge) {
        m_bridge_started.store(true);
        m_bridge(m_bridge_context, m_pixel_socket->getFd());
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: returning from bridge to vyt farend\n");
    } else {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: new bridge function fails, address is NULL\n");
    }
    return 0;
}

int Caller::vyt_svc(Caller* caller) {
    caller->vyt_pt();
    std::lock_guard<std::mutex> guard(caller->m_socket_lock);
    delete caller->m_pixel_socket;
    caller->m_pixel_socket = nullptr;
    return 0;
}

bool Caller::keytest(kelTCPSocket* connection) {
    if (connection == nullptr) return false;
    return pxs::runKeyTest(connection->getFd(), m_key, isSender() ? pxs::KEY_SENDER_SIDE : pxs::KEY_FAREND_SIDE,
                           conferenceTimings().keyTestTimeoutMs) == pxs::KEYS_MATCH;
}

// --- the sender's data acceptor ---

void Caller::start_acceptor(pxs::CallerToken tcf, const char* portText) {
    Sender_ES_data* data = new Sender_ES_data();
    data->m_peer = tcf;
    std::snprintf(data->m_port, sizeof data->m_port, "%s", portText);
    data->m_caller = this;
    {
        std::lock_guard<std::mutex> guard(m_acceptor_lock);
        ++m_acceptors;
    }
    data->m_thread = new Sender_ES_dataThread(data, &Sender_ES_data::svc);
    if (!data->m_thread->started()) {
        delete data->m_thread;
        delete data;
        acceptor_done();
        return;
    }
    // From here the record and its thread object belong to the thread.
    data->m_started.V();
}

void Caller::acceptor_done() {
    std::lock_guard<std::mutex> guard(m_acceptor_lock);
    --m_acceptors;
}

int Sender_ES_data::svc(Sender_ES_data* data) {
    // The creator stores the thread object after the thread may have started.
    data->m_started.P();
    data->m_caller->Sender_ES_acceptor(data);
    delete data->m_thread;
    delete data;
    return 0;
}

namespace {

// Waits for a connection until the deadline, the caller's exit or a shutdown of the
// listening socket. Null when none came.
kelTCPSocket* acceptWithin(kelTCPSocket& listener, int timeoutMs, const Caller& caller) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!caller.exited()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return nullptr;
        pollfd p{listener.getFd(), POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (rc < 0 && errno != EINTR) return nullptr;
        if (rc > 0) {
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return nullptr;
            return listener.accept();
        }
    }
    return nullptr;
}

}  // namespace

int Caller::Sender_ES_acceptor(Sender_ES_data* data) {
    int port = 0;
    pxs::parsePortText(data->m_port, &port);
    kelTCPSocket* listener = new kelTCPSocket();
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: trying to listen to port %d %s\n", port, data->m_port);
    {
        std::lock_guard<std::mutex> guard(m_acceptor_lock);
        m_acceptor_sockets.push_back(listener);
    }
    auto forget = [&](kelSocket* s) {
        std::lock_guard<std::mutex> guard(m_acceptor_lock);
        m_acceptor_sockets.erase(std::remove(m_acceptor_sockets.begin(), m_acceptor_sockets.end(), s),
                                 m_acceptor_sockets.end());
    };
    auto finish = [&](kelTCPSocket* connection) {
        forget(listener);
        delete listener;
        if (connection) forget(connection);
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: exiting farend servicer thread\n");
        acceptor_done();
    };

    // The port's last connection may still hold its address after its close
    // (for a minute, on the side that closed first): the listener takes it all
    // the same. A port where another socket listens still refuses the bind.
    listener->setReuse();
    if (listener->bind(static_cast<unsigned short>(port)) == 0 || !listener->listen(4)) {
        std::fprintf(stderr, "KEL PXS: sender listening failed\n");
        {
            // The next Listen for this farend names another port.
            std::lock_guard<std::mutex> guard(m_exchange_lock);
            const int i = find_exchange(data->m_peer, port, EX_LISTEN_SENT);
            if (i >= 0) {
                m_exchanges[i].port = 0;
                m_exchanges[i].state = EX_NOMINATED;
            }
        }
        formulate(pxs::KW_PORT_IN_USE, data->m_peer, data->m_port);
        finish(nullptr);
        return 0;
    }
    const int sendBuffer = kelEnv::getInt("PXS_SO_SNDBUF", 0);
    formulate(pxs::KW_LISTENING, data->m_peer, data->m_port);

    // One attempt per Listen: a connection that fails the key test closes the port.
    kelTCPSocket* connection = acceptWithin(*listener, conferenceTimings().conferenceTimeoutMs, *this);
    if (connection == nullptr) {
        std::fprintf(stderr, "KEL PXS: sender accept of receiver failed\n");
        finish(nullptr);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_acceptor_lock);
        m_acceptor_sockets.push_back(connection);
    }
    if (sendBuffer > 0) connection->setSendBuffer(sendBuffer);
    if (!keytest(connection)) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: error in keytest, closing the data port.\n");
        finish(connection);
        delete connection;
        return 0;
    }
    // From here the connection and the thread no longer need this caller.
    const int fd = ::dup(connection->getFd());
    finish(connection);
    delete connection;
    if (fd < 0) return 0;
    if (g_sender_bridge.load()) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: calling bridge to vyt farend\n");
        s_bridge(fd);  // the bridge owns the descriptor
    } else {
        std::fprintf(stderr, "KEL PXS: no bridge for farend\n");
        ::close(fd);
    }
    return 0;
}
