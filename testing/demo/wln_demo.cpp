// The wall demo: the demo scene on a wall of render servers (one Xvfb per
// tile, servers started through the transport's own start script: the socket
// one, or the MPI one under the flavour's launcher), the same scene drawn
// directly by Mesa at the wall's size, and what came of it in the output
// folder: wall.png (the wall read back through the system), tiles.png (each
// tile's screen in its place on the wall, mullions between them, each tile
// labelled with its display), direct.png, diff.png (where the tiles differ
// from the direct picture, marked large) and demo.log (what every process
// said); on standard output one summary line.
//
//   wln_demo [--tiles CxR] [--tile-size WxH] [--frames N] [--transport socket|openmpi|mpich] [--out DIR]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "demo_pictures.h"
#include "demo_wall.h"
#include "wall_gl.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
void onInterrupt(int) {
    gInterrupted = 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: wln_demo [--tiles CxR] [--tile-size WxH] [--frames N] [--transport socket|openmpi|mpich] "
                 "[--out DIR]\n");
    return 2;
}

constexpr int kMinTileW = 160, kMinTileH = 120;
// Everything a run writes in the output folder.
constexpr const char* kOutputFiles[] = {"wall.png", "tiles.png", "direct.png", "diff.png", "demo.log"};

// Where the demo's words go: the summary to standard output, our own errors to
// standard error and the log, and everything that the processes we start
// write on our standard output and error to the log.
class Output {
public:
    Output(int logFd, std::string logPath) : _logPath(std::move(logPath)) {
        std::fflush(stdout);
        std::fflush(stderr);
        if (FILE* f = fdopen(dup(1), "w")) _out = f;
        if (FILE* f = fdopen(dup(2), "w")) _err = f;
        dup2(logFd, 1);
        dup2(logFd, 2);
        close(logFd);
        // Our own and the children's lines stay in order in the log.
        setvbuf(stdout, nullptr, _IOLBF, 0);
    }
    void log(const std::string& text) {
        if (text.empty()) return;
        std::fprintf(stderr, "%s%s", text.c_str(), text.back() == '\n' ? "" : "\n");
    }
    int error(const std::string& why, int status) {
        log("WLN Error: " + why);
        const std::string first = why.substr(0, why.find('\n'));
        std::fprintf(_err, "WLN Error: %s (messages in %s)\n", first.c_str(), _logPath.c_str());
        std::fflush(_err);
        return status;
    }
    void summary(const std::string& line) {
        log(line);
        std::fprintf(_out, "%s\n", line.c_str());
        std::fflush(_out);
    }

private:
    std::string _logPath;
    FILE* _out = stdout;
    FILE* _err = stderr;
};

std::string fixed1(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

std::string count(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "no pixel differs ..." or "3 pixels differ ... (1 by more than one level),
// largest difference 12 at 640,239".
std::string differenceText(const wlntest::Comparison& c) {
    if (c.differing == 0) return "no pixel differs from the direct picture";
    return count(c.differing, "pixel differs", "pixels differ") + " from the direct picture (" +
           (c.beyondTolerance == 0 ? std::string("none") : std::to_string(c.beyondTolerance)) +
           " by more than one level), largest difference " + std::to_string(c.largest) + " at " +
           std::to_string(c.largestX) + "," + std::to_string(c.largestY);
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
            // Smaller tiles cannot hold the scene's fixed parts (the text line, the image).
            if (tileW < kMinTileW || tileH < kMinTileH) {
                std::fprintf(stderr, "--tile-size takes at least %dx%d\n", kMinTileW, kMinTileH);
                return 2;
            }
            ++i;
        } else if (a == "--frames" && v && std::atoi(v) > 0) {
            frames = std::atoi(v);
            ++i;
        } else if (a == "--transport" && v &&
                   (std::strcmp(v, "socket") == 0 || std::strcmp(v, "openmpi") == 0 || std::strcmp(v, "mpich") == 0)) {
            transport = v;
            ++i;
        } else if (a == "--out" && v && *v) {
            out = v;
            ++i;
        } else {
            return usage();
        }
    }
    if (static_cast<long>(cols) * tileW > 16384 || static_cast<long>(rows) * tileH > 16384) {
        std::fprintf(stderr, "the wall may be at most 16384 pixels wide and high\n");
        return 2;
    }

    // The output folder holds this run's pictures and log only: the ones a
    // previous run left go first, so that a failed run leaves none behind.
    std::error_code made;
    std::filesystem::create_directories(out, made);
    if (made) {
        std::fprintf(stderr, "WLN Error: cannot make the output folder %s: %s\n", out.c_str(), made.message().c_str());
        return 1;
    }
    for (const char* name : kOutputFiles) {
        const std::string path = out + "/" + name;
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "WLN Error: cannot replace %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    const std::string logPath = out + "/demo.log";
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logFd < 0) {
        std::fprintf(stderr, "WLN Error: cannot write in the output folder %s: %s\n", out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // What the X servers, render servers, launchers and transports say goes to
    // the log; the user sees the summary line and our own errors.
    Output say(logFd, logPath);

    // An interrupt ends the scene; the servers and X servers then end as after a
    // normal run.
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    SceneOptions scene = wallScene(cols * tileW, rows * tileH, cols, rows);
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

    std::string why;
    const wlntest::Image direct = directPicture(scene, &why);
    if (direct.empty()) return say.error("the scene could not be drawn directly: " + why, 1);
    if (!wlntest::writePng(out + "/direct.png", direct)) return say.error("cannot write " + out + "/direct.png", 1);

    DemoWall wall(wo);
    if (!wall.started()) {
        say.log(wall.error());
        return say.error("the wall did not start", 1);
    }
    const std::vector<std::string> displays = wall.displays();
    for (size_t i = 0; i < wall.tiles().size(); ++i) {
        const TileRect& t = wall.tiles()[i];
        say.log("tile " + std::to_string(i + 1) + " at " + std::to_string(t.x) + "," + std::to_string(t.y) + " " +
                std::to_string(t.w) + "x" + std::to_string(t.h) + " on " + displays[i]);
    }
    SceneReport report;
    std::string error;
    {
        WallHost host(wall.client(), wall.format(), scene.width, scene.height);
        if (host.start()) {
            report = playScene(host.gl(), host, scene);
            host.close();
        }
        error = !host.error().empty() ? host.error() : report.error;
    }
    if (!error.empty()) {
        if (!wall.finish(&why)) say.log(why);
        say.log(wall.error());
        if (gInterrupted) return 130;
        return say.error("the demo ended early: " + error, 1);
    }
    // The last frame was swapped together on every tile; give the X servers a
    // moment to show what the servers drew.
    std::vector<wlntest::Image> grabs;
    wlntest::Image shown(scene.width, scene.height);
    wlntest::Comparison c;
    for (int attempt = 0; attempt < 50; ++attempt) {
        grabs = wall.grabTiles();
        for (size_t i = 0; i < grabs.size(); ++i) {
            const TileRect& t = wall.tiles()[i];
            for (int y = 0; y < t.h && y < grabs[i].height; ++y)
                std::memcpy(shown.px(t.x, t.y + y), grabs[i].px(0, y),
                            static_cast<size_t>(std::min(t.w, grabs[i].width)) * 3);
        }
        c = wlntest::compareImages(shown, direct, 1, 0.01);
        if (c.beyondTolerance * 2000 <= static_cast<long>(scene.width) * scene.height) break;
        usleep(100000);
    }
    wlntest::Image back = shown;
    if (!report.readBack.empty()) {
        back.rgb = report.readBack;
    } else {
        say.log("wall.png: the tiles put together (the scene reads nothing back)");
    }
    const struct {
        const char* name;
        wlntest::Image picture;
    } pictures[] = {
        {"wall.png", back},
        {"tiles.png", tileSheet(wall.tiles(), grabs, displays)},
        {"diff.png", wlntest::differencePicture(shown, direct, 1, differenceMark(scene.width, scene.height))},
    };
    for (const auto& p : pictures)
        if (!wlntest::writePng(out + "/" + p.name, p.picture))
            return say.error("cannot write " + out + "/" + p.name, 1);

    const bool clean = wall.finish(&why);
    say.log(wall.error());
    std::string line = "wall " + std::to_string(cols) + "x" + std::to_string(rows) + " of " + std::to_string(tileW) +
                       "x" + std::to_string(tileH) + " tiles over " + (transport == "socket" ? "sockets" : transport) +
                       ": " + std::to_string(report.framesDrawn) + " frames at " +
                       fixed1(report.frameSeconds > 0 ? report.framesDrawn / report.frameSeconds : 0) + " frames/s; " +
                       differenceText(c);
    const std::string off = sceneElementList(scene, false);
    if (!off.empty()) line += "; elements off: " + off;
    line += "; pictures in " + out + ", messages in " + logPath;
    say.summary(line);
    if (!clean) return say.error(why, 1);
    return 0;
}
