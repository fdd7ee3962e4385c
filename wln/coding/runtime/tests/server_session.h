// The render server program as the tests of every folder start it. One server
// on a tile of an X server of the test's own, fed by the scripted transport
// plug-in through a named pipe that stays open while the test reads the tile
// window back: closing the pipe ends the stream, and with it the server. Or a
// wall of servers, one for each tile, each tile on an X server of the test's
// own, over a real transport with the test playing the application side. Also
// the pieces of an application session that every such test writes: the window
// format, the format exchange, a context made current.
//
// The hard part is the pipe: the server opens it only once it has started, so
// the writer waits (bounded) for a reader before it writes, and a server that
// dies first must not leave the test blocked in open or write.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "mpi_wall.h"
#include "recorded_stream.h"
#include "socket_wall.h"
#include "temp_dir.h"
#include "wlnStreamEncoder.h"
#include "xvfb.h"

// Xlib's own spelling, without Xlib's macros.
typedef struct _XDisplay Display;

namespace servertest {

// The application's display handle and name in every session.
constexpr uint64_t kDisplay = 0x11;
inline const std::string kDisplayName = ":0";

// The application's window format: one the X server lists (outside matching
// mode the application uses the server's ids), double-buffered RGBA with 8-bit
// channels, no alpha, a depth buffer, no stencil, accumulation or multisample
// buffer, for windows, pixmaps and pbuffers alike; 0 when there is none.
uint32_t windowFormat(Display* d);

// The application's display name, as the GLX commands carry it.
void displayName(wlntest::StreamEncoder& e);
// The visual-format exchange: a buffer of its own that expects answers.
wlntest::RecordedBuffer formatExchange();
// A context created, and one made current on an application window of w x h.
void createContext(wlntest::StreamEncoder& e, uint32_t format, uint64_t context);
void makeCurrent(wlntest::StreamEncoder& e, uint32_t format, uint64_t context, uint64_t drawable, int w, int h);
wlntest::RecordedBuffer toBuffer(wlntest::StreamEncoder& e, uint16_t flags);

struct Tile {
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long window = 0;
};
// The server's tile window on the default screen of d: its only mapped
// override-redirect window.
std::optional<Tile> mappedTile(Display* d);
// The override-redirect windows the server made there, mapped or not.
int tileWindowCount(Display* d);

// Prepares `dir` for a server: wlnroot/libGL.so is Mesa, and the overload list
// "overloads" names `plugins` (full paths).
void prepareServerDir(const std::string& dir, const std::vector<std::string>& plugins = {});

// One render server program for the tile `index` of `wallFile`, started in
// `dir` with its settings (`env` on top), reading its stream from a pipe.
class PipedServer {
public:
    PipedServer(const std::string& dir, int index, const std::string& wallFile,
                const std::map<std::string, std::optional<std::string>>& env, std::chrono::milliseconds bound);
    ~PipedServer();
    PipedServer(const PipedServer&) = delete;
    PipedServer& operator=(const PipedServer&) = delete;

    // Writes the stream once the server reads the pipe; false when it never did.
    // `swapped`: the buffers are in the byte order opposite to this host's.
    bool feed(const std::vector<wlntest::RecordedBuffer>& buffers, bool swapped = false);
    // Ends the stream and waits for the server.
    wlntest::ChildResult finish();
    // The scripted transport's log: buffers, answers, releases.
    std::string log() const;

private:
    std::string fifo_, log_;
    std::chrono::milliseconds bound_;
    wlntest::RunningChild child_;
    int fd_ = -1;
    bool finished_ = false;
};

// Tests that run servers one at a time, each showing its tile on the one X
// server of the suite (1920 x 1080): each test gets a connection to it, the
// application's window format there and a server folder of its own.
class ServerOnDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static inline wlntest::Xvfb* xvfb_ = nullptr;
    wlntest::TempDir tmp_{"wln_server_"};
    std::string dir_;
    Display* display_ = nullptr;
    uint32_t format_ = 0;
};

// A wall of render server programs over a real transport, with the test's
// process playing the application side. Tiles of one size, in rows from the
// wall's lower left; server i + 1 shows tile i on host 127.0.0.(i + 1).
struct WallOptions {
    int cols = 2, rows = 1;
    int tileWidth = 128, tileHeight = 128;
    // false: an X server for each tile, all alike, so that the application's
    // format names the same configuration on every tile; true: one X server
    // with a screen for each tile.
    bool screensOfOneXServer = false;
    // "socket", or an MPI flavour ("openmpi", "mpich") under its own launcher.
    std::string transport = "socket";
};

class ServerWall {
public:
    explicit ServerWall(const WallOptions& o);
    ~ServerWall();
    ServerWall(const ServerWall&) = delete;
    ServerWall& operator=(const ServerWall&) = delete;

    // The X servers, the window format and the transport are up; error()
    // says what is not, with the servers' reports.
    bool started();
    std::string error() const;
    ClientTransport* client();
    // The window format of the first tile's X server.
    uint32_t format() const { return format_; }
    // Tile i's X display, as this process opens it.
    std::string display(int tile) const;
    // What server `id` (1 for tile 0) wrote to standard error, and its exit
    // status (-1 while it runs).
    std::string err(int id) const;
    int status(int id) const;
    // Ends the stream and waits (bounded) for the servers. Empty when every
    // server ended with status 0 and reported no missing or repeated release,
    // no error and no sanitizer finding; otherwise what went wrong, server by
    // server.
    std::string finish();

private:
    void start(const std::string& wallFile);

    WallOptions o_;
    std::vector<std::unique_ptr<wlntest::Xvfb>> xvfbs_;
    wlntest::TempDir tmp_{"wln_server_wall_"};
    std::unique_ptr<wlnsocktest::SocketWall> socket_;
    std::unique_ptr<wlnmpitest::MpiWall> mpi_;
    wlnsocktest::WallClient* client_ = nullptr;
    const wlnsocktest::WallReports* reports_ = nullptr;
    uint32_t format_ = 0;
    std::string error_;
};

// A buffer of the client transport holding what `e` encoded.
DataBuffer* clientBuffer(ClientTransport* c, wlntest::StreamEncoder& e);
// The visual-format exchange, its answer dropped: every server makes its
// record of the application's display.
void exchangeFormats(ClientTransport* c);

}  // namespace servertest
