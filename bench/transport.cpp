// Socket transport throughput and swap latency, and how both grow with the
// number of render servers (1, 2, 4, 8 and 16 harness servers on loopback
// addresses; --max-servers N stops earlier).
//
// Delivery: 2 MiB buffers to the servers, whole and sliced, each round ended
// by a one-byte gather so that every server has everything; against one
// loopback TCP stream, and against N parallel loopback streams (the bytes
// that N servers take in, in aggregate), measured in the same round. Swaps:
// synchronised-swap round trips against a one-byte TCP ping-pong and against
// the swap's floor: the same exchange built from plain loopback sockets in
// threads (the swap's bytes down the relay tree, the barrier star through
// server 1, the one-byte acknowledgement), without the transport. The floor
// waits for each read as the transport does (yielding the processor for a
// bounded time, then blocking); the same floor blocking at once is a second
// reference. Next to each swap, the processor time it costs, summed over the
// application side and every server (user and system time of every thread),
// against the floor's; and what a server takes of the processor in the first
// second with no frames after its last swap. Also the
// split of one synchronised swap into its stages (the buffer down the tree to
// the last server's decode thread, the barrier star until server 1 leaves it,
// the acknowledgement back until the next swap's buffer is sent) as shares of
// the whole swap, and the 99th percentile of those swaps against their median.
//
// With the MPI transports built, the same rounds and synchronised swaps run
// under each flavour's launcher at the same numbers of servers, against that
// flavour's MPI_Bcast of the same size and the swap's floor (a broadcast of
// its bytes and an MPI_Barrier) over as many processes, measured in the same
// round, and the 99th percentile of the wall's single swaps against their median.
// MPI starts once per process, so every MPI wall and every reference
// runs in a process of its own: that start-up is most of the MPI rows' time.
//
// Each growth table ends with a least-squares line through each cost against
// the number of servers (microseconds per added server) and the exponent of
// the power law through the same points.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "child_process.h"
#include "socket_script.h"
#include "ReadSoon.h"
#include "RelayTree.h"
#include "socket_wall.h"
#ifdef WLN_BENCH_MPI
#include "mpi_wall.h"
#endif

using namespace wlnsocktest;

namespace {

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr int kBuffer = 2 << 20;
constexpr int kBuffersPerRound = 16;
// A synchronised swap's bytes on the wire: the data header and the script.
constexpr int kSwapBytes = 8 + int(SCRIPT_HEADER_SIZE);

// Processor time (user and system, every thread, also of threads that ended)
// of process `pid` so far, in nanoseconds; 0: this process. -1 when it
// cannot be read (the process ended).
int64_t processorNs(pid_t pid) {
    clockid_t id = CLOCK_PROCESS_CPUTIME_ID;
    if (pid != 0 && clock_getcpuclockid(pid, &id) != 0) return -1;
    timespec ts;
    if (clock_gettime(id, &ts) != 0) return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The processes of a wall: this one (the application side) and its servers.
std::vector<pid_t> wallProcesses(const WallReports& w, int servers) {
    std::vector<pid_t> out{0};
    for (int id = 1; id <= servers; ++id)
        out.push_back(w.pid(id));
    return out;
}

// Processor time of all of `pids` together, in nanoseconds; -1 when one of
// them cannot be read.
int64_t processorNs(const std::vector<pid_t>& pids) {
    int64_t sum = 0;
    for (pid_t pid : pids) {
        const int64_t ns = pid >= 0 ? processorNs(pid) : -1;
        if (ns < 0) return -1;
        sum += ns;
    }
    return sum;
}

// What each of a set of processes takes of the processor over one second
// from its construction, in milliseconds (-1: could not be read).
class IdleWatch {
public:
    explicit IdleWatch(std::vector<pid_t> pids) : _pids(std::move(pids)), _t0(std::chrono::steady_clock::now()) {
        for (pid_t pid : _pids)
            _before.push_back(pid > 0 ? processorNs(pid) : -1);
    }
    std::vector<double> msOverSecond() const {
        std::this_thread::sleep_until(_t0 + std::chrono::seconds(1));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - _t0).count();
        std::vector<double> out;
        for (size_t i = 0; i < _pids.size(); ++i) {
            const int64_t after = _before[i] >= 0 ? processorNs(_pids[i]) : -1;
            out.push_back(after >= 0 ? (after - _before[i]) / 1e6 / seconds : -1);
        }
        return out;
    }

private:
    std::vector<pid_t> _pids;
    std::chrono::steady_clock::time_point _t0;
    std::vector<int64_t> _before;
};

// The mean and the most of the servers' figures of an IdleWatch;
// -1 when one is missing.
std::pair<double, double> meanAndMost(const std::vector<double>& ms) {
    double sum = 0, most = 0;
    for (double v : ms) {
        if (v < 0) return {-1, -1};
        sum += v;
        most = std::max(most, v);
    }
    return {ms.empty() ? 0 : sum / ms.size(), most};
}

// The numbers of servers of the growth tables, up to --max-servers.
int gMaxServers = 16;
std::vector<int> growth() {
    std::vector<int> out;
    for (int n : {1, 2, 4, 8, 16})
        if (n <= gMaxServers) out.push_back(n);
    return out;
}

// Walls live for the whole run; set up once per configuration.
std::map<std::string, std::unique_ptr<SocketWall>>& walls() {
    static std::map<std::string, std::unique_ptr<SocketWall>> w;
    return w;
}

// The name of a wall's map entry.
std::string wallKey(int servers, int way) {
    return std::to_string(servers) + "/" + std::to_string(way);
}

SocketWall* wall(int servers, int way) {
    auto& w = walls()[wallKey(servers, way)];
    if (!w) {
        WallOptions opt;
        opt.servers = servers;
        opt.displayWay = way;
        opt.hash = false;
        w = std::make_unique<SocketWall>(opt);
        // Set-up reads the environment: finish it before the next wall changes it.
        if (!w->started()) return nullptr;
    }
    return w.get();
}

void BM_Delivery(benchmark::State& state) {
    SocketWall* w = wall(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!w) {
        state.SkipWithError("wall did not start");
        return;
    }
    ClientTransport* c = w->client();
    uint8_t own = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBuffersPerRound; ++i) {
            DataBuffer* b = c->allocDataBuffer(kBuffer);
            b->cursor = b->data + kBuffer;  // contents do not matter here
            c->wln_flush(b);
        }
        void* results = nullptr;
        int count = 0;
        c->gather_fixed(w->scriptBuffer({OP_GATHER_FIXED, 1, 0, 0}), 1, &own, &results, &count);
        std::free(results);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kBuffersPerRound) * kBuffer);
}

void BM_SwapBarrier(benchmark::State& state) {
    SocketWall* w = wall(static_cast<int>(state.range(0)), 1);
    if (!w) {
        state.SkipWithError("wall did not start");
        return;
    }
    ClientTransport* c = w->client();
    const std::vector<pid_t> processes = wallProcesses(*w, w->servers());
    const int64_t cpu0 = processorNs(processes);
    for (auto _ : state) {
        // Returns once sent; the next request waits for the acknowledgement.
        c->wln_swap(w->scriptBuffer({OP_BARRIER, 0xffffffffu, 0, 0}), 3);
    }
    uint8_t answer[1];
    c->get_one_fixed(w->scriptBuffer({OP_ANSWER_FIXED, 1, 0, 0}), 0, 1, answer);
    const int64_t cpu1 = processorNs(processes);
    state.SetItemsProcessed(state.iterations());
    if (cpu0 >= 0 && cpu1 >= 0) state.counters["processor_us"] = (cpu1 - cpu0) / 1e3 / state.iterations();
}

// Stages of one synchronised swap, in microseconds, averaged over `swaps`
// swaps of a wall of its own: the application side's clock around each
// wln_swap and the harness servers' barrier times (one monotonic clock).
struct SwapStages {
    double down = 0, barrier = 0, ack = 0;
    double median = 0, p99 = 0;  // of the whole swaps, us
    double total() const { return down + barrier + ack; }
};

bool measureSwapStages(int servers, int swaps, SwapStages& out) {
    WallOptions opt;
    opt.servers = servers;
    opt.hash = false;
    SocketWall w(opt);
    if (!w.started()) return false;
    ClientTransport* c = w.client();
    std::vector<int64_t> sent(swaps + 1);
    for (int i = 0; i <= swaps; ++i) {
        // Returns once this buffer is sent, which waits for the previous acknowledgement.
        c->wln_swap(w.scriptBuffer({OP_BARRIER, 0xffffffffu, 0, 0}), 3);
        sent[i] = nowNs();
    }
    w.finish();
    if (!w.waitForServers(std::chrono::seconds(20))) return false;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> times(servers + 1);
    for (int id = 1; id <= servers; ++id) {
        for (const std::string& line : w.lines(id, "barrier")) {
            long long enter = 0, leave = 0;
            if (std::sscanf(line.c_str(), "%lld %lld", &enter, &leave) == 2) times[id].push_back({enter, leave});
        }
        if (static_cast<int>(times[id].size()) != swaps + 1) return false;
    }
    // Swap 0 warms up.
    for (int i = 1; i < swaps; ++i) {
        int64_t lastEnter = 0;
        for (int id = 1; id <= servers; ++id)
            lastEnter = std::max(lastEnter, times[id][i].first);
        const int64_t leave1 = times[1][i].second;
        out.down += (lastEnter - sent[i]) / 1e3;
        out.barrier += (leave1 - lastEnter) / 1e3;
        out.ack += (sent[i + 1] - leave1) / 1e3;
    }
    // The swaps' own spread, one swap from one send to the next.
    std::vector<double> each;
    for (int i = 1; i < swaps; ++i)
        each.push_back((sent[i + 1] - sent[i]) / 1e3);
    std::sort(each.begin(), each.end());
    out.median = each[each.size() / 2];
    out.p99 = each[std::min(each.size() - 1, each.size() * 99 / 100)];
    out.down /= swaps - 1;
    out.barrier /= swaps - 1;
    out.ack /= swaps - 1;
    return true;
}

// A connected loopback TCP pair with the transports' socket options.
struct LoopbackPair {
    int a = -1, b = -1;
    LoopbackPair() {
        int l = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        socklen_t len = sizeof addr;
        ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(l, 1);
        ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
        a = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        b = ::accept(l, nullptr, nullptr);
        ::close(l);
        int one = 1, size = 655360;
        for (int fd : {a, b}) {
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
    ~LoopbackPair() {
        ::close(a);
        ::close(b);
    }
};

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The delivery references: the same rounds over N loopback TCP streams at
// once, each sent by a thread of its own and received into a 2 MiB buffer by
// another; bytes counted over all streams. One stream is the reference of the
// ratios against one stream.
void BM_TcpStreams(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<LoopbackPair>> pairs;
    std::vector<std::vector<uint8_t>> outs;
    std::vector<std::thread> receivers;
    for (int s = 0; s < n; ++s) {
        pairs.push_back(std::make_unique<LoopbackPair>());
        outs.emplace_back(kBuffer, 1);
        receivers.emplace_back([fd = pairs.back()->b] {
            std::vector<uint8_t> in(kBuffer);
            for (;;) {
                if (!readAll(fd, in.data(), in.size()) || in[0] == 0) break;
                if (in[1] == 2) {
                    const uint8_t ack = 1;
                    writeAll(fd, &ack, 1);
                }
            }
        });
    }
    auto round = [&](int s) {
        std::vector<uint8_t>& out = outs[s];
        for (int i = 0; i < kBuffersPerRound; ++i) {
            out[1] = i == kBuffersPerRound - 1 ? 2 : 1;
            writeAll(pairs[s]->a, out.data(), out.size());
        }
        uint8_t ack;
        readAll(pairs[s]->a, &ack, 1);
    };
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int s = 1; s < n; ++s)
            senders.emplace_back(round, s);
        round(0);
        for (std::thread& t : senders)
            t.join();
    }
    for (int s = 0; s < n; ++s) {
        outs[s][0] = 0;
        writeAll(pairs[s]->a, outs[s].data(), outs[s].size());
        receivers[s].join();
    }
    state.SetBytesProcessed(state.iterations() * n * int64_t(kBuffersPerRound) * kBuffer);
}

// The floor of a synchronised swap over sockets: the protocol's exchange with
// nothing but loopback sockets, one thread per server. The application side
// (this thread) writes the swap's bytes to its children in the transport's
// relay tree and each server passes them on to its own; then every other
// server sends one byte to server 1, which takes them all and releases them
// with one byte each, and sends the acknowledgement back to the application
// side on its connection from it. The next swap starts once that arrived.
//
// With `yield` (the floor proper) every read waits as the transport's own
// reads of the same bytes do: it yields the processor while it looks for the
// bytes for a bounded time, and only then blocks; server 1 looks for every
// barrier byte at once. Without, every read blocks at once: the plain form,
// which sleeps and must be woken for each hop.
void BM_SwapFloor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool yield = state.range(1) != 0;
    auto readSoon = [yield](const std::vector<int>& fds) {
        if (yield) wlnsock::awaitReadableSoon(fds, -1);
    };
    const std::vector<int> table = wlnsock::buildForwardTable(n, 1);
    // from[id]: the end on which process id receives from its parent; to[p]:
    // the ends on which p sends to its children.
    std::vector<std::unique_ptr<LoopbackPair>> links;
    std::vector<int> from(n + 1, -1);
    std::vector<std::vector<int>> to(n + 1);
    for (int p = 0; p <= n; ++p)
        for (int child : wlnsock::relayTargets(table, n, p)) {
            links.push_back(std::make_unique<LoopbackPair>());
            to[p].push_back(links.back()->a);
            from[child] = links.back()->b;
        }
    // star[id]: server id's end of the barrier star; hubs: server 1's ends.
    std::vector<int> star(n + 1, -1), hubs;
    for (int id = 2; id <= n; ++id) {
        links.push_back(std::make_unique<LoopbackPair>());
        star[id] = links.back()->a;
        hubs.push_back(links.back()->b);
    }
    std::vector<std::thread> servers;
    for (int id = 1; id <= n; ++id)
        servers.emplace_back([&, id] {
            uint8_t swap[kSwapBytes];
            for (;;) {
                readSoon({from[id]});
                if (!readAll(from[id], swap, sizeof swap)) return;
                for (int fd : to[id])
                    writeAll(fd, swap, sizeof swap);
                if (swap[0] == 0) return;
                uint8_t b = 1;
                if (id == 1) {
                    if (!hubs.empty()) readSoon(hubs);
                    for (int fd : hubs)
                        readAll(fd, &b, 1);
                    for (int fd : hubs)
                        writeAll(fd, &b, 1);
                    writeAll(from[1], &b, 1);
                } else {
                    writeAll(star[id], &b, 1);
                    readSoon({star[id]});
                    readAll(star[id], &b, 1);
                }
            }
        });
    // Server 1's parent is the application side, whose first child it is.
    const int toFirst = to[0].front();
    uint8_t swap[kSwapBytes];
    std::memset(swap, 1, sizeof swap);
    const int64_t cpu0 = processorNs(0);
    for (auto _ : state) {
        for (int fd : to[0])
            writeAll(fd, swap, sizeof swap);
        uint8_t ack;
        readSoon({toFirst});
        readAll(toFirst, &ack, 1);
    }
    // The servers are this process's threads; the other walls' threads sleep.
    const int64_t cpu1 = processorNs(0);
    swap[0] = 0;
    for (int fd : to[0])
        writeAll(fd, swap, sizeof swap);
    for (std::thread& t : servers)
        t.join();
    state.SetItemsProcessed(state.iterations());
    state.counters["processor_us"] = (cpu1 - cpu0) / 1e3 / state.iterations();
}

void BM_LoopbackPingPong(benchmark::State& state) {
    LoopbackPair pair;
    std::thread echo([&] {
        uint8_t c;
        while (readAll(pair.b, &c, 1) && c != 0)
            writeAll(pair.b, &c, 1);
    });
    uint8_t c = 1;
    for (auto _ : state) {
        writeAll(pair.a, &c, 1);
        readAll(pair.a, &c, 1);
    }
    c = 0;
    writeAll(pair.a, &c, 1);
    echo.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackPingPong)->UseRealTime();

// The growth benchmarks at the numbers of servers of this run.
void registerGrowth() {
    auto* delivery = benchmark::RegisterBenchmark("BM_Delivery", BM_Delivery);
    auto* streams = benchmark::RegisterBenchmark("BM_TcpStreams", BM_TcpStreams);
    auto* swaps = benchmark::RegisterBenchmark("BM_SwapBarrier", BM_SwapBarrier);
    auto* floors = benchmark::RegisterBenchmark("BM_SwapFloor", BM_SwapFloor);
    for (int n : growth()) {
        delivery->Args({n, 0});
        if (n > 1)  // one server always takes the buffer whole
            delivery->Args({n, 1});
        streams->Arg(n);
        swaps->Arg(n);
        floors->Args({n, 1});
        floors->Args({n, 0});
    }
    delivery->ArgNames({"servers", "sliced"})->UseRealTime()->Unit(benchmark::kMillisecond);
    streams->ArgNames({"streams"})->UseRealTime()->Unit(benchmark::kMillisecond);
    swaps->ArgNames({"servers"})->UseRealTime();
    floors->ArgNames({"servers", "yield"})->UseRealTime();
}

// The growth rows of one transport, from one round's rates (per second) at
// each number of servers: delivery (application bytes; `sliced` when the
// transport has a second way, else empty) against its reference, and swaps
// against their floor. `deliveryRef` is the reference's bytes per second into
// all servers together (per server for a broadcast: see `refPerServer`).
struct GrowthRound {
    std::vector<int> servers;
    std::map<int, double> whole, sliced, deliveryRef, swap, floor, barrier;
    // The floor blocking at once, per second (sockets only).
    std::map<int, double> blockingFloor;
    // Processor time of a swap over the application side and every server, us.
    std::map<int, double> swapCpu, floorCpu, blockingFloorCpu;
    // A server's processor time in the first second after the last swap, ms:
    // the mean over the servers and the most.
    std::map<int, double> idle, idleMost;
    // The 99th percentile and the median of single swaps, us (MPI only).
    std::map<int, double> swapP99, swapMedian;
};

void growthRows(wlnbench::Table& table, const std::string& kind, const std::string& title, const GrowthRound& g,
                const char* refName, bool refPerServer, const char* floorName) {
    auto plural = [](int n) { return n > 1 ? "s" : ""; };
    auto at = [](const std::map<int, double>& m, int n) {
        auto it = m.find(n);
        return it == m.end() ? 0.0 : it->second;
    };
    const bool hasSliced = !g.sliced.empty();
    table.section(kind, title);
    // Bytes per second that arrive at the servers together: every server
    // ends with the whole buffer.
    auto intoServers = [&](double appRate, int n) { return appRate * n; };
    for (int n : g.servers) {
        const double whole = at(g.whole, n), ref = at(g.deliveryRef, n);
        const double refInto = refPerServer ? ref * n : ref;
        if (whole > 0 && ref > 0)
            table.row(kind,
                      wlnbench::Table::format("%s delivery, %d server%s / %s", hasSliced ? "whole" : "sliced", n,
                                              plural(n), refName),
                      "higher", intoServers(whole, n) / refInto,
                      wlnbench::Table::format("%.0f vs %.0f MB/s into the servers", intoServers(whole, n) / 1e6,
                                              refInto / 1e6));
        const double sliced = at(g.sliced, n);
        if (sliced > 0 && ref > 0) {
            table.row(kind, wlnbench::Table::format("sliced delivery, %d servers / %s", n, refName), "higher",
                      intoServers(sliced, n) / refInto,
                      wlnbench::Table::format("%.0f vs %.0f MB/s into the servers", intoServers(sliced, n) / 1e6,
                                              refInto / 1e6));
            if (whole > 0)
                table.row(kind, wlnbench::Table::format("sliced / whole delivery, %d servers", n), "higher",
                          sliced / whole,
                          wlnbench::Table::format("%.0f vs %.0f MB/s from the application", sliced / 1e6, whole / 1e6));
        }
    }
    for (int n : g.servers) {
        const double swap = at(g.swap, n), floor = at(g.floor, n), barrier = at(g.barrier, n);
        if (swap <= 0 || floor <= 0) continue;
        std::string detail = wlnbench::Table::format("%.1f vs %.1f us a swap", 1e6 / swap, 1e6 / floor);
        if (barrier > 0) detail += wlnbench::Table::format("; MPI_Barrier alone %.1f us", 1e6 / barrier);
        table.row(kind, wlnbench::Table::format("swap, %d server%s / %s", n, plural(n), floorName), "higher",
                  swap / floor, detail);
    }
    for (int n : g.servers) {
        const double swap = at(g.swap, n), blocking = at(g.blockingFloor, n);
        if (swap <= 0 || blocking <= 0) continue;
        table.row(kind, wlnbench::Table::format("swap, %d server%s / blocking %s", n, plural(n), floorName), "higher",
                  swap / blocking, wlnbench::Table::format("%.1f vs %.1f us a swap", 1e6 / swap, 1e6 / blocking));
    }
    for (int n : g.servers) {
        const double ours = at(g.swapCpu, n), floor = at(g.floorCpu, n);
        if (ours <= 0 || floor <= 0) continue;
        // Processor time over the swap's own time: the processors kept busy.
        std::string detail =
            wlnbench::Table::format("%.1f vs %.1f us of processor a swap, %.2f vs %.2f processors busy", ours, floor,
                                    ours * at(g.swap, n) / 1e6, floor * at(g.floor, n) / 1e6);
        const double blocking = at(g.blockingFloorCpu, n);
        if (blocking > 0)
            detail += wlnbench::Table::format("; blocking %s %.1f us, %.2f busy", floorName, blocking,
                                              blocking * at(g.blockingFloor, n) / 1e6);
        table.row(kind, wlnbench::Table::format("processor a swap, %d server%s / %s", n, plural(n), floorName), "lower",
                  ours / floor, detail);
    }
    for (int n : g.servers) {
        const double p99 = at(g.swapP99, n), median = at(g.swapMedian, n);
        if (p99 <= 0 || median <= 0) continue;
        table.row(kind, wlnbench::Table::format("swap p99 / median swap, %d server%s", n, plural(n)), "lower",
                  p99 / median, wlnbench::Table::format("p99 %.1f us, median %.1f us", p99, median));
    }
    for (int n : g.servers) {
        if (!g.idle.count(n)) continue;
        table.row(kind, wlnbench::Table::format("idle server's processor, %d server%s, ms a second", n, plural(n)),
                  "lower", at(g.idle, n),
                  wlnbench::Table::format("mean over the servers in the first second with no frames after "
                                          "their last swap; the most %.3f ms",
                                          at(g.idleMost, n)));
    }
    if (hasSliced) {
        // Where whole buffers stop paying: the first count from which slices
        // are faster at every larger count measured.
        int from = 0;
        std::string each;
        for (int n : g.servers) {
            const double whole = at(g.whole, n), sliced = at(g.sliced, n);
            if (whole <= 0 || sliced <= 0) continue;
            each += wlnbench::Table::format("%s%d: %.2f", each.empty() ? "" : ", ", n, sliced / whole);
            if (sliced > whole) {
                if (!from) from = n;
            } else {
                from = 0;
            }
        }
        if (!each.empty())
            table.row(kind, "slices faster than whole buffers from (servers; 0: at no count)", "-", from,
                      "sliced / whole at " + each);
    }
    // Costs against the number of servers, in microseconds: a 2 MiB buffer
    // to every server; for the references, the same bytes (one buffer to
    // each server); a swap.
    auto costs = [&](const std::map<int, double>& rates, double perServerBytes, bool timesServers) {
        std::vector<std::pair<double, double>> pts;
        for (int n : g.servers) {
            const double r = at(rates, n);
            if (r > 0) pts.push_back({double(n), 1e6 * perServerBytes * (timesServers ? n : 1) / r});
        }
        return pts;
    };
    wlnbench::growthRow(table, kind, hasSliced ? "whole delivery, a buffer" : "delivery, a buffer", "us", "server",
                        costs(g.whole, kBuffer, false));
    if (hasSliced)
        wlnbench::growthRow(table, kind, "sliced delivery, a buffer", "us", "server", costs(g.sliced, kBuffer, false));
    wlnbench::growthRow(table, kind, std::string(refName) + ", a buffer to each", "us", "server",
                        costs(g.deliveryRef, kBuffer, !refPerServer));
    wlnbench::growthRow(table, kind, "a swap", "us", "server", costs(g.swap, 1, false));
    wlnbench::growthRow(table, kind, std::string(floorName) + ", a swap", "us", "server", costs(g.floor, 1, false));
}

// The idle socket servers: the swap walls of this round, each sent one more
// swap, its last, and a request for a one-byte answer that waits for it,
// watched together for the second that follows.
void idleSocketServers(GrowthRound& g) {
    std::vector<pid_t> pids;
    std::vector<std::pair<int, size_t>> walled;  // servers, first index in pids
    for (int n : g.servers) {
        auto it = walls().find(wallKey(n, 1));
        if (it == walls().end() || !it->second || !it->second->started()) continue;
        SocketWall& w = *it->second;
        w.client()->wln_swap(w.scriptBuffer({OP_BARRIER, 0xffffffffu, 0, 0}), 3);
        uint8_t answer[1];
        w.client()->get_one_fixed(w.scriptBuffer({OP_ANSWER_FIXED, 1, 0, 0}), 0, 1, answer);
        walled.push_back({n, pids.size()});
        for (int id = 1; id <= n; ++id)
            pids.push_back(it->second->pid(id));
    }
    if (walled.empty()) return;
    const std::vector<double> ms = IdleWatch(pids).msOverSecond();
    for (const auto& [n, first] : walled) {
        const auto [mean, most] = meanAndMost({ms.begin() + first, ms.begin() + first + n});
        if (mean < 0) continue;
        g.idle[n] = mean;
        g.idleMost[n] = most;
    }
}

}  // namespace

#ifdef WLN_BENCH_MPI

// About this long for each figure of an MPI process (after its start-up).
constexpr double kMpiSeconds = 0.3;

DataBuffer* mpiScriptBuffer(ClientTransport* c, const Script& s) {
    DataBuffer* b = c->allocDataBuffer(SCRIPT_HEADER_SIZE);
    putScript(b->data, s);
    b->cursor = b->data + SCRIPT_HEADER_SIZE;
    return b;
}

// Runs `step` until about `seconds` passed (at least `least` times) and
// returns the steps per second.
template <class Step>
double stepsPerSecond(Step step, int least, double seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    int n = 0;
    double spent = 0;
    while (n < least || spent < seconds) {
        step();
        ++n;
        spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return n / spent;
}

// One MPI wall in this process: prints "delivery <bytes/s>", "swap <per s>",
// "swapcpu <us>" (processor time a swap, over this process and every server),
// "swapp99 <us>" and "swapmedian <us>" (of the single swaps measured) and
// "idle <ms>" and "idlemost <ms>" (a server's processor time in the
// first second with no frames after the last swap: the mean over the
// servers, the most).
int runMpiWall(const std::string& flavour, int servers) {
    wlnmpitest::MpiWallOptions opt;
    opt.flavour = flavour;
    opt.servers = servers;
    opt.hash = false;
    opt.startTimeoutSec = 60;
    wlnmpitest::MpiWall w(opt);
    if (!w.started()) return 1;
    ClientTransport* c = w.client();
    uint8_t own = 0;
    auto round = [&] {
        for (int i = 0; i < kBuffersPerRound; ++i) {
            DataBuffer* b = c->allocDataBuffer(kBuffer);
            b->cursor = b->data + kBuffer;
            c->wln_flush(b);
        }
        void* results = nullptr;
        int count = 0;
        c->gather_fixed(mpiScriptBuffer(c, {OP_GATHER_FIXED, 1, 0, 0}), 1, &own, &results, &count);
        std::free(results);
    };
    round();
    const double delivery = stepsPerSecond(round, 1, kMpiSeconds) * kBuffersPerRound * kBuffer;
    int swapped = 0;
    std::vector<int64_t> each;
    each.reserve(1 << 16);
    auto swap = [&] {
        const int64_t t0 = nowNs();
        c->wln_swap(mpiScriptBuffer(c, {OP_BARRIER, 0xffffffffu, 0, 0}), 3);
        if (each.size() < each.capacity()) each.push_back(nowNs() - t0);
        ++swapped;
    };
    for (int i = 0; i < 50; ++i)
        swap();
    const std::vector<pid_t> processes = wallProcesses(w, servers);
    const int64_t cpu0 = processorNs(processes);
    swapped = 0;
    each.clear();
    const double swaps = stepsPerSecond(swap, 20, kMpiSeconds);
    const int64_t cpu1 = processorNs(processes);
    // Once the last swap is through (the answer waits for it), no more frames.
    uint8_t answer[1];
    c->get_one_fixed(mpiScriptBuffer(c, {OP_ANSWER_FIXED, 1, 0, 0}), 0, 1, answer);
    const auto [idle, idleMost] = meanAndMost(IdleWatch({processes.begin() + 1, processes.end()}).msOverSecond());
    std::printf("delivery %.6g\nswap %.6g\n", delivery, swaps);
    if (cpu0 >= 0 && cpu1 >= 0) std::printf("swapcpu %.6g\n", (cpu1 - cpu0) / 1e3 / swapped);
    if (!each.empty()) {
        std::sort(each.begin(), each.end());
        std::printf("swapp99 %.6g\nswapmedian %.6g\n", each[std::min(each.size() - 1, each.size() * 99 / 100)] / 1e3,
                    each[each.size() / 2] / 1e3);
    }
    if (idle >= 0) std::printf("idle %.6g\nidlemost %.6g\n", idle, idleMost);
    std::fflush(stdout);
    w.finish();
    return 0;
}

// A child's "<name> <value>" lines.
std::map<std::string, double> figures(const wlntest::ChildResult& r) {
    std::map<std::string, double> out;
    std::istringstream in(r.out);
    std::string name;
    double v;
    while (in >> name >> v)
        out[name] = v;
    return out;
}

// Why an MPI process gave no figures: how it ended and its last words.
void reportFailure(const char* flavour, int servers, const char* what, const wlntest::ChildResult& r) {
    std::string last = r.err;
    while (!last.empty() && last.back() == '\n')
        last.pop_back();
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    std::fprintf(stderr, "transport: %s with %d servers: %s gave no figures (%s %d): %s\n", flavour, servers, what,
                 r.timedOut ? "timed out"
                 : r.exited ? "exit status"
                            : "signal",
                 r.exited ? r.status : r.signal, last.c_str());
}

// One round of the MPI growth tables: for each flavour and number of
// servers, the reference and ours, one run each, next to each other.
void mpiRows(wlnbench::Table& table) {
    const struct {
        const char* flavour;
        const char* raw;
        std::vector<std::string> launch;
    } flavours[] = {
        {"openmpi", WLN_BENCH_MPI_RAW_OPENMPI, {"mpirun.openmpi", "--allow-run-as-root", "--oversubscribe", "-np"}},
        {"mpich", WLN_BENCH_MPI_RAW_MPICH, {"mpiexec.mpich", "-n"}},
    };
    wlntest::ChildOptions co;
    co.timeout = std::chrono::seconds(180);
    for (const auto& f : flavours) {
        if (!*f.raw) continue;
        GrowthRound g;
        g.servers = growth();
        for (int servers : g.servers) {
            std::vector<std::string> raw = f.launch;
            raw.push_back(std::to_string(servers + 1));
            raw.push_back(f.raw);
            raw.push_back(wlnbench::Table::format("%g", kMpiSeconds));
            const wlntest::ChildResult refRun = wlntest::runChild(raw, co);
            const wlntest::ChildResult ourRun =
                wlntest::runChild({"/proc/self/exe", "--mpi-wall", f.flavour, std::to_string(servers)}, co);
            std::map<std::string, double> ref = figures(refRun), ours = figures(ourRun);
            if (ours["delivery"] <= 0 || ours["swap"] <= 0) reportFailure(f.flavour, servers, "the wall", ourRun);
            if (ref["delivery"] <= 0 || ref["swapfloor"] <= 0)
                reportFailure(f.flavour, servers, "the reference", refRun);
            g.whole[servers] = ours["delivery"];
            g.deliveryRef[servers] = ref["delivery"];
            g.swap[servers] = ours["swap"];
            g.floor[servers] = ref["swapfloor"];
            g.barrier[servers] = ref["barrier"];
            g.swapCpu[servers] = ours["swapcpu"];
            g.floorCpu[servers] = ref["swapfloorcpu"];
            if (ours.count("swapp99")) {
                g.swapP99[servers] = ours["swapp99"];
                g.swapMedian[servers] = ours["swapmedian"];
            }
            if (ours.count("idle")) {
                g.idle[servers] = ours["idle"];
                g.idleMost[servers] = ours["idlemost"];
            }
        }
        growthRows(table, f.flavour,
                   wlnbench::Table::format("growth under %s (the MPI transport always slices) against its "
                                           "MPI_Bcast and a small MPI_Bcast and MPI_Barrier over as many processes",
                                           f.flavour),
                   g, "MPI_Bcast", true, "MPI floor");
    }
}

#endif

int main(int argc, char** argv) {
#ifdef WLN_BENCH_MPI
    if (argc == 4 && std::strcmp(argv[1], "--mpi-wall") == 0) return runMpiWall(argv[2], std::atoi(argv[3]));
#endif
    // --max-servers N: the growth tables stop at N servers.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--max-servers") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
            gMaxServers = std::atoi(argv[++i]);
        else
            args.push_back(argv[i]);
    argc = static_cast<int>(args.size());
    argv = args.data();
    registerGrowth();
    // A filtered run measures the stages only with the swaps, and the MPI
    // walls only when nothing was singled out.
    bool stages = true, filtered = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_filter", 18) == 0) {
            filtered = true;
            stages = std::strstr(argv[i], "Swap") != nullptr;
        }
    wlnbench::RatioReporter reporter;
    wlnbench::Table table("transport");
    // The servers' own messages go to their files; ours would only clutter the table.
    wlnbench::runRounds(argc, argv, reporter, [&](int) {
        auto deliveryName = [](int servers, int sliced) {
            return "BM_Delivery/servers:" + std::to_string(servers) + "/sliced:" + std::to_string(sliced) +
                   "/real_time";
        };
        const double stream = reporter.rate("BM_TcpStreams/streams:1/real_time");
        const double pingPong = reporter.rate("BM_LoopbackPingPong/real_time");
        for (int servers : {1, 2, 4})
            for (int sliced : {0, 1}) {
                const double r = reporter.rate(deliveryName(servers, sliced));
                if (r <= 0 || stream <= 0) continue;
                table.section("ratios", "socket walls against one loopback TCP stream and a TCP ping-pong");
                table.row("ratios",
                          wlnbench::Table::format("delivery to %d server%s, %s / one TCP stream", servers,
                                                  servers > 1 ? "s" : "", sliced ? "sliced" : "whole"),
                          "higher", r / stream, wlnbench::Table::format("%.0f vs %.0f MB/s", r / 1e6, stream / 1e6));
            }
        for (int servers : {2, 4}) {
            const double r = reporter.rate("BM_SwapBarrier/servers:" + std::to_string(servers) + "/real_time");
            if (r <= 0 || pingPong <= 0) continue;
            table.section("ratios", "socket walls against one loopback TCP stream and a TCP ping-pong");
            table.row("ratios", wlnbench::Table::format("swap barrier, %d servers / TCP ping-pong", servers), "higher",
                      r / pingPong, wlnbench::Table::format("%.0f vs %.0f per s", r, pingPong));
        }
        GrowthRound g;
        g.servers = growth();
        for (int n : g.servers) {
            const std::string swapName = "BM_SwapBarrier/servers:" + std::to_string(n) + "/real_time";
            auto floorName = [n](int yield) {
                return "BM_SwapFloor/servers:" + std::to_string(n) + "/yield:" + std::to_string(yield) + "/real_time";
            };
            g.whole[n] = reporter.rate(deliveryName(n, 0));
            if (n > 1) g.sliced[n] = reporter.rate(deliveryName(n, 1));
            g.deliveryRef[n] = reporter.rate("BM_TcpStreams/streams:" + std::to_string(n) + "/real_time");
            g.swap[n] = reporter.rate(swapName);
            g.floor[n] = reporter.rate(floorName(1));
            g.blockingFloor[n] = reporter.rate(floorName(0));
            g.swapCpu[n] = reporter.counter(swapName, "processor_us");
            g.floorCpu[n] = reporter.counter(floorName(1), "processor_us");
            g.blockingFloorCpu[n] = reporter.counter(floorName(0), "processor_us");
        }
        idleSocketServers(g);
        growthRows(table, "sockets",
                   "growth over sockets against N loopback TCP streams and the swap's floor on plain sockets "
                   "(waiting as the transport waits, and blocking at once)",
                   g, "N TCP streams", false, "socket floor");
        for (int servers : {2, 4}) {
            SwapStages st;
            if (!stages || servers > gMaxServers || !measureSwapStages(servers, 2000, st)) continue;
            table.section("shares", "where a synchronised swap's time goes, as shares of the whole swap");
            const std::pair<const char*, double> parts[] = {
                {"down the tree", st.down}, {"barrier star", st.barrier}, {"acknowledgement", st.ack}};
            for (const auto& [name, us] : parts)
                table.row("shares", wlnbench::Table::format("swap stage %s, %d servers", name, servers), "-",
                          us / st.total(), wlnbench::Table::format("%.1f of %.1f us", us, st.total()));
            table.row("shares", wlnbench::Table::format("swap p99 / median swap, %d servers", servers), "lower",
                      st.p99 / st.median, wlnbench::Table::format("p99 %.1f us, median %.1f us", st.p99, st.median));
        }
#ifdef WLN_BENCH_MPI
        if (!filtered) mpiRows(table);
#endif
    });
    (void)filtered;
    walls().clear();
    return 0;
}
