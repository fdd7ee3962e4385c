// A wall for tests and the demo: one render server per tile, each on an Xvfb
// of its own, started through the socket transport's start command (or the
// MPI start script under a flavour's launcher), and
// the demo scene played on it through the real client transport plug-in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "picture.h"
#include "mpi_wall.h"
#include "socket_wall.h"
#include "xvfb.h"

struct DemoWallOptions {
    int cols = 2, rows = 2;
    int width = 1280,
        height = 960;           // the wall; tiles share it, the first ones one pixel wider where it does not divide
    std::string serverProgram;  // the render server
    std::string hostGL;         // the host GL library the servers load
    std::vector<std::string> overloads;  // plug-ins the servers load
    // false: no servers are started; the caller starts them in dir() with the
    // wall file wallFile().
    bool sockets = true;
    // "socket", or an MPI flavour ("openmpi", "mpich"): the servers then run
    // under the flavour's launcher, started by its start script.
    std::string transport = "socket";
    // An installed tree to run the wall from: its client plug-in, its start
    // scripts and its transports (WLN_ROOT and KEL_ROOT); empty: the build's.
    std::string installRoot;
    // With an installed tree over sockets: the command that runs its socket
    // start command (given as the last word), with the servers' settings in its
    // environment. Its servers leave no reports: finish() only ends the stream.
    std::string startWrapper;
};

// A tile in picture coordinates: top row first.
struct TileRect {
    int x, y, w, h;
};

class DemoWall {
public:
    explicit DemoWall(const DemoWallOptions& o);
    ~DemoWall();

    bool started();
    std::string error() const;
    const std::vector<TileRect>& tiles() const { return _tiles; }
    wlnsocktest::SocketWall& sockets() { return *_wall; }
    // The application side's transport, whichever it is.
    ClientTransport* client();
    // The configuration id the tiles offer for the application's window.
    uint32_t format() const { return _format; }
    std::string dir() const { return _tmp.path(); }
    std::string wallFile() const { return _tmp.path() + "/wall.cfg"; }
    // Each tile's screen, as the server left it.
    std::vector<wlntest::Image> grabTiles() const;
    // Each tile's X display as the wall file names it for its render server.
    std::vector<std::string> displays() const;
    // Ends the stream and waits for the servers; false when one did not end well.
    bool finish(std::string* why);

private:
    DemoWallOptions _o;
    std::vector<TileRect> _tiles;
    std::vector<std::unique_ptr<wlntest::Xvfb>> _xvfbs;
    wlntest::TempDir _tmp{"wln_demo_wall_"};
    std::unique_ptr<wlnsocktest::SocketWall> _wall;
    std::unique_ptr<wlnmpitest::MpiWall> _mpi;
    uint32_t _format = 0;
    std::string _error;
};

// A wall that is there: its wall file (naming tile displays that run), the
// hosts of its render servers in the file's order, its transport, and the
// installed tree whose start command or MPI start script starts the servers and
// whose client plug-in plays the application side in this process.
struct NamedWallOptions {
    std::string wallFile;
    std::vector<std::string> hosts;
    std::string transport = "socket";  // or "openmpi", "mpich"
    std::string root;
};

class NamedWall : public wlnsocktest::WallClient {
public:
    explicit NamedWall(const NamedWallOptions& o);
};

// The client plug-in of a transport ("socket", "openmpi", "mpich") in an installed tree.
std::string installedClientPlugin(const std::string& root, const std::string& transport);

// The scene with the elements whose calls the render server decodes, for a
// wall of cols x rows tiles.
SceneOptions wallScene(int width, int height, int cols, int rows);
// The names of the elements that are on (or off).
std::string sceneElementList(const SceneOptions& o, bool on);
// The scene drawn by Mesa in a window of the wall's size on an X server of its
// own (the read-back left out); empty when it could not be drawn, with the
// reason in `why` when given.
wlntest::Image directPicture(const SceneOptions& o, std::string* why = nullptr);

// The tiles' split of a wall: columns and rows as even as they can be.
std::vector<TileRect> splitWall(int width, int height, int cols, int rows);
