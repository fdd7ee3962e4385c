#include "xvfb.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace wlntest {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Mesa unloads its driver when the last display closes; what the driver keeps for the
// life of the process is then reported as leaks from an unknown module, which no
// suppression can name. Held here, the driver stays mapped and the reports name it
// (the suppression file in testing/ lists the GL stack's own allocations).
[[maybe_unused]] const bool keepDriverLoaded = [] {
    dlopen(WLN_MESA_DRIVER, RTLD_LAZY | RTLD_NODELETE);
    return true;
}();
#endif

using Clock = std::chrono::steady_clock;
// A bound against a server that never comes up, not a claim on its speed: on a
// loaded machine, with many tests starting servers at once, loading the GL
// driver alone has taken more than 20 seconds.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(3);

// Reads the display number Xvfb writes to the pipe once it listens ("N\n").
int readDisplayNumber(int fd, Clock::time_point deadline) {
    std::string text;
    while (Clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[32];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.find('\n') != std::string::npos) break;
        if (text.size() > 16) break;
    }
    if (text.empty() || text.find('\n') == std::string::npos) return -1;
    int number = 0;
    for (char c : text) {
        if (c == '\n') break;
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
        if (number > 65535) return -1;
    }
    return number;
}

}  // namespace

Xvfb::Xvfb() : Xvfb(Options{}) {}

Xvfb::Xvfb(const Options& options) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        _error = "pipe failed";
        return;
    }
    // The write end reaches the server as descriptor 3 (4 when the pipe itself got 3, since
    // dup2 onto the same number would keep close-on-exec).
    int childFd = fds[1] == 3 ? 4 : 3;
    std::vector<std::string> args{"Xvfb",       "-displayfd", std::to_string(childFd), "-nolisten", "tcp", "-noreset",
                                  "+extension", "GLX"};
    for (int i = 0; i < options.screens; ++i) {
        args.push_back("-screen");
        args.push_back(std::to_string(i));
        args.push_back(std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                       std::to_string(options.depth));
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Only the write end of the pipe crosses into the server; its output goes nowhere
    // so that a test's own output stays readable.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], childFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own: an interrupt meant for the test does not end the server early.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&_pid, "Xvfb", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        _pid = -1;
        _error = rc == ENOENT ? "Xvfb not found: run scripts/setup" : "Xvfb could not be started";
        return;
    }
    int number = readDisplayNumber(fds[0], Clock::now() + kStartLimit);
    close(fds[0]);
    if (number < 0) {
        _error = "Xvfb did not report its display";
        stop();
        return;
    }
    std::string name = ":" + std::to_string(number);
    // The number is written once the server listens; one connection proves it.
    auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline) {
        if (Display* d = XOpenDisplay(name.c_str())) {
            XCloseDisplay(d);
            _number = number;
            _display = name;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    _error = "Xvfb on " + name + " accepts no connection";
    stop();
}

Xvfb::~Xvfb() {
    stop();
}

void Xvfb::stop() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    auto deadline = Clock::now() + kStopLimit;
    int status = 0;
    while (true) {
        pid_t r = waitpid(_pid, &status, WNOHANG);
        if (r == _pid || (r < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline) {
            kill(_pid, SIGKILL);
            while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _pid = -1;
    _number = -1;
    _display.clear();
}

}  // namespace wlntest
