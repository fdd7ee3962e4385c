// gltest on a private X server with Mesa: it draws, survives resizes down to a
// strip, ends on Escape, and reports a missing display or GLX by its status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "eventually.h"
#include "picture.h"
#include "xvfb.h"

// After the test framework: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

const std::string kEmulator = WLN_TEST_EMULATOR;

std::vector<std::string> gltestCommand(std::vector<std::string> args) {
    std::vector<std::string> argv;
    if (!kEmulator.empty()) argv.push_back(kEmulator);
    argv.push_back(GLTEST_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Mesa unloads its driver before the process ends; what the driver keeps then
// shows as leaks of an unknown module. Leak reports of gltest are not wanted.
wlntest::ChildOptions gltestOptions() {
    wlntest::ChildOptions opt;
    const char* asan = std::getenv("ASAN_OPTIONS");
    opt.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    return opt;
}

wlntest::ChildResult xdotool(const wlntest::Xvfb& x, std::vector<std::string> args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    wlntest::ChildOptions opt;
    opt.env["DISPLAY"] = x.display();
    opt.timeout = 5s;
    return wlntest::runChild(argv, opt);
}

// An Escape key press sent to the window, as a window manager would pass it on.
bool sendEscape(const wlntest::Xvfb& x, const std::string& window) {
    Display* d = XOpenDisplay(x.display().c_str());
    if (d == nullptr) return false;
    const Window w = std::stoul(window);
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = d;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(d);
    ev.xkey.keycode = XKeysymToKeycode(d, XK_Escape);
    ev.xkey.same_screen = True;
    const Status ok = XSendEvent(d, w, True, KeyPressMask, &ev);
    XSync(d, False);
    XCloseDisplay(d);
    return ok != 0;
}

bool alive(int pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

bool centreLit(const wlntest::Image& screen) {
    for (int y = 190; y < 210; ++y) {
        for (int x = 190; x < 210; ++x) {
            const uint8_t* p = screen.px(x, y);
            if (p[0] + p[1] + p[2] > 60) return true;
        }
    }
    return false;
}

class GltestProgram : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.running()) << x.error(); }

    void TearDown() override {
        if (child.pid > 0) {
            kill(child.pid, SIGKILL);
            wlntest::waitChild(child, 5s);
        }
    }

    // Starts gltest and waits for its window; the window id, or empty.
    std::string start(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"-display", x.display()});
        child = wlntest::startChild(gltestCommand(extra), gltestOptions());
        std::string id;
        wlntest::eventually(
            [&] {
                auto r = xdotool(x, {"search", "--name", "Quvera Corvane gltest"});
                id = r.out.substr(0, r.out.find('\n'));
                return !id.empty() || !alive(child.pid);
            },
            30s);
        return id;
    }

    wlntest::Xvfb x;
    wlntest::RunningChild child;
};

TEST_F(GltestProgram, DrawsSurvivesResizesAndEndsOnEscape) {
    const std::string win = start({"-nextgen"});
    ASSERT_FALSE(win.empty()) << "no window";

    // The logo turns: sooner or later the centre shows it.
    wlntest::Image screen;
    EXPECT_TRUE(wlntest::eventually([&] { return centreLit(screen = wlntest::grabScreen(x.display())); }, 30s));
    if (!centreLit(screen)) wlntest::writePng(::testing::TempDir() + "gltest_screen.png", screen);

    for (const auto& [w, h] : {std::pair{800, 400}, {30, 1}, {1, 30}, {1, 1}, {400, 400}}) {
        ASSERT_EQ(xdotool(x, {"windowsize", win, std::to_string(w), std::to_string(h)}).status, 0);
        std::this_thread::sleep_for(200ms);  // a few frames at that size
        ASSERT_TRUE(alive(child.pid)) << "after a resize to " << w << " x " << h;
    }

    ASSERT_TRUE(sendEscape(x, win));
    auto r = wlntest::waitChild(child, 30s);
    child.pid = -1;
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\nQuvera* Corvane gltest 1.4.0-2\n-h for options\n\n", 0), 0u) << r.out;
}

TEST_F(GltestProgram, NoStarsStillDraws) {
    const std::string win = start({"-stars", "0", "-vsync"});
    ASSERT_FALSE(win.empty());
    EXPECT_TRUE(wlntest::eventually([&] { return centreLit(wlntest::grabScreen(x.display())); }, 30s));
    ASSERT_TRUE(sendEscape(x, win));
    auto r = wlntest::waitChild(child, 30s);
    child.pid = -1;
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(GltestFailures, WithoutADisplay) {
    auto r = wlntest::runChild(gltestCommand({"-display", ":59999"}), gltestOptions());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unable to open display (:59999), exiting!\n");
}

TEST(GltestFailures, WithoutGlx) {
    wlntest::Xvfb::Options noGlx;
    noGlx.extraArgs = {"-extension", "GLX"};
    wlntest::Xvfb x(noGlx);
    ASSERT_TRUE(x.running()) << x.error();
    auto r = wlntest::runChild(gltestCommand({"-display", x.display()}), gltestOptions());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Unable to create GLXContext, exiting!\n"), std::string::npos) << r.err;
}

}  // namespace
