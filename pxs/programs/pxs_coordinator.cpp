// The conference coordinator: a TCP server on the coordinator port that lets
// pixel senders and farends meet in conferences. The main thread accepts; every
// connection gets a servicer thread that negotiates, joins the caller to its
// conference and drives the caller's keyword state machine until the peer goes.
// Connections are capped, and those still in their greeting (the negotiation)
// are few and short-lived: when too many wait there, the oldest of them is
// dropped to make room for a newcomer, so that a flood of idle connections cannot
// keep a peer that greets at once from being served. Past its greeting a
// connection waits unpaired until its first exchange reaches a data connection;
// the coordinator cannot tell a farend that waits for its sender from one that
// only holds a place, so each source address may have only so many connections
// waiting unpaired, and the oldest of them goes for a newcomer of the same
// address. No address can take the places of the others, and a connection that
// is paired is never dropped.
//
// Hardest part: a long-running server with one short-lived thread per connection.
// A servicer thread owns its record and its thread object and is started
// detached, so nothing is left behind when it ends (no stack to join, no object
// freed while the thread still uses it). Other threads reach a servicer's caller
// only through the admission's lists, under its lock, and the servicer leaves
// them before its caller goes.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Caller.h"
#include "ConferenceTimings.h"
#include "Portmanager.h"
#include "kelEnv.h"
#include "kelUtil.h"
#include "kelThread.h"
#include "pxsProgramVersion.h"

namespace {

// The process's listening caller (or, started with arguments, the caller over
// standard error); kept for the life of the process.
Caller* g_caller = nullptr;

// A failing accept (descriptors exhausted, for instance) is retried after this
// pause rather than in a tight loop.
constexpr int kAcceptPauseMs = 100;

// Connections served at once (PXS_MAX_CONNECTIONS); each holds two threads.
constexpr int kDefaultMaxConnections = 256;
// Of these, the share that may be in their greeting at once.
constexpr int kGreetingShare = 4;
// Connections of one source address that may wait unpaired at once
// (PXS_MAX_UNPAIRED_PER_ADDRESS): a host's farends and senders, well below the cap.
constexpr int kDefaultUnpairedPerAddress = 32;
// How long a newcomer waits for a dropped connection to end when every place is
// taken, before it is refused.
constexpr int kDropWaitMs = 1000;
// Drops are logged at most this often: a flood must not fill the log (or block
// on a full one).
constexpr auto kDropLogPause = std::chrono::seconds(10);

}  // namespace

struct CoordServicer;

// The admitted connections; among them those still in their greeting, oldest
// first, and for each source address those past their greeting that may still
// wait unpaired, oldest first.
class Admission {
public:
    Admission(int maxConnections, int maxGreeting, int maxUnpairedPerAddress)
        : m_max(maxConnections), m_maxGreeting(maxGreeting), m_maxUnpaired(maxUnpairedPerAddress) {}

    // Makes room for one more connection, dropping the oldest greetings when too
    // many wait there; false when no place comes free (every one taken by a
    // connection past its greeting, or drops that do not end).
    bool enter();
    // The newcomer's servicer, entered by enter(), is in its greeting.
    void greeting(CoordServicer* servicer);
    // The servicer's greeting is over. Negotiated, it waits unpaired, and the
    // oldest waiting connection of its address goes when the address has too
    // many. False when it did not negotiate or was dropped meanwhile.
    bool greeted(CoordServicer* servicer, bool negotiated);
    // The servicer's connection is over: its place comes free within moments.
    void ending(CoordServicer* servicer);
    // The servicer's connection has ended.
    void leave(const CoordServicer* servicer);

private:
    // Ends the servicer's connection and takes it out of the lists.
    void drop(CoordServicer* servicer);
    void forget(CoordServicer* servicer);
    // Says so at most once each kDropLogPause for each kind of drop.
    bool logDue(std::chrono::steady_clock::time_point* last);

    const int m_max;
    const int m_maxGreeting;
    const int m_maxUnpaired;
    std::mutex m_lock;
    std::condition_variable m_left;
    int m_connections = 0;
    int m_ending = 0;  // over (dropped, timed out or left), not yet ended
    std::list<CoordServicer*> m_greeting;
    std::map<std::string, std::list<CoordServicer*>> m_unpaired;  // by source address
    std::chrono::steady_clock::time_point m_dropLogged{};
    std::chrono::steady_clock::time_point m_unpairedDropLogged{};
    bool m_full = false;  // one log line for each run of refusals
};

namespace {
Admission* g_admission = nullptr;
}  // namespace

// One accepted connection: its caller, its source address, and its place among
// the greetings or among its address's unpaired connections.
struct CoordServicer {
    std::unique_ptr<Caller> m_caller;
    std::string m_address;
    bool m_inGreeting = false;
    bool m_unpaired = false;
    bool m_ending = false;  // counted among the admission's ending connections
    std::list<CoordServicer*>::iterator m_place;

    static int svc(CoordServicer* servicer);
};

bool Admission::enter() {
    std::unique_lock<std::mutex> guard(m_lock);
    // A place that an ending connection gives up is the newcomer's: for the cap,
    // a greeting is dropped only when live connections hold every place, or each
    // newcomer would drop one more while an earlier drop was still ending.
    if (static_cast<int>(m_greeting.size()) >= m_maxGreeting ||
        (m_connections - m_ending >= m_max && !m_greeting.empty())) {
        if (logDue(&m_dropLogged))
            std::fprintf(stderr, "KEL PXS: %d connections without a greeting, dropping the oldest\n",
                         static_cast<int>(m_greeting.size()));
        drop(m_greeting.front());
    }
    // A dropped connection ends within moments; its place is the newcomer's.
    m_left.wait_for(guard, std::chrono::milliseconds(kDropWaitMs),
                    [this] { return m_connections < m_max || m_ending == 0; });
    if (m_connections >= m_max) {
        // Said once each time the cap is reached, not for each refusal.
        if (!m_full) std::fprintf(stderr, "KEL PXS: %d connections open, refusing new ones\n", m_max);
        m_full = true;
        return false;
    }
    m_full = false;
    ++m_connections;
    return true;
}

bool Admission::logDue(std::chrono::steady_clock::time_point* last) {
    const auto now = std::chrono::steady_clock::now();
    if (*last != std::chrono::steady_clock::time_point{} && now - *last < kDropLogPause) return false;
    *last = now;
    return true;
}

void Admission::forget(CoordServicer* servicer) {
    if (servicer->m_inGreeting) m_greeting.erase(servicer->m_place);
    if (servicer->m_unpaired) m_unpaired[servicer->m_address].erase(servicer->m_place);
    servicer->m_inGreeting = false;
    servicer->m_unpaired = false;
}

void Admission::drop(CoordServicer* servicer) {
    forget(servicer);
    servicer->m_ending = true;
    ++m_ending;
    // Its negotiation or its process loop sees the end of the conversation; the
    // servicer ends.
    servicer->m_caller->shutdown();
}

void Admission::greeting(CoordServicer* servicer) {
    std::lock_guard<std::mutex> guard(m_lock);
    servicer->m_place = m_greeting.insert(m_greeting.end(), servicer);
    servicer->m_inGreeting = true;
}

bool Admission::greeted(CoordServicer* servicer, bool negotiated) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!servicer->m_inGreeting) return false;
    forget(servicer);
    if (!negotiated) return false;
    std::list<CoordServicer*>& waiting = m_unpaired[servicer->m_address];
    // Connections paired since they came no longer wait.
    for (auto it = waiting.begin(); it != waiting.end();) {
        if ((*it)->m_caller->paired()) {
            (*it)->m_unpaired = false;
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    if (static_cast<int>(waiting.size()) >= m_maxUnpaired) {
        if (logDue(&m_unpairedDropLogged))
            std::fprintf(stderr, "KEL PXS: %d connections from %s wait unpaired, dropping the oldest\n",
                         static_cast<int>(waiting.size()), servicer->m_address.c_str());
        drop(waiting.front());
    }
    servicer->m_place = waiting.insert(waiting.end(), servicer);
    servicer->m_unpaired = true;
    return true;
}

void Admission::ending(CoordServicer* servicer) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (servicer->m_ending) return;  // dropped
    forget(servicer);
    // An address none of whose connections waits is forgotten.
    auto address = m_unpaired.find(servicer->m_address);
    if (address != m_unpaired.end() && address->second.empty()) m_unpaired.erase(address);
    servicer->m_ending = true;
    ++m_ending;
}

void Admission::leave(const CoordServicer* servicer) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        --m_connections;
        if (servicer->m_ending) --m_ending;
    }
    m_left.notify_one();
}

// Runs CoordServicer::svc on its own record and deletes itself, with the record,
// once the body has returned.
class CoordServicerThread : public kelThread<CoordServicer> {
public:
    CoordServicerThread(int fd, std::string address) {
        m_record.m_caller = std::make_unique<Caller>(fd);
        m_record.m_address = std::move(address);
    }
    ~CoordServicerThread() override = default;

    bool start() { return startDetached(&m_record, &CoordServicer::svc); }
    void enterGreeting() { g_admission->greeting(&m_record); }
    // Undoes enter() and enterGreeting() for a thread that did not start.
    void leaveGreeting() {
        g_admission->greeted(&m_record, false);
        g_admission->leave(&m_record);
    }

private:
    CoordServicer m_record;
};

int CoordServicer::svc(CoordServicer* servicer) {
    Caller* caller = servicer->m_caller.get();
    caller->startreadthread();
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: coordinator about to negotiate\n");
    // From here the connection is not dropped for the cap, only for a newer one
    // of its address while it waits unpaired; one dropped while its last line
    // came in is over all the same.
    const bool negotiated = g_admission->greeted(servicer, caller->negotiate(1, 0, 1));
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: coordinator negotiation complete result = %d\n", negotiated ? 1 : 0);
    if (negotiated) {
        if (caller->add()) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: adding caller and entering process loop\n");
            while (caller->process() != 0) {
            }
        } else {
            std::fprintf(stderr, "KEL PXS:  conference listener/servicer thread rejecting caller\n");
            caller->formulate(pxs::KW_REJECTED_SENDER, caller, nullptr);
        }
    }
    kellprintf(1, "PXS_VERBOSE",
               "KEL PXS: exiting listener intial servicer thread ... up to conference thread now? or (end of file)\n");
    g_admission->ending(servicer);
    // Closes the connection and joins the caller's read thread; the record and the
    // thread object go once this function has returned.
    servicer->m_caller.reset();
    g_admission->leave(servicer);
    return 0;
}

namespace {

// A daemon started with a standard descriptor closed would hand that number to
// its first socket, and stray output would go to a peer.
void reopenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// The connection's source address as text; the empty text when it cannot be had.
std::string peerAddress(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char text[INET6_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    reopenStandardDescriptors();
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf(
            "usage: pxs_coordinator\n"
            "The conference coordinator of pixel streaming: senders and farends meet in\n"
            "conferences by ID; it hands each pair a data port. It runs until it is ended.\n"
            "Environment: PXS_COORDINATOR_PORT (the port it listens on), PXS_TOP_PORT (the\n"
            "last data port; the data ports follow the coordinator port), PXS_MAX_CONNECTIONS\n"
            "(256; a quarter of them may be in their greeting, and the oldest of those is\n"
            "dropped for a newcomer), PXS_MAX_UNPAIRED_PER_ADDRESS (32 connections of one\n"
            "address past their greeting and not yet paired; the oldest is dropped for a\n"
            "newcomer), PXS_NEGOTIATION_TIMEOUT_MS (10000), PXS_VERBOSE.\n");
        return 0;
    }
    if (argc > 1) {
        g_caller = new Caller(dup(2));
        return 0;
    }
    // A peer that goes away while we write to it fails that send, nothing more.
    std::signal(SIGPIPE, SIG_IGN);

    std::fprintf(stderr, "Quvera* Corvane %s-bit PXS Coordinator %s %s.\n", pxs::kWordSize, pxs::kBuildNumber,
                 pxs::kVersion);
    if (!Portmanager::check_settings()) return 20;
    Portmanager::exportDefaults();
    g_caller = new Caller();
    const int port = Caller::coord_port();
    if (!g_caller->listen(port, 16, 0)) {
        const int error = errno;
        std::fprintf(stderr, "KEL PXS: cannot listen on the coordinator port %d: %s\n", port, std::strerror(error));
        return 20;
    }
    std::fprintf(stderr, "KEL PXS: coordinator listening on port %d\n", port);
    int maxConnections = kelEnv::getInt("PXS_MAX_CONNECTIONS", kDefaultMaxConnections);
    if (maxConnections < 1) maxConnections = kDefaultMaxConnections;
    int maxUnpaired = kelEnv::getInt("PXS_MAX_UNPAIRED_PER_ADDRESS", kDefaultUnpairedPerAddress);
    if (maxUnpaired < 1) maxUnpaired = kDefaultUnpairedPerAddress;
    // A peer must have negotiated within this time (PXS_NEGOTIATION_TIMEOUT_MS).
    ConferenceTimings timings = conferenceTimings();
    const int negotiationMs = kelEnv::getInt("PXS_NEGOTIATION_TIMEOUT_MS", timings.negotiationTimeoutMs);
    if (negotiationMs > 0) timings.negotiationTimeoutMs = negotiationMs;
    setConferenceTimings(timings);

    g_admission = new Admission(maxConnections, std::max(1, maxConnections / kGreetingShare), maxUnpaired);
    for (;;) {
        const int fd = g_caller->accept(0);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPauseMs));
            continue;
        }
        if (!g_admission->enter()) {
            close(fd);
            continue;
        }
        auto* thread = new CoordServicerThread(fd, peerAddress(fd));
        thread->enterGreeting();
        if (!thread->start()) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: cannot start a servicer thread\n");
            thread->leaveGreeting();
            delete thread;
        }
    }
}
