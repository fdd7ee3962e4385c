// Render-server side of the MPI transport. The render servers and the
// application side form one MPI job: world rank 0 is the application side,
// ranks 1 to N the servers. The transport thread initialises MPI, receives the
// start header, then receives buffers (headers down a binary tree of servers,
// bytes as slices that the servers exchange) and serves the reply phases over
// the reply and per-kind communicators. Every MPI call runs on that thread.
//
// terminate() and an interrupt wake the thread from any wait; MPI is then left
// without MPI_Finalize, which would wait for the other processes.
#pragma once

#include <mpi.h>

#include <atomic>
#include <vector>

#include "MpiSupport.h"
#include "ServerTransport.h"
#include "StartGate.h"
#include "kelSemaphore.h"

class ServerMPITransport : public ServerTransport {
public:
    ServerMPITransport(int argc, char** argv, int kind, kelList<char*>& hosts);
    ~ServerMPITransport() override;

    int threadBody() override;
    void terminate() override;
    bool waitForStart() override;

    bool make_communicators(int kind);
    bool init_receive_buffer();
    // The next buffer; null at the end of the stream, after a failure or a stop.
    DataBuffer* receive_buffer();
    // Serves reply requests up to the release; false when the stream cannot go on.
    bool process_smpi_op_queue();

private:
    bool goOn() const { return !stopRequested.load(); }
    wlnmpi::Wait wait(int count, MPI_Request* requests, const char* what);
    bool serveGatherFixed(smpi_op* op);
    bool serveGatherVariable(smpi_op* op);
    bool serveAllGather(smpi_op* op);
    bool serveAllGatherV(smpi_op* op);
    // The own part of an all-gather to the application side, as a gather,
    // when the buffer asks for it and no all-gather of the buffer has
    // answered yet.
    bool answerAllGather(smpi_op* op, bool variable);

    StartGate gate;
    std::atomic<bool> stopRequested{false};
    bool endOfStream = false;     // the application side ended the stream
    bool allGatherAsked = false;  // the current buffer's application side waits for an all-gather's parts

    uint8_t header[8] = {};
    MPI_Request headerRequest = MPI_REQUEST_NULL;
    int parent = 0;
    int firstChild = 0;
    int secondChild = 0;
    std::vector<MPI_Request> requests;
    wlnmpi::Communicators comms;
    int worldSize = 0;
    int worldRank = 0;
};
