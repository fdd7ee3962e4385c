// Socket transport throughput and swap latency. Delivery: 2 MiB buffers to 1, 2
// and 4 harness render servers on loopback addresses, whole and sliced, each
// round ended by a one-byte gather so that every server has everything; as a
// ratio against one loopback TCP stream measured in the same round. Swaps:
// synchronised-swap barrier round trips for 2 and 4 servers, against a one-byte
// TCP ping-pong, and the split of one synchronised swap into its stages (the
// buffer down the tree to the last server's decode thread, the barrier star
// until server 1 leaves it, the acknowledgement back until the next swap's
// buffer is sent) as shares of the whole swap.
//
// With the MPI transports built, the same rounds (2 MiB buffers to 1, 2 and 4
// harness servers, each round closed by a one-byte gather) and synchronised
// swaps run under each flavour's launcher, as ratios against that flavour's
// MPI_Bcast of the same size and MPI_Barrier over as many processes, measured
// in the same round. MPI starts once per process, so every MPI wall and every
// reference runs in a process of its own.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "child_process.h"
#include "socket_script.h"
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

// Walls live for the whole run; set up once per configuration.
std::map<std::string, std::unique_ptr<SocketWall>>& walls() {
    static std::map<std::string, std::unique_ptr<SocketWall>> w;
    return w;
}

SocketWall* wall(int servers, int way) {
    std::string key = std::to_string(servers) + "/" + std::to_string(way);
    auto& w = walls()[key];
    if (!w) {
        WallOptions opt;
        opt.servers = servers;
        opt.displayWay = way;
        opt.hash = false;
        w = std::make_unique<SocketWall>(opt);
        // Set-up reads the environment: finish it before the next wall changes it.
        if (!w->started())
            return nullptr;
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
BENCHMARK(BM_Delivery)
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->ArgNames({"servers", "sliced"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SwapBarrier(benchmark::State& state) {
    SocketWall* w = wall(static_cast<int>(state.range(0)), 1);
    if (!w) {
        state.SkipWithError("wall did not start");
        return;
    }
    ClientTransport* c = w->client();
    for (auto _ : state) {
        // Returns once sent; the next request waits for the acknowledgement.
        c->wln_swap(w->scriptBuffer({OP_BARRIER, 0xffffffffu, 0, 0}), 3);
    }
    uint8_t answer[1];
    c->get_one_fixed(w->scriptBuffer({OP_ANSWER_FIXED, 1, 0, 0}), 0, 1, answer);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwapBarrier)->Arg(2)->Arg(4)->ArgNames({"servers"})->UseRealTime();

// Stages of one synchronised swap, in microseconds, averaged over `swaps`
// swaps of a wall of its own: the application side's clock around each
// wln_swap and the harness servers' barrier times (one monotonic clock).
struct SwapStages {
    double down = 0, barrier = 0, ack = 0;
    double total() const { return down + barrier + ack; }
};

bool measureSwapStages(int servers, int swaps, SwapStages& out) {
    WallOptions opt;
    opt.servers = servers;
    opt.hash = false;
    SocketWall w(opt);
    if (!w.started())
        return false;
    ClientTransport* c = w.client();
    std::vector<int64_t> sent(swaps + 1);
    for (int i = 0; i <= swaps; ++i) {
        // Returns once this buffer is sent, which waits for the previous acknowledgement.
        c->wln_swap(w.scriptBuffer({OP_BARRIER, 0xffffffffu, 0, 0}), 3);
        sent[i] = nowNs();
    }
    w.finish();
    if (!w.waitForServers(std::chrono::seconds(20)))
        return false;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> times(servers + 1);
    for (int id = 1; id <= servers; ++id) {
        for (const std::string& line : w.lines(id, "barrier")) {
            long long enter = 0, leave = 0;
            if (std::sscanf(line.c_str(), "%lld %lld", &enter, &leave) == 2)
                times[id].push_back({enter, leave});
        }
        if (static_cast<int>(times[id].size()) != swaps + 1)
            return false;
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
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The reference: the same rounds over one loopback TCP stream, received into
// a 2 MiB buffer by another thread.
void BM_LoopbackStream(benchmark::State& state) {
    LoopbackPair pair;
    std::vector<uint8_t> out(kBuffer, 1);
    std::thread receiver([&] {
        std::vector<uint8_t> in(kBuffer);
        for (;;) {
            if (!readAll(pair.b, in.data(), in.size()) || in[0] == 0)
                break;
            if (in[1] == 2) {
                const uint8_t ack = 1;
                writeAll(pair.b, &ack, 1);
            }
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < kBuffersPerRound; ++i) {
            out[1] = i == kBuffersPerRound - 1 ? 2 : 1;
            writeAll(pair.a, out.data(), out.size());
        }
        uint8_t ack;
        readAll(pair.a, &ack, 1);
    }
    out[0] = 0;
    writeAll(pair.a, out.data(), out.size());
    receiver.join();
    state.SetBytesProcessed(state.iterations() * int64_t(kBuffersPerRound) * kBuffer);
}
BENCHMARK(BM_LoopbackStream)->UseRealTime()->Unit(benchmark::kMillisecond);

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

}  // namespace

#ifdef WLN_BENCH_MPI

constexpr int kMpiRounds = 20;
constexpr int kMpiSwaps = 500;

DataBuffer* mpiScriptBuffer(ClientTransport* c, const Script& s) {
    DataBuffer* b = c->allocDataBuffer(64);
    putScript(b->data, s);
    b->cursor = b->data + 64;
    return b;
}

// One MPI wall in this process: prints "delivery <bytes/s>" and "swap <per s>".
int runMpiWall(const std::string& flavour, int servers) {
    wlnmpitest::MpiWallOptions opt;
    opt.flavour = flavour;
    opt.servers = servers;
    opt.hash = false;
    opt.startTimeoutSec = 60;
    wlnmpitest::MpiWall w(opt);
    if (!w.started())
        return 1;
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
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kMpiRounds; ++r)
        round();
    const double delivery = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < 50; ++i)
        c->wln_swap(mpiScriptBuffer(c, {OP_BARRIER, 0xffffffffu, 0, 0}), 3);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kMpiSwaps; ++i)
        c->wln_swap(mpiScriptBuffer(c, {OP_BARRIER, 0xffffffffu, 0, 0}), 3);
    const double swaps = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("delivery %.6g\nswap %.6g\n", double(kMpiRounds) * kBuffersPerRound * kBuffer / delivery,
                kMpiSwaps / swaps);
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

// One round of the MPI rows: for each flavour and wall, the reference and
// ours, one run each, next to each other.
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
        if (!*f.raw)
            continue;
        for (int servers : {1, 2, 4}) {
            std::vector<std::string> raw = f.launch;
            raw.push_back(std::to_string(servers + 1));
            raw.push_back(f.raw);
            raw.push_back(std::to_string(kMpiRounds));
            raw.push_back(std::to_string(kMpiSwaps));
            std::map<std::string, double> ref = figures(wlntest::runChild(raw, co));
            std::map<std::string, double> ours =
                figures(wlntest::runChild({"/proc/self/exe", "--mpi-wall", f.flavour, std::to_string(servers)}, co));
            table.section("mpi", "MPI walls against the MPI library's own collectives over as many processes");
            if (ours["delivery"] > 0 && ref["delivery"] > 0)
                table.row("mpi",
                          wlnbench::Table::format("%s delivery to %d server%s / MPI_Bcast", f.flavour, servers,
                                                  servers > 1 ? "s" : ""),
                          "higher", ours["delivery"] / ref["delivery"],
                          wlnbench::Table::format("%.0f vs %.0f MB/s", ours["delivery"] / 1e6, ref["delivery"] / 1e6));
            else
                std::fprintf(stderr, "transport: %s with %d servers did not run\n", f.flavour, servers);
            if (servers > 1 && ours["swap"] > 0 && ref["barrier"] > 0)
                table.row("mpi",
                          wlnbench::Table::format("%s swap barrier, %d servers / MPI_Barrier", f.flavour, servers),
                          "higher", ours["swap"] / ref["barrier"],
                          wlnbench::Table::format("%.0f vs %.0f per s", ours["swap"], ref["barrier"]));
        }
    }
}

#endif

int main(int argc, char** argv) {
#ifdef WLN_BENCH_MPI
    if (argc == 4 && std::strcmp(argv[1], "--mpi-wall") == 0)
        return runMpiWall(argv[2], std::atoi(argv[3]));
#endif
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
        const double stream = reporter.rate("BM_LoopbackStream/real_time");
        const double pingPong = reporter.rate("BM_LoopbackPingPong/real_time");
        for (int servers : {1, 2, 4})
            for (int sliced : {0, 1}) {
                const std::string name = "BM_Delivery/servers:" + std::to_string(servers) +
                                         "/sliced:" + std::to_string(sliced) + "/real_time";
                const double r = reporter.rate(name);
                if (r <= 0 || stream <= 0)
                    continue;
                table.section("ratios", "socket walls against one loopback TCP stream and a TCP ping-pong");
                table.row("ratios",
                          wlnbench::Table::format("delivery to %d server%s, %s / one TCP stream", servers,
                                                  servers > 1 ? "s" : "", sliced ? "sliced" : "whole"),
                          "higher", r / stream, wlnbench::Table::format("%.0f vs %.0f MB/s", r / 1e6, stream / 1e6));
            }
        for (int servers : {2, 4}) {
            const double r = reporter.rate("BM_SwapBarrier/servers:" + std::to_string(servers) + "/real_time");
            if (r <= 0 || pingPong <= 0)
                continue;
            table.section("ratios", "socket walls against one loopback TCP stream and a TCP ping-pong");
            table.row("ratios", wlnbench::Table::format("swap barrier, %d servers / TCP ping-pong", servers), "higher",
                      r / pingPong, wlnbench::Table::format("%.0f vs %.0f per s", r, pingPong));
        }
        for (int servers : {2, 4}) {
            SwapStages st;
            if (!stages || !measureSwapStages(servers, 2000, st))
                continue;
            table.section("shares", "where a synchronised swap's time goes, as shares of the whole swap");
            const std::pair<const char*, double> parts[] = {
                {"down the tree", st.down}, {"barrier star", st.barrier}, {"acknowledgement", st.ack}};
            for (const auto& [name, us] : parts)
                table.row("shares", wlnbench::Table::format("swap stage %s, %d servers", name, servers), "-",
                          us / st.total(), wlnbench::Table::format("%.1f of %.1f us", us, st.total()));
        }
#ifdef WLN_BENCH_MPI
        if (!filtered)
            mpiRows(table);
#endif
    });
    (void)filtered;
    walls().clear();
    return 0;
}
