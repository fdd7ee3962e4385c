/*
 * Lays out a root directory, sets the environment that describes the job, and then starts the
 * client with a plug-in and a host list. From there the job is followed through small report files
 * such as launcher.pid and launcher.status, which both the waiting and the teardown poll. The
 * environment must be complete before the client starts; it belongs to the whole process and is
 * not put back when the wall goes.
 */
#include "mpi_wall.h"

#include "socket_script.h"
#include "socket_wall.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace wlnmpitest {

using wlnsocktest::readFile;

namespace {

void setEnv(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

// An mpich server plug-in is thus libwlntrn_srv_mpi.so, while openmpi passes through unchanged and
// gives libwlntrn_srv_openmpi.so.
std::string suffixOf(const std::string& flavour) {
    return flavour == "mpich" ? "mpi" : flavour;
}

}  // namespace

std::string harnessPath() {
    return WLN_TEST_HARNESS;
}
std::string harnessRunPath() {
    return WLN_TEST_MPI_HARNESS_RUN;
}
std::string startScriptPath() {
    return WLN_TEST_MPI_START;
}
std::string appProxyPath() {
    return WLN_TEST_APP_PROXY;
}

std::string serverPlugin(const std::string& flavour) {
    return std::string(WLN_TEST_MPI_PLUGIN_DIR) + "/libwlntrn_srv_" + suffixOf(flavour) + ".so";
}
std::string clientPlugin(const std::string& flavour) {
    return std::string(WLN_TEST_MPI_PLUGIN_DIR) + "/libwlntrn_cli_" + suffixOf(flavour) + ".so";
}

MpiWall::MpiWall(const MpiWallOptions& opt) : _opt(opt) {
    if (!_tmp.ok()) throw std::runtime_error("cannot make a temporary directory for the wall");
    _dir = _tmp.path();
    // The system's root as the client plug-in sees it: the start script and
    // the proxy in wln/bin.
    std::string root = _opt.root;
    // A root given by the caller is used as it stands, and startScript then has no effect.
    if (root.empty()) {
        root = _dir + "/root";
        const std::string bin = root + "/wln/bin";
        ::mkdir(root.c_str(), 0700);
        ::mkdir((root + "/wln").c_str(), 0700);
        ::mkdir(bin.c_str(), 0700);
        const std::string script = _opt.startScript.empty() ? std::string(WLN_TEST_MPI_START) : _opt.startScript;
        // The mkdir results need no check of their own: if a directory is missing, the symlink
        // inside it fails and this throws.
        if (::symlink(script.c_str(), (bin + "/wln_mpi_start").c_str()) != 0 ||
            ::symlink(WLN_TEST_APP_PROXY, (bin + "/app_proxy").c_str()) != 0)
            throw std::runtime_error("cannot lay out the wall's root");
    }

    // With three servers and no list, WLN_TEST_HOSTS becomes "localhost,localhost,localhost".
    if (_opt.hosts.empty()) _opt.hosts.assign(static_cast<size_t>(_opt.servers), "localhost");
    std::string hosts;
    for (const auto& h : _opt.hosts)
        hosts += (hosts.empty() ? "" : ",") + h;
    setEnv("KEL_ROOT", root);
    // The client plug-in tells the start script its flavour.
    ::unsetenv("WLN_MPI_FLAVOUR");
    setEnv("WLN_MPI_SERVER", WLN_TEST_MPI_HARNESS_RUN);
    setEnv("WLN_MPI_RUN_DIR", _dir);
    setEnv("WLN_TEST_DIR", _dir);
    setEnv("WLN_TEST_HARNESS", _opt.harness.empty() ? std::string(WLN_TEST_HARNESS) : _opt.harness);
    setEnv("WLN_TRANSPORT", _opt.serverTransport.empty() ? serverPlugin(_opt.flavour) : _opt.serverTransport);
    setEnv("WLN_TEST_HOSTS", hosts);
    setEnv("WLN_TEST_NOHASH", _opt.hash ? "0" : "1");
    setEnv("WLN_SOCKET_START_TIMEOUT", std::to_string(_opt.startTimeoutSec));
    ::unsetenv("WLN_TEST_START_DELAYS");
    // The MPI libraries keep memory to the end of the process, and the leak
    // checker cannot stop their threads here: servers check no leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept: "a=1" becomes "a=1:detect_leaks=0", and an unset or empty
    // variable gives just "detect_leaks=0".
    setEnv("ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");

    startClient(_opt.clientPlugin.empty() ? clientPlugin(_opt.flavour) : _opt.clientPlugin, _opt.hosts);
}

// Escalates in steps: 20 seconds to end normally, SIGTERM to the launcher and 5 more, then SIGKILL
// and a last 5. The reports can still be read here because _tmp, a member, is destroyed only after
// this body.
MpiWall::~MpiWall() {
    finish();
    // Nothing outlives the test: the launcher ends its job when it is stopped.
    if (!waitForJob(std::chrono::seconds(20))) {
        const int launcher = number("launcher.pid");
        if (launcher > 0) ::kill(launcher, SIGTERM);
        if (!waitForJob(std::chrono::seconds(5))) {
            // Only servers without an exit status are killed. The pid must be above 0, since kill
            // with 0 or a negative number would signal whole groups of processes.
            for (int id = 1; id <= _opt.servers; ++id)
                if (status(id) < 0 && pid(id) > 0) ::kill(pid(id), SIGKILL);
            if (launcher > 0) ::kill(launcher, SIGKILL);
            waitForJob(std::chrono::seconds(5));
        }
    }
}

// Looks every 10 ms for a status of 0 or more in launcher.status. Call it only once the start is
// over, because a launcher.pid not yet written also counts as ended.
bool MpiWall::waitForJob(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // No launcher at all (the start failed before it) counts as ended.
    while (number("launcher.pid") > 0 && launcherStatus() < 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int MpiWall::launcherStatus() const {
    return number("launcher.status");
}
int MpiWall::launcherPid() const {
    return number("launcher.pid");
}
std::string MpiWall::launcherOut() const {
    return readFile(file("launcher.out"));
}

}  // namespace wlnmpitest
