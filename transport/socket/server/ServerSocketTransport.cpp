#include "ServerSocketTransport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ReadSoon.h"
#include "ReplyParts.h"
#include "StreamRecords.h"
#include "kelEnv.h"
#include "SocketMessages.h"

using namespace wlnsock;

namespace {

constexpr int64_t MAX_GATHER_BYTES = wlnreply::MAX_REPLY_BYTES;

}  // namespace

ServerSocketTransport::ServerSocketTransport(int argcIn, char** argvIn, int kind, kelList<char*>& hostList)
    : ServerTransport(argcIn, argvIn, kind, hostList) {
    const SocketSettings common = readSocketSettings();
    disableSDP = common.disableSDP;
    socketBufferSize = common.socketBufferSize;
    settings = common.stream;
    libraryPort = firstPort = common.firstPort;
    startTimeoutSec = common.startTimeoutSec;
    kelEnv::getString("WLN_LOCAL_ADDRESS", localAddress, sizeof localAddress, "localhost");
    serverId = kelEnv::getInt("WLN_SOCKETS_SERVER_ID", 1);
}

ServerSocketTransport::~ServerSocketTransport() {
    closeSockets();
}

bool ServerSocketTransport::waitForStart() {
    return gate.waitForStart();
}

void ServerSocketTransport::terminate() {
    // Wakes the transport thread from whatever it waits for, set-up included.
    stopRequested = true;
    wake.fire();
    stop();
    gate.waitForEnd();
}

void ServerSocketTransport::closeSockets() {
    // The senders go before the connections they write to.
    fanOut.reset();
    for (auto*& s : dataSockets) {
        delete s;
        s = nullptr;
    }
    for (auto*& s : barrierSockets) {
        delete s;
        s = nullptr;
    }
    delete barrierSocket;
    barrierSocket = nullptr;
    relayFds.clear();
}

int ServerSocketTransport::threadBody() {
    numHosts = hosts.length();
    numServers = numHosts;
    allGatherSize = numHosts + 1;
    if (serverId < 0) {
        say::noServerId();
    } else if (serverId < 1 || serverId > numHosts) {
        // Any other id would index past the host list.
        say::serverIdOutOfRange(serverId, numHosts);
    } else {
        say::startingServer(serverId, localAddress, libraryPort);
        serverIndex = serverId - 1;
        replyMember = replyRoot = serverId == 1;
        if (initSockets()) {
            receive_buffer(true);
            gate.open();
            while (!stopRequested) {
                DataBuffer* b = receive_buffer(false);
                if (!b) break;
                const uint16_t flags = b->headerFlags;
                bool queued = false;
                if (b->length == 0)
                    freeDataBuffer(b);
                else if (!(queued = pushBuffer(b)))
                    break;
                ackOwed = (flags & DATA_FLAG_SYNC) && serverIndex == 0;
                allGatherAsked = (flags & DATA_FLAG_ALL_GATHER) != 0;
                // A failed reply phase leaves the shared connections mid-record:
                // the stream cannot go on.
                if (queued && (flags & DATA_FLAG_REPLIES) && !process_smpi_op_queue()) break;
                if (ackOwed && !syncWrite()) break;
            }
            pushBuffer(nullptr);
        }
    }
    // Nothing serves requests from here on: the decode loop ends, waiting
    // callers are released and later requests return at once.
    stop();
    closeSockets();
    stopRequested = true;
    gate.signal();
    return 0;
}

void ServerSocketTransport::setDataOptions(kelSocket& s) {
    setCloseOnExec(s.getFd());
    s.setNoDelay();
    s.setSendBuffer(socketBufferSize);
    s.setRecvBuffer(socketBufferSize);
    setNonBlocking(s.getFd());
}

// Accepts one connection from each of the servers lowest..highest; each names
// itself first and must come from the address of the id it claims.
bool ServerSocketTransport::acceptPeers(kelTCPSocket& listener, int lowest, int highest,
                                        std::vector<kelTCPSocket*>& into, bool dataOptions) {
    const int64_t deadline = monotonicMs() + static_cast<int64_t>(startTimeoutSec) * 1000;
    for (;;) {
        bool missing = false;
        for (int i = lowest; i <= highest; ++i)
            if (!into[i]) missing = true;
        if (!missing) return true;
        if (dataOptions) say::waitingForConnection();
        kelTCPSocket* s = waitReadable(listener.getFd(), wake.fd(), deadline) > 0 ? listener.accept() : nullptr;
        if (!s) {
            say::acceptFailed();
            return false;
        }
        if (dataOptions) {
            s->setReuse();
            setDataOptions(*s);
        } else {
            setCloseOnExec(s->getFd());
            s->setReuse();
            s->setNoDelay();
            setNonBlocking(s->getFd());
        }
        uint8_t rec[PEER_ID_RECORD_SIZE];
        if (recvAll(s->getFd(), rec, sizeof rec, wake.fd(), {}, deadline) != IoStatus::Done) {
            say::registrationUnreadable();
            delete s;
            return false;
        }
        const int id = getWord(rec);
        if (id < lowest || id > highest || into[id]) {
            say::peerWrongId();
            delete s;
            return false;
        }
        char got[16], want[16];
        if (!peerIs(*s, hostAddrs[id], got, want)) {
            say::peerWrongAddress(id, got, want);
            delete s;
            return false;
        }
        into[id] = s;
    }
}

// Set-up, in the order the application side expects it: this server's
// listeners, registration with the application side, the server table, the
// data mesh among the servers, the barrier star around server 1, and the
// acknowledgement that ends the set-up.
bool ServerSocketTransport::initSockets() {
    const int n = numHosts;
    hostAddrs.assign(n + 1, 0);
    dataSockets.assign(n + 1, nullptr);
    barrierSockets.assign(n + 1, nullptr);
    if (!resolveHosts()) return false;

    bool useSDP = !disableSDP;
    Listeners listeners;
    if (!openListeners(useSDP, listeners)) return false;

    int counter = (serverId == 1 ? barrierPort : dataPort) + 1;
    const int64_t deadline = registerWithLibrary(useSDP, counter);
    if (deadline == 0) return false;
    ServerTable table;
    if (!receiveServerTable(table)) return false;
    if (!connectMesh(useSDP, listeners, table, counter, deadline)) return false;
    if (!connectBarrier(useSDP, listeners, table, counter, deadline)) return false;

    const uint8_t ack = 0;
    if (sendAll(fdOf(0), &ack, 1, wake.fd(), {}, deadline) != IoStatus::Done) {
        say::setUpAckNotSent();
        return false;
    }

    forwardTable = buildForwardTable(n, settings.displayFrom);
    for (int t : relayTargets(forwardTable, n, serverId))
        relayFds.push_back(fdOf(t));
    if (!relayFds.empty()) fanOut = std::make_unique<FanOut>(relayFds);
    parentIndex = parentOf(forwardTable, n, serverId);
    return true;
}

// The addresses of the application side (process 0) and of every server.
bool ServerSocketTransport::resolveHosts() {
    if (!resolveHost(localAddress, hostAddrs[0])) return false;
    int k = 1;
    for (const char* h : hosts)
        if (!resolveHost(h, hostAddrs[k++])) return false;
    myAddr = kelIPAddr(hostAddrs[serverId]);
    return true;
}

// The data listener on the first free port from firstPort; server 1 also
// listens for the barrier star on the next free port after it.
bool ServerSocketTransport::openListeners(bool& useSDP, Listeners& listeners) {
    const int n = numHosts;
    listeners.data.reset(listenOnFreePort(useSDP, myAddr, firstPort, n + 1, dataPort));
    disableSDP = !useSDP;
    if (!listeners.data) return false;
    if (serverId == 1) {
        listeners.barrier.reset(listenOnFirstFreePort(useSDP, myAddr, dataPort + 1, n + 1, barrierPort));
        if (!listeners.barrier) {
            say::noBarrierPort();
            return false;
        }
    }
    return true;
}

// Connects to the application side and sends this server's contact record (id,
// data port, barrier port). The deadline of the rest of the set-up, 0 on failure.
int64_t ServerSocketTransport::registerWithLibrary(bool useSDP, int& counter) {
    kelTCPSocket* lib = connectFrom(useSDP, myAddr, counter, kelIPAddr(hostAddrs[0]), libraryPort, wake.fd(), false);
    if (!lib) {
        say::libraryUnreachable();
        return 0;
    }
    ++counter;
    setDataOptions(*lib);
    dataSockets[0] = lib;

    const int64_t deadline = monotonicMs() + static_cast<int64_t>(startTimeoutSec) * 1000;
    uint8_t contact[CONTACT_RECORD_SIZE];
    putWord(contact, serverId);
    putWord(contact + 4, dataPort);
    putWord(contact + 8, barrierPort);
    if (sendAll(lib->getFd(), contact, sizeof contact, wake.fd(), {}, deadline) != IoStatus::Done) {
        say::registrationNotSent();
        return 0;
    }
    return deadline;
}

// The table of every server's contact record, which the application side sends
// once every server has registered and every start command has returned: up to
// its whole start time-out after this server registered, and a little later on
// the wire. Waiting twice that long takes no race with the application side's
// deadline; a set-up that fails there closes the connection and ends the wait
// at once.
bool ServerSocketTransport::receiveServerTable(ServerTable& table) {
    const int n = numHosts;
    const int64_t listDeadline = monotonicMs() + 2 * static_cast<int64_t>(startTimeoutSec) * 1000;
    uint8_t lenRec[4];
    if (recvAll(fdOf(0), lenRec, 4, wake.fd(), {}, listDeadline) != IoStatus::Done) {
        say::tableLengthUnreadable();
        return false;
    }
    const int32_t tlistlen = getWord(lenRec);
    if (tlistlen != 3 * n) {
        // The server's hosts are the wall file's lines.
        char wallFile[1024];
        kelEnv::getString("WLN_DISPLAY", wallFile, sizeof wallFile, "");
        say::tableLengthWrong(tlistlen, n, wallFile);
        return false;
    }
    std::vector<uint8_t> tlist(4 * static_cast<size_t>(tlistlen));
    if (recvAll(fdOf(0), tlist.data(), tlist.size(), wake.fd(), {}, listDeadline) != IoStatus::Done) {
        say::tableUnreadable();
        return false;
    }
    table.dataPorts.assign(n + 1, 0);
    for (int i = 1; i <= n; ++i) {
        table.dataPorts[i] = getWord(&tlist[12 * (i - 1) + 4]);
        if (table.dataPorts[i] < 1 || table.dataPorts[i] > 65535) {
            say::tableUnreadable();
            return false;
        }
    }
    table.barrierPort = getWord(&tlist[8]);
    return true;
}

// The data mesh: accepts from smaller ids, then connects to larger ones and
// names itself to each.
bool ServerSocketTransport::connectMesh(bool useSDP, Listeners& listeners, const ServerTable& table, int& counter,
                                        int64_t deadline) {
    if (serverId > 1 && !acceptPeers(*listeners.data, 1, serverId - 1, dataSockets, true)) return false;
    listeners.data.reset();
    for (int i = serverId + 1; i <= numHosts; ++i) {
        kelTCPSocket* s =
            connectFrom(useSDP, myAddr, counter, kelIPAddr(hostAddrs[i]), table.dataPorts[i], wake.fd(), true);
        if (!s) {
            say::peerUnreachable(i - 1);
            return false;
        }
        ++counter;
        setDataOptions(*s);
        dataSockets[i] = s;
        uint8_t rec[PEER_ID_RECORD_SIZE];
        putWord(rec, serverId);
        if (sendAll(s->getFd(), rec, sizeof rec, wake.fd(), {}, deadline) != IoStatus::Done) {
            say::peerIdNotSent(i - 1);
            return false;
        }
    }
    return true;
}

// The barrier star: server 1 accepts every other server; the others connect to
// server 1 and name themselves.
bool ServerSocketTransport::connectBarrier(bool useSDP, Listeners& listeners, const ServerTable& table, int& counter,
                                           int64_t deadline) {
    if (serverId == 1) return numHosts <= 1 || acceptPeers(*listeners.barrier, 2, numHosts, barrierSockets, false);
    if (table.barrierPort < 1 || table.barrierPort > 65535) {
        say::barrierUnreachable();
        return false;
    }
    barrierSocket = connectFrom(useSDP, myAddr, counter, kelIPAddr(hostAddrs[1]), table.barrierPort, wake.fd(), false);
    if (!barrierSocket) {
        say::barrierUnreachable();
        return false;
    }
    ++counter;
    setCloseOnExec(barrierSocket->getFd());
    barrierSocket->setNoDelay();
    setNonBlocking(barrierSocket->getFd());
    uint8_t rec[PEER_ID_RECORD_SIZE];
    putWord(rec, serverId);
    if (sendAll(barrierSocket->getFd(), rec, sizeof rec, wake.fd(), {}, deadline) != IoStatus::Done) {
        say::barrierIdNotSent();
        return false;
    }
    return true;
}

bool ServerSocketTransport::sendRawData(const uint8_t* data, int32_t length) {
    return sendToAll(relayFds, data, length, wake.fd(), say::kRelayMsgs) == IoStatus::Done;
}

DataBuffer* ServerSocketTransport::receive_buffer(bool start) {
    const int parent = fdOf(parentIndex);
    if (start) {
        uint8_t raw[wlnstream::START_HEADER_SIZE];
        if (recvAll(parent, raw, sizeof raw, wake.fd(), say::kStartMsgs) != IoStatus::Done) return nullptr;
        sendRawData(raw, sizeof raw);
        wlnstream::StartHeader sh = wlnstream::decodeStartHeader(raw);
        startParam = static_cast<kelINT32>(sh.param);
        startConstant = static_cast<kelINT32>(sh.constant);
        swapNeeded = wlnstream::needSwapFor(sh);
        return nullptr;
    }

    uint8_t raw[wlnstream::DATA_HEADER_SIZE];
    awaitReadableSoon({parent}, wake.fd());
    if (recvAll(parent, raw, sizeof raw, wake.fd(), say::kHeaderMsgs) != IoStatus::Done) return nullptr;
    const wlnstream::DataHeader header = wlnstream::decodeDataHeader(raw, swapNeeded);
    const int32_t length = header.length;
    const uint16_t flags = header.flags;
    const uint16_t reserved = header.reserved;
    if (length < 0) {
        // The end of the stream goes on along the tree as received.
        sendRawData(raw, sizeof raw);
        return nullptr;
    }

    bool whole = travelsWhole(settings, numHosts, length);
    if (isFramingMark(reserved)) {
        const int senderFrom = (reserved & FRAMING_FROM_FIRST) ? 0 : 1;
        if (senderFrom != settings.displayFrom) {
            say::framingFromDiffers(senderFrom, settings.displayFrom);
            return nullptr;
        }
        const bool senderWhole = !(reserved & FRAMING_SLICED);
        if (senderWhole != whole) {
            // Every server follows the same mark, so the framing stays intact.
            if (!framingWarned) say::framingDiffers();
            framingWarned = true;
            whole = senderWhole;
        }
    }

    DataBuffer* b = allocDataBuffer(length);
    if (!b) {
        say::noBufferFor(length);
        return nullptr;
    }
    b->setup_inc(length, flags, swapNeeded);

    if (whole) {
        bool relayed;
        if (length <= JOIN_LIMIT) {
            // A small buffer goes on complete, with its header in one block.
            relayed = (length == 0 || recvAll(parent, b->data, length, wake.fd(), say::kWholeMsgs) == IoStatus::Done) &&
                      sendRawData(joinHeader(joined, raw, b->data, length), static_cast<int32_t>(sizeof raw) + length);
        } else {
            // A large one goes on while it arrives: its header at once, then
            // every part as soon as it is here, from a sending thread for
            // each target once the buffer is large enough to pay for them.
            relayed = sendRawData(raw, sizeof raw);
            if (relayed) {
                const IoStatus st =
                    fanOut && length >= FAN_OUT_FROM
                        ? fanOut->relay(parent, b->data, length, wake.fd(), say::kWholeMsgs, say::kRelayMsgs)
                        : relayAll(parent, b->data, length, relayFds, wake.fd(), say::kWholeMsgs, say::kRelayMsgs);
                relayed = st == IoStatus::Done;
            }
        }
        if (!relayed) {
            freeDataBuffer(b);
            return nullptr;
        }
        return b;
    }

    // Sliced: the header goes on at once; the data come in slices.
    if (!sendRawData(raw, sizeof raw)) {
        freeDataBuffer(b);
        return nullptr;
    }
    const int group = numHosts;
    const int me = serverId - 1;
    const Slice own = sliceOf(length, group, me);
    if (own.length > 0 &&
        recvAll(fdOf(0), b->data + own.offset, own.length, wake.fd(), say::kSliceInMsgs) != IoStatus::Done) {
        freeDataBuffer(b);
        return nullptr;
    }
    std::vector<Transfer> ts;
    for (int m = 0; m < group; ++m) {
        if (m == me) continue;
        const Slice theirs = sliceOf(length, group, m);
        Transfer t;
        t.fd = fdOf(m + 1);
        t.recvPtr = b->data + theirs.offset;
        t.recvLeft = theirs.length;
        t.sendPtr = b->data + own.offset;
        t.sendLeft = own.length;
        ts.push_back(t);
    }
    if (transferAll(ts.data(), ts.size(), wake.fd(), say::kSliceOutMsgs) != IoStatus::Done) {
        freeDataBuffer(b);
        return nullptr;
    }
    return b;
}

bool ServerSocketTransport::writeToLibrary(const void* data, int32_t length) {
    return length <= 0 || sendAll(fdOf(0), data, length, wake.fd(), say::kLibraryMsgs) == IoStatus::Done;
}

bool ServerSocketTransport::writePart(const void* data, int32_t length, bool withLength) {
    const int32_t len = length < 0 ? 0 : length;
    if (withLength) {
        // The length travels in the application's byte order.
        uint8_t word[4];
        kel::storeWord<4>(word, static_cast<uint32_t>(len), swapNeeded);
        if (!writeToLibrary(word, 4)) return false;
    }
    return writeToLibrary(data, len);
}

bool ServerSocketTransport::answerAllGather(smpi_op* op, bool variable) {
    if (!allGatherAsked) return true;
    // One part per server and buffer: a second all-gather of the buffer
    // stays among the servers, so that the answers keep in step.
    allGatherAsked = false;
    return writePart(op->data, op->length, variable);
}

bool ServerSocketTransport::syncWrite() {
    ackOwed = false;
    const uint8_t ack = 0;
    return sendAll(fdOf(0), &ack, 1, wake.fd(), say::kSyncMsgs) == IoStatus::Done;
}

bool ServerSocketTransport::performAllGather(uint8_t* results, int32_t length) {
    std::vector<int32_t> lengths(numHosts, length);
    std::vector<int64_t> offsets(numHosts);
    for (int i = 0; i < numHosts; ++i)
        offsets[i] = static_cast<int64_t>(length) * i;
    return exchangeParts(results, lengths.data(), offsets.data(), say::kAllGatherMsgs);
}

bool ServerSocketTransport::performAllGatherV(uint8_t* results, const int32_t* lengths, const int64_t* offsets) {
    return exchangeParts(results, lengths, offsets, say::kAllGatherVMsgs);
}

// Sends this server's part to every other server while taking theirs, each
// at its place in the results.
bool ServerSocketTransport::exchangeParts(uint8_t* results, const int32_t* lengths, const int64_t* offsets,
                                          const IoMessages& msgs) {
    if (numHosts <= 1) return true;
    std::vector<Transfer> ts;
    for (int i = 1; i <= numHosts; ++i) {
        if (i == serverId) continue;
        Transfer t;
        t.fd = fdOf(i);
        t.recvPtr = results + offsets[i - 1];
        t.recvLeft = lengths[i - 1];
        t.sendPtr = results + offsets[serverId - 1];
        t.sendLeft = lengths[serverId - 1];
        ts.push_back(t);
    }
    return transferAll(ts.data(), ts.size(), wake.fd(), msgs) == IoStatus::Done;
}

bool ServerSocketTransport::performBarrier() {
    if (serverId == 1) {
        if (numHosts <= 1) return true;
        // Every other server's byte, in whatever order they come, then the
        // release to all of them at once.
        std::vector<uint8_t> arrived(numHosts + 1, 0);
        std::vector<Transfer> in;
        std::vector<int> fds;
        for (int i = 2; i <= numHosts; ++i) {
            Transfer t;
            t.fd = barrierSockets[i] ? barrierSockets[i]->getFd() : -1;
            t.recvPtr = &arrived[i];
            t.recvLeft = 1;
            in.push_back(t);
            fds.push_back(t.fd);
        }
        awaitReadableSoon(fds, wake.fd());
        if (transferAll(in.data(), in.size(), wake.fd(), say::kBarrierMsgs) != IoStatus::Done) return false;
        const uint8_t last = arrived[numHosts];
        return sendToAll(fds, &last, 1, wake.fd(), say::kBarrierMsgs) == IoStatus::Done;
    }
    const int fd = barrierSocket ? barrierSocket->getFd() : -1;
    uint8_t b = 0;
    if (sendAll(fd, &b, 1, wake.fd(), say::kBarrierMsgs) != IoStatus::Done) return false;
    awaitReadableSoon({fd}, wake.fd());
    return recvAll(fd, &b, 1, wake.fd(), say::kBarrierMsgs) == IoStatus::Done;
}

bool ServerSocketTransport::serveAllGather(smpi_op* op) {
    const int64_t part = op->length;
    const int n = numHosts;
    uint8_t* results = nullptr;
    bool ok = false;
    if (part < 0 || part * (n + 1) > MAX_GATHER_BYTES) {
        say::allGatherPartRefused(op->length);
    } else {
        results = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(part * (n + 1)) + 1));
        if (results) {
            if (part > 0 && op->data) std::memcpy(results + part * (serverId - 1), op->data, static_cast<size_t>(part));
            ok = performAllGather(results, static_cast<int32_t>(part)) && answerAllGather(op, false);
        } else {
            say::allGatherNoMemory();
        }
    }
    deliverAllGather(op, ok, results, nullptr);
    return ok;
}

bool ServerSocketTransport::serveAllGatherV(smpi_op* op) {
    const int n = numHosts;
    int32_t* lengths = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (n + 1)));
    uint8_t* results = nullptr;
    bool ok = false;
    if (lengths) {
        lengths[serverId - 1] = op->length < 0 ? 0 : op->length;
        lengths[n] = 0;
        ok = performAllGather(reinterpret_cast<uint8_t*>(lengths), 4);
    }
    std::vector<int64_t> offsets(n + 1, 0);
    if (ok) {
        // Lengths come from the peers: checked before they size anything.
        int64_t total = 0;
        if (!wlnreply::placeParts(lengths, n, offsets.data(), total)) {
            say::allGatherLengthsRefused();
            ok = false;
        } else {
            results = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total) + 1));
            if (!results) {
                say::allGatherNoMemory();
                ok = false;
            } else {
                if (lengths[serverId - 1] > 0 && op->data)
                    std::memcpy(results + offsets[serverId - 1], op->data, static_cast<size_t>(lengths[serverId - 1]));
                ok = performAllGatherV(results, lengths, offsets.data()) && answerAllGather(op, true);
            }
        }
    }
    deliverAllGather(op, ok, results, reinterpret_cast<int*>(lengths));
    return ok;
}

bool ServerSocketTransport::process_smpi_op_queue() {
    return serveRequests([this](smpi_op* op) {
        switch (op->kind) {
        case SMPI_SEND_FIXED:
            return serverIndex != 0 || writeToLibrary(op->data, op->length);
        case SMPI_SEND_VARIABLE:
            return serverIndex != 0 || writePart(op->data, op->length, true);
        case SMPI_GATHER_VARIABLE:
            return writePart(op->data, op->length, true);
        case SMPI_GATHER_FIXED:
            return writeToLibrary(op->data, op->length);
        case SMPI_GATHER_ALL_FIXED:
            return serveAllGather(op);
        case SMPI_GATHER_ALL_VARIABLE:
            return serveAllGatherV(op);
        default:  // SMPI_SYNC_DISPLAY
            // The acknowledgement of a synchronised swap leaves as soon as the
            // barrier is through, before the decode thread is woken and
            // releases the buffer: the application side then sends its next
            // buffer while this server finishes the reply phase.
            return performBarrier() && (!ackOwed || syncWrite());
        }
    });
}

extern "C" {

__attribute__((visibility("default"))) ServerTransport* dl_create_server_transport(int argc, char** argv, int kind,
                                                                                   kelList<char*>& hosts) {
    return new ServerSocketTransport(argc, argv, kind, hosts);
}

__attribute__((visibility("default"))) void dl_release_server_transport(ServerTransport* transport) {
    delete transport;
}
}
