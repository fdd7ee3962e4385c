// Application side of the MPI transport. Its thread starts the MPI job through
// the start script, takes from the script's proxy the arguments and the
// environment with which this process joins the job as world rank 0, then
// serves the requests: each buffer goes out as a header to the top of the
// server tree and one slice per server, followed by the request's own MPI
// work. Every MPI call runs on the transport thread.
//
// The proxy connection doubles as the job's pulse: when the launcher ends the
// job (a server died), the proxy goes and its connection closes, which ends
// every wait of this side with a message instead of a hang.
#pragma once

#include <mpi.h>

#include <atomic>
#include <string>
#include <vector>

#include "ClientTransport.h"
#include "StartGate.h"
#include "MpiSupport.h"
#include "ProxyProtocol.h"
#include "kelSemaphore.h"

class ClientMPITransport : public ClientTransport {
public:
    ClientMPITransport(kelList<const char*>& hosts, int param);
    ~ClientMPITransport() override;

    void cmpiEnqueueEpilog() override;
    int threadBody() override;
    void terminate() override;
    bool waitForStart() override;

    // Starts the job and takes the proxy's message; false after a message.
    bool load_mpi_environment();
    bool make_communicators(int kind);
    // The buffer's header and slices; false when the job is lost.
    bool broadcast_buffer(DataBuffer* buffer, int flags);

private:
    bool endsReported();
    bool runStartScript(const std::string& socketPath);
    bool acceptProxy(int listener);
    bool proxyAlive();
    wlnmpi::Wait wait(int count, MPI_Request* requests, const char* what);
    // The request loop's steps: a request's buffer out, then its own MPI work.
    Sent sendRequest(cmpi_op* op, DataBuffer* buffer, int flags);
    bool carry(int kind, cmpi_op* op);
    bool gather(cmpi_op* op, bool variable);
    void endStream();
    void closeProxy(bool endOfJob);

    StartGate gate;
    int startTimeoutSec;
    int64_t startDeadlineMs = 0;
    int proxyFd = -1;
    bool proxyGone = false;
    std::string socketDir;
    wlnmpi::ProxyMessage proxyMessage;
    std::vector<std::string> mpiArgStorage;
    std::vector<char*> mpiArgv;
    int mpiArgc = 0;
    bool initialised = false;
    std::vector<MPI_Request> requests;
    wlnmpi::Communicators comms;
    int worldSize = 0;
    int worldRank = 0;
};
