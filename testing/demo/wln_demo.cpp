// The wall demo: the demo scene on a wall of render servers (one Xvfb per
// tile, servers started through the transport's own start script: the socket
// one, or the MPI one under the flavour's launcher), the
// same scene drawn directly by Mesa at the wall's size, and what came of it:
// tiles.png (the tiles grabbed from their screens, side by side), direct.png,
// diff.png, wall.png (the wall read back through the system, once the demo
// can read it back) and one summary line.
//
//   wln_demo [--tiles CxR] [--tile-size WxH] [--frames N] [--transport socket|openmpi|mpich] [--out DIR]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo_wall.h"
#include "wall_gl.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: wln_demo [--tiles CxR] [--tile-size WxH] [--frames N] [--transport socket|openmpi|mpich] "
               "[--out DIR]\n");
  return 2;
}

bool pair(const char* s, int* a, int* b) {
  char x = 0;
  char extra = 0;
  return std::sscanf(s, "%d%c%d%c", a, &x, b, &extra) == 3 && (x == 'x' || x == 'X') && *a > 0 && *b > 0 &&
         *a <= 16384 && *b <= 16384;
}

}  // namespace

int main(int argc, char** argv) {
  int cols = 2, rows = 2, tileW = 640, tileH = 480, frames = 30;
  std::string out = "demo-out";
  std::string transport = "socket";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--tiles" && v && pair(v, &cols, &rows) && cols * rows <= 16) {
      ++i;
    } else if (a == "--tile-size" && v && pair(v, &tileW, &tileH)) {
      ++i;
    } else if (a == "--frames" && v && std::atoi(v) > 0) {
      frames = std::atoi(v);
      ++i;
    } else if (a == "--transport" && v &&
               (std::strcmp(v, "socket") == 0 || std::strcmp(v, "openmpi") == 0 || std::strcmp(v, "mpich") == 0)) {
      transport = v;
      ++i;
    } else if (a == "--out" && v) {
      out = v;
      ++i;
    } else {
      return usage();
    }
  }
  mkdir(out.c_str(), 0755);
  // An interrupt ends the scene; the servers and X servers then end as after a
  // normal run.
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  SceneOptions scene = wallScene(cols * tileW, rows * tileH);
  scene.frames = frames;
  scene.stop = &gInterrupted;
  DemoWallOptions wo;
  wo.cols = cols;
  wo.rows = rows;
  wo.width = scene.width;
  wo.height = scene.height;
  wo.serverProgram = WLN_DEMO_SERVER;
  wo.transport = transport;
  wo.hostGL = WLN_DEMO_MESA_GL;

  const wlntest::Image direct = directPicture(scene);
  if (direct.empty()) {
    std::fprintf(stderr, "WLN Error: the scene could not be drawn directly by Mesa\n");
    return 1;
  }
  wlntest::writePng(out + "/direct.png", direct);

  DemoWall wall(wo);
  if (!wall.started()) {
    std::fprintf(stderr, "WLN Error: the wall did not start: %s\n", wall.error().c_str());
    return 1;
  }
  SceneReport report;
  std::string error;
  double seconds = 0;
  {
    WallHost host(wall.client(), wall.format(), scene.width, scene.height);
    const auto t0 = std::chrono::steady_clock::now();
    if (host.start()) {
      report = playScene(host.gl(), host, scene);
      host.close();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    error = !host.error().empty() ? host.error() : report.error;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "WLN Error: the demo ended early: %s\n", error.c_str());
    std::string why;
    if (!wall.finish(&why)) std::fprintf(stderr, "WLN Error: %s\n", why.c_str());
    return gInterrupted ? 130 : 1;
  }
  // The last frame was swapped together on every tile; give the X servers a
  // moment to show what the servers drew.
  std::vector<wlntest::Image> tiles;
  long differing = 0, beyond = 0;
  int largest = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    tiles = wall.grabTiles();
    differing = beyond = largest = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
      const TileRect& t = wall.tiles()[i];
      const wlntest::Comparison c = wlntest::compareImages(tiles[i], wlntest::crop(direct, t.x, t.y, t.w, t.h), 1, 0.01);
      differing += c.differing;
      beyond += c.beyondTolerance;
      largest = std::max(largest, c.largest);
    }
    if (beyond * 2000 <= static_cast<long>(scene.width) * scene.height) break;
    usleep(100000);
  }
  // The tiles put together as the wall shows them.
  wlntest::Image shown(scene.width, scene.height);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const TileRect& t = wall.tiles()[i];
    for (int y = 0; y < t.h && y < tiles[i].height; ++y)
      std::memcpy(shown.px(t.x, t.y + y), tiles[i].px(0, y), static_cast<size_t>(std::min(t.w, tiles[i].width)) * 3);
  }
  wlntest::writePng(out + "/tiles.png", shown);
  wlntest::compareImages(shown, direct, 0, 0.0, out + "/diff.png");
  if (!report.readBack.empty()) {
    wlntest::Image back(scene.width, scene.height);
    back.rgb = report.readBack;
    wlntest::writePng(out + "/wall.png", back);
  } else {
    // Until the wall can be read back, the wall's picture is the tiles'.
    wlntest::writePng(out + "/wall.png", shown);
  }
  std::string why;
  const bool clean = wall.finish(&why);
  std::printf("wall %dx%d of %dx%d tiles over %s: %d frames at %.1f frames/s; %ld pixels differ from the direct "
              "picture (%ld by more than one level), largest difference %d; elements off: %s; pictures in %s\n",
              cols, rows, tileW, tileH, transport == "socket" ? "sockets" : transport.c_str(), frames, frames / seconds, differing, beyond, largest,
              sceneElementList(scene, false).c_str(), out.c_str());
  if (!clean) {
    std::fprintf(stderr, "WLN Error: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
