// The farend program against small JPEG frames that claim a huge rectangle:
// the coordinator program, a test sender in the sender role of the conference
// and the farend on a private X server, as the farend's end-to-end tests run
// them. The sender sends ten messages, each a 64 x 48 JPEG frame (about 1,260
// bytes) claiming an 8192 x 8192 rectangle whose first row is the window's
// bottom row, each followed by its frame's end and a request for its
// acknowledgement, which it waits for before the next. Measured: the time from
// the first message sent until the tenth is acknowledged, and the farend's
// peak resident size (VmHWM) then, with its peak virtual size (VmPeak). The
// reference, in the same round: the same frames claiming their own 64 x 48. A
// farend that sizes its work by the claim rather than by the frame's own
// pixels pays for 64 M pixels a message.
//
// Each case starts a farend of its own, so that its peak belongs to that case
// alone; the start and the hand-shake are not timed.
//
//   farend [--farend PATH] [--table] [--rounds N] [--budget SECONDS]
//
// --farend PATH runs another farend program (an older build, say) in place of
// the one built here.
#include <X11/Xlib.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConferenceTestSupport.h"
#include "ReceiverProtocol.h"
#include "bench_util.h"
#include "child_process.h"
#include "eventually.h"
#include "kelCodec.h"
#include "kelCodecAdmin.h"
#include "pxsTestSender.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 64, kH = 48, kMessages = 10;
constexpr std::size_t kHeaderBytes = 48;  // of a stream message
const char* const kKey = "bench-farend-k3y";

std::string g_farend = PXS_BENCH_FAREND;

// Kilobytes of a status field ("VmHWM") of a live process; -1 when unreadable.
long statusKb(int pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

double loadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

// What one case measured in a round.
struct Result {
    bool ok = false;
    std::string why;
    double seconds = 0;  // first message sent to the tenth acknowledgement
    long peakKb = 0;     // the farend's VmHWM then
    long virtualKb = 0;  // and its VmPeak
    double load = 0;     // load average over the last minute, after the case
};

struct Case {
    const char* name;
    int width, height;  // of the rectangle each message claims
    Result result;
};

// The coordinator program on a free range of ports (its own and four data
// ports), ended with the object.
struct Coordinator {
    Coordinator() {
        port = pxstest::freePortRange(4);
        if (port <= 0) {
            error = "no free ports";
            return;
        }
        env["PXS_COORDINATOR_PORT"] = std::to_string(port);
        env["PXS_TOP_PORT"] = std::to_string(port + 4);
        wlntest::ChildOptions o;
        o.env = env;
        o.env["PXS_VERBOSE"] = std::nullopt;
        child = wlntest::startChild({PXS_BENCH_COORDINATOR}, o);
        if (!wlntest::eventually([&] { return pxstest::connectTo(port) != nullptr; }))
            error = "the coordinator does not listen";
    }
    ~Coordinator() {
        if (child.pid <= 0) return;
        ::kill(child.pid, SIGTERM);
        wlntest::waitChild(child, std::chrono::seconds(10));
    }
    int port = 0;
    std::map<std::string, std::optional<std::string>> env;  // the ports, for the farend
    wlntest::RunningChild child;
    std::string error;
};

// The X server, the codec folder and the window, set up once for the program.
class Rig {
public:
    static Rig& get() {
        static Rig rig;
        return rig;
    }
    Result run(int width, int height) {
        Result r;
        if (!m_error.empty()) {
            r.why = m_error;
            return r;
        }
        // Shared with the sender's session, which may outlive a run that gave up on it.
        struct Shared {
            std::atomic<int> farendPid{-1};
            std::mutex lock;
            std::condition_variable changed;
            bool done = false;
            Result result;
        };
        auto shared = std::make_shared<Shared>();
        // A coordinator of the run's own on fresh ports, as each end-to-end test
        // has: no run inherits another's conference or ports.
        Coordinator coordinator;
        if (!coordinator.error.empty()) {
            r.why = coordinator.error;
            return r;
        }
        pxssend::setBridgeSession([this, shared, width, height](pxssend::StreamSender& s) {
            // Each message goes out at once, as a sender that waits for an
            // acknowledgement sends it: small writes held back for the peer's
            // delayed acknowledgement would add up to 40 ms a message.
            const int on = 1;
            ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            pxssend::Hello hello;
            hello.bpp = 4;
            hello.farendProgram = true;
            hello.ct = 0;
            hello.display = m_x.display();
            Result got;
            if (!s.open(hello, {}, &got.why)) {
                got.why = "the stream did not open: " + got.why;
            } else {
                got.ok = exchange(s, width, height, &got);
                if (got.ok) {
                    got.peakKb = statusKb(shared->farendPid.load(), "VmHWM");
                    got.virtualKb = statusKb(shared->farendPid.load(), "VmPeak");
                }
            }
            std::lock_guard<std::mutex> g(shared->lock);
            shared->result = got;
            shared->done = true;
            shared->changed.notify_all();
        });
        wlntest::ChildOptions o;
        o.env = coordinator.env;
        o.env["DISPLAY"] = m_x.display();
        o.env["KEL_ROOT"] = m_root.path();
        o.env["PXS_CONFERENCE_KEY"] = kKey;
        o.env["PXS_VERBOSE"] = std::nullopt;
        wlntest::RunningChild farend = wlntest::startChild({g_farend, "127.0.0.1", "room"}, o);
        shared->farendPid = farend.pid;
        pxstest::ScopedTimings timings;
        pxstest::TestSender sender(coordinator.port, "room", kKey);
        {
            std::unique_lock<std::mutex> l(shared->lock);
            if (shared->changed.wait_for(l, std::chrono::seconds(60), [&] { return shared->done; }))
                r = shared->result;
            else
                r.why = "the farend never reached the sender";
        }
        // A farend whose stream ended ends by itself; one that never got a stream is ended.
        if (r.why == "the farend never reached the sender") ::kill(farend.pid, SIGTERM);
        const wlntest::ChildResult end = wlntest::waitChild(farend, std::chrono::seconds(60));
        sender.stop();
        pxssend::setBridgeSession(nullptr);
        if (r.ok && (!end.exited || end.status != 0)) {
            r.ok = false;
            r.why = "the farend did not end with status 0";
        }
        if (!r.ok) r.why += "; the farend's output: " + end.err;
        r.load = loadAverage();
        return r;
    }

    std::size_t frameBytes() const { return m_tile.size(); }

    ~Rig() {
        set_bridge_callback(nullptr);
        if (m_display) XCloseDisplay(m_display);
        unsetenv("KEL_ROOT");
    }

private:
    Rig() {
        if (!m_x.running()) {
            m_error = "no X server: " + m_x.error();
            return;
        }
        // The codec folder of this word size, with the two codecs the farend loads by name.
        const std::filesystem::path dir =
            std::filesystem::path(m_root.path()) / "codecs" / kelCodecAdmin::defaultSubdir();
        std::error_code e;
        std::filesystem::create_directories(dir, e);
        std::filesystem::copy_file(PXS_BENCH_JCL, dir / "libkel_jcl.so", e);
        std::filesystem::copy_file(PXS_BENCH_TILES, dir / "libkel_tiles.so", e);
        setenv("KEL_ROOT", m_root.path().c_str(), 1);
        m_codecs = std::make_unique<kelCodecAdmin>();
        m_jpeg = m_codecs->loadCodec("libkel_jcl.so");
        if (!m_jpeg) {
            m_error = "no JPEG codec";
            return;
        }
        // Smooth shading with a little grain: a frame of about 1,260 bytes, coded whole.
        std::vector<std::uint8_t> rgba(std::size_t(kW) * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                std::uint8_t* p = &rgba[(std::size_t(y) * kW + x) * 4];
                const int n = (x * 7 + y * 13) % 6;
                p[0] = std::uint8_t(40 + x * 3 + n);
                p[1] = std::uint8_t(60 + y * 4 + n);
                p[2] = std::uint8_t(0x90 + n);
                p[3] = 255;
            }
        m_tile = pxssend::compressBand(m_jpeg, rgba.data(), kW, 0, kH);

        m_display = XOpenDisplay(m_x.display().c_str());
        if (!m_display) {
            m_error = "cannot open the X display";
            return;
        }
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, kW, kH, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
        set_bridge_callback(&pxssend::bridgeToSession);
    }

    // The ten messages, each with its frame's end and its acknowledgement;
    // false (and why) when one is refused or missing.
    bool exchange(pxssend::StreamSender& s, int width, int height, Result* r) {
        const auto start = Clock::now();
        for (int i = 1; i <= kMessages; ++i) {
            const auto frame = std::uint32_t(i);
            pxssend::Message m;
            m.window = std::uint32_t(m_window);
            m.type = pxssend::TYPE_DATA;
            m.length = std::int32_t(m_tile.size());
            m.x = 0;
            m.y = std::uint32_t(kH - height);  // the rectangle's first row on the window's bottom row
            m.width = std::uint32_t(width);
            m.height = std::uint32_t(height);
            m.frame = frame;
            m.codec = m_jpeg->id();
            pxssend::Message end = m;
            end.type = pxssend::TYPE_END;
            end.length = 0;
            end.y = 0;
            end.width = kW;
            end.height = kH;
            pxssend::Ack ack;
            if (!s.send(m, m_tile.data(), m_tile.size()) || !s.send(end) || !s.requestAck(m.window, frame) ||
                !s.readAck(&ack, 60000)) {
                r->why = "message " + std::to_string(i) + " was not acknowledged";
                return false;
            }
            if (ack.frame != frame || ack.percent != 100) {
                r->why = wlnbench::Table::format("acknowledgement of message %d: frame %u, %u%% received", i,
                                                 unsigned(ack.frame), unsigned(ack.percent));
                return false;
            }
        }
        r->seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return true;
    }

    std::string m_error;  // why the rig is not usable; empty when it is
    wlntest::Xvfb m_x;
    wlntest::TempDir m_root{"pxs_bench_farend_"};
    std::unique_ptr<kelCodecAdmin> m_codecs;
    kelCodecMgr* m_jpeg = nullptr;
    pxssend::Bytes m_tile;
    Display* m_display = nullptr;
    Window m_window = 0;
};

std::vector<Case>& cases() {
    static std::vector<Case> all = {
        {"claiming 8192 x 8192", 8192, 8192, {}},
        {"claiming 64 x 48", kW, kH, {}},  // the frame's own rectangle: the reference
    };
    return all;
}

void farendRun(benchmark::State& state, Case* c) {
    for (auto _ : state) {
        c->result = Rig::get().run(c->width, c->height);
        if (!c->result.ok) {
            std::fprintf(stderr, "farend: %s: %s\n", c->name, c->result.why.c_str());
            state.SkipWithError(c->result.why.c_str());
            return;
        }
        state.SetIterationTime(c->result.seconds);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--farend") == 0 && i + 1 < argc)
            g_farend = argv[++i];
        else
            args.push_back(argv[i]);
    }
    for (Case& c : cases())
        benchmark::RegisterBenchmark((std::string("farend/") + c.name).c_str(), farendRun, &c)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    wlnbench::RatioReporter reporter;
    wlnbench::Table table("farend");
    wlnbench::runRounds(int(args.size()), args.data(), reporter, [&](int) {
        const std::string title = wlnbench::Table::format(
            "%d messages of %zu bytes (a 64 x 48 JPEG frame of %zu each) to %s, each acknowledged before the next; "
            "targets for the claim of 8192 x 8192: 0.5 s on a quiet machine, 150 MB",
            kMessages, kHeaderBytes + Rig::get().frameBytes(), Rig::get().frameBytes(), g_farend.c_str());
        for (Case& c : cases()) {
            const Result& r = c.result;
            if (!r.ok) continue;
            const bool claim = c.width > kW;
            table.section("targets", title);
            table.row("targets", std::string("first message to the tenth acknowledgement, ") + c.name + ", ms", "lower",
                      r.seconds * 1e3,
                      wlnbench::Table::format("%.1f ms a message; %s; load average %.2f", r.seconds * 1e3 / kMessages,
                                              claim ? "target 500 ms" : "reference", r.load));
            table.row("targets", std::string("farend peak resident (VmHWM), ") + c.name + ", MB", "lower",
                      r.peakKb / 1024.0,
                      wlnbench::Table::format("%ld kB; %s", r.peakKb, claim ? "target 150 MB" : "reference"));
            // Address space reserved but never touched costs no memory, but shows what was asked for.
            table.row("targets", std::string("farend peak virtual size (VmPeak), ") + c.name + ", MB", "lower",
                      r.virtualKb / 1024.0, wlnbench::Table::format("%ld kB", r.virtualKb));
        }
        const Result &claimed = cases()[0].result, &own = cases()[1].result;
        if (claimed.ok && own.ok && own.seconds > 0 && own.peakKb > 0) {
            table.section("ratios",
                          "messages claiming 8192 x 8192 against the same messages claiming their own 64 x 48");
            table.row("ratios", "time to the tenth acknowledgement, claiming 8192 x 8192 / 64 x 48", "lower",
                      claimed.seconds / own.seconds,
                      wlnbench::Table::format("%.1f vs %.1f ms", claimed.seconds * 1e3, own.seconds * 1e3));
            table.row("ratios", "farend peak resident, claiming 8192 x 8192 / 64 x 48", "lower",
                      double(claimed.peakKb) / double(own.peakKb),
                      wlnbench::Table::format("%ld vs %ld kB", claimed.peakKb, own.peakKb));
        }
        // Each round measures its own.
        for (Case& c : cases())
            c.result = Result{};
    });
    return 0;
}
