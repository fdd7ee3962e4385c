/*
 * Builds a wall of test servers around a temporary directory and takes it down again. The
 * constructor turns the options into process-wide environment variables and only then starts the
 * client, which reads them and hands them on to the servers. After that the sides meet in files:
 * the start script's list of launched servers and each server's status and pid, which the wait and
 * the destructor read. Without a client, the test starts servers through launch().
 */
#include "socket_wall.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "socket_script.h"

namespace wlnsocktest {

namespace {

void setEnv(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

// A port base that differs between test processes and between walls of one
// process; the port searches move past anything in use.
std::string nextPortBase() {
    static std::atomic<int> counter{0};
    const int n = counter++;
    // Lands in 20000 .. 49999; the sum is unsigned, so a large process id wraps instead of
    // overflowing. With process id 1000 the first wall gets 49000, the second 49211 and the sixth,
    // past the modulus, 20055.
    const int base = 20000 + static_cast<int>((static_cast<unsigned>(getpid()) * 7919u + n * 211u) % 30000u);
    return std::to_string(base);
}

}  // namespace

const char* serverPluginPath() {
    return WLN_TEST_SRV_SOCKET;
}
const char* clientPluginPath() {
    return WLN_TEST_CLI_SOCKET;
}
std::string defaultStartCommand() {
    return std::string("/bin/sh ") + WLN_TEST_START_SCRIPT;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

SocketWall::SocketWall(const WallOptions& opt) : _opt(opt) {
    if (!_tmp.ok()) throw std::runtime_error("cannot make a temporary directory for the wall");
    _dir = _tmp.path();
    _port = nextPortBase();

    std::vector<std::string> hosts = _opt.hosts;
    // A given host list does not change `servers`, which still bounds the ids that the destructor
    // looks at.
    if (hosts.empty())
        for (int i = 1; i <= _opt.servers; ++i)
            hosts.push_back("127.0.0." + std::to_string(i));
    std::string hostList;
    for (auto& h : hosts)
        hostList += (hostList.empty() ? "" : ",") + h;
    std::string delays;
    for (int v : _opt.startDelays)
        delays += (delays.empty() ? "" : ",") + std::to_string(v);

    // The client reads these when it is created; the servers inherit them
    // through the start command.
    setEnv("WLN_DISABLE_SDP", "1");
    setEnv("WLN_SOCKETS_PORT", _port);
    setEnv("WLN_LOCAL_ADDRESS", "127.0.0.1");
    setEnv("WLN_DISPLAY_WAY", std::to_string(_opt.displayWay));
    setEnv("WLN_DISPLAY_FROM", std::to_string(_opt.displayFrom));
    setEnv("WLN_DISPLAY_DATA_TRESHOLD", std::to_string(_opt.threshold));
    setEnv("WLN_SOCKET_START_TIMEOUT", std::to_string(_opt.startTimeoutSec));
    setEnv("WLN_NUM_DATA_BUFFERS", std::to_string(_opt.numBuffers));
    // The environment outlives a wall, so the folder branch also has to clear a command that an
    // earlier wall set.
    if (_opt.startBin.empty()) {
        setEnv("WLN_SOCKET_START_CMD", _opt.startCommand.empty() ? defaultStartCommand() : _opt.startCommand);
    } else {
        ::unsetenv("WLN_SOCKET_START_CMD");
        setEnv("WLN_BIN", _opt.startBin);
    }
    setEnv("WLN_TRANSPORT", WLN_TEST_SRV_SOCKET);
    setEnv("WLN_TEST_DIR", _dir);
    setEnv("WLN_TEST_HARNESS", WLN_TEST_HARNESS);
    setEnv("WLN_TEST_EMULATOR", WLN_TEST_EMULATOR);
    setEnv("WLN_TEST_HOSTS", hostList);
    setEnv("WLN_TEST_START_DELAYS", delays);
    setEnv("WLN_TEST_NOHASH", _opt.hash ? "0" : "1");
    ::unsetenv("WLN_SOCKETS_SERVER_ID");
    // Server-only settings: the start script applies them on top.
    std::string serverEnv;
    for (auto& [k, v] : _opt.serverEnv)
        serverEnv += k + "=" + v + " ";
    setEnv("WLN_TEST_SERVER_ENV", serverEnv);
    // launch() indexes this list, so it is filled before the return for walls without a client.
    _hosts = hosts;
    if (!_opt.playClient) return;

    startClient(_opt.clientPlugin.empty() ? std::string(WLN_TEST_CLI_SOCKET) : _opt.clientPlugin, hosts);
}

SocketWall::~SocketWall() {
    // The report files are still readable here, since the directory is a member and outlasts this
    // body. The pid must be positive before the kill: a missing file reads -1, and kill() takes -1
    // as every process it may signal.
    finish();
    // Nothing outlives the test.
    if (!waitForServers(std::chrono::seconds(5)))
        for (int id = 1; id <= _opt.servers; ++id)
            if (status(id) < 0 && pid(id) > 0) ::kill(pid(id), SIGKILL);
    waitForServers(std::chrono::seconds(5));
}

// Ids count from 1 and index the host list unchecked, so `id` must lie in 1 .. number of hosts.
bool SocketWall::launch(int id, int port) {
    wlntest::ChildOptions co;
    co.env["WLN_SOCKETS_SERVER_ID"] = std::to_string(id);
    co.env["WLN_SOCKETS_PORT"] = std::to_string(port);
    wlntest::ChildResult r = wlntest::runChild(
        {"/bin/sh", WLN_TEST_START_SCRIPT, "-pid", std::to_string(getpid()), "-addrmode", "64", _hosts[id - 1]}, co);
    return r.exited && r.status == 0;
}

// Reads the list anew on each pass, at least once even with a zero limit. An empty or missing list
// counts as all ended.
bool SocketWall::waitForServers(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Servers that the start script launched must have ended.
        std::istringstream launched(readFile(file("started")));
        bool all = true;
        int id;
        std::string host;
        while (launched >> id >> host)
            if (status(id) < 0) all = false;
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace wlnsocktest
