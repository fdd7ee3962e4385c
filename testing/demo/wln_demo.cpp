// The wall demo, the application side of a wall in one program.
//
// On a wall of its own (scripts/demo, from the build tree): the demo scene on
// render servers it starts (one Xvfb per tile, servers started through the
// transport's own start script: the socket one, or the MPI one under the
// flavour's launcher), the same scene drawn directly by Mesa at the wall's
// size, and what came of it in the output folder: wall.png (the wall read back
// through the system), tiles.png (each tile's screen in its place on the wall,
// mullions between them, each tile labelled with its display), direct.png,
// diff.png (where the tiles differ from the direct picture, marked large) and
// demo.log (what every process said); on standard output one summary line.
//
// On a wall that is there (--wall, from an installed tree): the scene played
// through the tree's client plug-in on the render servers that the tree's
// start command or MPI start script starts on the named hosts, on the tile
// displays the wall file names; one summary line, and with --out the wall
// read back (wall.png) next to Mesa's direct picture (direct.png, drawn on an
// Xvfb of its own) and the log.
//
//   wln_demo [--tiles CxR] [--tile-size WxH] [--frames N] [--transport socket|openmpi|mpich] [--out DIR]
//   wln_demo --wall FILE --hosts HOST,... [--root DIR] [--size WxH] [--frames N] [--transport ...] [--out DIR]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "demo_pictures.h"
#include "demo_wall.h"
#include "wall_gl.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
// The signal handler's word to the watcher thread.
int gSignalPipe[2] = {-1, -1};
void onInterrupt(int) {
    gInterrupted = 1;
    const int saved = errno;
    const char c = 1;
    if (write(gSignalPipe[1], &c, 1) < 0) {
        // Nothing to do: the flag is set.
    }
    errno = saved;
}

// The client transport of the wall, while there is one, and whether it is
// still starting.
// The watcher stops it under the lock, so that the wall stays while it does.
std::mutex gClientMutex;
ClientTransport* gClient = nullptr;
std::atomic<bool> gStarting{false};
// What the demo says when the process ends inside the wall's start: an MPI
// library ends the process itself when its job fails during its initialisation.
std::function<void()> gSayStartFailure;
void sayStartFailureAtExit() {
    std::function<void()> say;
    {
        const std::lock_guard<std::mutex> lock(gClientMutex);
        if (!gStarting) return;
        say = std::move(gSayStartFailure);
    }
    if (say) say();
}

const char kUsage[] =
    "usage: wln_demo [--tiles CxR] [--tile-size WxH] [--frames N] [--transport socket|openmpi|mpich] "
    "[--out DIR]\n"
    "       wln_demo --wall FILE --hosts HOST,... [--root DIR] [--size WxH] [--frames N] "
    "[--transport socket|openmpi|mpich] [--out DIR]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "Plays the demo scene on a wall of render servers: on Xvfb screens of its own from the build tree,\n"
        "or with --wall and --hosts on the tile displays a wall file names, from an installed tree.\n",
        stdout);
    return 0;
}

constexpr int kMinTileW = 160, kMinTileH = 120;
// Everything a run writes in the output folder.
constexpr const char* kOutputFiles[] = {"wall.png", "tiles.png", "direct.png", "diff.png", "demo.log"};

// Where the demo's words go: the summary to standard output, our own errors to
// standard error and the log, and everything that the processes we start
// write on our standard output and error to the log. Without a log all of it
// stays where it goes.
class Output {
public:
    Output() = default;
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
        if (_logPath.empty()) return status;
        const std::string first = why.substr(0, why.find('\n'));
        std::fprintf(_err, "WLN Error: %s (messages in %s)\n", first.c_str(), _logPath.c_str());
        std::fflush(_err);
        return status;
    }
    void summary(const std::string& line) {
        if (!_logPath.empty()) log(line);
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

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// The wall's width and height from the first line of a wall file; empty, or
// else why not.
std::string wallSize(const std::string& path, int* width, int* height) {
    std::ifstream in(path);
    if (!in || std::filesystem::is_directory(path)) return "cannot read the wall file " + path;
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        char display[256];
        if (std::sscanf(line.c_str(), "%255s %d %d", display, width, height) == 3 && *width > 0 && *height > 0)
            return "";
        break;
    }
    return path + " starts with no wall line to take the size from: give --size WxH";
}

// The installation this program lies in: the folder above its own.
std::string ownRoot() {
    std::error_code e;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", e);
    return e ? std::string() : self.parent_path().parent_path().string();
}

// The output folder holds this run's pictures and log only: the ones a
// previous run left go first, so that a failed run leaves none behind. Its
// log then takes what the processes say. Exits on failure.
Output openOutput(const std::string& out) {
    std::error_code made;
    std::filesystem::create_directories(out, made);
    if (made) {
        std::fprintf(stderr, "WLN Error: cannot make the output folder %s: %s\n", out.c_str(), made.message().c_str());
        std::exit(1);
    }
    for (const char* name : kOutputFiles) {
        const std::string path = out + "/" + name;
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "WLN Error: cannot replace %s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(1);
        }
    }
    const std::string logPath = out + "/demo.log";
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logFd < 0) {
        std::fprintf(stderr, "WLN Error: cannot write in the output folder %s: %s\n", out.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    return Output(logFd, logPath);
}

// An interrupt ends the scene; the servers and X servers then end as after a
// normal run. During the wall's start it ends the start, with the render
// servers or the launcher and its job; a second one ends a wall that runs the
// same way, when a call waits for the wall.
void catchInterrupts() {
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
    std::thread([] {
        int signals = 0;
        char c;
        for (;;) {
            const ssize_t n = read(gSignalPipe[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            ++signals;
            const std::lock_guard<std::mutex> lock(gClientMutex);
            if (gClient && (gStarting || signals > 1)) gClient->stop();
        }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Waits for the start of a wall's transport, which an interrupt ends.
template <class Wall>
bool startWall(Wall& wall) {
    ClientTransport* client = wall.client();
    gStarting = true;
    {
        const std::lock_guard<std::mutex> lock(gClientMutex);
        gClient = client;
    }
    if (gInterrupted && client) client->stop();
    const bool up = wall.started();
    gStarting = false;
    return up;
}

// The wall is going: nothing stops it any more.
struct WallGone {
    ~WallGone() {
        const std::lock_guard<std::mutex> lock(gClientMutex);
        gClient = nullptr;
        gSayStartFailure = nullptr;
    }
};

// The wall's own account of a failure, in place of the demo's: the first
// cause, when the transport gives one.
std::string causeOr(const std::string& cause, const std::string& consequence) {
    return cause.empty() ? consequence : cause;
}

// The scene played on a wall through its client transport, the window's
// configuration taken from `format` (0: from the servers' list); the first
// failure in `error`.
SceneReport playOnWall(ClientTransport* client, uint32_t format, const SceneOptions& scene, std::string* error) {
    SceneReport report;
    WallHost host(client, format, scene.width, scene.height);
    if (host.start()) {
        report = playScene(host.gl(), host, scene);
        host.close();
    }
    *error = !host.error().empty() ? host.error() : report.error;
    return report;
}

std::string transportName(const std::string& transport) {
    return transport == "socket" ? "sockets" : transport;
}

std::string rateText(const SceneReport& r) {
    return std::to_string(r.framesDrawn) + " frames at " +
           fixed1(r.frameSeconds > 0 ? r.framesDrawn / r.frameSeconds : 0) + " frames/s";
}

struct Settings {
    int cols = 2, rows = 2, tileW = 640, tileH = 480, frames = 30;
    int width = 0, height = 0;  // --size
    std::string out;
    std::string transport = "socket";
    // A wall that is there.
    std::string wallFile, root;
    std::vector<std::string> hosts;
    bool tilesGiven = false;
};

// The demo on a wall that runs: the user's wall file, hosts and installed tree.
int runOnNamedWall(const Settings& s) {
    NamedWallOptions wo;
    wo.wallFile = std::filesystem::absolute(s.wallFile).string();
    wo.hosts = s.hosts;
    wo.transport = s.transport;
    wo.root = s.root.empty() ? ownRoot() : s.root;
    int width = s.width, height = s.height;
    if (width == 0) {
        const std::string why = wallSize(wo.wallFile, &width, &height);
        if (!why.empty()) {
            std::fprintf(stderr, "WLN Error: %s\n", why.c_str());
            return 2;
        }
    }
    if (width < kMinTileW || height < kMinTileH) {
        std::fprintf(stderr, "the window takes at least %dx%d\n", kMinTileW, kMinTileH);
        return 2;
    }
    Output say = s.out.empty() ? Output() : openOutput(s.out);
    catchInterrupts();

    SceneOptions scene = wallScene(width, height, 1, 1);
    scene.frames = s.frames;
    scene.stop = &gInterrupted;
    std::string why;
    wlntest::Image direct;
    if (!s.out.empty()) {
        direct = directPicture(scene, &why);
        if (direct.empty()) return say.error("Mesa's direct picture could not be drawn: " + why, 1);
        if (!wlntest::writePng(s.out + "/direct.png", direct))
            return say.error("cannot write " + s.out + "/direct.png", 1);
    }

    SceneReport report;
    std::string error;
    {
        NamedWall wall(wo);
        const WallGone gone;
        auto notStarted = [&] {
            const std::string cause = wall.cause();
            return say.error("the wall did not start" + (cause.empty() ? "" : ": " + cause), 1);
        };
        {
            const std::lock_guard<std::mutex> lock(gClientMutex);
            gSayStartFailure = [&] {
                // What the job's processes said is in once the launcher has ended.
                for (int i = 0; i < 200 && wall.cause().empty(); ++i)
                    usleep(10000);
                notStarted();
            };
        }
        std::atexit(sayStartFailureAtExit);
        if (!startWall(wall)) {
            if (gInterrupted) return 130;
            return notStarted();
        }
        report = playOnWall(wall.client(), 0, scene, &error);
        if (!error.empty()) error = causeOr(wall.cause(), error);
    }
    if (!error.empty()) {
        if (gInterrupted) return 130;
        return say.error("the demo ended early: " + error, 1);
    }
    std::string line = "wall of " + count(static_cast<long>(s.hosts.size()), "render server", "render servers") +
                       " over " + transportName(s.transport) + ": " + rateText(report) + " in a window of " +
                       std::to_string(width) + "x" + std::to_string(height);
    if (!s.out.empty() && !report.readBack.empty()) {
        wlntest::Image back(width, height);
        back.rgb = report.readBack;
        if (!wlntest::writePng(s.out + "/wall.png", back)) return say.error("cannot write " + s.out + "/wall.png", 1);
        line += "; read back, " + differenceText(wlntest::compareImages(back, direct, 1, 0.01));
    }
    const std::string off = sceneElementList(scene, false);
    if (!off.empty()) line += "; elements off: " + off;
    if (!s.out.empty()) line += "; pictures in " + s.out + ", messages in " + s.out + "/demo.log";
    say.summary(line);
    return 0;
}

// The demo on a wall of its own: Xvfb screens and render servers of the build.
int runOnOwnWall(const Settings& s) {
    const std::string out = s.out.empty() ? "demo-out" : s.out;
    const int cols = s.cols, rows = s.rows, tileW = s.tileW, tileH = s.tileH;
    // What the X servers, render servers, launchers and transports say goes to
    // the log; the user sees the summary line and our own errors.
    Output say = openOutput(out);
    const std::string logPath = out + "/demo.log";
    catchInterrupts();

    SceneOptions scene = wallScene(cols * tileW, rows * tileH, cols, rows);
    scene.frames = s.frames;
    scene.stop = &gInterrupted;
    DemoWallOptions wo;
    wo.cols = cols;
    wo.rows = rows;
    wo.width = scene.width;
    wo.height = scene.height;
    wo.serverProgram = WLN_DEMO_SERVER;
    wo.transport = s.transport;
    wo.hostGL = WLN_DEMO_MESA_GL;

    std::string why;
    const wlntest::Image direct = directPicture(scene, &why);
    if (direct.empty()) return say.error("the scene could not be drawn directly: " + why, 1);
    if (!wlntest::writePng(out + "/direct.png", direct)) return say.error("cannot write " + out + "/direct.png", 1);

    DemoWall wall(wo);
    const WallGone gone;
    if (!startWall(wall)) {
        say.log(wall.error());
        if (gInterrupted) return 130;
        return say.error("the wall did not start", 1);
    }
    const std::vector<std::string> displays = wall.displays();
    for (size_t i = 0; i < wall.tiles().size(); ++i) {
        const TileRect& t = wall.tiles()[i];
        say.log("tile " + std::to_string(i + 1) + " at " + std::to_string(t.x) + "," + std::to_string(t.y) + " " +
                std::to_string(t.w) + "x" + std::to_string(t.h) + " on " + displays[i]);
    }
    std::string error;
    const SceneReport report = playOnWall(wall.client(), wall.format(), scene, &error);
    if (!error.empty()) {
        if (!wall.finish(&why)) say.log(why);
        say.log(wall.error());
        if (gInterrupted) return 130;
        return say.error("the demo ended early: " + error, 1);
    }
    // The last frame was swapped together on every tile and the wall has
    // acknowledged that swap: each tile shows it now, or the wall is at fault.
    const std::vector<wlntest::Image> grabs = wall.grabTiles();
    wlntest::Image shown(scene.width, scene.height);
    for (size_t i = 0; i < grabs.size(); ++i) {
        const TileRect& t = wall.tiles()[i];
        for (int y = 0; y < t.h && y < grabs[i].height; ++y)
            std::memcpy(shown.px(t.x, t.y + y), grabs[i].px(0, y),
                        static_cast<size_t>(std::min(t.w, grabs[i].width)) * 3);
    }
    const wlntest::Comparison c = wlntest::compareImages(shown, direct, 1, 0.01);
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
                       "x" + std::to_string(tileH) + " tiles over " + transportName(s.transport) + ": " +
                       rateText(report) + "; " + differenceText(c);
    const std::string off = sceneElementList(scene, false);
    if (!off.empty()) line += "; elements off: " + off;
    line += "; pictures in " + out + ", messages in " + logPath;
    say.summary(line);
    if (!clean) return say.error(why, 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "-h" || a == "--help") {
            return help();
        } else if (a == "--tiles" && v && pair(v, &s.cols, &s.rows) && s.cols * s.rows <= 16) {
            s.tilesGiven = true;
            ++i;
        } else if (a == "--tile-size" && v && pair(v, &s.tileW, &s.tileH)) {
            // Smaller tiles cannot hold the scene's fixed parts (the text line, the image).
            if (s.tileW < kMinTileW || s.tileH < kMinTileH) {
                std::fprintf(stderr, "--tile-size takes at least %dx%d\n", kMinTileW, kMinTileH);
                return 2;
            }
            s.tilesGiven = true;
            ++i;
        } else if (a == "--size" && v && pair(v, &s.width, &s.height)) {
            ++i;
        } else if (a == "--frames" && v && std::atoi(v) > 0) {
            s.frames = std::atoi(v);
            ++i;
        } else if (a == "--transport" && v &&
                   (std::strcmp(v, "socket") == 0 || std::strcmp(v, "openmpi") == 0 || std::strcmp(v, "mpich") == 0)) {
            s.transport = v;
            ++i;
        } else if (a == "--out" && v && *v) {
            s.out = v;
            ++i;
        } else if (a == "--wall" && v && *v) {
            s.wallFile = v;
            ++i;
        } else if (a == "--hosts" && v && !splitList(v).empty()) {
            s.hosts = splitList(v);
            ++i;
        } else if (a == "--root" && v && *v) {
            s.root = v;
            ++i;
        } else {
            return usage();
        }
    }
    // A wall that is there takes its hosts and size; a wall of our own its tiles.
    const bool named = !s.wallFile.empty();
    if (named != !s.hosts.empty() || (named && s.tilesGiven) || (!named && (!s.root.empty() || s.width != 0)))
        return usage();
    if (named) return runOnNamedWall(s);
    // A wall of its own runs the build's render server: an installed copy needs a wall named.
    if (access(WLN_DEMO_SERVER, X_OK) != 0) {
        std::fprintf(stderr,
                     "WLN Error: name a wall: --wall FILE --hosts HOST,... (a wall of its own runs from the "
                     "build tree only)\n");
        return 2;
    }
    if (static_cast<long>(s.cols) * s.tileW > 16384 || static_cast<long>(s.rows) * s.tileH > 16384) {
        std::fprintf(stderr, "the wall may be at most 16384 pixels wide and high\n");
        return 2;
    }
    return runOnOwnWall(s);
}
