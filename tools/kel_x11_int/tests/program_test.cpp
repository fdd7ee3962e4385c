// kel_x11_int as a program on a private X server: answers about windows that
// other clients create, move, resize, reparent and destroy; the polling
// fall-back without RECORD; one instance per user and display; clients that
// misbehave; the end after the last client and on a terminate request.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "eventually.h"
#include "xvfb.h"
#include "x11intCache.h"
#include "x11intFiles.h"

// After the test framework: Xlib's macros would break its headers.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using x11int::WindowInfo;
using Clock = std::chrono::steady_clock;

// Put in front of the program by command() when it is not empty, so that the helper runs under it;
// when empty, the program is started directly.
const std::string kEmulator = WLN_TEST_EMULATOR;
// Yardstick for the timing checks: an answer in under half of it did not wait for the window, one
// that took at least three quarters of it did. The checks hold only if the test program waits this
// long.
constexpr auto kLookupWait = std::chrono::milliseconds(KEL_X11_INT_TEST_WAIT_MS);

std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (!kEmulator.empty()) argv.push_back(kEmulator);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Works for direct children: waitpid gives 0 while the child runs. A call that finds it ended also
// collects it, so the exit status cannot be read afterwards.
bool alive(int pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// One client of the helper's socket.
class Client {
public:
    // A failed connect leaves _fd at -1 and ok() false instead of failing the test, because
    // start() uses this constructor to probe for a listening socket. A path longer than sun_path
    // is cut; the zeroed struct keeps the terminator.
    explicit Client(const std::string& path) {
        _fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(_fd);
            _fd = -1;
        }
        timeval limit{30, 0};  // bounded: no test waits for ever on an answer
        if (_fd >= 0) setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() {
        if (_fd >= 0) close(_fd);
    }
    bool ok() const { return _fd >= 0; }
    int fd() const { return _fd; }

    // The answer; all fields 0xEE when none came.
    WindowInfo ask(uint32_t op, unsigned long window) {
        WindowInfo reply;
        // The fill tells "no answer" from the all-zero answer that the helper gives for a window
        // it does not know.
        std::memset(static_cast<void*>(&reply), 0xEE, sizeof reply);
        const x11int::WindowInfoRequest req{op, static_cast<uint32_t>(window)};
        // MSG_NOSIGNAL turns a connection closed by the helper into a failed send; SIGPIPE would
        // end the whole test program.
        if (send(_fd, &req, sizeof req, MSG_NOSIGNAL) != sizeof req) return reply;
        size_t got = 0;
        // A stream socket may deliver the reply in pieces. A close or the receive timeout ends the
        // loop and leaves 0xEE in the bytes that did not come.
        while (got < sizeof reply) {
            const ssize_t r = recv(_fd, reinterpret_cast<char*>(&reply) + got, sizeof reply - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        return reply;
    }

private:
    int _fd = -1;
};

// Also proves that an answer came, since the 0xEE fill left by a failed ask() is not zero.
bool isZero(const WindowInfo& i) {
    return i.window == 0 && i.parent == 0 && i.x == 0 && i.y == 0 && i.width == 0 && i.height == 0 && i.visual == 0;
}

// Selects which way the helper takes: with RECORD switched off in the server, startInterception()
// returns 0 and the helper falls back to repeated walks.
wlntest::Xvfb::Options withRecord(bool record) {
    wlntest::Xvfb::Options o;
    o.extraArgs = {record ? "+extension" : "-extension", "RECORD"};
    return o;
}

// A bare X client that speaks the protocol most-significant byte first, the
// other order from this host's: its requests reach the helper swapped.
class BigEndianClient {
public:
    // Each early return leaves _ok false, so a test must check ok() before it uses root or creates
    // windows.
    explicit BigEndianClient(int displayNumber) {
        _fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", displayNumber);
        timeval limit{10, 0};
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        // Connection setup: 'B' for most significant byte first, a pad byte, protocol 11.0, then
        // zero lengths for the authorization name and data. The server must therefore accept
        // clients without authorization.
        const unsigned char setup[12] = {'B', 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0};
        if (!put(setup, sizeof setup)) return;
        std::vector<unsigned char> head(8);
        // A first byte of 1 means the connection was accepted. Bytes 6 and 7 give the length of
        // what follows in units of 4 bytes.
        if (!get(head) || head[0] != 1) return;
        std::vector<unsigned char> rest(static_cast<size_t>(u16(head, 6)) * 4);
        if (!get(rest)) return;
        // Offsets within the setup reply after its first 8 bytes.
        _idBase = u32(rest, 4);
        const size_t vendor = u16(rest, 16);
        const size_t formats = rest[21];
        // The first screen follows the fixed 32 bytes, the vendor string padded to a multiple of
        // 4, and 8 bytes for each pixmap format. A vendor string of 21 bytes and 7 formats give 32
        // + 24 + 56 = 112. The screen starts with its root window id.
        const size_t screen = 32 + ((vendor + 3) & ~size_t(3)) + 8 * formats;
        if (screen + 4 > rest.size()) return;
        root = u32(rest, screen);
        _ok = true;
    }
    ~BigEndianClient() { close(_fd); }
    bool ok() const { return _ok; }

    // Sends the request and returns the id without waiting; call sync() before relying on the
    // window. The client picks the id itself: the base granted at setup combined with a counter
    // that starts at 1, so ids do not repeat.
    uint32_t createWindow(uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h) {
        const uint32_t id = _idBase | ++_ids;
        std::vector<unsigned char> r;
        r.push_back(1);
        r.push_back(0);
        // Request length in 4-byte units: 32 bytes in total, as no attribute values follow.
        be16(r, 8);
        be32(r, id);
        be32(r, parent);
        // The cast keeps the two's complement bits: -12 becomes 0xFFF4 and goes out as FF F4.
        be16(r, uint16_t(x));
        be16(r, uint16_t(y));
        be16(r, w);
        be16(r, h);
        be16(r, 0);
        be16(r, 1);  // border, InputOutput
        be32(r, 0);
        be32(r, 0);  // visual CopyFromParent, no values
        send(r);
        return id;
    }
    void configure(uint32_t window, int16_t x, uint16_t height) {
        std::vector<unsigned char> r;
        r.push_back(12);
        r.push_back(0);
        be16(r, 5);
        be32(r, window);
        // Value mask: bit 0 is x and bit 3 is height. The values must follow in the order of their
        // bits, x before height, and each takes 4 bytes, which makes the 20 bytes announced above.
        be16(r, 0x9);
        be16(r, 0);
        // Widened with its sign first: -7 must go out as 0xFFFFFFF9, not as 0x0000FFF9.
        be32(r, uint32_t(int32_t(x)));
        be32(r, height);
        send(r);
    }
    // A round trip (GetInputFocus): everything sent before has been handled.
    bool sync() {
        const unsigned char req[4] = {43, 0, 0, 1};
        if (!put(req, 4)) return false;
        std::vector<unsigned char> reply(32);
        // An error caused by an earlier request arrives before the reply and starts with 0, so a
        // rejected createWindow() or configure() shows up here as false.
        return get(reply) && reply[0] == 1;
    }

    uint32_t root = 0;

private:
    static void be16(std::vector<unsigned char>& v, uint16_t x) {
        v.push_back(uint8_t(x >> 8));
        v.push_back(uint8_t(x));
    }
    static void be32(std::vector<unsigned char>& v, uint32_t x) {
        be16(v, uint16_t(x >> 16));
        be16(v, uint16_t(x));
    }
    static uint16_t u16(const std::vector<unsigned char>& v, size_t o) { return uint16_t(v[o] << 8 | v[o + 1]); }
    static uint32_t u32(const std::vector<unsigned char>& v, size_t o) {
        return uint32_t(u16(v, o)) << 16 | u16(v, o + 2);
    }
    void send(const std::vector<unsigned char>& r) { put(r.data(), r.size()); }
    bool put(const unsigned char* p, size_t n) { return ::send(_fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n); }
    // Fills the buffer to the size it already has; false when the server closes the connection or
    // the 10 second limit passes.
    bool get(std::vector<unsigned char>& buf) {
        size_t got = 0;
        while (got < buf.size()) {
            const ssize_t r = recv(_fd, buf.data() + got, buf.size() - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

    int _fd = -1;
    bool _ok = false;
    uint32_t _idBase = 0;
    uint32_t _ids = 0;
};

// Gives each test its own X server, a plain Xlib connection to it for making windows, and the
// helpers started with start(). Helpers whose pid is still positive are killed and collected in
// TearDown().
class KelX11Int : public testing::Test {
protected:
    explicit KelX11Int(bool record = true) : x(withRecord(record)) {}

    void SetUp() override {
        ASSERT_TRUE(x.running()) << x.error();
        dpy = XOpenDisplay(x.display().c_str());
        ASSERT_NE(dpy, nullptr);
        root = DefaultRootWindow(dpy);
        rootVisual = XVisualIDFromVisual(DefaultVisual(dpy, DefaultScreen(dpy)));
        // The same functions the helper calls, with the same display string, so that the test
        // looks at the very files the helper uses.
        const std::string safe = x11int::safeDisplayName(x.display().c_str());
        socketPath = x11int::socketPath(geteuid(), safe);
        pidPath = x11int::pidPath(geteuid(), safe);
        // Files left from an earlier run on the same display number would send the helper down its
        // take-over path.
        unlink(socketPath.c_str());
        unlink(pidPath.c_str());
    }

    void TearDown() override {
        for (auto& h : helpers) {
            // A pid of -1 marks a helper that a test has already collected. The check matters:
            // kill() with -1 would signal every process this user may signal.
            if (h.pid > 0 && alive(h.pid)) kill(h.pid, SIGKILL);
            if (h.pid > 0) wlntest::waitChild(h, 5s);
        }
        if (dpy) XCloseDisplay(dpy);
        unlink(socketPath.c_str());
        unlink(pidPath.c_str());
    }

    // Starts a helper and waits until its socket answers; its index in helpers.
    size_t start(const std::string& program = KEL_X11_INT_TEST_PROGRAM) {
        helpers.push_back(wlntest::startChild(command(program, {x.display()})));
        const int pid = helpers.back().pid;
        // The probe is itself a client that connects and leaves at once. The wait also ends when
        // the helper has exited, so success here does not mean that it runs; tests that depend on
        // it check alive() or ok().
        EXPECT_TRUE(wlntest::eventually([&] { return Client(socketPath).ok() || !alive(pid); }, 20s));
        return helpers.size() - 1;
    }

    // Ends a helper by a terminate request and collects it.
    wlntest::ChildResult stop(size_t i) {
        kill(helpers[i].pid, SIGTERM);
        auto r = wlntest::waitChild(helpers[i], 20s);
        helpers[i].pid = -1;
        return r;
    }

    // XSync returns once the server has handled the request, so other clients can use the window
    // from then on. The border is 0, so absolute positions are plain sums of the offsets.
    Window create(Window parent, int x0, int y0, unsigned w, unsigned h) {
        const Window win =
            XCreateWindow(dpy, parent, x0, y0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent, 0, nullptr);
        XSync(dpy, False);
        return win;
    }

    // Runs as a separate X client on the private server, so its requests come from a connection
    // other than dpy.
    wlntest::ChildResult xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        wlntest::ChildOptions opt;
        opt.env["DISPLAY"] = x.display();
        return wlntest::runChild(args, opt);
    }

    wlntest::Xvfb x;
    Display* dpy = nullptr;
    Window root = 0;
    unsigned long rootVisual = 0;
    std::string socketPath, pidPath;
    std::vector<wlntest::RunningChild> helpers;
};

TEST_F(KelX11Int, TreeChangesAndDestroy) {
    start();
    Client c(socketPath);
    ASSERT_TRUE(c.ok());

    // Made right after the start: walked or intercepted, never lost between.
    const Window a = create(root, 10, 20, 200, 150);
    const Window b = create(a, 5, 6, 100, 80);
    const Window w = create(b, 7, 8, 30, 40);

    // Operation 1 gives the position relative to the root: x is 10 + 5 + 7 = 22 and y is 20 + 6 +
    // 8 = 34, with parent 0. Operation 0 below gives the window's own values, relative to its
    // parent.
    WindowInfo abs = c.ask(1, w);
    EXPECT_EQ(abs.window, w);
    EXPECT_EQ(abs.parent, 0u);
    EXPECT_EQ(abs.x, 22);
    EXPECT_EQ(abs.y, 34);
    EXPECT_EQ(abs.width, 30);
    EXPECT_EQ(abs.height, 40);
    EXPECT_EQ(abs.visual, rootVisual);
    WindowInfo rec = c.ask(0, w);
    EXPECT_EQ(rec.parent, b);
    EXPECT_EQ(rec.x, 7);
    EXPECT_EQ(rec.visual, rootVisual) << "created with the parent's visual";
    EXPECT_EQ(c.ask(2, w).window, 0u);

    // Another client moves, resizes and reparents.
    ASSERT_EQ(xdotool({"windowmove", std::to_string(w), "50", "60"}).status, 0);
    // Asked repeatedly because the server has moved the window before the intercepted request
    // reaches the helper's cache.
    EXPECT_TRUE(wlntest::eventually(
        [&] {
            rec = c.ask(0, w);
            return rec.x == 50 && rec.y == 60;
        },
        10s))
        << rec.x << "," << rec.y;
    ASSERT_EQ(xdotool({"windowsize", std::to_string(w), "70", "80"}).status, 0);
    EXPECT_TRUE(wlntest::eventually(
        [&] {
            rec = c.ask(0, w);
            return rec.width == 70 && rec.height == 80;
        },
        10s));
    XMapWindow(dpy, a);
    XMoveWindow(dpy, a, 11, 21);
    XSync(dpy, False);
    EXPECT_TRUE(wlntest::eventually([&] { return c.ask(0, a).x == 11; }, 10s));
    // Back to the position that the sums after the reparenting count on.
    XMoveWindow(dpy, a, 10, 20);
    XSync(dpy, False);
    EXPECT_TRUE(wlntest::eventually([&] { return c.ask(0, a).x == 10; }, 10s));
    ASSERT_EQ(xdotool({"windowreparent", std::to_string(w), std::to_string(a)}).status, 0);
    EXPECT_TRUE(wlntest::eventually([&] { return c.ask(0, w).parent == a; }, 10s));
    // xdotool chooses the position within the new parent, so it is read from the server. As w is
    // now a direct child of a, its absolute x is 10 + attr.x.
    XWindowAttributes attr;
    XGetWindowAttributes(dpy, w, &attr);
    abs = c.ask(1, w);
    EXPECT_EQ(abs.x, 10 + attr.x);
    EXPECT_EQ(abs.y, 20 + attr.y);
    EXPECT_EQ(abs.width, 70);

    // Destroyed windows are answered at once, below the destroyed one too.
    XDestroyWindow(dpy, a);
    XSync(dpy, False);
    // Once a is known to be gone, its descendants must be too, so b and w are asked without
    // retries and against the clock.
    EXPECT_TRUE(wlntest::eventually([&] { return isZero(c.ask(0, a)); }, 10s));
    auto t0 = Clock::now();
    EXPECT_TRUE(isZero(c.ask(0, b)));
    EXPECT_TRUE(isZero(c.ask(0, w)));
    EXPECT_LT(Clock::now() - t0, kLookupWait / 2) << "no wait for destroyed windows";

    // A new client clears the list: the same question waits for the window again.
    Client other(socketPath);
    ASSERT_TRUE(other.ok());
    // serve() answers waiting requests before it accepts a connection in the same round. Without
    // this extra question, the next one could be answered while the list of destroyed windows is
    // still there.
    EXPECT_TRUE(isZero(c.ask(0, 1)));  // served after the new connection is taken
    t0 = Clock::now();
    EXPECT_TRUE(isZero(c.ask(0, w)));
    EXPECT_GE(Clock::now() - t0, kLookupWait * 3 / 4);

    const auto r = stop(0);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    // Also shows that RECORD was in use: the fall-back prints a warning.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0) << "the socket is removed at the end";
}

TEST_F(KelX11Int, ClientOfTheOtherByteOrder) {
    start();
    Client c(socketPath);
    BigEndianClient big(x.number());
    ASSERT_TRUE(big.ok());
    ASSERT_EQ(big.root, root);
    // Numbers that change when their bytes are swapped: 345 is 0x0159 and would read as 22785. The
    // negative x checks the sign as well.
    const uint32_t a = big.createWindow(big.root, -12, 345, 600, 70);
    const uint32_t b = big.createWindow(a, 3, 4, 5, 6);
    big.configure(b, -7, 900);
    // Makes sure the server has handled the three requests, and without an error, before the
    // helper is asked.
    ASSERT_TRUE(big.sync());
    WindowInfo rec = c.ask(0, a);
    EXPECT_EQ(rec.window, a);
    EXPECT_EQ(rec.parent, root);
    EXPECT_EQ(rec.x, -12);
    EXPECT_EQ(rec.y, 345);
    EXPECT_EQ(rec.width, 600);
    EXPECT_EQ(rec.height, 70);
    // The first answer may still show the window as created, with height 6. Height and x change in
    // one request, so x needs no wait of its own; width is not in the mask and stays 5.
    EXPECT_TRUE(wlntest::eventually(
        [&] {
            rec = c.ask(0, b);
            return rec.height == 900;
        },
        10s));
    EXPECT_EQ(rec.parent, a);
    EXPECT_EQ(rec.x, -7);
    EXPECT_EQ(rec.width, 5);
}

TEST_F(KelX11Int, OneInstancePerUserAndDisplay) {
    const size_t first = start();
    ASSERT_TRUE(alive(helpers[first].pid));
    // Finds the socket taken and answering, so it ends by itself with status 0.
    auto second = wlntest::runChild(command(KEL_X11_INT_TEST_PROGRAM, {x.display()}));
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(alive(helpers[first].pid));
    Client c(socketPath);
    EXPECT_EQ(c.ask(0, root).window, root);

    // A dead instance leaves its files behind; the next one takes them over.
    kill(helpers[first].pid, SIGKILL);
    wlntest::waitChild(helpers[first], 10s);
    helpers[first].pid = -1;
    ASSERT_EQ(access(socketPath.c_str(), F_OK), 0);
    const size_t third = start();
    ASSERT_TRUE(alive(helpers[third].pid));
    Client d(socketPath);
    EXPECT_EQ(d.ask(0, root).window, root);
}

TEST_F(KelX11Int, StaleFilesWithALivePidAreTakenOver) {
    // A socket nobody listens on, and a pid file naming a live process.
    const int fd = x11int::bindPrivateSocket(socketPath);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is closed at the end of the statement, so the pid is on disk before the
    // helper starts. The helper decides by the socket, not by this pid.
    std::ofstream(pidPath) << getpid() << '\0';
    const size_t h = start();
    ASSERT_TRUE(alive(helpers[h].pid));
    Client c(socketPath);
    EXPECT_EQ(c.ask(0, root).window, root);
    // Can be read at once: the helper writes its pid before it listens, and start() has waited for
    // a connection.
    std::ifstream in(pidPath);
    std::string text;
    std::getline(in, text, '\0');
    EXPECT_NE(text, std::to_string(getpid())) << "the pid file names the new instance";
}

TEST_F(KelX11Int, ShortRequestsAreDropped) {
    start();
    Client good(socketPath);
    {
        // Leaves the scope with a request cut short, so the helper reads the end of the stream
        // inside it.
        Client shortAndGone(socketPath);
        ASSERT_EQ(send(shortAndGone.fd(), "12345", 5, MSG_NOSIGNAL), 5);
    }
    EXPECT_EQ(good.ask(0, root).window, root);

    Client shortAndStays(socketPath);
    ASSERT_EQ(send(shortAndStays.fd(), "12345", 5, MSG_NOSIGNAL), 5);
    char byte;
    // The helper gives the rest of the request a limited time and then closes, which reads as 0
    // here. A result of -1 would mean that the receive timeout had passed.
    EXPECT_EQ(recv(shortAndStays.fd(), &byte, 1, 0), 0) << "dropped without an answer";
    EXPECT_EQ(good.ask(0, root).window, root);
    EXPECT_EQ(good.ask(1, root).width, 640);
}

TEST_F(KelX11Int, EndsAfterTheLastClient) {
    // This program's idle time has to be well below the 30 seconds allowed for its end. The idle
    // time counts from the moment the last client has left.
    const size_t h = start(KEL_X11_INT_IDLE_PROGRAM);
    { Client c(socketPath); }
    auto r = wlntest::waitChild(helpers[h], 30s);
    helpers[h].pid = -1;
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0);
    EXPECT_NE(access(pidPath.c_str(), F_OK), 0) << "the pid file outlived the program";
}

// The installed program waits up to 1000 s for a window; a terminate request
// still ends it at once.
TEST_F(KelX11Int, TerminateEndsAWaitingLookup) {
    const size_t h = start(KEL_X11_INT_PROGRAM);
    Client c(socketPath);
    ASSERT_EQ(c.ask(0, root).window, root);
    // No window has this id, so the lookup waits until the terminate handler interrupts it. The
    // zeros show that the client still gets an answer; a bare close would leave the 0xEE fill.
    std::thread asker([&] { EXPECT_TRUE(isZero(c.ask(0, 0x7ffffff0))); });
    std::this_thread::sleep_for(300ms);  // the lookup is waiting by now, or soon
    const auto r = stop(h);
    // Joined before the checks, since the thread uses c and must not outlive it.
    asker.join();
    EXPECT_TRUE(r.exited);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
}

// Needs no X server: each case ends before a display is opened, or with one that cannot be opened.
// Output is compared in full, so the usage text must go to stdout for help and to stderr after an
// error.
TEST(KelX11IntArguments, MissingOrBadDisplay) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 20, "", "KEL ERROR: need display name\nusage: kel_x11_int <display>\n"},
        {{":0", "extra"}, 20, "", "KEL ERROR: need display name\nusage: kel_x11_int <display>\n"},
        {{":59999"}, 20, "", "KEL ERROR: unable to open display \":59999\"\nusage: kel_x11_int <display>\n"},
        {{"--help"}, 0, "usage: kel_x11_int <display>\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
        auto r = wlntest::runChild(command(KEL_X11_INT_TEST_PROGRAM, c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Without RECORD the tree is walked again every 2 seconds.
class KelX11IntPolling : public KelX11Int {
protected:
    KelX11IntPolling() : KelX11Int(false) {}
};

TEST_F(KelX11IntPolling, WalksFindChangesButKeepDestroyedWindows) {
    const size_t h = start();
    Client c(socketPath);
    const Window a = create(root, 30, 40, 50, 60);
    XMapWindow(dpy, a);
    XSync(dpy, False);
    WindowInfo rec;
    // The window may be made after the first walk has passed; then a later walk has to find it.
    EXPECT_TRUE(wlntest::eventually(
        [&] {
            rec = c.ask(0, a);
            return rec.window == a;
        },
        20s));
    EXPECT_EQ(rec.x, 30);
    EXPECT_EQ(rec.visual, rootVisual) << "a walk reads the real visual";
    XMoveWindow(dpy, a, 5, 6);
    XSync(dpy, False);
    EXPECT_TRUE(wlntest::eventually([&] { return c.ask(0, a).x == 5; }, 20s));
    XDestroyWindow(dpy, a);
    XSync(dpy, False);
    // Longer than the 2 second pause between walks, so that a walk can run after the window is
    // gone.
    std::this_thread::sleep_for(2500ms);  // one more walk
    EXPECT_EQ(c.ask(0, a).window, a) << "walks do not remove windows";

    const auto r = stop(h);
    EXPECT_EQ(r.status, 0);
    // The warning is printed once, before the repeated walks begin, so stderr holds exactly this
    // line.
    EXPECT_EQ(r.err,
              "KEL: Warning failed to initialize resource control - you should configure RECORD X11 extension.\n");
}

}  // namespace
