// Application side of the socket transport: starts the render servers, builds
// the connections, sends the stream along the relay tree (large buffers in
// slices), and serves every request with its answers, gathers and
// acknowledgements. Everything socket-related runs on the transport thread.
//
// The installed start command (the default one) leaves its render server the
// command's standard output and error, which come to this side through pipes:
// what a server says is passed on to our standard error as before, and the end
// of that output tells that the server has ended. A server that ends before it
// registers fails the start at once with its own line, and a wall lost later
// names the server that stopped first. A command of the user's own
// (WLN_SOCKET_START_CMD) keeps this process's output and is waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClientTransport.h"
#include "StartGate.h"
#include "ConnectionSetup.h"
#include "FanOut.h"
#include "OutputRelay.h"
#include "HeaderCodec.h"
#include "RelayTree.h"
#include "SocketSettings.h"
#include "StartCommands.h"
#include "Transfer.h"
#include "kelIPAddr.h"
#include "kelSemaphore.h"
#include "kelSocket.h"

class ClientSocketTransport : public ClientTransport {
public:
    ClientSocketTransport(kelList<const char*>& hosts, int param);

    void cmpiEnqueueEpilog() override;
    ~ClientSocketTransport() override;
    int threadBody() override;
    void terminate() override;
    bool waitForStart() override;

    // Set-up: start every server, take its registration, hand out the table of
    // ports and take every server's acknowledgement.
    bool initWallSockets();
    // The same block along the application side's relay path.
    bool sendRawData(const uint8_t* data, int32_t length);
    // One data header and the filled part of the buffer, whole or in slices.
    bool sendBuffer(DataBuffer* buffer, int flags);
    // A request's own work once its buffer is sent (the request loop's
    // carry); false when the transport no longer works.
    bool carry(int kind, cmpi_op* op);
    // Exactly n bytes from server 1.
    bool receiveData(void* data, int32_t n);
    bool syncReceive();
    // Server k's part of `length` bytes at offset k * length.
    bool performGather(uint8_t* results, int32_t length);
    // Server k's part of lengths[k] bytes at offsets[k].
    bool performGatherV(uint8_t* results, const int32_t* lengths, const int64_t* offsets);
    void cleanupDisplay();
    // Why the start failed or the wall was lost; else the first line of a
    // server that reads as an error; empty when there is none. The text stays
    // until the next call.
    const char* cause();

private:
    bool startServers(const std::string& command, StartCommands& commands);
    bool acceptRegistrations(kelTCPSocket& listener, StartCommands& commands, int64_t deadline);
    // A server whose output has ended before it registered, as an index; -1 for none.
    int serverEndedUnregistered() const;
    // "render server <id> (host <host>)".
    std::string serverName(int index) const;
    // "render server <id> (host <host>) <what>: <its line>".
    std::string serverSaid(int index, const char* what) const;
    // Once the wall is lost: the server that stopped first, when one has.
    void nameLostServer();
    bool gatherInto(uint8_t* results, const int32_t* lengths, const int64_t* offsets, const char* pollMsg);
    int numServers() const { return static_cast<int>(serverSockets.size()); }

    StartGate gate;
    int socketBufferSize;
    wlnsock::StreamSettings settings;
    bool disableSDP;
    int listenPort;
    int firstPort;
    int startTimeoutSec;
    std::string localAddress;
    std::vector<kelUINT32> hostAddrs;
    kelIPAddr myAddr;
    std::vector<int> dataPorts;
    std::vector<int> barrierPorts;
    std::vector<kelTCPSocket*> serverSockets;
    std::vector<int> forwardTable;
    std::vector<int> relayFds;
    // Large blocks to several relay targets: one sending thread each.
    std::unique_ptr<wlnsock::FanOut> fanOut;
    bool closed = true;
    std::vector<uint8_t> joined;  // header and data of a small whole buffer
    // What the servers of the default start command say, one source a server
    // (by id - 1); empty with a command of the user's own.
    std::unique_ptr<OutputRelay> relay;
    std::vector<int> outputs;
    TransportCause failure;
    std::string causeText;
};
