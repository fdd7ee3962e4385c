// Render-server side of the socket transport: set-up with the application side
// and the other servers, the receive loop with relay and slice exchange, and
// the reply phases (answers, gathers, all-gathers, the swap barrier) and
// synchronisation acknowledgements. Runs on the transport thread that the
// render server starts; terminate() wakes it from any wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ServerTransport.h"
#include "StartGate.h"
#include "ConnectionSetup.h"
#include "FanOut.h"
#include "HeaderCodec.h"
#include "RelayTree.h"
#include "SocketSettings.h"
#include "Transfer.h"
#include "kelIPAddr.h"
#include "kelSemaphore.h"
#include "kelSocket.h"

class ServerSocketTransport : public ServerTransport {
public:
    ServerSocketTransport(int argc, char** argv, int kind, kelList<char*>& hosts);
    ~ServerSocketTransport() override;

    int threadBody() override;
    void terminate() override;
    bool waitForStart() override;

    // Every connection of this server, made once before the stream starts.
    bool initSockets();
    // start: reads and relays the start header, returns null. Otherwise the next
    // buffer, or null at the end of the stream, after a failure or when woken.
    DataBuffer* receive_buffer(bool start);
    // The same block to every relay target.
    bool sendRawData(const uint8_t* data, int32_t length);
    // Serves reply requests up to the release; false when the stream cannot go on.
    bool process_smpi_op_queue();
    bool writeToLibrary(const void* data, int32_t length);
    bool syncWrite();
    bool performAllGather(uint8_t* results, int32_t length);
    bool performAllGatherV(uint8_t* results, const int32_t* lengths, const int64_t* offsets);
    bool performBarrier();
    void closeSockets();

private:
    // The listeners of the set-up; closed when they have served.
    struct Listeners {
        std::unique_ptr<kelTCPSocket> data;
        std::unique_ptr<kelTCPSocket> barrier;  // server 1 only
    };
    // What the application side tells every server of the others.
    struct ServerTable {
        std::vector<int> dataPorts;  // by server id
        int barrierPort = 0;         // server 1's
    };
    bool resolveHosts();
    bool openListeners(bool& useSDP, Listeners& listeners);
    int64_t registerWithLibrary(bool useSDP, int& counter);
    bool receiveServerTable(ServerTable& table);
    bool connectMesh(bool useSDP, Listeners& listeners, const ServerTable& table, int& counter, int64_t deadline);
    bool connectBarrier(bool useSDP, Listeners& listeners, const ServerTable& table, int& counter, int64_t deadline);
    bool acceptPeers(kelTCPSocket& listener, int lowest, int highest, std::vector<kelTCPSocket*>& into,
                     bool dataOptions);
    void setDataOptions(kelSocket& s);
    int fdOf(int proc) const { return dataSockets[proc] ? dataSockets[proc]->getFd() : -1; }
    bool exchangeParts(uint8_t* results, const int32_t* lengths, const int64_t* offsets,
                       const wlnsock::IoMessages& msgs);
    bool serveAllGather(smpi_op* op);
    bool serveAllGatherV(smpi_op* op);
    // A part to the application side, after its length word when `withLength`.
    bool writePart(const void* data, int32_t length, bool withLength);
    // The own part of an all-gather to the application side, when the buffer
    // asks for it and no all-gather of the buffer has answered yet.
    bool answerAllGather(smpi_op* op, bool variable);

    StartGate gate;
    std::atomic<bool> stopRequested{false};
    int socketBufferSize;
    wlnsock::StreamSettings settings;
    bool disableSDP;
    int libraryPort;
    int dataPort = 0;
    int firstPort;
    int barrierPort = 0;
    int startTimeoutSec;
    char localAddress[256];
    int numHosts = 0;
    std::vector<kelUINT32> hostAddrs;  // by process number
    kelIPAddr myAddr;
    std::vector<kelTCPSocket*> dataSockets;     // by process number
    std::vector<kelTCPSocket*> barrierSockets;  // server 1: by server id
    kelTCPSocket* barrierSocket = nullptr;      // servers 2 to N: to server 1
    std::vector<int> forwardTable;
    std::vector<int> relayFds;
    // Large whole buffers are passed on by a sending thread for each target
    // while this thread receives them.
    std::unique_ptr<wlnsock::FanOut> fanOut;
    int parentIndex = 0;
    int serverId;
    bool framingWarned = false;
    // The current buffer's application side waits for an all-gather's parts.
    bool allGatherAsked = false;
    // Server 1, while a buffer asking for a synchronisation is served: its
    // acknowledgement has not gone out yet.
    bool ackOwed = false;
    std::vector<uint8_t> joined;  // header and data of a small whole buffer
    wlnsock::WakePipe wake;
};
