// kel_x11_int: keeps the geometry of every window of one X display and answers
// queries about it on a per-user, per-display Unix socket.
//
// Two threads. The record thread seeds the cache from the window tree and then
// keeps it current from the window requests of all clients, intercepted with
// RECORD (or, without RECORD, by walking the tree again every 2 seconds). The
// serving thread accepts clients and answers one request at a time; it ends
// when no client has been connected for a while (or on a terminate request),
// stops and joins the record thread, and only then closes the display.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include "kelThread.h"
#include "kelWholeIo.h"
#include "x11intCache.h"
#include "x11intFiles.h"
#include "x11intRecord.h"

namespace {

using namespace x11int;

constexpr unsigned kLookupWaitMs = KEL_X11_INT_LOOKUP_WAIT_MS;
constexpr int kIdleSeconds = KEL_X11_INT_IDLE_SECONDS;
constexpr int kPollingPeriodMs = 2000;
constexpr int kRequestRestMs = 1000;  // the rest of a request that came in pieces

std::atomic<bool> g_terminate{false};
std::atomic<WindowCache*> g_cache{nullptr};
// Write end of a pipe the serving thread polls: a terminate request that comes
// after the flag was checked and before poll() blocks still wakes it, instead
// of leaving it asleep until the idle time runs out.
std::atomic<int> g_wakeFd{-1};

// A terminate request also ends a lookup that waits for a window, so that
// the program ends within moments even then.
void onTerminate(int) {
    const int savedErrno = errno;
    g_terminate = true;
    if (WindowCache* cache = g_cache.load()) cache->interruptWait();
    if (const int fd = g_wakeFd.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t r = write(fd, &byte, 1);  // a full pipe is awake already
    }
    errno = savedErrno;
}

int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// Adds every window below root (root itself included, with parent 0). A window
// whose attributes cannot be read ends its branch.
void seed(Display* dpy, WindowCache& cache, const std::atomic<bool>& stop) {
    std::vector<std::pair<Window, Window>> pending{{DefaultRootWindow(dpy), 0}};
    while (!pending.empty() && !stop) {
        const auto [window, parent] = pending.back();
        pending.pop_back();
        XWindowAttributes attr;
        if (!XGetWindowAttributes(dpy, window, &attr)) continue;
        WindowInfo info;
        info.window = static_cast<uint32_t>(window);
        info.parent = static_cast<uint32_t>(parent);
        info.x = attr.x;
        info.y = attr.y;
        info.width = attr.width;
        info.height = attr.height;
        info.visual = attr.visual ? static_cast<uint32_t>(XVisualIDFromVisual(attr.visual)) : 0;
        cache.update(info);
        Window root, up, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(dpy, window, &root, &up, &children, &count)) {
            // Listed order kept: the last pushed is walked first.
            for (unsigned i = count; i > 0; --i)
                pending.emplace_back(children[i - 1], window);
            if (children) XFree(children);
        }
    }
}

// Sleeps up to ms in slices so that a stop request is seen soon.
void pause(int ms, const std::atomic<bool>& stop) {
    for (int slept = 0; slept < ms && !stop; slept += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void requestCallback(XPointer closure, XRecordInterceptData* data) {
    auto* cache = reinterpret_cast<WindowCache*>(closure);
    if (data->category == XRecordFromClient && data->data != nullptr) {
        applyRequest(*cache, data->data, static_cast<size_t>(data->data_len) * 4, data->client_swapped);
    }
    XRecordFreeData(data);
}

struct recordStruct {
    Display* control = nullptr;    // cache walks and the RECORD control
    Display* intercept = nullptr;  // the recorded data
    WindowCache* cache = nullptr;
    std::atomic<bool> stop{false};

    static int callback(recordStruct* self);

private:
    XRecordContext startInterception();
    void intercept_until_stopped(XRecordContext context);
};

// Enables interception of the four window requests of all clients; 0 when the
// display offers no usable RECORD.
XRecordContext recordStruct::startInterception() {
    // Asked first so that a server without RECORD is told apart without the
    // client library's complaint about a missing extension.
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(control, "RECORD", &opcode, &event, &error)) return 0;
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor) || major != 1 || minor <= 11 || minor > 13) return 0;

    XSynchronize(control, True);
    const unsigned char opcodes[] = {X_CreateWindow, X_DestroyWindow, X_ReparentWindow, X_ConfigureWindow};
    XRecordRange* ranges[4] = {};
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
        ranges[i] = XRecordAllocRange();
        if (ranges[i] == nullptr) {
            ok = false;
            break;
        }
        ranges[i]->core_requests.first = opcodes[i];
        ranges[i]->core_requests.last = opcodes[i];
    }
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context = 0;
    if (ok) context = XRecordCreateContext(control, XRecordFromClientSequence, &clients, 1, ranges, 4);
    for (XRecordRange* r : ranges) {
        if (r) XFree(r);
    }
    ok = context != 0 &&
         XRecordEnableContextAsync(intercept, context, requestCallback, reinterpret_cast<XPointer>(cache));
    XSynchronize(control, False);
    if (!ok && context) {
        XRecordFreeContext(control, context);
        context = 0;
    }
    return context;
}

void recordStruct::intercept_until_stopped(XRecordContext context) {
    // Replies come on the intercepting connection; wait for them in poll so
    // that an idle display costs nothing and a stop request is seen quickly.
    const int fd = ConnectionNumber(intercept);
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 || XPending(intercept)) XRecordProcessReplies(intercept);
    }
    XRecordDisableContext(control, context);
    XRecordFreeContext(control, context);
    XSync(control, False);
}

int recordStruct::callback(recordStruct* self) {
    XSetErrorHandler(ignoreXError);
    // Interception starts before the walk: a window made while the walk runs
    // is then either walked or intercepted (requests queue up meanwhile and are
    // applied after it, in order). Walking first would lose the windows made in
    // between, and a question about one of them would wait in vain.
    const XRecordContext context = self->startInterception();
    seed(self->control, *self->cache, self->stop);
    if (context) {
        self->intercept_until_stopped(context);
        return 0;
    }
    std::fprintf(stderr,
                 "KEL: Warning failed to initialize resource control - you should configure RECORD X11 extension.\n");
    while (!self->stop) {
        pause(kPollingPeriodMs, self->stop);
        if (!self->stop) seed(self->control, *self->cache, self->stop);
    }
    return 0;
}

// Reads exactly n bytes; the rest of a request may take a moment, no longer.
bool readRequest(int fd, void* buf, size_t n) {
    kelIoLimits limits;
    limits.pauseMs = kRequestRestMs;
    return kelReadWhole(fd, buf, n, limits).ok();
}

// Only this user (or the super-user) may ask; the socket's mode says the same.
bool peerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid() || cred.uid == 0;
}

// wake: read end of the terminate pipe.
void serve(int listener, int wake, WindowCache& cache) {
    std::vector<int> clients;
    while (!g_terminate) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        const int n = poll(fds.data(), fds.size(), kIdleSeconds * 1000);
        if (n < 0) {
            if (errno != EINTR) std::fprintf(stderr, "KEL ERROR: error detected in select\n");
            continue;
        }
        if (n == 0) {
            if (clients.empty()) break;
            continue;
        }
        if (fds[1].revents != 0) break;
        std::vector<int> keep;
        for (size_t i = 2; i < fds.size(); ++i) {
            const int fd = fds[i].fd;
            const short ev = fds[i].revents;
            if (ev & (POLLERR | POLLNVAL)) {
                close(fd);
                cache.clearDestroyed();
                continue;
            }
            if (ev & (POLLIN | POLLHUP)) {
                WindowInfoRequest request;
                if (!readRequest(fd, &request, sizeof request)) {
                    close(fd);
                    continue;
                }
                const WindowInfo reply = cache.answer(request);
                if (!kelWriteWhole(fd, &reply, sizeof reply).ok()) {
                    close(fd);
                    continue;
                }
            }
            keep.push_back(fd);
        }
        clients.swap(keep);
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (peerIsUs(fd)) {
                    clients.push_back(fd);
                    cache.clearDestroyed();
                } else {
                    close(fd);
                }
            }
        }
    }
    for (int c : clients)
        close(c);
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage = "usage: kel_x11_int <display>\n";
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "KEL ERROR: need display name\n");
        std::fputs(usage, stderr);
        return 20;
    }
    const char* displayName = argv[1];
    Display* control = XOpenDisplay(displayName);
    Display* intercept = control ? XOpenDisplay(displayName) : nullptr;
    if (intercept == nullptr) {
        std::fprintf(stderr, "KEL ERROR: unable to open display \"%s\"\n", displayName);
        std::fputs(usage, stderr);
        if (control) XCloseDisplay(control);
        return 20;
    }
    std::signal(SIGPIPE, SIG_IGN);

    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "KEL ERROR: cannot create pipe.\n");
        XCloseDisplay(intercept);
        XCloseDisplay(control);
        return 0;
    }

    const std::string safe = safeDisplayName(displayName);
    const std::string sockPath = socketPath(geteuid(), safe);
    int listener = bindPrivateSocket(sockPath);
    if (listener < 0) {
        // A live instance answers on its socket; a socket nobody answers on is
        // a dead instance's and is taken over.
        if (instanceAnswers(sockPath)) {
            close(wake[0]);
            close(wake[1]);
            XCloseDisplay(intercept);
            XCloseDisplay(control);
            return 0;
        }
        unlink(sockPath.c_str());
        listener = bindPrivateSocket(sockPath);
        if (listener < 0) {
            std::fprintf(stderr, "KEL ERROR: cannot create unix socket.\n");
            close(wake[0]);
            close(wake[1]);
            XCloseDisplay(intercept);
            XCloseDisplay(control);
            return 0;
        }
    }
    const std::string pidFile = pidPath(geteuid(), safe);
    writePidFile(pidFile, getpid());

    // Terminate requests are taken before the socket answers, so that one sent
    // as soon as it does still ends the program cleanly.
    WindowCache cache(kLookupWaitMs);
    g_cache = &cache;
    g_wakeFd = wake[1];
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    listen(listener, 4);

    recordStruct record;
    record.control = control;
    record.intercept = intercept;
    record.cache = &cache;
    // The record thread leaves terminate requests to the serving thread.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    kelThread<recordStruct> thread(&record, &recordStruct::callback);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    serve(listener, wake[0], cache);

    close(listener);
    unlink(sockPath.c_str());
    unlink(pidFile.c_str());
    record.stop = true;
    thread.join();
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    g_cache = nullptr;
    g_wakeFd = -1;
    close(wake[0]);
    close(wake[1]);
    XCloseDisplay(intercept);
    XCloseDisplay(control);
    return 0;
}
