// Starting a child program for a test: an argument vector (no shell), an optional
// environment, a bounded wait, and the child's output and exit status captured.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wlntest {

struct ChildResult {
    bool started = false;   // the program could be started at all
    bool timedOut = false;  // killed after the time limit
    bool exited = false;    // ended through exit(); status is valid
    int status = -1;        // exit status when exited
    int signal = 0;         // terminating signal when not exited
    std::string out;        // standard output
    std::string err;        // standard error
};

struct ChildOptions {
    // Variables to set (value) or remove (nullopt) on top of the current environment.
    std::map<std::string, std::optional<std::string>> env;
    bool clearEnv = false;                     // start from an empty environment
    std::chrono::milliseconds timeout{10000};  // bounded wait
    std::string input;                         // written to standard input, then closed
    std::string workDir;                       // empty: inherit
};

// Runs argv[0] (looked up on PATH when it has no slash) with argv.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& opt = {});

// Runs fn in a forked child; its return value is the exit status. For tests that
// must see a process end (or not end) by a signal. Output of the child is captured.
ChildResult runInChild(const std::function<int()>& fn,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Sends a signal to a running child started with startChild and collects it.
struct RunningChild {
    int pid = -1;
    int outFd = -1;
    int errFd = -1;
};
RunningChild startChild(const std::vector<std::string>& argv, const ChildOptions& opt = {});
ChildResult waitChild(RunningChild& child, std::chrono::milliseconds timeout);

}  // namespace wlntest
