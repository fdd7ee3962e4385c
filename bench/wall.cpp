// Frames per second of a fill-heavy version of the demo scene on a 2 x 2 wall
// of render servers (one Xvfb per tile, socket transport), against one Mesa
// renderer drawing the same frames directly at the wall's size, in the same
// run and with the same software-renderer thread setting on both sides
// (LP_NUM_THREADS, 1 unless set). A wall frame ends with a synchronised swap,
// which returns once every server has drawn and swapped it; a direct frame
// ends with a swap and glFinish.
//
// Where a wall frame's time goes, seen from the application: encoding the
// calls, the frame's buffers and swap with nothing drawn (transport and
// barrier, measured with empty frames), and the rest of the wait (the
// servers decoding and rendering).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_util.h"
#include "demo_wall.h"
#include "direct_gl.h"
#include "wall_gl.h"

namespace {

constexpr int kTileW = 640, kTileH = 480, kCols = 2, kRows = 2;
constexpr int kLayers = 24;

SceneOptions benchScene() {
    SceneOptions o = wallScene(kTileW * kCols, kTileH * kRows, kCols, kRows);
    o.fillLayers = kLayers;
    o.set(SceneElement::Questions, false);
    o.set(SceneElement::ReadBack, false);
    return o;
}

struct Wall {
    std::unique_ptr<DemoWall> wall;
    std::unique_ptr<WallHost> host;
    SceneOptions scene = benchScene();
    bool ok = false;
};

Wall& wall() {
    static Wall w = [] {
        Wall x;
        DemoWallOptions o;
        o.cols = kCols;
        o.rows = kRows;
        o.width = x.scene.width;
        o.height = x.scene.height;
        o.serverProgram = WLN_BENCH_SERVER;
        o.hostGL = WLN_BENCH_MESA_GL;
        x.wall = std::make_unique<DemoWall>(o);
        if (!x.wall->started()) return x;
        x.host = std::make_unique<WallHost>(x.wall->sockets().client(), x.wall->format(), o.width, o.height);
        x.ok = x.host->start() && startScene(x.host->gl(), *x.host, x.scene).error.empty();
        return x;
    }();
    return w;
}

struct Split {
    double frames = 0, seconds = 0, transport = 0;
};
Split gFull, gEmpty;

void wallFrames(benchmark::State& state, bool draw, Split* split) {
    Wall& w = wall();
    if (!w.ok) {
        state.SkipWithError("the wall did not start");
        return;
    }
    const double before = w.host->times().transport;
    const auto t0 = std::chrono::steady_clock::now();
    int frame = 0;
    for (auto _ : state) {
        if (draw) drawSceneFrame(w.host->gl(), w.scene, frame++);
        if (!w.host->swap(true)) {
            state.SkipWithError(w.host->error().c_str());
            return;
        }
    }
    split->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    split->transport += w.host->times().transport - before;
    split->frames += static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_WallFrames(benchmark::State& state) {
    wallFrames(state, true, &gFull);
}
void BM_WallEmptyFrames(benchmark::State& state) {
    wallFrames(state, false, &gEmpty);
}

void BM_DirectFrames(benchmark::State& state) {
    const SceneOptions scene = benchScene();
    wlntest::Xvfb::Options xo;
    xo.width = scene.width;
    xo.height = scene.height;
    wlntest::Xvfb xvfb(xo);
    DirectHost host(xvfb.display(), scene.width, scene.height);
    if (!xvfb.running() || !host.ok() || !startScene(host.gl(), host, scene).error.empty()) {
        state.SkipWithError("no direct renderer");
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        drawSceneFrame(host.gl(), scene, frame++);
        host.swap(true);
        host.gl().glFinish();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DirectFrames)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WallFrames)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WallEmptyFrames)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    // Both sides render with the same number of software-renderer threads; the
    // servers inherit it.
    setenv("LP_NUM_THREADS", getenv("LP_NUM_THREADS") ? getenv("LP_NUM_THREADS") : "1", 1);
    wlnbench::RatioReporter reporter;
    wlnbench::Table table("wall");
    wlnbench::runRounds(argc, argv, reporter, [&](int) {
        const double direct = reporter.rate("BM_DirectFrames/min_time:2.000/real_time");
        const double onWall = reporter.rate("BM_WallFrames/min_time:2.000/real_time");
        if (direct > 0 && onWall > 0) {
            table.section("ratios",
                          "frames per second of a fill-heavy scene against one Mesa renderer at the wall's size");
            table.row("ratios",
                      wlnbench::Table::format("2x2 wall frames / one Mesa renderer (LP_NUM_THREADS=%s)",
                                              getenv("LP_NUM_THREADS")),
                      "higher", onWall / direct, wlnbench::Table::format("%.1f vs %.1f frames/s", onWall, direct));
        }
        if (gFull.frames > 0 && gEmpty.frames > 0) {
            const double frame = gFull.seconds / gFull.frames;
            const double encode = (gFull.seconds - gFull.transport) / gFull.frames;
            const double carry = gEmpty.seconds / gEmpty.frames;
            const double render = frame - encode - carry;
            const std::pair<const char*, double> parts[] = {
                {"encode", encode}, {"transport and barrier", carry}, {"decode and render", render > 0 ? render : 0}};
            table.section("shares", "where a wall frame's time goes, seen from the application");
            for (const auto& [name, s] : parts)
                table.row("shares", std::string("frame share: ") + name, "-", s / frame,
                          wlnbench::Table::format("%.2f of %.2f ms", s * 1e3, frame * 1e3));
        }
        gFull = gEmpty = Split{};
    });
    if (wall().wall) {
        wall().host->close();
        std::string why;
        wall().wall->finish(&why);
    }
    return 0;
}
