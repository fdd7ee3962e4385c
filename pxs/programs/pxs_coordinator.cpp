// The conference coordinator: a TCP server on the coordinator port that lets
// pixel senders and farends meet in conferences. The main thread accepts; every
// connection gets a servicer thread that negotiates, joins the caller to its
// conference and drives the caller's keyword state machine until the peer goes.
// Connections beyond a cap are closed at once, and one that has not negotiated
// within the negotiation time-out is closed, so idle peers cannot exhaust threads.
//
// Hardest part: a long-running server with one short-lived thread per connection.
// A servicer thread owns its record and its thread object and is started
// detached, so nothing is left behind when it ends (no stack to join, no object
// freed while the thread still uses it).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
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

// Connections served at once (PXS_MAX_CONNECTIONS); each holds two threads. One
// more is closed at once.
constexpr int kDefaultMaxConnections = 256;
std::atomic<int> g_connections{0};

}  // namespace

class CoordServicerThread;

// One accepted connection: its caller.
struct CoordServicer {
    std::unique_ptr<Caller> m_caller;

    static int svc(CoordServicer* servicer);
};

// Runs CoordServicer::svc on its own record and deletes itself, with the record,
// once the body has returned.
class CoordServicerThread : public kelThread<CoordServicer> {
public:
    explicit CoordServicerThread(int fd) { m_record.m_caller = std::make_unique<Caller>(fd); }
    ~CoordServicerThread() override = default;

    bool start() { return startDetached(&m_record, &CoordServicer::svc); }

private:
    CoordServicer m_record;
};

int CoordServicer::svc(CoordServicer* servicer) {
    Caller* caller = servicer->m_caller.get();
    caller->startreadthread();
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: coordinator about to negotiate\n");
    const bool negotiated = caller->negotiate(1, 0, 1);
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
    // Closes the connection and joins the caller's read thread; the record and the
    // thread object go once this function has returned.
    servicer->m_caller.reset();
    g_connections.fetch_sub(1);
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
            "last data port; the data ports follow the coordinator port), PXS_MAX_CONNECTIONS,\n"
            "PXS_NEGOTIATION_TIMEOUT_MS, PXS_VERBOSE.\n");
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

    bool atCap = false;
    for (;;) {
        const int fd = g_caller->accept(0);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPauseMs));
            continue;
        }
        if (g_connections.load() >= maxConnections) {
            // One line each time the cap is reached, not one for each refusal:
            // a flood must not fill the log (or block on a full one).
            if (!atCap) std::fprintf(stderr, "KEL PXS: %d connections open, refusing new ones\n", maxConnections);
            atCap = true;
            close(fd);
            continue;
        }
        atCap = false;
        g_connections.fetch_add(1);
        auto* thread = new CoordServicerThread(fd);
        if (!thread->start()) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: cannot start a servicer thread\n");
            delete thread;
            g_connections.fetch_sub(1);
        }
    }
}
