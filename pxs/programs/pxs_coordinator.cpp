// The conference coordinator: a TCP server on the coordinator port that lets
// pixel senders and farends meet in conferences. The main thread accepts; every
// connection gets a servicer thread that negotiates, joins the caller to its
// conference and drives the caller's keyword state machine until the peer goes.
// Connections are capped, and those still in their greeting (the negotiation)
// are few and short-lived: when too many wait there, the oldest of them is
// dropped to make room for a newcomer, so that a flood of idle connections cannot
// keep a peer that greets at once from being served. A connection past its
// greeting is never dropped for the cap.
//
// Hardest part: a long-running server with one short-lived thread per connection.
// A servicer thread owns its record and its thread object and is started
// detached, so nothing is left behind when it ends (no stack to join, no object
// freed while the thread still uses it). The accept loop reaches a servicer's
// caller only through the list of greetings, under its lock, and the servicer
// leaves that list before its caller goes.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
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
// How long a newcomer waits for a dropped connection to end when every place is
// taken, before it is refused.
constexpr int kDropWaitMs = 1000;
// Drops are logged at most this often: a flood must not fill the log (or block
// on a full one).
constexpr auto kDropLogPause = std::chrono::seconds(10);

}  // namespace

struct CoordServicer;

// The admitted connections, and those among them still in their greeting,
// oldest first.
class Admission {
public:
    Admission(int maxConnections, int maxGreeting) : m_max(maxConnections), m_maxGreeting(maxGreeting) {}

    // Makes room for one more connection, dropping the oldest greetings when too
    // many wait there; false when no place comes free (every one taken by a
    // connection past its greeting, or drops that do not end).
    bool enter();
    // The newcomer's servicer, entered by enter(), is in its greeting.
    void greeting(CoordServicer* servicer);
    // The servicer's greeting is over; false when it was dropped meanwhile.
    bool greeted(CoordServicer* servicer);
    // The servicer's connection is over: its place comes free within moments.
    void ending(CoordServicer* servicer);
    // The servicer's connection has ended.
    void leave(const CoordServicer* servicer);

private:
    void dropOldest();

    const int m_max;
    const int m_maxGreeting;
    std::mutex m_lock;
    std::condition_variable m_left;
    int m_connections = 0;
    int m_ending = 0;  // over (dropped, timed out or left), not yet ended
    std::list<CoordServicer*> m_greeting;
    std::chrono::steady_clock::time_point m_dropLogged{};
    bool m_full = false;  // one log line for each run of refusals
};

namespace {
Admission* g_admission = nullptr;
}  // namespace

// One accepted connection: its caller, and its place among the greetings.
struct CoordServicer {
    std::unique_ptr<Caller> m_caller;
    bool m_inGreeting = false;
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
        (m_connections - m_ending >= m_max && !m_greeting.empty()))
        dropOldest();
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

void Admission::dropOldest() {
    const auto now = std::chrono::steady_clock::now();
    if (m_dropLogged == std::chrono::steady_clock::time_point{} || now - m_dropLogged >= kDropLogPause) {
        std::fprintf(stderr, "KEL PXS: %d connections without a greeting, dropping the oldest\n",
                     static_cast<int>(m_greeting.size()));
        m_dropLogged = now;
    }
    CoordServicer* oldest = m_greeting.front();
    m_greeting.pop_front();
    oldest->m_inGreeting = false;
    oldest->m_ending = true;
    ++m_ending;
    // Its negotiation sees the end of the conversation; the servicer ends.
    oldest->m_caller->shutdown();
}

void Admission::greeting(CoordServicer* servicer) {
    std::lock_guard<std::mutex> guard(m_lock);
    servicer->m_place = m_greeting.insert(m_greeting.end(), servicer);
    servicer->m_inGreeting = true;
}

bool Admission::greeted(CoordServicer* servicer) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!servicer->m_inGreeting) return false;
    m_greeting.erase(servicer->m_place);
    servicer->m_inGreeting = false;
    return true;
}

void Admission::ending(CoordServicer* servicer) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (servicer->m_ending) return;  // dropped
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
    explicit CoordServicerThread(int fd) { m_record.m_caller = std::make_unique<Caller>(fd); }
    ~CoordServicerThread() override = default;

    bool start() { return startDetached(&m_record, &CoordServicer::svc); }
    void enterGreeting() { g_admission->greeting(&m_record); }
    // Undoes enter() and enterGreeting() for a thread that did not start.
    void leaveGreeting() {
        g_admission->greeted(&m_record);
        g_admission->leave(&m_record);
    }

private:
    CoordServicer m_record;
};

int CoordServicer::svc(CoordServicer* servicer) {
    Caller* caller = servicer->m_caller.get();
    caller->startreadthread();
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: coordinator about to negotiate\n");
    bool negotiated = caller->negotiate(1, 0, 1);
    // From here the connection is never dropped for the cap; one dropped while
    // its last line came in is over all the same.
    negotiated = g_admission->greeted(servicer) && negotiated;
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
            "dropped for a newcomer), PXS_NEGOTIATION_TIMEOUT_MS, PXS_VERBOSE.\n");
        return 0;
    }
    if (argc > 1) {
        g_caller = new Caller(dup(2));
        return 0;
    }
    // A peer that goes away while we write to it fails that send, nothing more.
    std::signal(SIGPIPE, SIG_IGN);
    Portmanager::exportDefaults();

    std::fprintf(stderr, "Quvera* Corvane %s-bit PXS Coordinator %s %s.\n", pxs::kWordSize, pxs::kBuildNumber,
                 pxs::kVersion);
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
    // A peer must have negotiated within this time (PXS_NEGOTIATION_TIMEOUT_MS).
    ConferenceTimings timings = conferenceTimings();
    const int negotiationMs = kelEnv::getInt("PXS_NEGOTIATION_TIMEOUT_MS", timings.negotiationTimeoutMs);
    if (negotiationMs > 0) timings.negotiationTimeoutMs = negotiationMs;
    setConferenceTimings(timings);

    g_admission = new Admission(maxConnections, std::max(1, maxConnections / kGreetingShare));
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
        auto* thread = new CoordServicerThread(fd);
        thread->enterGreeting();
        if (!thread->start()) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: cannot start a servicer thread\n");
            thread->leaveGreeting();
            delete thread;
        }
    }
}
