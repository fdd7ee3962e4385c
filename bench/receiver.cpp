// The receiver library end to end on loopback: 1920 x 1080 frames from the
// test sender through one connection (mini-coordinator, codec exchange,
// frames, decoding, window stages) to a host that copies every frame out with
// PXS_RenderFrame, against decoding the same compressed frames in a loop
// without the network, measured in the same run.
//
// Rows: JPEG in 8 bands (when the JPEG codec is built), run-length whole
// frames of a desktop-like and a photo-like picture over TCP, and run-length
// over UDP in 1472-byte packets. The sender keeps at most two frames ahead of
// the host's copies, so that no frame is dropped and latency (end of frame
// sent to the host's callback) pairs frame by frame.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "kelCodec.h"
#include "kelCodecAdmin.h"
#include "pxsReceiverInterface.h"
#include "VYTPainter.h"
#include "pxsTestSender.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr unsigned W = 1920, H = 1080;
constexpr std::size_t FRAME = std::size_t(W) * H * 4;
constexpr int FRAMES = 120;  // per network run

void fill(Bytes& img, unsigned x0, unsigned y0, unsigned w, unsigned h, std::uint32_t rgba) {
    for (unsigned y = y0; y < std::min(H, y0 + h); ++y)
        for (unsigned x = x0; x < std::min(W, x0 + w); ++x)
            std::memcpy(&img[(std::size_t(y) * W + x) * 4], &rgba, 4);
}

// Flat background and windows with rows of short dark marks, as text.
Bytes desktopPicture() {
    Bytes img(FRAME);
    fill(img, 0, 0, W, H, 0xFF5A3C28u);
    std::mt19937 rng(3);
    for (unsigned i = 0; i < 5; ++i) {
        const unsigned x = 80 + i * 240, y = 60 + i * 100;
        fill(img, x, y, 880, 620, 0xFF909090u);
        fill(img, x + 2, y + 26, 876, 592, 0xFFFFFFFFu);
        for (unsigned row = 0; row < 32; ++row)
            for (unsigned gx = x + 12; gx + 7 < x + 860; gx += 8)
                if (rng() % 6) fill(img, gx + rng() % 3, y + 36 + row * 18, 1 + rng() % 4, 9, 0xFF181818u);
    }
    return img;
}

// Smooth shading everywhere with a little grain: no two neighbours alike.
Bytes photoPicture() {
    Bytes img(FRAME);
    std::mt19937 rng(5);
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x) {
            const unsigned g = rng() % 9;
            const std::uint32_t r = (x * 255 / W + g) & 0xFF, gr = (y * 255 / H + g) & 0xFF,
                                b = ((x + y) * 127 / (W + H) + 60 + g) & 0xFF;
            const std::uint32_t v = 0xFF000000u | b << 16 | gr << 8 | r;
            std::memcpy(&img[(std::size_t(y) * W + x) * 4], &v, 4);
        }
    return img;
}

// The host: its callback counts and times each window's frames; a thread of
// its own for each window copies that window's ready frames into a
// frame-sized buffer, as a host with a painter per window would.
class Host {
public:
    ~Host() {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        wake.notify_all();
        for (auto& [window, t] : workers)
            t.join();
    }
    static Host*& current() {
        static Host* h = nullptr;
        return h;
    }
    static void frameReady(unsigned long window) {
        Host* h = current();
        std::lock_guard<std::mutex> g(h->lock);
        h->calls[window].push_back(Clock::now());
        ++h->pending[window];
        if (!h->workers.count(window)) h->workers.emplace(window, std::thread([h, window] { h->run(window); }));
        h->wake.notify_all();
    }
    int copies(unsigned long window) {
        std::lock_guard<std::mutex> g(lock);
        return copied[window];
    }
    // Woken by each copy: a sender that polled instead would take turns on
    // the processors from the receiver's own threads, the more the more
    // senders run at once.
    bool waitCopies(unsigned long window, int n, int ms = 3000) {
        std::unique_lock<std::mutex> l(lock);
        return copiedChanged.wait_for(l, std::chrono::milliseconds(ms), [&] { return copied[window] >= n; });
    }
    std::vector<Clock::time_point> callTimes(unsigned long window) {
        std::lock_guard<std::mutex> g(lock);
        return calls[window];
    }

private:
    void run(unsigned long w) {
        Bytes buffer(FRAME);
        PXS_Rect r{0, 0, std::int16_t(W), std::int16_t(H)};
        PXS_Region region{1, &r};
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            wake.wait(l, [this, w] { return stop || pending[w] > 0; });
            if (stop) return;
            --pending[w];
            l.unlock();
            PXS_RenderFrame(w, buffer.data(), int(W), &region);
            l.lock();
            ++copied[w];
            copiedChanged.notify_all();
        }
    }
    std::mutex lock;
    std::condition_variable wake, copiedChanged;
    std::map<unsigned long, int> pending, copied;
    std::map<unsigned long, std::vector<Clock::time_point>> calls;
    std::map<unsigned long, std::thread> workers;
    bool stop = false;
};

struct Scenario {
    const char* name;
    unsigned codecId;
    const Bytes* picture;
    unsigned bands;  // 0: UDP packets
    unsigned long window;
    int sender = 0;  // the sender connection that carries the window
    // Filled by the runs.
    std::vector<Bytes> bandData;  // TCP: compressed bands of the frame
    std::vector<Bytes> packets;   // UDP: packets of the frame (frame index patched per send)
    std::uint64_t wireBytes = 0, framesSent = 0, framesLost = 0;  // lost: dropped or never complete
    std::vector<double> latencyMs;
    bool started = false;
    std::uint32_t frameNumber = 0;
    void clearCounts() {
        wireBytes = framesSent = framesLost = 0;
        latencyMs.clear();
    }
};

// The sender connections, each with a mini-coordinator of its own (its own
// payload, so its own receiver in the library), set up on first use; and the
// host. Connection 0 carries the single-stream scenarios.
class Rig {
public:
    static Rig& get() {
        static Rig rig;
        return rig;
    }
    kelCodecMgr* codec(unsigned id) { return codecs->getCodec(id); }

    // Opens the scenario's connection and window and sends a first frame, so
    // that the window and its stages are awake; false when the stream failed.
    bool open(Scenario& s) {
        Link& l = link(s.sender);
        if (!l.sender) return false;
        if (s.started) return true;
        PXS_Startup(s.window, "127.0.0.1", const_cast<char*>(l.payload.c_str()), int(l.payload.size()),
                    &Host::frameReady);
        s.started = true;
        const std::uint32_t frame = ++s.frameNumber;
        if (s.bands ? !sendBands(l, s, frame) : !sendPackets(l, s, frame)) return false;
        host.waitCopies(s.window, 1, 2000);
        return true;
    }

    // Runs FRAMES frames of the scenario; false when the stream failed.
    // Scenarios on connections of their own may run at the same time.
    bool run(Scenario& s) {
        if (!open(s)) return false;
        Link& l = link(s.sender);
        const int base = host.copies(s.window);
        std::vector<Clock::time_point> sentAt;
        int dropped = 0;  // frames the window stages replaced by newer ones
        for (int i = 0; i < FRAMES; ++i) {
            // At most two frames ahead of the host's copies, and the previous
            // frame already with the painter: a frame never lands in the same
            // pass of the painter as the one before, which would replace it.
            const std::uint32_t previous = s.frameNumber;
            if (!host.waitCopies(s.window, base + i - 1 - dropped, 2000) || !waitTaken(s.window, previous)) ++dropped;
            const std::uint32_t frame = ++s.frameNumber;
            if (s.bands ? !sendBands(l, s, frame) : !sendPackets(l, s, frame)) return false;
            sentAt.push_back(Clock::now());
            ++s.framesSent;
        }
        while (!host.waitCopies(s.window, base + FRAMES - dropped, 1000) && dropped < FRAMES)
            ++dropped;
        s.framesLost += std::uint64_t(dropped);
        const auto calls = host.callTimes(s.window);
        // Latency pairs frame by frame only when every frame reached the host.
        if (dropped == 0 && calls.size() >= std::size_t(base) + sentAt.size())
            for (std::size_t i = 0; i < sentAt.size(); ++i)
                s.latencyMs.push_back(std::chrono::duration<double, std::milli>(calls[base + i] - sentAt[i]).count());
        return true;
    }
    ~Rig() {
        for (auto& l : links) {
            if (!l) continue;
            l->release = true;
            if (l->mini) l->mini->stop();
        }
        kel_receiver_lib_fini();
        Host::current() = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

private:
    // One sender: its mini-coordinator, its session's stream and its UDP side.
    struct Link {
        pxssend::UdpSender udp;
        sockaddr_in udpPeer{};
        pxssend::Hello hello;
        std::unique_ptr<pxssend::MiniCoordinator> mini;
        std::string payload;
        std::atomic<pxssend::StreamSender*> sender{nullptr};
        std::atomic<bool> release{false};
    };

    Rig() {
        dir = std::filesystem::temp_directory_path() / ("pxs_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "codecs" / kelCodecAdmin::defaultSubdir());
        // The registry takes files named "*.so".
        for (const auto& [plugin, name] :
             {std::pair{PXS_BENCH_RLE, "libkel_rle.so"}, std::pair{PXS_BENCH_JCL, "libkel_jcl.so"}})
            if (plugin[0]) std::filesystem::copy_file(plugin, dir / "codecs" / kelCodecAdmin::defaultSubdir() / name);
        setenv("KEL_ROOT", dir.c_str(), 1);
        codecs = std::make_unique<kelCodecAdmin>();
        codecs->loadCodecs();
        Host::current() = &host;
    }

    // Connection k, opened on first use through a window of its own that
    // carries no frames (100 + k).
    Link& link(int k) {
        std::lock_guard<std::mutex> g(linksLock);
        while (int(links.size()) <= k)
            links.push_back(nullptr);
        if (links[k]) return *links[k];
        links[k] = std::make_unique<Link>();
        Link& l = *links[k];
        l.hello.udpPort = l.udp.port();
        const std::string confid = "bench" + std::to_string(k);
        l.mini = std::make_unique<pxssend::MiniCoordinator>(confid, "benchkey", [this, &l](pxssend::StreamSender& s) {
            std::vector<pxssend::CodecOffer> offer;
            for (unsigned id : {unsigned(KEL_CODEC_RLE), unsigned(KEL_CODEC_JPEG)})
                if (codecs->getCodec(id)) offer.push_back({id, {}});
            pxssend::Bytes probe;
            if (!s.open(l.hello, offer) || !l.udp.receive(&probe, &l.udpPeer)) return;
            pxssend::Message seen;
            seen.type = pxssend::TYPE_PROBE_SEEN;
            s.send(seen);
            l.sender = &s;
            while (!l.release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            l.sender = nullptr;
        });
        l.payload = "SingleSignOn" + confid + ":benchkey%" + std::to_string(l.mini->port());
        PXS_Startup(100 + k, "127.0.0.1", const_cast<char*>(l.payload.c_str()), int(l.payload.size()),
                    &Host::frameReady);
        for (int i = 0; i < 500 && !l.sender.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return l;
    }

    static bool waitTaken(unsigned long window, std::uint32_t frame) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (getVYTPainter()->getWindowIndex(unsigned(window)) < frame)
            if (Clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        return true;
    }

    bool sendBands(Link& l, Scenario& s, std::uint32_t frame) {
        std::uint32_t y = H;
        const unsigned rows = (H + s.bands - 1) / s.bands;
        for (std::size_t b = 0; b < s.bandData.size(); ++b) {
            const unsigned h = std::min<unsigned>(rows, H - unsigned(b) * rows);
            y -= h;
            pxssend::Message m;
            m.window = std::uint32_t(s.window);
            m.type = pxssend::TYPE_DATA;
            m.length = std::int32_t(s.bandData[b].size());
            m.y = y;
            m.width = W;
            m.height = h;
            m.frame = frame;
            m.codec = s.codecId;
            if (!l.sender.load()->send(m, s.bandData[b].data(), s.bandData[b].size())) return false;
            s.wireBytes += 48 + s.bandData[b].size();
        }
        pxssend::Message end;
        end.window = std::uint32_t(s.window);
        end.type = pxssend::TYPE_END;
        end.width = W;
        end.height = H;
        end.frame = frame;
        end.codec = s.codecId;
        s.wireBytes += 48;
        return l.sender.load()->send(end);
    }
    bool sendPackets(Link& l, Scenario& s, std::uint32_t frame) {
        for (Bytes& p : s.packets) {
            pxssend::putU32(&p[8], frame);  // the packet's frame index
            if (!l.udp.sendTo(l.udpPeer, p.data(), p.size())) return false;
            s.wireBytes += p.size();
        }
        return true;
    }

    std::filesystem::path dir;
    std::unique_ptr<kelCodecAdmin> codecs;
    Host host;
    std::mutex linksLock;
    std::vector<std::unique_ptr<Link>> links;
};

const Bytes& desktop() {
    static Bytes img = desktopPicture();
    return img;
}
const Bytes& photo() {
    static Bytes img = photoPicture();
    return img;
}

Scenario scenario(const char* name, unsigned codecId, const Bytes* picture, unsigned bands, unsigned long window,
                  int sender = 0) {
    Scenario s{};
    s.name = name;
    s.codecId = codecId;
    s.picture = picture;
    s.bands = bands;
    s.window = window;
    s.sender = sender;
    return s;
}

std::vector<Scenario>& scenarios() {
    static std::vector<Scenario> all = {
        scenario("TCP JPEG 8 bands, photo", KEL_CODEC_JPEG, &photo(), 8, 1),
        scenario("TCP run-length, desktop", KEL_CODEC_RLE, &desktop(), 1, 2),
        scenario("TCP run-length, photo", KEL_CODEC_RLE, &photo(), 1, 3),
        scenario("UDP run-length 1472-byte packets, desktop", KEL_CODEC_RLE, &desktop(), 0, 4),
    };
    return all;
}

// Several senders at once, each on a connection of its own to a window of
// its own (windows 10K + k), all sending run-length desktop frames over TCP.
struct Crowd {
    int senders;
    std::vector<Scenario> streams;
};

std::vector<Crowd>& crowds() {
    static std::vector<Crowd> all = [] {
        std::vector<Crowd> out;
        for (int k : {1, 2, 4}) {
            Crowd c{k, {}};
            for (int i = 0; i < k; ++i)
                c.streams.push_back(
                    scenario("TCP run-length, desktop", KEL_CODEC_RLE, &desktop(), 1, 10ul * k + i, 1 + i));
            out.push_back(std::move(c));
        }
        return out;
    }();
    return all;
}

// Compresses the scenario's frame once; false when its codec is missing.
bool prepare(Scenario& s) {
    kelCodecMgr* codec = Rig::get().codec(s.codecId);
    if (!codec) return false;
    if (!s.bandData.empty() || !s.packets.empty()) return true;
    if (s.bands) {
        const unsigned rows = (H + s.bands - 1) / s.bands;
        for (unsigned row = 0; row < H; row += rows)
            s.bandData.push_back(pxssend::compressBand(codec, s.picture->data(), W, row, std::min(rows, H - row)));
    } else {
        s.packets = pxssend::compressPackets(codec, std::uint32_t(s.window), 1, s.picture->data(), W, H, 1472);
    }
    return true;
}

void networkRun(benchmark::State& state, Scenario* s) {
    if (!prepare(*s) || !Rig::get().open(*s)) {
        state.SkipWithError("codec or stream not available");
        return;
    }
    for (auto _ : state)
        if (!Rig::get().run(*s)) {
            state.SkipWithError("stream failed");
            return;
        }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

// The same frames decoded in a loop into a frame buffer, without the network.
void decodeOnly(benchmark::State& state, Scenario* s) {
    if (!prepare(*s)) {
        state.SkipWithError("codec not available");
        return;
    }
    kelDecompressor* dec = Rig::get().codec(s->codecId)->getDecompressor();
    Bytes out(FRAME);
    // Packets as the codec reads them: the identifier in plain form.
    std::vector<Bytes> plain = s->packets;
    for (Bytes& p : plain)
        pxssend::putU32(&p[0], pxssend::wireCodec(pxssend::getU32(&p[0])));
    for (auto _ : state) {
        if (s->bands) {
            std::size_t offset = 0;
            const unsigned rows = (H + s->bands - 1) / s->bands;
            for (std::size_t b = 0; b < s->bandData.size(); ++b) {
                const unsigned h = std::min<unsigned>(rows, H - unsigned(b) * rows);
                const unsigned size = W * h * 4;
                dec->decompress(s->bandData[b].data(), unsigned(s->bandData[b].size()), 4, KEL_GL_RGBA,
                                out.data() + offset, size);
                offset += size;
            }
        } else {
            for (Bytes& p : plain)
                dec->decompressTile(p.data(), unsigned(p.size()), 4, KEL_GL_RGBA, out.data(), unsigned(FRAME));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Every sender of the crowd sends its frames at the same time.
void crowdRun(benchmark::State& state, Crowd* c) {
    for (Scenario& s : c->streams)
        if (!prepare(s) || !Rig::get().open(s)) {
            state.SkipWithError("codec or stream not available");
            return;
        }
    for (auto _ : state) {
        std::vector<char> ok(c->streams.size(), 0);
        std::vector<std::thread> senders;
        for (std::size_t i = 0; i < c->streams.size(); ++i)
            senders.emplace_back([&, i] { ok[i] = Rig::get().run(c->streams[i]); });
        for (std::thread& t : senders)
            t.join();
        if (std::count(ok.begin(), ok.end(), 0)) {
            state.SkipWithError("stream failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * FRAMES * c->senders);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    for (Scenario& s : scenarios()) {
        benchmark::RegisterBenchmark((std::string("network/") + s.name).c_str(), networkRun, &s)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("decode/") + s.name).c_str(), decodeOnly, &s)
            ->Unit(benchmark::kMillisecond);
    }
    // The crowds, against as many threads decoding the same frames at once
    // (their frames compressed here, before those threads share them).
    for (Crowd& c : crowds()) {
        for (Scenario& s : c.streams)
            prepare(s);
        const std::string k = std::to_string(c.senders);
        benchmark::RegisterBenchmark(("network/senders:" + k).c_str(), crowdRun, &c)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/senders:" + k).c_str(), decodeOnly, &c.streams.front())
            ->Threads(c.senders)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    wlnbench::RatioReporter reporter;
    wlnbench::Table table("receiver");
    wlnbench::runRounds(argc, argv, reporter, [&](int) {
        for (Scenario& s : scenarios()) {
            const double net = reporter.rate(std::string("network/") + s.name + "/iterations:1/real_time");
            const double ref = reporter.rate(std::string("decode/") + s.name);
            if (net > 0 && ref > 0) {
                const double seconds = s.framesSent / net;
                table.section("ratios", "frames per second delivered to the host against decoding the same frames");
                table.row("ratios", std::string(s.name) + " / decode only", "higher", net / ref,
                          wlnbench::Table::format("%.1f vs %.1f fps; wire %.1f MB/s, decoded %.1f MB/s; latency p50 "
                                                  "%.2f ms, p99 %.2f ms; %llu frames dropped",
                                                  net, ref, s.wireBytes / seconds / 1e6, net * FRAME / 1e6,
                                                  percentile(s.latencyMs, 0.5), percentile(s.latencyMs, 0.99),
                                                  (unsigned long long)s.framesLost));
            }
            // Each round counts its own frames.
            s.clearCounts();
        }
        std::vector<std::pair<double, double>> perFrame, perFrameRef;
        for (Crowd& c : crowds()) {
            const std::string k = std::to_string(c.senders);
            const double net = reporter.rate("network/senders:" + k + "/iterations:1/real_time");
            const double ref = reporter.rate("decode/senders:" + k + "/real_time/threads:" + k);
            std::vector<double> latency;
            std::uint64_t lost = 0;
            for (Scenario& s : c.streams) {
                latency.insert(latency.end(), s.latencyMs.begin(), s.latencyMs.end());
                lost += s.framesLost;
                s.clearCounts();
            }
            if (net <= 0 || ref <= 0) continue;
            table.section("senders",
                          "1, 2 and 4 senders at once, each to a window of its own (TCP run-length "
                          "desktop frames), against as many threads decoding the same frames");
            table.row("senders",
                      wlnbench::Table::format("%d sender%s at once / %d decoder%s", c.senders, c.senders > 1 ? "s" : "",
                                              c.senders, c.senders > 1 ? "s" : ""),
                      "higher", net / ref,
                      wlnbench::Table::format("%.1f vs %.1f fps in all, %.1f fps a window; latency p50 %.2f ms, "
                                              "p99 %.2f ms; %llu frames dropped",
                                              net, ref, net / c.senders, percentile(latency, 0.5),
                                              percentile(latency, 0.99), (unsigned long long)lost));
            // A frame of every window, in milliseconds.
            perFrame.push_back({double(c.senders), 1e3 * c.senders / net});
            perFrameRef.push_back({double(c.senders), 1e3 * c.senders / ref});
        }
        wlnbench::growthRow(table, "senders", "a frame of every window", "ms", "sender", perFrame);
        wlnbench::growthRow(table, "senders", "decoding a frame of every window", "ms", "sender", perFrameRef);
    });
    return 0;
}
