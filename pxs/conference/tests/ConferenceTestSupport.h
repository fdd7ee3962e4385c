// Fixtures of the conference tests: the raw far end of a connection, a coordinator
// loop, a sender, a free range of data ports, short time constants and the
// highest verbosity.
//
// TestCoordinator is the shape of the coordinator program's loop: accept, then per
// connection a servicer thread that starts the read thread, negotiates as the
// coordinator, joins the conference (or rejects a second sender) and runs
// process() until it returns 0, then destroys the caller.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Caller.h"
#include "Conference.h"
#include "ConferenceTimings.h"
#include "Portmanager.h"

namespace pxstest {

// Time constants short enough for tests, restored afterwards.
class ScopedTimings {
public:
    ScopedTimings();
    explicit ScopedTimings(const ConferenceTimings& t);
    ~ScopedTimings();

private:
    ConferenceTimings m_saved;
};

// PXS_VERBOSE at the given level for the scope (the level cache is reset both ways).
class ScopedVerbosity {
public:
    explicit ScopedVerbosity(int level);
    ~ScopedVerbosity();

private:
    std::string m_saved;
    bool m_had = false;
};

// The raw end of a connection: writes bytes, reads NUL-terminated messages.
class RawEnd {
public:
    explicit RawEnd(int fd = -1) : m_fd(fd) {}
    ~RawEnd();
    RawEnd(const RawEnd&) = delete;
    RawEnd& operator=(const RawEnd&) = delete;

    int fd() const { return m_fd; }
    bool write(const std::string& bytes);
    // One message with its NUL appended by us.
    bool send(const std::string& text) { return write(text + std::string(1, '\0')); }
    // The next message, or nothing after timeoutMs (false).
    bool read(std::string* message, int timeoutMs = 5000);
    // The next n bytes as they came, NULs included (fewer when the time runs out).
    std::string readBytes(size_t n, int timeoutMs = 5000);
    // True when nothing arrives within ms.
    bool silentFor(int ms);
    // True when the other end closed within ms.
    bool closedWithin(int ms);
    void close();

private:
    int m_fd;
    std::string m_pending;
};

// A connected pair: a Caller over one end (as the coordinator accepts it) and the
// raw other end.
struct CallerPair {
    std::unique_ptr<Caller> caller;
    std::unique_ptr<RawEnd> peer;
};
CallerPair makeCallerPair();

// A coordinator-side caller that has negotiated as the given type (2 sender,
// 3 farend) and joined the list; the raw end plays the peer.
CallerPair makeJoinedCaller(int type, const std::string& confid, const std::string& nickname, Activelist& list);

// A raw connection to a local port, from a loopback address of its own when one
// is given ("127.0.0.2"); null when nobody listens there.
std::unique_ptr<RawEnd> connectTo(int port, const char* from = nullptr);
// A raw peer that has negotiated with the coordinator at the port as a sender or
// as a farend of the conference; null when the coordinator did not greet it.
std::unique_ptr<RawEnd> rawSender(int port, const std::string& confid, const char* from = nullptr);
std::unique_ptr<RawEnd> rawFarend(int port, const std::string& confid, const std::string& name,
                                  const char* from = nullptr);
// A farend's lines of the negotiation, which the coordinator answers once it has
// read them.
void sendFarendGreeting(RawEnd& peer, const std::string& confid, const std::string& name);

// The first of n + 1 consecutive ports that could all be bound just now.
int freePortRange(int n);

class TestCoordinator {
public:
    explicit TestCoordinator(int poolSize = 4);
    ~TestCoordinator();

    int port() const { return m_port; }
    Portmanager& pool() { return *m_pool; }
    Activelist& conferences() { return m_conferences; }
    int live();
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    std::unique_ptr<Portmanager> m_pool;
    Activelist m_conferences;
    Caller m_listener;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::set<Caller*> m_live;
    std::vector<std::thread> m_servicers;
};

// A sender on its own Caller: connects, negotiates, runs process() in a thread.
class TestSender {
public:
    TestSender(int coordPort, const std::string& confid, const std::string& key);
    ~TestSender();
    // Waits until the coordinator holds the sender in its conference.
    bool joined(Activelist& list, const std::string& confid);
    void stop();
    int lastProcessResult() const { return m_result.load(); }

private:
    Caller m_caller;
    std::thread m_thread;
    std::atomic<int> m_result{99};
};

}  // namespace pxstest
