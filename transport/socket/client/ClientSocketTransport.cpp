#include "ClientSocketTransport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ReadSoon.h"
#include "ReplyParts.h"
#include "StreamRecords.h"
#include "kelEnv.h"
#include "kelWholeIo.h"
#include "SocketMessages.h"

extern char** environ;

using namespace wlnsock;

namespace {

// Until the first answer has arrived, a failing read most likely means that
// the render servers could not start at all.
std::atomic<bool> gFirstReceive{true};

using wlnreply::MAX_REPLY_BYTES;

// While registrations are awaited, returned start commands are reaped this often.
constexpr int64_t kReapIntervalMs = 20;
// Table and acknowledgements get at least this long after the registration.
constexpr int64_t kTableGraceMs = 5000;
// A wall lost: how long a server that stopped has to end its output, so that
// its own line is in.
constexpr int64_t kLossNamingMs = 2000;

// The environment of one start: ours, with the values the server needs.
std::vector<std::string> startEnvironment(int id, int port, const std::string& localAddress) {
    std::vector<std::string> env;
    const char* replaced[] = {"WLN_SOCKETS_SERVER_ID=", "WLN_SOCKETS_PORT=", "WLN_LOCAL_ADDRESS="};
    for (char** e = environ; e && *e; ++e) {
        bool skip = false;
        for (const char* r : replaced)
            if (std::strncmp(*e, r, std::strlen(r)) == 0) skip = true;
        if (!skip) env.emplace_back(*e);
    }
    env.push_back("WLN_SOCKETS_SERVER_ID=" + std::to_string(id));
    env.push_back("WLN_SOCKETS_PORT=" + std::to_string(port));
    env.push_back("WLN_LOCAL_ADDRESS=" + localAddress);
    return env;
}

}  // namespace

ClientSocketTransport::ClientSocketTransport(kelList<const char*>& hostList, int p) : ClientTransport(hostList, p) {
    const SocketSettings common = readSocketSettings();
    disableSDP = common.disableSDP;
    socketBufferSize = common.socketBufferSize;
    settings = common.stream;
    listenPort = firstPort = common.firstPort;
    startTimeoutSec = common.startTimeoutSec;
}

ClientSocketTransport::~ClientSocketTransport() {
    cleanupDisplay();
}

void ClientSocketTransport::cmpiEnqueueEpilog() {}

bool ClientSocketTransport::waitForStart() {
    return gate.waitForStart();
}

void ClientSocketTransport::terminate() {
    if (!gate.isOpen()) return;
    ClientTransport::terminate();
    gate.waitForEnd();
}

void ClientSocketTransport::cleanupDisplay() {
    // The senders go before the connections they write to.
    fanOut.reset();
    // No zero linger: closing delivers what was sent, the end of the stream included.
    for (auto*& s : serverSockets) {
        delete s;
        s = nullptr;
    }
    relayFds.clear();
    closed = true;
}

int ClientSocketTransport::threadBody() {
    bool ok = initWallSockets();
    if (ok) {
        closed = false;
        wlnstream::StartHeader sh;
        sh.param = static_cast<uint32_t>(param);
        sh.constant = 1;
        sh.bigEndian = static_cast<uint32_t>(endian());
        uint8_t raw[wlnstream::START_HEADER_SIZE];
        wlnstream::encodeStartHeader(sh, raw);
        ok = sendRawData(raw, sizeof raw);
    } else {
        cleanupDisplay();
    }
    if (ok) {
        gate.open();
        const LoopEnd served = serveRequests(
            false,
            [this](cmpi_op*, DataBuffer* buffer, int flags) {
                // A failed send has closed the transport, so the kind's own
                // reads fail at once and say so.
                sendBuffer(buffer, flags);
                freeDataBuffer(buffer);
                return Sent::Done;
            },
            [this](int kind, cmpi_op* op) { return carry(kind, op); });
        if (!closed) {
            uint8_t end[wlnstream::DATA_HEADER_SIZE];
            wlnstream::encodeDataHeader({-1, 0, 0}, false, end);
            if (!sendRawData(end, sizeof end)) say::endNotSent();
            cleanupDisplay();
        }
        if (served == LoopEnd::Lost) {
            say::serversLost();
            nameLostServer();
        }
    } else {
        cleanupDisplay();
    }
    // Nothing serves requests from here on: waiting callers are released and
    // later requests return at once.
    stop();
    gate.signal();
    return 0;
}

bool ClientSocketTransport::startServers(const std::string& command, StartCommands& commands) {
    const pid_t pid = getpid();
    int k = 0;
    for (const char* host : hosts) {
        ++k;
        const int output = relay ? relay->add() : -1;
        if (relay) outputs.push_back(output);
        // The command stays the user's shell text; our values reach it as
        // separate arguments, never spliced into it.
        const int needed =
            std::snprintf(nullptr, 0, "%s -pid %d -addrmode 64 %s", command.c_str(), static_cast<int>(pid), host);
        if (needed < 0 || needed > 1022) {
            say::startCommandTooLong(host);
            return false;
        }
        const bool started =
            commands.start(host, command, {"-pid", std::to_string(pid), "-addrmode", "64", host},
                           startEnvironment(k, listenPort, localAddress), relay ? relay->writeEnd(output) : -1);
        if (relay) relay->handedOver(output);
        if (!started) return false;
    }
    return true;
}

int ClientSocketTransport::serverEndedUnregistered() const {
    if (!relay) return -1;
    for (size_t i = 0; i < outputs.size(); ++i)
        if (!serverSockets[i] && relay->ended(outputs[i])) return static_cast<int>(i);
    return -1;
}

std::string ClientSocketTransport::serverName(int index) const {
    int k = 0;
    std::string host;
    for (const char* h : hosts)
        if (k++ == index) host = h;
    return "render server " + std::to_string(index + 1) + " (host " + host + ")";
}

std::string ClientSocketTransport::serverSaid(int index, const char* what) const {
    std::string text = serverName(index) + " " + what;
    if (relay && index < static_cast<int>(outputs.size())) {
        const std::string line = causeLine(relay->lines(outputs[index]));
        text += line.empty() ? std::string(", saying nothing") : ": " + line;
    }
    return text;
}

const char* ClientSocketTransport::cause() {
    // A server that said why before it answered has its line in.
    if (relay) relay->drain();
    causeText = failure.get();
    std::string line;
    const int source = causeText.empty() && relay ? relay->firstErrorSource(outputs, &line) : -1;
    for (size_t i = 0; source >= 0 && i < outputs.size(); ++i)
        if (outputs[i] == source) causeText = serverName(static_cast<int>(i)) + " said: " + line;
    return causeText.c_str();
}

void ClientSocketTransport::nameLostServer() {
    if (!relay) return;
    const int source = relay->firstEnded(outputs, monotonicMs() + kLossNamingMs);
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i] == source) {
            const std::string text = serverSaid(static_cast<int>(i), "has stopped");
            say::serverStopped(text.c_str());
            failure.set(text);
        }
}

// Takes every server's registration while the start commands run; done when
// every server has registered and every command has returned, like the shell's
// own wait for a command, all within the one set-up deadline.
bool ClientSocketTransport::acceptRegistrations(kelTCPSocket& listener, StartCommands& commands, int64_t deadline) {
    const int n = numServers();
    int registered = 0;
    for (;;) {
        const bool returned = commands.reap();
        if (registered == n && returned) return true;
        if (stopped()) {
            say::startStopped();
            failure.set("the start was stopped");
            return false;
        }
        const int ended = serverEndedUnregistered();
        if (ended >= 0) {
            const std::string text = serverSaid(ended, "ended before it connected");
            say::serverEndedAtStart(text.c_str());
            failure.set(text);
            return false;
        }
        const int64_t now = monotonicMs();
        if (now >= deadline) {
            for (const std::string& host : commands.running())
                say::startCommandHangs(host.c_str());
            for (int i = 0; i < n; ++i)
                if (!serverSockets[i]) {
                    say::serverNotRegistered(i + 1, startTimeoutSec);
                    failure.set(serverSaid(
                        i, ("did not connect within " + std::to_string(startTimeoutSec) + " seconds").c_str()));
                }
            return false;
        }
        // Short waits, so that returned commands are noticed while nothing connects.
        const int64_t slice = std::min(deadline, now + kReapIntervalMs);
        if (registered == n) {
            ::usleep(static_cast<useconds_t>(slice - now) * 1000);
            continue;
        }
        const int r = waitReadable(listener.getFd(), -1, slice);
        if (r < 0) {
            for (int i = 0; i < n; ++i)
                if (!serverSockets[i]) say::serverNotRegistered(i + 1, startTimeoutSec);
            return false;
        }
        if (r == 0) continue;
        kelTCPSocket* s = listener.accept();
        if (!s) continue;
        setCloseOnExec(s->getFd());
        setNonBlocking(s->getFd());
        s->setNoDelay();
        s->setSendBuffer(socketBufferSize);
        s->setRecvBuffer(socketBufferSize);
        uint8_t rec[CONTACT_RECORD_SIZE];
        // Short reads are legal on TCP: the record is read in full, within the time-out.
        if (recvAll(s->getFd(), rec, sizeof rec, -1, {}, deadline) != IoStatus::Done) {
            say::registrationUnreadable();
            delete s;
            return false;
        }
        const int id = getWord(rec);
        if (id < 1 || id > n || serverSockets[id - 1]) {
            say::registrationWrongId(id);
            delete s;
            return false;
        }
        // Only the host that was started for this id may register under it.
        char got[16], want[16];
        if (!peerIs(*s, hostAddrs[id - 1], got, want)) {
            say::registrationWrongAddress(id, got, want);
            delete s;
            return false;
        }
        const int dataPort = getWord(rec + 4);
        const int barrierPort = getWord(rec + 8);
        if (dataPort < 1 || dataPort > 65535 || barrierPort < 0 || barrierPort > 65535) {
            say::registrationWrongPorts(id);
            delete s;
            return false;
        }
        serverSockets[id - 1] = s;
        dataPorts[id - 1] = dataPort;
        barrierPorts[id - 1] = barrierPort;
        ++registered;
    }
}

bool ClientSocketTransport::initWallSockets() {
    // One deadline bounds the whole set-up: starting, registration, table and
    // acknowledgements.
    const int64_t deadline = monotonicMs() + static_cast<int64_t>(startTimeoutSec) * 1000;
    char buf[1024];
    kelEnv::getString("WLN_LOCAL_ADDRESS", buf, sizeof buf, "");
    if (!buf[0]) {
        if (!kelIPAddr::getHostname(buf, sizeof buf)) {
            say::noHostname();
            return false;
        }
    }
    localAddress = buf;
    myAddr = kelIPAddr(localAddress.c_str());
    if (myAddr.getIPAddr() == 0) {
        say::hostnameUnresolved(localAddress.c_str());
        return false;
    }
    const int n = hosts.length();
    if (n < 1) {
        say::noHosts();
        failure.set("no render server hosts");
        return false;
    }
    for (const char* h : hosts) {
        // Host names reach the start command: refuse anything a shell could read as more.
        if (!validHostName(h)) {
            say::hostNameInvalid(h);
            failure.set(std::string("host name \"") + h + "\" is not valid");
            return false;
        }
    }
    hostAddrs.assign(n, 0);
    dataPorts.assign(n, 0);
    barrierPorts.assign(n, 0);
    serverSockets.assign(n, nullptr);
    int k = 0;
    for (const char* h : hosts)
        if (!resolveHost(h, hostAddrs[k++])) {
            failure.set(std::string("host ") + h + " is unknown");
            return false;
        }

    bool useSDP = !disableSDP;
    int bound = 0;
    kelTCPSocket* listener = listenOnFreePort(useSDP, myAddr, firstPort, n, bound);
    disableSDP = !useSDP;
    if (!listener) return false;
    listenPort = bound;
    say::dataPortBound(listenPort);
    say::listening(listenPort);

    char cmd[1024];
    kelEnv::getString("WLN_SOCKET_START_CMD", cmd, sizeof cmd, "");
    std::string command = cmd;
    if (command.empty()) {
        char bin[1024];
        kelEnv::getString("WLN_BIN", bin, sizeof bin, "");
        command = std::string(bin) + "/wln_socket_start";
        // The installed command leaves its server the command's output.
        relay = std::make_unique<OutputRelay>();
    }
    StartCommands commands;
    bool ok = startServers(command, commands);
    if (ok) {
        say::awaitingServers();
        ok = acceptRegistrations(*listener, commands, deadline);
    }
    // The listener serves only the registration; a command still running now is
    // ended with what it started.
    delete listener;
    commands.endRunning();
    if (!ok) {
        // A start that failed ends what the start commands of the servers
        // that have not registered left running (with the installed command,
        // the servers whose output is still open): nothing waits for them any
        // more, and they would try to reach this side for a while yet.
        std::vector<int> unregistered;
        for (int i = 0; i < n && i < static_cast<int>(serverSockets.size()); ++i)
            if (!serverSockets[i] && (!relay || (i < static_cast<int>(outputs.size()) && !relay->ended(outputs[i]))))
                unregistered.push_back(i);
        commands.endGroups(unregistered);
        return false;
    }
    say::serversConnected();

    std::vector<uint8_t> tlist(4 + 12 * static_cast<size_t>(n));
    putWord(tlist.data(), 3 * n);
    for (int i = 0; i < n; ++i) {
        putWord(&tlist[4 + 12 * i], static_cast<int32_t>(hostAddrs[i]));
        putWord(&tlist[8 + 12 * i], dataPorts[i]);
        putWord(&tlist[12 + 12 * i], barrierPorts[i]);
    }
    // What is left of the deadline, but a few seconds at least for servers that
    // registered just before it.
    const int64_t tableDeadline = std::max(deadline, monotonicMs() + kTableGraceMs);
    for (int i = 0; i < n; ++i) {
        if (sendAll(serverSockets[i]->getFd(), tlist.data(), 4, -1, {}, tableDeadline) != IoStatus::Done) {
            say::tableLengthNotSent(i);
            return false;
        }
        if (sendAll(serverSockets[i]->getFd(), tlist.data() + 4, tlist.size() - 4, -1, {}, tableDeadline) !=
            IoStatus::Done) {
            say::tableNotSent(i);
            return false;
        }
    }
    for (int i = 0; i < n; ++i) {
        uint8_t ack;
        if (recvAll(serverSockets[i]->getFd(), &ack, 1, -1, {}, tableDeadline) != IoStatus::Done) {
            say::setUpAckUnreadable(i);
            return false;
        }
    }
    if (settings.displayFrom) {
        forwardTable = buildForwardTable(n, 1);
        for (int t : relayTargets(forwardTable, n, 0))
            relayFds.push_back(serverSockets[t - 1]->getFd());
        if (relayFds.size() > 1) fanOut = std::make_unique<FanOut>(relayFds);
    }
    return true;
}

bool ClientSocketTransport::sendRawData(const uint8_t* data, int32_t length) {
    if (closed) return false;
    IoStatus st;
    if (settings.displayFrom == 0)
        st = sendAll(serverSockets[0]->getFd(), data, length, -1, say::kRawFirstMsgs);
    else if (fanOut && length >= FAN_OUT_FROM)
        st = fanOut->send(data, length, say::kRawMsgs);
    else
        st = sendToAll(relayFds, data, length, -1, say::kRawMsgs);
    if (st != IoStatus::Done) {
        cleanupDisplay();
        return false;
    }
    return true;
}

bool ClientSocketTransport::sendBuffer(DataBuffer* buffer, int flags) {
    if (closed) return false;
    const int32_t length = buffer ? buffer->filled() : 0;
    const int n = numServers();
    const bool whole = travelsWhole(settings, n, length);
    uint8_t header[wlnstream::DATA_HEADER_SIZE];
    wlnstream::encodeDataHeader(
        {length, static_cast<uint16_t>(flags & 0xffff), framingMark(!whole, settings.displayFrom)}, false, header);
    if (whole && length <= JOIN_LIMIT)
        return sendRawData(joinHeader(joined, header, length > 0 ? buffer->data : nullptr, length),
                           static_cast<int32_t>(sizeof header) + length);
    if (!sendRawData(header, sizeof header)) return false;
    if (whole) return length == 0 || sendRawData(buffer->data, length);
    // Every server gets only its slice; the servers complete the buffer among themselves.
    std::vector<Transfer> ts(n);
    for (int m = 0; m < n; ++m) {
        Slice s = sliceOf(length, n, m);
        ts[m].fd = serverSockets[m]->getFd();
        ts[m].sendPtr = buffer->data + s.offset;
        ts[m].sendLeft = s.length;
    }
    if (transferAll(ts.data(), ts.size(), -1, say::kSliceMsgs) != IoStatus::Done) {
        cleanupDisplay();
        return false;
    }
    return true;
}

bool ClientSocketTransport::receiveData(void* data, int32_t n) {
    if (closed || n < 0) return false;
    // An answer takes as long as the server needs: no deadline.
    const kelIoResult r = kelReadWhole(serverSockets[0]->getFd(), data, static_cast<size_t>(n));
    if (r.status == kelIoStatus::Closed || r.status == kelIoStatus::Failed) {
        if (gFirstReceive.load())
            say::firstAnswerLost();
        else
            say::answerUnreadable(r.status == kelIoStatus::Closed ? 0 : -1, n - static_cast<int>(r.done));
        return false;
    }
    if (!r.ok()) return false;
    gFirstReceive.store(false);
    return true;
}

bool ClientSocketTransport::syncReceive() {
    uint8_t ack;
    if (!closed) awaitReadableSoon({serverSockets[0]->getFd()}, -1);
    if (closed || recvAll(serverSockets[0]->getFd(), &ack, 1, -1, {}) != IoStatus::Done) {
        say::syncAckLost();
        return false;
    }
    return true;
}

bool ClientSocketTransport::gatherInto(uint8_t* results, const int32_t* lengths, const int64_t* offsets,
                                       const char* pollMsg) {
    if (closed) return false;
    const int n = numServers();
    IoMessages msgs = {pollMsg, "KEL WLN ERROR: performGather() reading from rendering server\n",
                       "KEL WLN ERROR: performGather() reading from rendering server\n",
                       "KEL WLN ERROR: performGather() reading from rendering server\n"};
    std::vector<Transfer> ts(n);
    for (int k = 1; k <= n; ++k) {
        ts[k - 1].fd = serverSockets[k - 1]->getFd();
        ts[k - 1].recvPtr = results + offsets[k];
        ts[k - 1].recvLeft = lengths[k];
    }
    return transferAll(ts.data(), ts.size(), -1, msgs) == IoStatus::Done;
}

bool ClientSocketTransport::performGather(uint8_t* results, int32_t length) {
    const int n = numServers();
    std::vector<int32_t> lengths(n + 1, length);
    std::vector<int64_t> offsets(n + 1);
    for (int k = 0; k <= n; ++k)
        offsets[k] = static_cast<int64_t>(k) * length;
    return gatherInto(results, lengths.data(), offsets.data(), "KEL WLN ERROR: performGather() in select\n");
}

bool ClientSocketTransport::performGatherV(uint8_t* results, const int32_t* lengths, const int64_t* offsets) {
    return gatherInto(results, lengths, offsets, "KEL WLN ERROR: performGatherV() in select\n");
}

// The end of the stream follows the request loop, so a terminate request has
// nothing of its own to do here.
bool ClientSocketTransport::carry(int kind, cmpi_op* op) {
    const int n = numServers();

    switch (kind) {
    case CMPI_GET_ONE_FIXED:
        return op->size >= 0 && receiveData(op->answer, op->size);
    case CMPI_GET_ONE_VARIABLE: {
        int32_t len = 0;
        if (!receiveData(&len, 4)) {
            op->done.V();
            return false;
        }
        if (len < 0 || len > MAX_REPLY_BYTES) {
            say::answerRefused(len);
            op->done.V();
            return false;
        }
        void* answer = allocReply(len);
        const bool ok = receiveData(answer, len);
        deliverAnswer(op, ok, len, answer);
        return ok;
    }
    case CMPI_GATHER_FIXED:
    case CMPI_GATHER_ALL_FIXED: {
        // The servers answer both kinds with their parts; the application
        // side's own part stays here, because no server reads it.
        const int64_t part = op->partLength;
        if (part < 0 || part * (n + 1) > MAX_REPLY_BYTES) {
            say::gatherPartRefused(op->partLength);
            op->done.V();
            return false;
        }
        uint8_t* results = static_cast<uint8_t*>(allocReply(part * (n + 1)));
        if (part > 0 && op->part) std::memcpy(results, op->part, static_cast<size_t>(part));
        const bool ok = performGather(results, static_cast<int32_t>(part));
        deliverParts(op, ok, results, nullptr);
        return ok;
    }
    case CMPI_GATHER_VARIABLE:
    case CMPI_GATHER_ALL_VARIABLE: {
        const int32_t own = op->partLength < 0 ? 0 : op->partLength;
        int32_t* lengths = static_cast<int32_t*>(allocReply(4 * static_cast<int64_t>(n + 1)));
        std::vector<int64_t> offsets(n + 1);
        lengths[0] = own;
        if (!performGather(reinterpret_cast<uint8_t*>(lengths), 4)) {
            std::free(lengths);
            op->done.V();
            return false;
        }
        int64_t total = 0;
        if (!wlnreply::placeParts(lengths, n + 1, offsets.data(), total)) {
            say::gatheredLengthsRefused();
            std::free(lengths);
            op->done.V();
            return false;
        }
        uint8_t* results = static_cast<uint8_t*>(allocReply(total));
        if (own > 0 && op->part) std::memcpy(results, op->part, static_cast<size_t>(own));
        const bool ok = performGatherV(results, lengths, offsets.data());
        deliverParts(op, ok, results, reinterpret_cast<int*>(lengths));
        return ok;
    }
    case CMPI_SWAP_SYNC:
    case CMPI_SYNC:
        // The caller went on once the buffer was sent; the next request waits
        // for the acknowledgement.
        return syncReceive();
    case CMPI_FLUSH:
    case CMPI_FLUSH_2:
        return !closed;
    default:
        return true;
    }
}

extern "C" {

__attribute__((visibility("default"))) ClientTransport* dl_create_client_transport(kelList<const char*>& hosts,
                                                                                   int param) {
    return new ClientSocketTransport(hosts, param);
}

__attribute__((visibility("default"))) void dl_release_client_transport(ClientTransport* transport) {
    delete transport;
}

// Beside the factory pair: why the start failed or the wall was lost, in one
// line, for an application side that reports it (the demo); empty otherwise.
__attribute__((visibility("default"))) const char* dl_client_transport_cause(ClientTransport* transport) {
    return transport ? static_cast<ClientSocketTransport*>(transport)->cause() : "";
}
}
