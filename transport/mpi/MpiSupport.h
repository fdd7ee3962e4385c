// What both MPI transports do with the MPI library: initialisation at the
// thread level they need, the two communicators, error reports, and waits
// that stay responsive. Every call runs on the transport thread, which is the
// thread that initialised MPI.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <functional>

namespace wlnmpi {

// The MPI flavour this plug-in is built against, as the start script names it.
#if defined(OMPI_MAJOR_VERSION)
constexpr const char* FLAVOUR = "openmpi";
#elif defined(MPICH_VERSION)
constexpr const char* FLAVOUR = "mpich";
#else
#error "unknown MPI flavour"
#endif

// Every MPI call of a process runs on its transport thread, the one that
// initialised MPI: MPI_THREAD_FUNNELED is all the transports need.
constexpr int REQUIRED_THREAD_LEVEL = MPI_THREAD_FUNNELED;

// MPI_Init_thread at the required level; errors of MPI_COMM_WORLD (and of the
// communicators split from it) are returned instead of ending the process.
// False (after a message) when MPI does not start or grants a lower level;
// `initialised` tells whether MPI_Finalize is still owed.
bool initThreaded(int* argc, char*** argv, bool& initialised);

// Prints "KEL WLN ERROR: <what>: <MPI's text>" unless rc is MPI_SUCCESS.
bool ok(int rc, const char* what);

struct Communicators {
    MPI_Comm perKind = MPI_COMM_NULL;  // processes of one kind: the render servers among themselves
    int perKindRank = 0;
    int perKindSize = 0;
    MPI_Comm reply = MPI_COMM_NULL;  // the application side (rank 0) and the answering servers
    int replyRank = -1;
    int replySize = 0;
    bool replyMember = false;
    int smallestServerKind = 999;
};

// Collective over the world: every process contributes its kind.
bool makeCommunicators(int kind, Communicators& c);
void freeCommunicators(Communicators& c);

enum class Wait { Done, Failed, Abandoned };

// Tests the requests until all have completed. Spins briefly, then naps
// between tests in short pauses, and in longer ones once the wait has lasted
// long enough to be idle; `goOn` is asked regularly and ends the wait
// (Abandoned) when it returns false. An MPI error is reported with `what`
// (Failed).
Wait waitAll(int count, MPI_Request* requests, const char* what, const std::function<bool()>& goOn);
inline Wait waitOne(MPI_Request* request, const char* what, const std::function<bool()>& goOn) {
    return waitAll(1, request, what, goOn);
}

}  // namespace wlnmpi
