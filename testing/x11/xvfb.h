// One X server of a test's own: Xvfb with GLX (Mesa's software renderer) on a
// display number it chooses itself (-displayfd), so that tests running side by
// side never meet on one display. The constructor returns once the server accepts
// connections (or has failed: running() is false); the destructor ends the server
// and reaps it, with SIGKILL after a bounded wait.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace wlntest {

class Xvfb {
public:
    struct Options {
        int screens = 1;
        int width = 640;
        int height = 480;
        int depth = 24;
        std::vector<std::string> extraArgs;  // e.g. "+extension", "RECORD"
    };

    Xvfb();
    explicit Xvfb(const Options& options);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return _number >= 0; }
    // ":N"; empty when the server did not start.
    const std::string& display() const { return _display; }
    // ":N.i"
    std::string screen(int i) const { return _display + "." + std::to_string(i); }
    int number() const { return _number; }
    pid_t pid() const { return _pid; }
    // What went wrong when running() is false.
    const std::string& error() const { return _error; }

private:
    void stop();

    pid_t _pid = -1;
    int _number = -1;
    std::string _display;
    std::string _error;
};

}  // namespace wlntest
