#include "StartCommands.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Transfer.h"
#include "SocketMessages.h"

namespace {

std::vector<char*> cStrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// How long a command has to end on SIGTERM before its group is killed.
constexpr int64_t kTermGraceMs = 200;

}  // namespace

StartCommands::~StartCommands() {
    endRunning();
}

bool StartCommands::start(const std::string& host, const std::string& command, const std::vector<std::string>& args,
                          std::vector<std::string> env) {
    std::vector<std::string> full = {"/bin/sh", "-c", command + " \"$@\"", "sh"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv = cStrings(full);
    std::vector<char*> envp = cStrings(env);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, led by the shell
    pid_t child = -1;
    const int rc = posix_spawn(&child, "/bin/sh", nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        wlnsock::say::startCommandNotRun(host.c_str(), std::strerror(rc));
        return false;
    }
    _commands.push_back({host, child});
    return true;
}

bool StartCommands::reap() {
    bool none = true;
    for (Command& c : _commands) {
        if (c.pid < 0) continue;
        int status = 0;
        pid_t w;
        do {
            w = ::waitpid(c.pid, &status, WNOHANG);
        } while (w < 0 && errno == EINTR);
        if (w == c.pid || w < 0)
            c.pid = -1;
        else
            none = false;
    }
    return none;
}

std::vector<std::string> StartCommands::running() const {
    std::vector<std::string> hosts;
    for (const Command& c : _commands)
        if (c.pid >= 0) hosts.push_back(c.host);
    return hosts;
}

void StartCommands::endRunning() {
    reap();
    std::vector<pid_t> groups;
    for (const Command& c : _commands)
        if (c.pid >= 0) groups.push_back(c.pid);
    if (groups.empty()) return;
    for (pid_t g : groups)
        ::kill(-g, SIGTERM);
    const int64_t until = wlnsock::monotonicMs() + kTermGraceMs;
    while (!reap() && wlnsock::monotonicMs() < until)
        ::usleep(5000);
    // Members of a group may outlive its leader or ignore SIGTERM: whatever the
    // command started goes too.
    for (pid_t g : groups)
        ::kill(-g, SIGKILL);
    for (Command& c : _commands) {
        if (c.pid < 0) continue;
        int status = 0;
        while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        c.pid = -1;
    }
}
