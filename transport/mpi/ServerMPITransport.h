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
    // It goes on from where a reply phase left the buffer's reception.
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

    // A buffer is received in steps, each ended by MPI requests: the header
    // from the parent, its forwarding to the children, this server's own
    // slice, the exchange of slices with the other servers. While a reply
    // phase waits for the decode thread, the steps that have become possible
    // are taken, so that the header goes on down the tree and the peers get
    // this server's slice without waiting for the release; the buffer itself
    // is handed to the decode loop only after the release, as before.
    enum class Receive { Header, Forward, OwnSlice, Exchange, Ready, End, Failed };
    // Takes the steps of the reception up to the buffer (Ready), the end of
    // the stream or a failure; with `block` false only those whose requests
    // have completed. True once it has come to one of those three.
    bool advanceReceive(bool block);
    // The completion of the current step: the next step's requests.
    void finishStep();
    void failReceive();

    StartGate gate;
    std::atomic<bool> stopRequested{false};
    bool endOfStream = false;     // the application side ended the stream
    bool allGatherAsked = false;  // the current buffer's application side waits for an all-gather's parts

    uint8_t header[8] = {};
    MPI_Request headerRequest = MPI_REQUEST_NULL;
    Receive receiving = Receive::Header;
    DataBuffer* incoming = nullptr;  // the buffer being received
    int stepRequests = 0;            // requests of the Forward or Exchange step in `requests`
    MPI_Request ownRequest = MPI_REQUEST_NULL;
    int parent = 0;
    int firstChild = 0;
    int secondChild = 0;
    std::vector<MPI_Request> requests;
    wlnmpi::Communicators comms;
    int worldSize = 0;
    int worldRank = 0;
};
