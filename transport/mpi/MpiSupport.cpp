#include "MpiSupport.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace wlnmpi {

namespace {

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How a wait spends its time between tests. MPI moves messages and the
// rounds of a collective (a swap's barrier) only while a process tests, so
// every pause of one process delays all the others by as much, once per hop.
// - For SPIN_NS a wait spins, and yields the core between tests: on a busy
//   host the thread it waits for (a decode thread, another server) may need it.
// - Up to WATCH_NS it naps in SHORT_PAUSE_NS pauses: a frame's decoding and
//   rendering fit in that window, and each hop of its swap costs at most
//   about one short pause.
// - Beyond that the wall is idle, and the pauses grow to LONGEST_PAUSE_NS, so
//   that an idle wall costs about a thousand tests a second.
constexpr int64_t SPIN_NS = 2000000;
constexpr int64_t WATCH_NS = 100000000;
constexpr long SHORT_PAUSE_NS = 50000;
constexpr long LONGEST_PAUSE_NS = 1000000;

}  // namespace

bool ok(int rc, const char* what) {
    if (rc == MPI_SUCCESS) return true;
    char text[MPI_MAX_ERROR_STRING + 1] = {};
    int len = 0;
    if (MPI_Error_string(rc, text, &len) != MPI_SUCCESS) std::snprintf(text, sizeof text, "error %d", rc);
    std::fprintf(stderr, "KEL WLN ERROR: %s: %s\n", what, text);
    return false;
}

bool initThreaded(int* argc, char*** argv, bool& initialised) {
    initialised = false;
    int provided = MPI_THREAD_SINGLE;
    if (!ok(MPI_Init_thread(argc, argv, REQUIRED_THREAD_LEVEL, &provided), "MPI_Init_thread")) return false;
    initialised = true;
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    // Errors outside a communicator (MPI_Finalize among them) are reported on MPI_COMM_SELF.
    MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN);
    if (provided < REQUIRED_THREAD_LEVEL) {
        std::fprintf(stderr, "KEL WLN ERROR: MPI grants thread level %d; the transport needs %d.\n", provided,
                     REQUIRED_THREAD_LEVEL);
        return false;
    }
    return true;
}

bool makeCommunicators(int kind, Communicators& c) {
    int size = 0, rank = 0;
    if (!ok(MPI_Comm_size(MPI_COMM_WORLD, &size), "MPI_Comm_size") ||
        !ok(MPI_Comm_rank(MPI_COMM_WORLD, &rank), "MPI_Comm_rank"))
        return false;
    std::vector<int> kinds;
    try {
        kinds.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        std::fputs("KEL WLN ERROR: MPI Initialization FAILED - out of memory.\n", stderr);
        return false;
    }
    if (!ok(MPI_Allgather(&kind, 1, MPI_INT, kinds.data(), 1, MPI_INT, MPI_COMM_WORLD), "exchanging kinds"))
        return false;
    c.smallestServerKind = 999;
    for (int r = 1; r < size; ++r)
        if (kinds[r] < c.smallestServerKind) c.smallestServerKind = kinds[r];
    c.replyMember = kind == 0 || kind == c.smallestServerKind;
    if (!ok(MPI_Comm_split(MPI_COMM_WORLD, c.replyMember ? 1 : 0, 0, &c.reply), "making the reply communicator") ||
        !ok(MPI_Comm_split(MPI_COMM_WORLD, kind, 0, &c.perKind), "making the per-kind communicator"))
        return false;
    MPI_Comm_set_errhandler(c.reply, MPI_ERRORS_RETURN);
    MPI_Comm_set_errhandler(c.perKind, MPI_ERRORS_RETURN);
    if (c.replyMember) {
        MPI_Comm_rank(c.reply, &c.replyRank);
        MPI_Comm_size(c.reply, &c.replySize);
    }
    MPI_Comm_rank(c.perKind, &c.perKindRank);
    MPI_Comm_size(c.perKind, &c.perKindSize);
    return true;
}

void freeCommunicators(Communicators& c) {
    if (c.reply != MPI_COMM_NULL) MPI_Comm_free(&c.reply);
    if (c.perKind != MPI_COMM_NULL) MPI_Comm_free(&c.perKind);
}

Wait waitAll(int count, MPI_Request* requests, const char* what, const std::function<bool()>& goOn) {
    const int64_t start = nowNs();
    long pause = SHORT_PAUSE_NS;
    for (unsigned round = 0;; ++round) {
        int flag = 0;
        const int rc = MPI_Testall(count, requests, &flag, MPI_STATUSES_IGNORE);
        if (!ok(rc, what)) return Wait::Failed;
        if (flag) return Wait::Done;
        const int64_t waited = nowNs() - start;
        const bool spinning = waited < SPIN_NS;
        if ((!spinning || round % 256 == 0) && goOn && !goOn()) return Wait::Abandoned;
        if (spinning) {
            sched_yield();
            continue;
        }
        timespec ts{0, pause};
        nanosleep(&ts, nullptr);
        if (waited >= WATCH_NS && pause < LONGEST_PAUSE_NS) pause = std::min(2 * pause, LONGEST_PAUSE_NS);
    }
}

}  // namespace wlnmpi
