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

#include "ClientTransport.h"
#include "kelThread.h"
#include "temp_dir.h"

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
};

class MpiWall {
public:
    explicit MpiWall(const MpiWallOptions& opt);
    ~MpiWall();
    MpiWall(const MpiWall&) = delete;
    MpiWall& operator=(const MpiWall&) = delete;

    bool started();
    ClientTransport* client() { return _client; }
    // terminate, join and release the client transport.
    void finish();

    // Launcher and server reports; an exit status is -1 while the process runs.
    bool waitForJob(std::chrono::milliseconds limit);
    int launcherStatus() const;
    int status(int id) const;
    int pid(int id) const;
    std::string out(int id) const;
    std::string err(int id) const;
    std::string launcherOut() const;
    std::vector<std::string> lines(int id, const std::string& kind) const;

    const std::string& dir() const { return _dir; }
    int servers() const { return _opt.servers; }

private:
    std::string file(const std::string& name) const;
    int number(const std::string& name) const;

    MpiWallOptions _opt;
    wlntest::TempDir _tmp{"wln_mpi_"};
    std::string _dir;
    void* _lib = nullptr;
    ClientTransport* _client = nullptr;
    kelThread<ClientTransport> _thread;
    bool _startChecked = false;
    bool _startOk = false;
    bool _finished = false;
};

// Build-time paths of the harness render server and of the script that runs
// one under a launcher (reports in WLN_TEST_DIR, as for a wall).
std::string harnessPath();
std::string harnessRunPath();

// Build-time paths of the plug-ins of a flavour.
std::string serverPlugin(const std::string& flavour);
std::string clientPlugin(const std::string& flavour);

}  // namespace wlnmpitest
