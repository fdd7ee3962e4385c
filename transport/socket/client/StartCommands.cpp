/*
 * Spawns shell commands without waiting for them, then polls, lists or ends them. start() appends
 * one entry to _commands for each successful spawn, and the other methods work on that list.
 * Entries are never removed: reaping sets pid to -1 but keeps group, so indexes stay valid and a
 * returned command's group can still be ended.
 */
#include "StartCommands.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcessTree.h"
#include "Transfer.h"
#include "SocketMessages.h"

namespace {

// The pointers refer into the strings of v, which must stay alive and unchanged while the result
// is used.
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
                          std::vector<std::string> env, int outputFd) {
    // The final "sh" becomes $0, so args begin at $1 and "$@" keeps each one whole: "a b" arrives
    // as one argument, not two.
    std::vector<std::string> full = {"/bin/sh", "-c", command + " \"$@\"", "sh"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv = cStrings(full);
    std::vector<char*> envp = cStrings(env);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, led by the shell
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    }
    pid_t child = -1;
    const int rc = posix_spawn(&child, "/bin/sh", &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself. A command the shell cannot find still counts as
    // started, since only /bin/sh is spawned here.
    if (rc != 0) {
        wlnsock::say::startCommandNotRun(host.c_str(), std::strerror(rc));
        return false;
    }
    _commands.push_back({host, child, child});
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
        // An error such as ECHILD also counts as ended, or callers polling for true would never
        // get it; 0 means still running.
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

// Returned commands are left out, so their background processes survive.
void StartCommands::endRunning() {
    reap();
    std::vector<int> running;
    for (size_t i = 0; i < _commands.size(); ++i)
        if (_commands[i].pid >= 0) running.push_back(static_cast<int>(i));
    endGroups(running);
}

void StartCommands::endGroups(const std::vector<int>& which) {
    reap();
    std::vector<pid_t> groups;
    for (int i : which)
        if (i >= 0 && i < static_cast<int>(_commands.size())) groups.push_back(_commands[i].group);
    if (groups.empty()) return;
    // Members of a group may outlive its leader or ignore SIGTERM, and what the
    // command started may have left its group: all of it goes.
    endProcessGroups(groups, kTermGraceMs);
    for (int i : which) {
        if (i < 0 || i >= static_cast<int>(_commands.size())) continue;
        Command& c = _commands[i];
        // A pid of -1 would make waitpid wait for any child of this process.
        if (c.pid < 0) continue;
        int status = 0;
        while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        c.pid = -1;
    }
}
