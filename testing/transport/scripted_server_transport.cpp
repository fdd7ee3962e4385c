// A server transport plug-in for tests: it delivers the buffers of a recorded
// stream file as if they arrived from an application, and logs every answer,
// gather, all-gather, barrier and release that the render server's decoders
// request. Configured through the environment at creation:
//   WLN_SCRIPT_STREAM        recorded stream file (required)
//   WLN_SCRIPT_LOG           log file (none: no log)
//   WLN_SCRIPT_SERVER_INDEX  this server's index (0)
//   WLN_SCRIPT_NUM_SERVERS   number of servers (the host count, at least index + 1)
//   WLN_SCRIPT_ANSWERING     1: this server answers (default: index 0 answers)
//   WLN_SCRIPT_ALLGATHER_SIZE  participants of an all-gather (servers + 1)
//   WLN_SCRIPT_HOLD          1: after the start, deliver nothing until terminated
//   WLN_SCRIPT_MARK_SWAP     index of one buffer marked for swapping whatever the
//                            stream's byte order (-1: none)
//   WLN_SCRIPT_LOG_HOSTS     1: log "host [name]" for every host at creation
//   WLN_SCRIPT_CREATE_FAILS  1: the factory returns no transport
//   WLN_SCRIPT_OWN_HANDLERS  1: the factory installs interrupt and quit handlers
//                            that print "previous handler <signal>" on stderr,
//                            as transports whose libraries handle signals do
// In an all-gather every other server k contributes a part of this server's
// length filled with the byte k + 1.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ServerTransport.h"
#include "StreamRecords.h"
#include "kelEnv.h"
#include "kelSemaphore.h"
#include "script_log.h"
#include "script_parts.h"

namespace {

class ScriptedServerTransport : public ServerTransport {
public:
    ScriptedServerTransport(int argc, char** argv, int kind, kelList<char*>& hostList)
        : ServerTransport(argc, argv, kind, hostList), startSem(0), log(nullptr) {
        kelEnv::getString("WLN_SCRIPT_STREAM", streamPath, sizeof streamPath, "");
        char logPath[1024];
        kelEnv::getString("WLN_SCRIPT_LOG", logPath, sizeof logPath, "");
        log = new wlntest::ScriptLog(logPath);
        index = kelEnv::getInt("WLN_SCRIPT_SERVER_INDEX", 0);
        if (index < 0) index = 0;
        int n = kelEnv::getInt("WLN_SCRIPT_NUM_SERVERS", hosts.length());
        servers = n > index ? n : index + 1;
        answering = kelEnv::getInt("WLN_SCRIPT_ANSWERING", index == 0 ? 1 : 0) == 1;
        gatherSize = kelEnv::getInt("WLN_SCRIPT_ALLGATHER_SIZE", servers + 1);
        hold = kelEnv::getInt("WLN_SCRIPT_HOLD", 0) == 1;
        markSwap = kelEnv::getInt("WLN_SCRIPT_MARK_SWAP", -1);
        if (kelEnv::getInt("WLN_SCRIPT_LOG_HOSTS", 0) == 1)
            for (char* h : hosts)
                log->line("host [%s]", h);
    }

    ~ScriptedServerTransport() override { delete log; }

    int threadBody() override {
        numServers = servers;
        serverIndex = index;
        allGatherSize = gatherSize;
        replyMember = replyRoot = answering;

        FILE* in = streamPath[0] ? std::fopen(streamPath, "rb") : nullptr;
        uint8_t start[wlnstream::START_HEADER_SIZE];
        if (!in || std::fread(start, 1, sizeof start, in) != sizeof start) {
            std::fprintf(stderr, "scripted transport: cannot read the stream \"%s\"\n", streamPath);
            if (in) std::fclose(in);
            startSem.V();
            return 0;
        }
        wlnstream::StartHeader sh = wlnstream::decodeStartHeader(start);
        startParam = static_cast<kelINT32>(sh.param);
        startConstant = static_cast<kelINT32>(sh.constant);
        swapNeeded = wlnstream::needSwapFor(sh);
        log->line("start %d %d", startParam, swapNeeded ? 1 : 0);
        started = true;
        startSem.V();

        if (hold) {
            log->line("hold");
            holdSem.P();
        }
        int delivered = 0;
        while (!stopRequested.load()) {
            uint8_t hdr[wlnstream::DATA_HEADER_SIZE];
            if (std::fread(hdr, 1, sizeof hdr, in) != sizeof hdr) {
                log->line("truncated");
                break;
            }
            wlnstream::DataHeader h = wlnstream::decodeDataHeader(hdr, swapNeeded);
            if (h.length < 0) break;
            DataBuffer* b = allocDataBuffer(h.length);
            if (!b) {
                log->line("refused %d", h.length);
                break;
            }
            if (h.length > 0 && std::fread(b->data, 1, h.length, in) != static_cast<size_t>(h.length)) {
                freeDataBuffer(b);
                log->line("truncated");
                break;
            }
            b->setup_inc(h.length, h.flags, swapNeeded || delivered++ == markSwap);
            log->line("buffer %d %d", h.length, h.flags);
            bool queued = false;
            if (h.length == 0)
                freeDataBuffer(b);
            else
                queued = pushBuffer(b);
            if (queued && (h.flags & DATA_FLAG_REPLIES)) serveReplies();
            if ((h.flags & DATA_FLAG_SYNC) && serverIndex == 0) log->line("ack");
        }
        std::fclose(in);
        pushBuffer(nullptr);
        log->line("end");
        // Nothing serves requests from here on; later ones must not wait.
        stop();
        startSem.V();
        return 0;
    }

    bool waitForStart() override {
        startSem.P();
        return started;
    }

    void terminate() override {
        if (!started) return;
        stopRequested = true;
        holdSem.V();
        stop();
        startSem.P();
        started = false;
    }

private:
    void serveReplies() {
        for (;;) {
            smpi_op* op = smpiDequeue();
            if (!op) continue;
            if (isStopRequest(op)) {
                log->line("stopped");
                return;
            }
            switch (op->kind) {
            case SMPI_SEND_FIXED:
            case SMPI_SEND_VARIABLE:
                if (answering)
                    log->data(op->kind == SMPI_SEND_FIXED ? "send_fixed" : "send_variable", op->length, op->data);
                std::free(op->data);
                free_smpi_op(op);
                break;
            case SMPI_GATHER_FIXED:
            case SMPI_GATHER_VARIABLE:
                log->data(op->kind == SMPI_GATHER_FIXED ? "gather_fixed" : "gather_variable", op->length, op->data);
                std::free(op->data);
                free_smpi_op(op);
                break;
            case SMPI_GATHER_ALL_FIXED:
            case SMPI_GATHER_ALL_VARIABLE:
                allGather(op);
                op->done.V();
                break;
            case SMPI_SYNC_DISPLAY:
                log->line("barrier");
                op->done.V();
                break;
            case SMPI_RELEASE:
                log->line("release");
                free_smpi_op(op);
                return;
            default:
                log->line("ignored %d", op->kind);
                free_smpi_op(op);
                break;
            }
        }
    }

    // The parts of all servers in index order, this server's own at its index.
    void allGather(smpi_op* op) {
        const bool variable = op->kind == SMPI_GATHER_ALL_VARIABLE;
        log->data(variable ? "gather_all_variable" : "gather_all_fixed", op->length, op->data);
        const size_t part = op->length > 0 ? static_cast<size_t>(op->length) : 0;
        uint8_t* results = static_cast<uint8_t*>(std::malloc(part * numServers + 1));
        for (int k = 0; results && k < numServers; ++k) {
            if (k == serverIndex)
                std::memcpy(results + part * k, op->data, part);
            else
                std::memset(results + part * k, k + 1, part);
        }
        wlntest::handOverParts(results, variable, numServers, part, op->results, op->lengths);
        std::free(op->data);
        op->data = nullptr;
    }

    char streamPath[1024];
    kelSemaphore startSem;
    kelSemaphore holdSem{0};
    bool hold = false;
    int markSwap = -1;
    bool started = false;
    std::atomic<bool> stopRequested{false};
    wlntest::ScriptLog* log;
    int index = 0;
    int servers = 1;
    bool answering = true;
    int gatherSize = 2;
};

void previousHandler(int sig) {
    char text[] = "previous handler 00\n";
    char* p = text + 17;
    if (sig >= 10) *p++ = static_cast<char>('0' + sig / 10 % 10);
    *p++ = static_cast<char>('0' + sig % 10);
    *p++ = '\n';
    ssize_t n = write(2, text, static_cast<size_t>(p - text));
    (void)n;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ServerTransport* dl_create_server_transport(int argc, char** argv,
                                                                                              int kind,
                                                                                              kelList<char*>& hosts) {
    if (kelEnv::getInt("WLN_SCRIPT_CREATE_FAILS", 0) == 1) return nullptr;
    if (kelEnv::getInt("WLN_SCRIPT_OWN_HANDLERS", 0) == 1) {
        signal(SIGINT, previousHandler);
        signal(SIGQUIT, previousHandler);
    }
    return new ScriptedServerTransport(argc, argv, kind, hosts);
}

extern "C" __attribute__((visibility("default"))) void dl_release_server_transport(ServerTransport* t) {
    delete t;
}
