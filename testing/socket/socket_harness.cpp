// A render server without GL for the socket transport tests: loads the server
// plug-in named by WLN_TRANSPORT, runs its thread, drains the buffer queue as
// the render server's main loop does and acts on scripted buffers. Reports on
// standard output, one line per event:
//   start <index> <servers> <swap> <param>
//   buf <length> <flags> <hash> <swapBytes>
//   allgather <count> <hash> <ok>
//   barrier <enter ns> <leave ns>
//   end
//   exit <status>
// Environment: WLN_TEST_HOSTS (comma-separated host list), WLN_TEST_START_DELAYS
// (milliseconds per server id, comma-separated), WLN_TEST_NOHASH (1: no hashes).
// Exit status 0 after the end of the stream, 20 when the transport does not
// start or after an interrupt.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "ServerTransport.h"
#include "kelThread.h"
#include "socket_script.h"

using namespace wlnsocktest;

namespace {

// Both ends must be open before a handler is installed: onSignal writes to end 1 and watch reads
// end 0, which moves the real work off the signal handler onto an ordinary thread.
int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gInterrupted{false};
// Null until the transport has started and again once cleanup has taken it; run keeps its own
// pointer for the release.
std::atomic<ServerTransport*> gLive{nullptr};

// Makes no call but write, which is async-signal-safe; terminating the transport or printing from
// here could deadlock on a lock the interrupted thread holds.
void onSignal(int) {
    const char c = 1;
    ssize_t rc = ::write(gSignalPipe[1], &c, 1);
    (void)rc;
}

// Stops the transport exactly once, whoever asks first.
void cleanup() {
    // The exchange hands the pointer to one caller only, so when the watcher and run both get here
    // the second finds null and does nothing.
    if (ServerTransport* t = gLive.exchange(nullptr)) t->terminate();
}

// Waits for a signal (byte 1) or the end of the run (byte 2).
void* watch(void*) {
    pollfd p{gSignalPipe[0], POLLIN, 0};
    // The signal may be delivered to this very thread, and poll then fails with EINTR although the
    // byte is already in the pipe, so it is simply called again.
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    char c;
    // Only one byte is read: the first one written decides, and later signals change nothing.
    if (::read(gSignalPipe[0], &c, 1) == 1 && c == 1) {
        gInterrupted = true;
        cleanup();
    }
    return nullptr;
}

// Monotonic time, so setting the wall clock between two readings cannot distort a barrier
// interval.
int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Empty entries inside the list keep their place, a trailing comma adds none: "0,,300" gives "0",
// "" and "300", and a null text gives an empty list.
std::vector<std::string> split(const char* text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Allocates at least one byte, so an empty part still has a pointer of its own. The harness does
// not free the block after passing it to a send or gather call.
void* partOf(int index, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    fillPart(p, n, index);
    return p;
}

// Reports the buffer first, then runs its script if it carries one, and last releases the servers'
// reply when the header flags ask for it. Plain data is only reported.
void act(ServerTransport* t, DataBuffer* b, bool hash) {
    const size_t len = static_cast<size_t>(b->length);
    std::printf("buf %d %d %016llx %d\n", b->length, b->headerFlags,
                hash ? static_cast<unsigned long long>(fnv1a(b->data, len)) : 0ull, b->swapBytes);
    Script s;
    const int index = t->serverIndex;
    const int servers = t->numServers;
    if (getScript(b->data, len, s)) {
        switch (s.op) {
        case OP_ANSWER_FIXED:
            t->server_send_fixed(static_cast<int>(s.a), partOf(index, s.a));
            break;
        case OP_ANSWER_VARIABLE:
            t->server_send_variable(static_cast<int>(s.a), partOf(index, s.a));
            break;
        case OP_GATHER_FIXED:
            t->server_gather_fixed(static_cast<int>(s.a), partOf(index, s.a));
            break;
        case OP_GATHER_VARIABLE: {
            // Parts grow with the server index: a = 100 and b = 10 make server 2 send 120 bytes.
            const size_t n = s.a + static_cast<size_t>(index) * s.b;
            t->server_gather_variable(static_cast<int>(n), partOf(index, n));
            break;
        }
        case OP_ALLGATHER_FIXED:
        case OP_ALLGATHER_VARIABLE: {
            const bool variable = s.op == OP_ALLGATHER_VARIABLE;
            const size_t mine = s.a + (variable ? static_cast<size_t>(index) * s.b : 0);
            void* results = nullptr;
            int* lengths = nullptr;
            // Starts at a value no server count matches, so a call that leaves it untouched is
            // reported as not ok.
            int count = -1;
            if (variable)
                t->server_gather_all_variable(static_cast<int>(mine), partOf(index, mine), &lengths, &results, count);
            else
                t->server_gather_all_fixed(static_cast<int>(mine), partOf(index, mine), &results, count);
            // Every server's part in index order.
            bool ok = results != nullptr && count == servers;
            // Parts lie back to back without padding: a = 4, b = 2 and three servers give lengths
            // 4, 6, 8 at offsets 0, 4, 10, and 18 bytes to hash.
            size_t off = 0;
            for (int k = 0; ok && k < servers; ++k) {
                const size_t n = s.a + (variable ? static_cast<size_t>(k) * s.b : 0);
                if (variable && (!lengths || lengths[k] != static_cast<int>(n)))
                    ok = false;
                else if (!isPart(static_cast<uint8_t*>(results) + off, n, k))
                    ok = false;
                // Advances past a mismatching part too, so the hash then covers everything up to
                // and including the first bad one.
                off += n;
            }
            std::printf("allgather %d %016llx %d\n", count,
                        results ? static_cast<unsigned long long>(fnv1a(static_cast<uint8_t*>(results), off)) : 0ull,
                        ok ? 1 : 0);
            // Both arrays are the harness's to free; lengths stays null in the fixed form, which
            // free accepts.
            std::free(results);
            std::free(lengths);
            break;
        }
        case OP_PAUSE:
            if (static_cast<int>(s.a) == index) std::this_thread::sleep_for(std::chrono::milliseconds(s.b));
            break;
        case OP_BARRIER: {
            // Sleeps before the enter time is taken, so the delay stays out of this server's own
            // interval and shows as waiting time in that of the others.
            if (static_cast<int>(s.a) == index && s.b > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.b));
            const int64_t enter = nowNs();
            t->server_sync_display();
            const int64_t leave = nowNs();
            std::printf("barrier %lld %lld\n", static_cast<long long>(enter), static_cast<long long>(leave));
            break;
        }
        default:
            break;
        }
    }
    // Depends on the flag alone, not on the script, and comes after any answer the script has
    // sent.
    if (b->headerFlags & DATA_FLAG_REPLIES) t->server_release();
    // Standard output to a pipe is fully buffered; without the flush a reader would see the lines
    // late.
    std::fflush(stdout);
}

int run(int argc, char** argv) {
    if (::pipe(gSignalPipe) != 0) return 1;
    struct sigaction sa;
    // Zeroed flags mean no SA_RESTART, so a blocking call may return EINTR after a signal.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const char* plugin = std::getenv("WLN_TRANSPORT");
    void* lib = plugin ? dlopen(plugin, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!lib) {
        std::fprintf(stderr, "KEL WLN ERROR: unable to dlopen %s, Error is %s\n", plugin ? plugin : "", dlerror());
        return 20;
    }
    auto create = reinterpret_cast<dl_create_server_transport_t>(dlsym(lib, "dl_create_server_transport"));
    auto release = reinterpret_cast<dl_release_server_transport_t>(dlsym(lib, "dl_release_server_transport"));
    if (!create || !release) return 20;

    const char* idText = std::getenv("WLN_SOCKETS_SERVER_ID");
    const int id = idText ? std::atoi(idText) : 1;
    std::vector<std::string> delays = split(std::getenv("WLN_TEST_START_DELAYS"));
    // Ids count from 1, so id 2 with delays "0,300" waits 300 ms; an id outside the list starts at
    // once.
    if (id >= 1 && static_cast<size_t>(id) <= delays.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delays[id - 1].c_str())));

    std::vector<std::string> hostNames = split(std::getenv("WLN_TEST_HOSTS"));
    // Holds pointers into the strings of hostNames, which must therefore stay unchanged and alive
    // while the list is in use.
    kelList<char*> hosts;
    for (auto& h : hostNames)
        hosts.append(h.data());
    const char* noHash = std::getenv("WLN_TEST_NOHASH");
    const bool hash = !(noHash && std::strcmp(noHash, "1") == 0);

    ServerTransport* t = create(argc, argv, 3, hosts);
    kelThread<ServerTransport> thread;
    thread.start(t, &ServerTransport::svc);
    // On failure the thread running svc is joined before the release, since it works on the
    // transport object.
    if (!t->waitForStart()) {
        std::fputs("ERROR KEL WLN - createServerTransport failed.\n", stderr);
        thread.join();
        release(t);
        return 20;
    }
    // Set before the watcher exists, so a signal that came during start-up, its byte still waiting
    // in the pipe, finds a transport to terminate.
    gLive = t;
    pthread_t watcher;
    pthread_create(&watcher, nullptr, watch, nullptr);
    std::printf("start %d %d %d %d\n", t->serverIndex, t->numServers, t->needToSwap() ? 1 : 0,
                static_cast<int>(t->startParam));
    std::fflush(stdout);

    while (DataBuffer* b = t->popBuffer()) {
        act(t, b, hash);
        // Comes after act, which still reads the buffer's data and flags.
        t->finishBuffer(b);
    }
    // Ends the watcher when no signal came; after the join a terminate the
    // watcher started has returned.
    const char quit = 2;
    ssize_t rc = ::write(gSignalPipe[1], &quit, 1);
    (void)rc;
    pthread_join(watcher, nullptr);
    // Terminates the transport after a normal end of stream; after an interrupt the watcher has
    // done so already.
    cleanup();
    thread.join();
    release(t);
    const int status = gInterrupted ? 20 : 0;
    std::printf("end\nexit %d\n", status);
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
