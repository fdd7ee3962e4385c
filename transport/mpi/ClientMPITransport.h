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
//
// The start has one deadline (WLN_SOCKET_START_TIMEOUT), from the script to
// the end of MPI's own initialisation. What the script and its launcher say
// comes through a pipe to this process's standard error, and the end of that
// output is the launcher's end, which fails the start at once. The hardest
// part is MPI's initialisation, which no call can interrupt and which ends the
// whole process in some libraries once the launcher is gone: a watchdog says
// why the start failed and lets the owner's wait go first, and the launcher is
// ended when the owner lets go of the transport (or a few seconds later, or at
// once on stop()). The script also holds a lifeline to this process: when the
// process goes however it goes, the launcher ends its job.
#pragma once

#include <mpi.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ClientTransport.h"
#include "MpiSupport.h"
#include "OutputRelay.h"
#include "ProxyProtocol.h"
#include "StartGate.h"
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
    // Why the start failed or the job was lost; else the first line of a
    // render server that reads as an error; empty when there is none. The text
    // stays until the next call.
    const char* cause();

private:
    bool endsReported();
    bool runStartScript(const std::string& socketPath);
    bool acceptProxy(int listener);
    bool proxyAlive();
    // Whether the start goes on; else says why (stopped, or the launcher ended).
    bool startGoesOn(const char* waitingFor);
    // MPI's initialisation under the watchdog; false when it failed or the
    // start was given up meanwhile.
    bool initialiseWatched();
    void watchInitialisation();
    // Ends the launcher's process group and waits for its output to end.
    void endLauncher();
    // Visits what the launcher and the job's processes said so far, line by
    // line in order, until visit returns false. The run folder's file is read
    // as it is visited: a long job's output is never held whole.
    void visitLauncherLines(const std::function<bool(const std::string&)>& visit) const;
    // The first error line of a render server, as "render server R (host H)
    // said: line"; else empty.
    std::string serverCause() const;
    // The launcher's own first words; else empty.
    std::string launcherWords() const;
    // serverCause() when a render server said why; else `what`, followed by
    // `said` and the launcher's words when it gave any, else by `silent`.
    std::string jobCause(const std::string& what, const std::string& said, const std::string& silent = "") const;
    // The cause of a job that did not start within the start time.
    std::string lateCause() const;
    // Says why the start failed and keeps it as the cause.
    void failStart(const std::string& text);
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
    bool jobRan = false;  // MPI started: the job's launcher ends with it
    std::vector<MPI_Request> requests;
    wlnmpi::Communicators comms;
    int worldSize = 0;
    int worldRank = 0;

    std::unique_ptr<OutputRelay> relay;
    int launcherOutput = -1;
    pid_t scriptGroup = -1;
    int lifeline = -1;  // the write end; the script's watcher holds the other
    std::string runDir;
    TransportCause failure;
    std::string causeText;
    // The watchdog of MPI's initialisation.
    std::thread watchdog;
    std::mutex initMutex;
    std::condition_variable initChanged;
    bool initOver = false;
    bool letGo = false;  // the owner has called terminate
    std::atomic<bool> abandoned{false};
};
