/*
 * Builds walls of X servers and render servers that the demo scene can be played on, and draws the
 * same scene directly with Mesa for comparison. A DemoWall splits the picture into tiles, gives
 * each its own Xvfb, writes the wall file that names them and then starts the servers over sockets
 * or MPI. Its constructor records failures in a string, so callers ask started() before they use
 * client(), and end with finish(). A NamedWall only sets the environment and starts the client
 * side for a wall file given to it. wallScene() switches off the scene elements whose opcodes the
 * server does not claim.
 */
#include "demo_wall.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "direct_gl.h"
#include "wall_gl.h"
#include "wlnAllClaimTables.h"
#include "wlnOpcodes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What each element needs the server to decode beyond ordinary calls.
struct ElementNeeds {
    SceneElement element;
    std::vector<int> ops;
};
// Elements without an entry here, Flat and Shading, are never switched off by wallScene().
const ElementNeeds kNeeds[] = {
    {SceneElement::Questions, {wlnOp_glGetString, wlnOp_glGetIntegerv}},
    {SceneElement::Gears, {wlnOp_glNewList, wlnOp_glEndList}},
    {SceneElement::Text, {wlnOp_glXUseXFont, wlnOp_glCallLists}},
    {SceneElement::Texture, {wlnOp_glTexImage2D}},
    {SceneElement::Image, {wlnOp_glDrawPixels}},
    {SceneElement::SyncSwap, {wlnOp_glXSwapBuffers}},
    {SceneElement::ReadBack, {wlnOp_glReadPixels}},
};

// Any name other than "socket" and "mpich" is taken as Open MPI.
const char* serverTransportOf(const std::string& transport) {
    return transport == "socket" ? "SOCKET" : transport == "mpich" ? "MPI" : "OPENMPI";
}

}  // namespace

// The library directory follows the pointer size of this process. With the root "/opt/wln" and
// "mpich", a 64-bit build gets "/opt/wln/lib64/libwlntrn_cli_mpi.so.1"; the other transports keep
// their own name as the suffix.
std::string installedClientPlugin(const std::string& root, const std::string& transport) {
    const std::string suffix = transport == "mpich" ? "mpi" : transport;
    return root + (sizeof(void*) == 8 ? "/lib64" : "/lib") + "/libwlntrn_cli_" + suffix + ".so.1";
}

NamedWall::NamedWall(const NamedWallOptions& o) {
    // The servers' settings, which the start command or the launcher hands on.
    setenv("WLN_DISPLAY", o.wallFile.c_str(), 1);
    setenv("WLN_TRANSPORT", serverTransportOf(o.transport), 1);
    setenv("WLN_ROOT", o.root.c_str(), 1);
    // The application side draws nothing itself: the servers answer every question.
    setenv("WLN_RENDER_ON_CLIENT", "0", 1);
    // The tree's socket start command and MPI start script.
    setenv("WLN_BIN", (o.root + "/wln/bin").c_str(), 1);
    setenv("KEL_ROOT", o.root.c_str(), 1);
    // Comes last because the settings above must be in the environment before anything is started
    // from it.
    startClient(installedClientPlugin(o.root, o.transport), o.hosts);
}

SceneOptions wallScene(int width, int height, int cols, int rows) {
    SceneOptions o;
    o.width = width;
    o.height = height;
    o.cols = cols;
    o.rows = rows;
    const std::vector<int> unclaimed = wlnUnclaimedOpcodes(wlnAllClaimTables, wlnAllClaimTablesCount);
    for (int i = 0; i < kSceneElementCount; ++i) {
        const auto e = static_cast<SceneElement>(i);
        // One unclaimed opcode is enough to turn the element off, and later opcodes cannot turn it
        // on again.
        bool on = true;
        for (const ElementNeeds& n : kNeeds)
            if (n.element == e)
                for (int op : n.ops)
                    on = on && std::find(unclaimed.begin(), unclaimed.end(), op) == unclaimed.end();
        o.set(e, on);
    }
    return o;
}

// Names come in enum order with single spaces between them. With only Text and Image switched off,
// on = false gives "text image" and on = true gives the other seven.
std::string sceneElementList(const SceneOptions& o, bool on) {
    std::string s;
    for (int i = 0; i < kSceneElementCount; ++i)
        if (o.enabled[i] == on) s += std::string(s.empty() ? "" : " ") + sceneElementName(static_cast<SceneElement>(i));
    return s;
}

wlntest::Image directPicture(const SceneOptions& o, std::string* why) {
    std::string ignored;
    // From here on a reason can be written without testing the pointer.
    if (why == nullptr) why = &ignored;
    wlntest::Xvfb::Options xo;
    xo.width = o.width;
    xo.height = o.height;
    wlntest::Xvfb xvfb(xo);
    if (!xvfb.running()) {
        *why = xvfb.error();
        return {};
    }
    // Declared after xvfb, so it is destroyed before the X server it draws on.
    DirectHost host(xvfb.display(), o.width, o.height);
    if (!host.ok()) {
        *why = "Mesa: " + host.error();
        return {};
    }
    SceneOptions direct = o;
    // The picture is taken from the screen below, so reading the window back would be wasted work.
    direct.set(SceneElement::ReadBack, false);
    // Only the last frame is drawn: with 3 frames the loop in playScene() starts at 2 and runs
    // once. This relies on a frame not depending on the ones before it.
    direct.firstFrame = o.frames - 1;
    const SceneReport r = playScene(host.gl(), host, direct);
    if (!r.error.empty()) {
        *why = "Mesa: " + r.error;
        return {};
    }
    return wlntest::crop(wlntest::grabScreen(xvfb.display(), 0), 0, 0, o.width, o.height);
}

// Tiles are listed row by row, so tile (c, r) has index r * cols + c.
std::vector<TileRect> splitWall(int width, int height, int cols, int rows) {
    std::vector<TileRect> tiles;
    // Rounds the boundary up: 1280 pixels in 3 columns give edges 0, 427, 854 and 1280, so widths
    // 427, 427 and 426. Each tile ends where the next begins, which leaves no gap or overlap.
    // textPlace() in the scene uses the same formula to find the seam, so the two must change
    // together.
    auto edge = [](int total, int parts, int i) { return (total * i + parts - 1) / parts; };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int x = edge(width, cols, c), y = edge(height, rows, r);
            tiles.push_back({x, y, edge(width, cols, c + 1) - x, edge(height, rows, r + 1) - y});
        }
    return tiles;
}

DemoWall::DemoWall(const DemoWallOptions& o) : _o(o), _tiles(splitWall(o.width, o.height, o.cols, o.rows)) {
    // One X server per tile, as a wall has one screen per render host: the
    // application then names one configuration id that every tile knows.
    for (const TileRect& t : _tiles) {
        wlntest::Xvfb::Options xo;
        xo.width = t.w;
        xo.height = t.h;
        // The tiles' displays are named by their servers' hosts, so the servers reach them over TCP.
        xo.extraArgs = {"-listen", "tcp", "-ac"};
        _xvfbs.push_back(std::make_unique<wlntest::Xvfb>(xo));
        if (!_xvfbs.back()->running()) {
            _error = "Xvfb: " + _xvfbs.back()->error();
            return;
        }
    }
    // Only the first tile is asked; its answer stands for all of them, as their servers differ
    // only in screen size. _format stays 0 when the display does not open.
    if (Display* d = XOpenDisplay(_xvfbs[0]->display().c_str())) {
        _format = demoWindowFormat(d);
        XCloseDisplay(d);
    }
    if (_format == 0 || !_tmp.ok()) {
        _error = "no window configuration on the tiles' X server";
        return;
    }
    const std::string dir = _tmp.path();
    fs::create_directories(dir + "/wlnroot");
    fs::create_symlink(_o.hostGL, dir + "/wlnroot/libGL.so");
    const std::string wallFile = dir + "/wall.cfg";
    {
        // The inner scope closes the file, so its contents are written out before any server is
        // started.
        std::ofstream f(wallFile);
        for (size_t i = 0; i < _tiles.size(); ++i) {
            // The wall's y axis points up, the picture's rows down.
            const TileRect& t = _tiles[i];
            // With a height of 960 and two rows, the top tile (y 0, h 480) is written with y 480
            // and the bottom one (y 480, h 480) with y 0.
            f << displays()[i] << " " << _o.width << " " << _o.height << " " << t.x << " " << _o.height - t.y - t.h
              << " " << t.w << " " << t.h << " plain\n";
        }
    }
    // Both transport pointers stay null here, which started() and finish() take as success and
    // client() answers with null.
    if (!_o.sockets) return;
    const std::string overloadFile = dir + "/overloads";
    {
        std::ofstream f(overloadFile);
        for (const std::string& o : _o.overloads)
            f << o << "\n";
    }
    if (_o.transport != "socket") {
        // The launcher hands the servers this process's environment.
        setenv("WLN_DISPLAY", wallFile.c_str(), 1);
        setenv("WLN_RENDER_ON_CLIENT", "0", 1);
        setenv("WLN_BANNER_TIME", "0", 1);
        setenv("WLN_RENDER_POINTER", "0", 1);
        setenv("WLN_OVERLOAD_FILE", overloadFile.c_str(), 1);
        // The environment must be complete by now, since the MpiWall made from these options
        // starts the job.
        wlnmpitest::MpiWallOptions mo;
        mo.flavour = _o.transport;
        mo.servers = static_cast<int>(_tiles.size());
        mo.harness = _o.serverProgram;
        if (!_o.installRoot.empty()) {
            setenv("WLN_ROOT", _o.installRoot.c_str(), 1);
            mo.root = _o.installRoot;
            mo.clientPlugin = installedClientPlugin(_o.installRoot, _o.transport);
            mo.serverTransport = serverTransportOf(_o.transport);
        }
        _mpi = std::make_unique<wlnmpitest::MpiWall>(mo);
        return;
    }
    wlnsocktest::WallOptions wo;
    wo.servers = static_cast<int>(_tiles.size());
    // The default start script, running the render server in place of the harness.
    wo.startCommand =
        "cd '" + dir + "' && WLN_TEST_HARNESS='" + _o.serverProgram + "' " + wlnsocktest::defaultStartCommand();
    // Unlike the MPI branch, the settings travel in the options and leave this process's
    // environment alone. The list must be filled before the installed case below, which copies it
    // into its script.
    wo.serverEnv = {{"WLN_DISPLAY", wallFile},
                    {"WLN_RENDER_ON_CLIENT", "0"},
                    {"WLN_BANNER_TIME", "0"},
                    {"WLN_RENDER_POINTER", "0"},
                    {"WLN_OVERLOAD_FILE", overloadFile}};
    if (!_o.installRoot.empty()) {
        // The installation's start command, with the servers' settings in its
        // environment; a script of its own keeps the command short.
        const std::string start = dir + "/start";
        {
            std::ofstream f(start);
            f << "#!/bin/sh\nexport WLN_TRANSPORT=SOCKET WLN_ROOT='" << _o.installRoot << "'\n";
            for (const auto& [k, v] : wo.serverEnv)
                f << "export " << k << "='" << v << "'\n";
            // The wrapper is left unquoted so that the shell splits it into a command and its
            // arguments. exec replaces the shell with that command, and "$@" passes on whatever
            // arguments the script was given.
            f << "exec " << _o.startWrapper << (_o.startWrapper.empty() ? "" : " ") << "'" << _o.installRoot
              << "/wln/bin/wln_socket_start' \"$@\"\n";
        }
        // The script itself is used as the start command, so it needs the execute permission.
        fs::permissions(start, fs::perms::owner_all);
        wo.startCommand = start;
        wo.clientPlugin = installedClientPlugin(_o.installRoot, "socket");
    }
    _wall = std::make_unique<wlnsocktest::SocketWall>(wo);
}

// Members go in reverse order of declaration: the transports first, then the temporary directory
// with the wall file, and the X servers after them.
DemoWall::~DemoWall() = default;

// A failure noted by the constructor makes this false even when no transport was created. The
// first error is kept.
bool DemoWall::started() {
    const bool up = _wall ? _wall->started() : _mpi ? _mpi->started() : true;
    if (!up && _error.empty()) _error = "the wall's transport did not start";
    return _error.empty();
}

ClientTransport* DemoWall::client() {
    return _wall ? _wall->client() : _mpi ? _mpi->client() : nullptr;
}

// Gathers the launcher's and servers' output at the time of the call. The result can be non-empty
// without a failure, for instance when the launcher printed something, so success is to be judged
// by started().
std::string DemoWall::error() const {
    std::string e = _error;
    if (_mpi) {
        // The launcher's own words tell a job it never started from one whose servers failed.
        const int status = _mpi->launcherStatus();
        const std::string out = _mpi->launcherOut();
        if (status != 0 || !out.empty())
            e += "\n--- launcher (pid " + std::to_string(_mpi->launcherPid()) + ", " +
                 (status < 0 ? std::string("running or never started") : "status " + std::to_string(status)) + "):\n" +
                 out;
        for (int id = 1; id <= _mpi->servers(); ++id) {
            const std::string err = _mpi->err(id);
            if (!err.empty()) e += "\n--- server " + std::to_string(id) + ":\n" + err;
        }
    }
    if (_wall)
        for (int id = 1; id <= _wall->servers(); ++id) {
            const std::string err = _wall->err(id);
            if (!err.empty()) e += "\n--- server " + std::to_string(id) + ":\n" + err;
        }
    return e;
}

// Needs a constructor that got past the X servers, because it indexes _xvfbs by the count of
// _tiles.
std::vector<wlntest::Image> DemoWall::grabTiles() const {
    std::vector<wlntest::Image> out;
    for (size_t i = 0; i < _tiles.size(); ++i)
        out.push_back(wlntest::grabScreen(_xvfbs[i]->display(), 0));
    return out;
}

std::vector<std::string> DemoWall::displays() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < _xvfbs.size(); ++i)
        out.push_back("127.0.0." + std::to_string(i + 1) + ":" + std::to_string(_xvfbs[i]->number()) + ".0");
    return out;
}

// `why` must not be null; it is written only on failure. The stream is ended first, because the
// servers are then waited for and their statuses read.
bool DemoWall::finish(std::string* why) {
    if (_mpi) {
        _mpi->finish();
        if (!_mpi->waitForJob(30s)) {
            *why = "the MPI job did not end";
            return false;
        }
        for (int id = 1; id <= _mpi->servers(); ++id)
            if (_mpi->status(id) != 0) {
                *why = "server " + std::to_string(id) + " ended with status " + std::to_string(_mpi->status(id)) +
                       ":\n" + _mpi->err(id);
                return false;
            }
        return true;
    }
    if (!_wall) return true;
    _wall->finish();
    // Such servers leave no status to check, so there is nothing to wait for.
    if (!_o.installRoot.empty()) return true;
    if (!_wall->waitForServers(30s)) {
        *why = "the render servers did not end";
        return false;
    }
    for (int id = 1; id <= _wall->servers(); ++id) {
        const std::string err = _wall->err(id);
        // The exit status alone is not enough: the undefined behaviour sanitizer by default prints
        // "runtime error:" and lets the program go on, so a server can still end with 0.
        if (_wall->status(id) != 0 || err.find("Sanitizer") != std::string::npos ||
            err.find("runtime error:") != std::string::npos || err.find("WLN Error") != std::string::npos) {
            *why = "server " + std::to_string(id) + " ended with status " + std::to_string(_wall->status(id)) + ":\n" +
                   err;
            return false;
        }
    }
    return true;
}
