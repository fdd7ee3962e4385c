// The launcher natives from a Java VM: a small Java program drives them one
// scenario at a time; properties they set are read back with xprop.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"
#include "eventually.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace {

const std::string kLibrary = JNISOCK_LIBRARY;

class JniSockJava : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    wlntest::ChildResult java(const std::string& scenario, std::map<std::string, std::optional<std::string>> env) {
        const std::string libDir = kLibrary.substr(0, kLibrary.rfind('/'));
        wlntest::ChildOptions opt;
        opt.env = std::move(env);
        opt.timeout = std::chrono::seconds(60);
        if (std::string(JNISOCK_PRELOAD) != "") {
            opt.env["LD_PRELOAD"] = JNISOCK_PRELOAD;
            // The VM uses SIGSEGV itself and keeps memory to the end of the process.
            opt.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1";
        }
        auto r = wlntest::runChild({JNISOCK_JAVA, "-Xcheck:jni", "-Djava.library.path=" + libDir, "-cp",
                                    JNISOCK_CLASSES, "JniSockTest", scenario, dir.path()},
                                   opt);
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("OK\n"), std::string::npos) << r.out << r.err;
        for (const char* bad : {"WARNING in native method", "FATAL ERROR in native method"}) {
            EXPECT_EQ(r.out.find(bad), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find(bad), std::string::npos) << r.err;
        }
        return r;
    }

    wlntest::TempDir dir{"jnisock_"};
};

TEST_F(JniSockJava, SocketRoundTripsAndFailures) {
    java("sockets", {});
}

TEST_F(JniSockJava, ExecRunsOnlyKnownLengths) {
    // The VM does not collect the programs it starts; once it has ended, they
    // come to this process, which collects them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto r = java("exec", {});
    EXPECT_NE(r.out.find("errno 2"), std::string::npos) << "a failed exec says why: " << r.out;
    EXPECT_TRUE(wlntest::eventually([] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
    }));
}

TEST_F(JniSockJava, SameDisplay) {
    java("sameDisplay", {});
}

std::string xprop(const std::string& display, const std::string& property) {
    auto r = wlntest::runChild({"xprop", "-display", display, "-root", property});
    return r.out;
}

TEST_F(JniSockJava, RootWindowPropertiesOnTheDashboardDisplay) {
    wlntest::Xvfb x;
    ASSERT_TRUE(x.running()) << x.error();
    {
        Display* d = XOpenDisplay(x.display().c_str());
        ASSERT_NE(d, nullptr);
        const Atom a = XInternAtom(d, "WLN_TEST_INVALID_UTF8", False);
        XChangeProperty(d, DefaultRootWindow(d), a, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("\xff\xfeok"), 4);
        XCloseDisplay(d);
    }
    // DISPLAY names no server: the dashboard display must be the one used.
    const auto r =
        java("properties",
             {{"DISPLAY", ":59999"}, {"PXS_DASHBOARD_DISPLAY", "1"}, {"PXS_ORIGINAL_DISPLAY", "wall-" + x.display()}});
    EXPECT_NE(r.err.find("pxs_enable: PXS is now enabled on display \"" + x.display() + "\".\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Error: X error"), std::string::npos) << "the refused request is reported: " << r.err;

    // Format 8, no NUL, typed by the property's own atom.
    EXPECT_EQ(
        xprop(x.display(), "PXS_DASHBOARD_SOCKET"),
        "PXS_DASHBOARD_SOCKET(PXS_DASHBOARD_SOCKET) = 0x2f, 0x74, 0x6d, 0x70, 0x2f, 0x66, 0x69, 0x6e, 0x61, 0x6c\n");
    EXPECT_EQ(xprop(x.display(), "PXS_ENABLE"), "PXS_ENABLE(PXS_ENABLE) = 0x31\n");
    EXPECT_EQ(xprop(x.display(), "WLN_TEST_DELETE"), "WLN_TEST_DELETE:  not found.\n");
}

TEST_F(JniSockJava, WithoutADisplay) {
    const auto r = java("noDisplay", {{"DISPLAY", std::nullopt}, {"PXS_DASHBOARD_DISPLAY", std::nullopt}});
    EXPECT_NE(r.err.find("Error: Unable to open display\n"), std::string::npos) << r.err;
}

// The library exports exactly the natives that the classes declare.
TEST(JniSockExports, ExactlyTheDeclaredNatives) {
    // javac writes "JNIEXPORT <type> JNICALL <name>" on one line.
    std::set<std::string> declared;
    const std::regex native("JNICALL (Java_com_quvera_kel_launcher_\\w+)");
    DIR* d = opendir(JNISOCK_HEADERS);
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        std::ifstream in(std::string(JNISOCK_HEADERS) + "/" + e->d_name);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, native)) declared.insert(m[1]);
        }
    }
    closedir(d);
    EXPECT_EQ(declared.size(), 46u);

    auto r = wlntest::runChild({"nm", "-D", "--defined-only", kLibrary});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> exported;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string addr, type, name;
        fields >> addr >> type >> name;
        if (type == "T" || type == "t" || type == "W") exported.insert(name);
    }
    EXPECT_EQ(exported, declared);
}

}  // namespace
