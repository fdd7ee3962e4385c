// The start commands of the render servers, one per host, run at once through
// the shell with our values as separate arguments. Each runs in a process group
// of its own, so that a command still running when the set-up ends (success,
// failure or time-out) can be ended with everything it started and reaped. A
// command that returned is only reaped: what it started in the background (the
// render server) stays independent of the set-up from then on, unless a set-up
// that failed ends that group too.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class StartCommands {
public:
    StartCommands() = default;
    // Ends every command still running.
    ~StartCommands();
    StartCommands(const StartCommands&) = delete;
    StartCommands& operator=(const StartCommands&) = delete;

    // Runs `/bin/sh -c '<command> "$@"' sh <args...>` with the environment env,
    // without waiting for it; with `outputFd` as its standard output and error
    // when it is not -1. False, after the message, when it cannot run.
    bool start(const std::string& host, const std::string& command, const std::vector<std::string>& args,
               std::vector<std::string> env, int outputFd = -1);
    // Reaps the commands that have returned; true when none is running.
    bool reap();
    // The hosts whose command is still running.
    std::vector<std::string> running() const;
    // Ends every command still running with its process group, and reaps it.
    void endRunning();
    // Ends the process group of the command of each host index in `which`,
    // returned or not: what it started in the background goes with it.
    void endGroups(const std::vector<int>& which);

private:
    struct Command {
        std::string host;
        pid_t pid;    // -1 once reaped
        pid_t group;  // the process group the command leads
    };
    std::vector<Command> _commands;
};
