/*
 * Provides the peers and settings that conference tests run against. Raw sockets play one end of a
 * connection byte by byte, while Caller objects play the other, over a socket pair or real
 * loopback ports. TestCoordinator runs an accept thread and one servicer thread per connection,
 * and its lock guards the live callers and the thread list that stop() needs to end them all. The
 * timing and verbosity scopes change settings of the whole process and put them back in their
 * destructors, so nested scopes must end in reverse order.
 */
#include "ConferenceTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "eventually.h"
#include "kelUtil.h"

namespace pxstest {

namespace {

ConferenceTimings shortTimings() {
    ConferenceTimings t;
    // With 50 ms, the 60 pauses between the 61 attempts of the mini-coordinator path add up to 3
    // seconds.
    t.retryPauseMs = 50;
    t.conferenceTimeoutMs = 2000;
    t.exchangeTimeoutMs = 4000;
    t.rejectPauseMs = 10;
    t.keyTestTimeoutMs = 2000;
    return t;
}

// The level cache holds one variable name: asking for another forgets it.
void forgetCachedLevel() {
    kelLPrintfGetLevel("PXS_TEST_NO_SUCH_VARIABLE");
}

}  // namespace

ScopedTimings::ScopedTimings() : ScopedTimings(shortTimings()) {}

// The initializer list saves the current values before the body replaces them.
ScopedTimings::ScopedTimings(const ConferenceTimings& t) : m_saved(conferenceTimings()) {
    setConferenceTimings(t);
}

ScopedTimings::~ScopedTimings() {
    setConferenceTimings(m_saved);
}

ScopedVerbosity::ScopedVerbosity(int level) {
    const char* old = std::getenv("PXS_VERBOSE");
    // Remembers whether the variable existed at all, so the destructor can remove it again instead
    // of leaving it set but empty. The value is copied because setenv may invalidate the pointer
    // from getenv.
    m_had = old != nullptr;
    if (old) m_saved = old;
    setenv("PXS_VERBOSE", std::to_string(level).c_str(), 1);
    forgetCachedLevel();
}

ScopedVerbosity::~ScopedVerbosity() {
    if (m_had)
        setenv("PXS_VERBOSE", m_saved.c_str(), 1);
    else
        unsetenv("PXS_VERBOSE");
    forgetCachedLevel();
}

RawEnd::~RawEnd() {
    close();
}

// Resetting to -1 lets the destructor follow an explicit close without closing a descriptor number
// that has been reused meanwhile. Messages already buffered can still be read afterwards.
void RawEnd::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool RawEnd::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false result instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RawEnd::read(std::string* message, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The buffer is searched before the socket, because one recv may bring several messages.
        // If "A" and "B" arrive together, this call returns "A" and the next returns "B" without
        // polling.
        const size_t nul = m_pending.find('\0');
        if (nul != std::string::npos) {
            *message = m_pending.substr(0, nul);
            m_pending.erase(0, nul + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || m_fd < 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, and the remaining time worked out
        // above decides whether to give up.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[1024];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

// Draws on the same buffer as read(), so bytes that arrived behind an earlier message come first.
// The result is shorter than n when the time runs out or the connection ends.
std::string RawEnd::readBytes(size_t n, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pending.size() < n && std::chrono::steady_clock::now() < deadline && m_fd >= 0) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[1024];
        const ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        m_pending.append(buf, static_cast<size_t>(r));
    }
    const std::string out = m_pending.substr(0, n);
    m_pending.erase(0, out.size());
    return out;
}

bool RawEnd::silentFor(int ms) {
    if (!m_pending.empty()) return false;
    pollfd p{m_fd, POLLIN, 0};
    // A closed connection also makes the descriptor readable, so it does not count as silent.
    return ::poll(&p, 1, ms) == 0;
}

bool RawEnd::closedWithin(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        // An error such as a reset counts as closed, just like an orderly end. Data that arrives
        // before the end is kept for later reads.
        if (n <= 0) return true;
        m_pending.append(buf, static_cast<size_t>(n));
    }
    return false;
}

CallerPair makeCallerPair() {
    int fds[2];
    // On failure both pointers are null, which makeJoinedCaller checks through the caller.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
    CallerPair pair;
    pair.caller = std::make_unique<Caller>(fds[0]);
    pair.peer = std::make_unique<RawEnd>(fds[1]);
    return pair;
}

// The peer's lines are written before negotiate() runs and wait in the socket buffer, so one
// thread can play both sides. When the negotiation or the greeting fails, the caller is reset and
// only the raw end remains, so a test should check the caller first.
CallerPair makeJoinedCaller(int type, const std::string& confid, const std::string& nickname, Activelist& list) {
    CallerPair pair = makeCallerPair();
    if (!pair.caller) return pair;
    pair.caller->startreadthread();
    if (type == Caller::TYPE_SENDER) {
        pair.peer->send("PXS Caller is Sender");
        pair.peer->send("PXS Sender 1.2");
        pair.peer->send("From Sender join " + confid);
    } else {
        pair.peer->send("PXS Caller is Farend");
        pair.peer->send("PXS Farend 1.2");
        pair.peer->send("From Farend name " + nickname);
        pair.peer->send("From Farend join " + confid);
    }
    std::string greeting;
    if (!pair.caller->negotiate(1, 0, 1) || !pair.peer->read(&greeting) || greeting != "PXS Coordinator 1.2") {
        pair.caller.reset();
        return pair;
    }
    pair.caller->add(list);
    return pair;
}

std::unique_ptr<RawEnd> connectTo(int port, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
        // The local port stays 0, so the system picks a free one and only the source address is
        // fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<unsigned short>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return nullptr;
    }
    // From here the RawEnd owns the descriptor; the failing paths above close it themselves.
    return std::make_unique<RawEnd>(fd);
}

namespace {

// Takes over the peer, so returning null also closes its connection. The wait for the greeting is
// bounded by the default time-out of read().
std::unique_ptr<RawEnd> greeted(std::unique_ptr<RawEnd> peer) {
    std::string m;
    if (!peer || !peer->read(&m) || m != "PXS Coordinator 1.2") return nullptr;
    return peer;
}

}  // namespace

std::unique_ptr<RawEnd> rawSender(int port, const std::string& confid, const char* from) {
    auto s = connectTo(port, from);
    if (!s) return nullptr;
    s->send("PXS Caller is Sender");
    s->send("PXS Sender 1.2");
    s->send("From Sender join " + confid);
    return greeted(std::move(s));
}

// Only sends; rawFarend adds the wait for the coordinator's greeting.
void sendFarendGreeting(RawEnd& peer, const std::string& confid, const std::string& name) {
    peer.send("PXS Caller is Farend");
    peer.send("PXS Farend 1.2");
    peer.send("From Farend name " + name);
    peer.send("From Farend join " + confid);
}

std::unique_ptr<RawEnd> rawFarend(int port, const std::string& confid, const std::string& name, const char* from) {
    auto f = connectTo(port, from);
    if (!f) return nullptr;
    sendFarendGreeting(*f, confid, name);
    return greeted(std::move(f));
}

// Tries up to 200 random bases and returns 0 if none fits. The range includes both ends: with n =
// 4 and base 20000 it tests the five ports 20000 to 20004. Each socket is closed again at once, so
// the ports are found free but not reserved.
int freePortRange(int n) {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 30000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = pick(rng);
        bool ok = true;
        for (int p = base; p <= base + n && ok; ++p) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<unsigned short>(p));
            sa.sin_addr.s_addr = htonl(INADDR_ANY);
            ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
            ::close(fd);
        }
        if (ok) return base;
    }
    return 0;
}

TestCoordinator::TestCoordinator(int poolSize) {
    // The coordinator port and its pool, as the program has them: the pool's
    // ports follow the coordinator port.
    const int base = freePortRange(poolSize);
    m_pool = std::make_unique<Portmanager>(base, base + poolSize);
    m_port = m_pool->coord_port();
    m_listener.listen(m_port, 16, 0);
    // The accept thread starts last because acceptLoop uses the listener and servicers use the
    // pool.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestCoordinator::~TestCoordinator() {
    stop();
}

// Counts callers from their registration in serve() until just before they are deleted, including
// those still negotiating or being rejected.
int TestCoordinator::live() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_live.size());
}

void TestCoordinator::acceptLoop() {
    while (!m_stopping.load()) {
        // Blocks without holding the lock, so servicers and stop() can go on. stop() shuts the
        // listener down to end this wait; after other failures the short sleep keeps the loop from
        // spinning.
        const int fd = m_listener.accept(0);
        if (fd < 0) {
            if (m_stopping.load()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // Tested again because a stop may have begun while accept() was returning; such a
        // connection gets no servicer.
        if (m_stopping.load()) {
            ::close(fd);
            break;
        }
        m_servicers.emplace_back([this, fd] { serve(fd); });
    }
}

void TestCoordinator::serve(int fd) {
    Caller* caller = new Caller(fd);
    caller->use_ports(m_pool.get());
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_live.insert(caller);
        // Registering and testing the flag under one lock leaves no gap: either stop() finds this
        // caller in m_live, or the flag is already set here.
        if (m_stopping.load()) caller->shutdown();
    }
    caller->startreadthread();
    if (caller->negotiate(1, 0, 1)) {
        if (caller->add(m_conferences)) {
            while (caller->process() != 0) {
            }
        } else {
            std::fprintf(stderr, "KEL PXS:  conference listener/servicer thread rejecting caller\n");
            caller->formulate(pxs::KW_REJECTED_SENDER, caller, nullptr);
        }
    }
    {
        // The caller leaves the set before it is deleted, so stop() cannot shut down a freed
        // object.
        std::lock_guard<std::mutex> guard(m_lock);
        m_live.erase(caller);
    }
    delete caller;
}

void TestCoordinator::stop() {
    // The first call does the work and later ones return at once, so the destructor may follow an
    // explicit stop().
    if (m_stopping.exchange(true)) return;
    m_listener.shutdown();
    // With the accept thread gone, no servicer can be added after the list is swapped out below.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> servicers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Caller* c : m_live)
            c->shutdown();
        servicers.swap(m_servicers);
    }
    // Joining happens outside the lock because each servicer needs it to remove its caller;
    // holding it here would deadlock.
    for (std::thread& t : servicers)
        t.join();
}

TestSender::TestSender(int coordPort, const std::string& confid, const std::string& key) {
    // The texts are captured by value because the thread outlives the constructor's arguments.
    // m_result keeps 99 while the thread runs, becomes -2 when the connection fails, and otherwise
    // holds the last process() result, which is 0 or negative.
    m_thread = std::thread([this, coordPort, confid, key] {
        if (!m_caller.connect(coordPort, "127.0.0.1", Caller::TYPE_SENDER, nullptr, confid.c_str(), key.c_str())) {
            m_result.store(-2);
            return;
        }
        m_caller.startreadthread();
        m_caller.negotiate(1, 2, 0);
        int r;
        do {
            r = m_caller.process();
        } while (r > 0);
        m_result.store(r);
    });
}

TestSender::~TestSender() {
    stop();
}

// Polls the coordinator's list because the join happens in another thread, some time after the
// sender has connected.
bool TestSender::joined(Activelist& list, const std::string& confid) {
    return wlntest::eventually([&] {
        bool hasSender = false;
        return list.describe(confid.c_str(), &hasSender, nullptr) && hasSender;
    });
}

void TestSender::stop() {
    // The shutdown must come before the join, since the thread may be blocked in process().
    m_caller.shutdown();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace pxstest
