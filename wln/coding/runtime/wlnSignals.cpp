#include "wlnSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "wlnExitStatus.h"
#include "wlnRuntimeMessages.h"

namespace {

struct SignalRecord {
    int sig;
    siginfo_t info;
};
int signalPipe[2] = {-1, -1};
struct sigaction previousInt;
struct sigaction previousQuit;
void (*shutdownWork)() = nullptr;

void onSignal(int sig, siginfo_t* info, void*) {
    int saved = errno;
    SignalRecord r;
    std::memset(&r, 0, sizeof r);
    r.sig = sig;
    if (info != nullptr) r.info = *info;
    ssize_t n = write(signalPipe[1], &r, sizeof r);
    (void)n;
    errno = saved;
}

void callPrevious(const struct sigaction& prev, SignalRecord& r) {
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction != nullptr) prev.sa_sigaction(r.sig, &r.info, nullptr);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(r.sig);
    }
}

void watchSignals() {
    SignalRecord r;
    for (;;) {
        ssize_t n = read(signalPipe[0], &r, sizeof r);
        if (n == static_cast<ssize_t>(sizeof r)) break;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
    shutdownWork();
    callPrevious(r.sig == SIGQUIT ? previousQuit : previousInt, r);
    fflush(stdout);
    fflush(stderr);
    // Not exit(): the decode thread may still be running, and static objects
    // must not be destroyed under it.
    _exit(WLN_EXIT_SETUP);
}

}  // namespace

void wlnInstallSignalHandlers(void (*shutdown)()) {
    shutdownWork = shutdown;
    if (pipe2(signalPipe, O_CLOEXEC) != 0) {
        wln::say::noSignalPipe(strerror(errno));
        return;
    }
    fcntl(signalPipe[1], F_SETFL, fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    // The thread that acts on signals runs before the handlers feed it, so that a
    // missing thread leaves the default (ending) behaviour in place instead of
    // swallowing interrupts.
    try {
        std::thread(watchSignals).detach();
    } catch (...) {
        wln::say::noSignalThread();
        return;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGINT, &sa, &previousInt);
    sigaction(SIGQUIT, &sa, &previousQuit);
}
