// A wall of harness render servers in an MPI job, driven by the real MPI
// client plug-in in this process, which plays the capture library and joins
// the job as world rank 0 through the start script and its proxy. The servers
// run on this host; their reports land in a directory of their own.
//
// MPI starts once per process: a process hosts one wall in its life.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wall_client.h"

namespace wlnmpitest {

struct MpiWallOptions {
    std::string flavour = "openmpi";  // openmpi or mpich
    int servers = 1;
    int startTimeoutSec = 30;
    bool hash = true;
    // The start script; empty: the test script. Runs with the wall's KEL_ROOT.
    std::string startScript;
    // Host list handed to the client; empty: "localhost" for every server.
    std::vector<std::string> hosts;
    // The server program the launcher runs; empty: the harness.
    std::string harness;
    // An installation to start the job from (KEL_ROOT: its start script and
    // proxy); empty: a root of the test start script and the build's proxy.
    std::string root;
    // The client plug-in; empty: the build's of the flavour.
    std::string clientPlugin;
    // WLN_TRANSPORT of the servers; empty: the build's server plug-in's path.
    std::string serverTransport;
};

class MpiWall : public wlnsocktest::WallClient, public wlnsocktest::WallReports {
public:
    explicit MpiWall(const MpiWallOptions& opt);
    ~MpiWall();
    MpiWall(const MpiWall&) = delete;
    MpiWall& operator=(const MpiWall&) = delete;

    // The launcher's reports (server reports: WallReports); its exit status
    // is -1 while it runs.
    bool waitForJob(std::chrono::milliseconds limit);
    int launcherStatus() const;
    int launcherPid() const;
    std::string launcherOut() const;

    int servers() const { return _opt.servers; }

private:
    MpiWallOptions _opt;
    wlntest::TempDir _tmp{"wln_mpi_"};
};

// Build-time paths of the harness render server and of the script that runs
// one under a launcher (reports in WLN_TEST_DIR, as for a wall).
std::string harnessPath();
std::string harnessRunPath();

// Paths of the shipped start script and of the build's proxy.
std::string startScriptPath();
std::string appProxyPath();

// Build-time paths of the plug-ins of a flavour.
std::string serverPlugin(const std::string& flavour);
std::string clientPlugin(const std::string& flavour);

}  // namespace wlnmpitest
