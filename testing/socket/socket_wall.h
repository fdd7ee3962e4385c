// A wall of harness render servers driven by the real socket client plug-in in
// this process, which plays the capture library. Servers run on loopback
// addresses 127.0.0.1 .. 127.0.0.N and are started by the test start script;
// their reports land in a directory of their own.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "socket_script.h"
#include "temp_dir.h"
#include "wall_client.h"

namespace wlnsocktest {

struct WallOptions {
    int servers = 1;
    int displayWay = 1;
    int displayFrom = 1;
    int threshold = 15000;
    // Milliseconds each server waits before it starts (by server id - 1).
    std::vector<int> startDelays;
    // Host list handed to the client; empty: 127.0.0.1 .. 127.0.0.N.
    std::vector<std::string> hosts;
    // Start command; empty: the test start script.
    std::string startCommand;
    // A folder whose wln_socket_start the client runs as its default command
    // (WLN_SOCKET_START_CMD unset, WLN_BIN this folder), as it runs the
    // installed one; empty: startCommand.
    std::string startBin;
    // The client plug-in; empty: the build's.
    std::string clientPlugin;
    // Settings of the servers only (on top of the client's).
    std::map<std::string, std::string> serverEnv;
    int startTimeoutSec = 30;
    bool hash = true;
    int numBuffers = 8;
    // false: no client transport; the test plays the application side itself
    // and starts servers with launch().
    bool playClient = true;
};

class SocketWall : public WallClient, public WallReports {
public:
    explicit SocketWall(const WallOptions& opt);
    ~SocketWall();
    SocketWall(const SocketWall&) = delete;
    SocketWall& operator=(const SocketWall&) = delete;

    // Runs the start command for server `id` on its host, as the client would,
    // with the application side's port.
    bool launch(int id, int port);

    // Until every server the start script launched has ended.
    bool waitForServers(std::chrono::milliseconds limit);

    int servers() const { return _opt.servers; }
    const std::string& port() const { return _port; }

private:
    WallOptions _opt;
    wlntest::TempDir _tmp{"wln_socket_"};
    std::string _port;
    std::vector<std::string> _hosts;
};

// Reads a whole file; empty when missing.
std::string readFile(const std::string& path);
// Build-time paths of the plug-ins, the harness and the start script.
const char* serverPluginPath();
const char* clientPluginPath();
// The test start command that the wall uses by default.
std::string defaultStartCommand();

}  // namespace wlnsocktest
