// A client transport plug-in for tests: it plays the render servers back to an
// application-side caller. Every request's buffer is recorded with the header
// flags the socket transport would send it with, and answers come from a
// script. Configured through the environment at creation:
//   WLN_SCRIPT_CLIENT_LOG      log file: one line per request served
//   WLN_SCRIPT_CLIENT_STREAM   recorded stream file written from the buffers
//   WLN_SCRIPT_CLIENT_ANSWERS  answers of the single-answer requests, one line of
//                              hex bytes each, used in order
// The servers are the hosts given at creation. In a gather, server k (1 to N)
// contributes a part of the caller's length filled with the byte k.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ClientTransport.h"
#include "StreamRecords.h"
#include "kelEnv.h"
#include "kelSemaphore.h"
#include "script_log.h"
#include "script_parts.h"

namespace {

std::vector<uint8_t> fromHex(const std::string& s) {
    std::vector<uint8_t> out;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        int hi = val(s[i]), lo = val(s[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

class ScriptedClientTransport : public ClientTransport {
public:
    ScriptedClientTransport(kelList<const char*>& hostList, int p) : ClientTransport(hostList, p), startSem(0) {
        char path[1024];
        kelEnv::getString("WLN_SCRIPT_CLIENT_LOG", path, sizeof path, "");
        log = new wlntest::ScriptLog(path);
        kelEnv::getString("WLN_SCRIPT_CLIENT_STREAM", path, sizeof path, "");
        stream = path[0] ? std::fopen(path, "wb") : nullptr;
        kelEnv::getString("WLN_SCRIPT_CLIENT_ANSWERS", path, sizeof path, "");
        if (path[0]) {
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);)
                answers.push_back(fromHex(line));
        }
    }

    ~ScriptedClientTransport() override {
        if (stream) std::fclose(stream);
        delete log;
    }

    int threadBody() override {
        servers = hosts.length();
        uint8_t start[wlnstream::START_HEADER_SIZE];
        wlnstream::StartHeader sh;
        sh.param = static_cast<uint32_t>(param);
        sh.bigEndian = static_cast<uint32_t>(endian());
        wlnstream::encodeStartHeader(sh, start);
        write(start, sizeof start);
        started = true;
        startSem.V();

        for (;;) {
            cmpi_op* op = cmpiDequeue();
            if (!op) continue;
            if (!process(op)) break;
        }
        uint8_t hdr[wlnstream::DATA_HEADER_SIZE];
        wlnstream::encodeDataHeader({-1, 0}, false, hdr);
        write(hdr, sizeof hdr);
        log->line("end");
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
        ClientTransport::terminate();
        startSem.P();
        started = false;
    }

private:
    bool process(cmpi_op* op) {
        if (op->kind == CMPI_TERMINATE) {
            log->line("terminate");
            op->done.V();
            return false;
        }
        const int flags = requestFlags(op->kind, false);
        DataBuffer* b = op->buffer;
        op->buffer = nullptr;
        const int length = b ? b->filled() : 0;
        if (flags >= 0) {
            uint8_t hdr[wlnstream::DATA_HEADER_SIZE];
            wlnstream::encodeDataHeader({length, static_cast<uint16_t>(flags)}, false, hdr);
            write(hdr, sizeof hdr);
            if (length > 0) write(b->data, length);
        }
        log->line("request %d %d %s", op->kind, flags, wlntest::ScriptLog::hex(b ? b->data : nullptr, length).c_str());
        freeDataBuffer(b);

        switch (op->kind) {
        case CMPI_GET_ONE_FIXED: {
            std::vector<uint8_t> a = nextAnswer();
            a.resize(op->size > 0 ? op->size : 0);
            if (op->answer && !a.empty()) std::memcpy(op->answer, a.data(), a.size());
            break;
        }
        case CMPI_GET_ONE_VARIABLE: {
            std::vector<uint8_t> a = nextAnswer();
            void* mem = std::malloc(a.size() + 1);
            if (mem && !a.empty()) std::memcpy(mem, a.data(), a.size());
            if (op->answerLength) *op->answerLength = static_cast<int>(a.size());
            if (op->answerData)
                *op->answerData = mem;
            else
                std::free(mem);
            break;
        }
        case CMPI_GATHER_FIXED:
        case CMPI_GATHER_VARIABLE:
        case CMPI_GATHER_ALL_FIXED:
        case CMPI_GATHER_ALL_VARIABLE:
            gather(op);
            break;
        case CMPI_SWAP_SYNC:
        case CMPI_SYNC:
            log->line("ack");
            break;
        default:
            break;
        }
        if (requestWaits(op->kind))
            op->done.V();
        else
            free_cmpi_op(op);
        return true;
    }

    // Own part first, then one part per server.
    void gather(cmpi_op* op) {
        const bool variable = op->kind == CMPI_GATHER_VARIABLE || op->kind == CMPI_GATHER_ALL_VARIABLE;
        const size_t part = op->partLength > 0 ? static_cast<size_t>(op->partLength) : 0;
        const int parts = servers + 1;
        uint8_t* results = static_cast<uint8_t*>(std::malloc(part * parts + 1));
        if (results) {
            if (part && op->part) std::memcpy(results, op->part, part);
            for (int k = 1; k < parts; ++k)
                std::memset(results + part * k, k, part);
        }
        wlntest::handOverParts(results, variable, parts, part, op->results, op->lengths);
    }

    std::vector<uint8_t> nextAnswer() {
        if (nextAnswerIndex >= answers.size()) return {};
        return answers[nextAnswerIndex++];
    }

    void write(const void* p, size_t n) {
        if (stream) {
            std::fwrite(p, 1, n, stream);
            std::fflush(stream);
        }
    }

    kelSemaphore startSem;
    bool started = false;
    wlntest::ScriptLog* log = nullptr;
    FILE* stream = nullptr;
    std::vector<std::vector<uint8_t>> answers;
    size_t nextAnswerIndex = 0;
    int servers = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) ClientTransport* dl_create_client_transport(
    kelList<const char*>& hosts, int param) {
    return new ScriptedClientTransport(hosts, param);
}

extern "C" __attribute__((visibility("default"))) void dl_release_client_transport(ClientTransport* t) {
    delete t;
}
