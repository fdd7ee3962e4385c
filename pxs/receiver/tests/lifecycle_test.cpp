// The host's side of the library over time: payloads and the receivers they
// name, windows shared and rebound, receivers stopped while their sender
// stalls or their coordinator cannot be reached, shutdown run twice, the
// shared library as a host loads it, and a host process that leaves through
// exit() with the library still loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>

#include "ConferenceTestSupport.h"
#include "ReceiverProtocol.h"
#include "child_process.h"
#include "VYTPainter.h"
#include "pxsLimits.h"
#include "stream_test_support.h"
#include "udpPacketReader.h"

using namespace rcvtest;
using wlntest::eventually;
using Clock = std::chrono::steady_clock;

namespace {

// Drives the receiver library through the calls a host makes, against scripted senders that run
// when a receiver connects. The payload text names conference, key and port: windows started with
// the same text share one receiver, and a new text moves a window to another. Shutting the last
// window only marks its receiver; a later start-up or kel_receiver_lib_fini() ends it. Receivers
// and senders run beside the test, so results are awaited with eventually() and read from counts
// of sessions, receivers, payloads and windows. Further tests load the built library with dlopen,
// run a host as a child process and fill a UDP reader's queue.
constexpr unsigned W = 32, H = 24;

TEST(ReceiverTarget, PayloadAndHostParsing) {
    struct Case {
        const char* name;
        const char* host;
        const char* payload;
        int length;  // -1: the whole text
        // The display suffix is cut from mHost but stays in mNickname: "wallhost:2" gives
        // "wallhost" and "wallhost:2".
        const char* mHost;
        const char* nickname;
        const char* confid;
        const char* key;
        int miniPort;
    } cases[] = {
        {"single sign-on with port", "viewer", "SingleSignOnroom1:k3y%7300", -1, "viewer", "viewer", "room1", "k3y",
         7300},
        {"no port: full coordinator", "viewer", "SingleSignOnroom1:k3y", -1, "viewer", "viewer", "room1", "k3y", 0},
        {"no key", "viewer", "SingleSignOnroom1", -1, "viewer", "viewer", "room1", "", 0},
        {"port without digits", "viewer", "SingleSignOnroom1:k3y%", -1, "viewer", "viewer", "room1", "k3y", 0},
        {"length cuts the payload", "viewer", "SingleSignOnroom1:k3y%7300", 21, "viewer", "viewer", "room1", "k3y", 0},
        {"host with display", "wallhost:2", "SingleSignOnr:k", -1, "wallhost", "wallhost:2", "r", "k", 0},
        {"other payload takes the settings", "viewer", "something else", -1, "viewer", "viewer", "envroom", "envkey",
         0},
    };
    // Set for all cases, though only the payload without the SingleSignOn prefix may use them. The
    // "no key" case must end with an empty key, not with envkey.
    setenv("PXS_CONFERENCE_ID", "envroom", 1);
    setenv("PXS_CONFERENCE_KEY", "envkey", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        farendRcvr r;
        const std::string payload = c.payload;
        // A length of 21 covers the 12 characters of the prefix, 5 of room1, the colon and 3 of
        // k3y, so "%7300" is out of reach and the port stays 0.
        r.parseTarget(c.host, payload.c_str(), c.length < 0 ? int(payload.size()) : c.length);
        EXPECT_STREQ(r.mHost, c.mHost);
        EXPECT_STREQ(r.mNickname, c.nickname);
        EXPECT_STREQ(r.mConfId, c.confid);
        EXPECT_STREQ(r.mKey, c.key);
        EXPECT_EQ(r.mMiniPort, c.miniPort);
        // Parsing must leave the caller's text as it was.
        EXPECT_EQ(payload, c.payload);
    }
    unsetenv("PXS_CONFERENCE_ID");
    unsetenv("PXS_CONFERENCE_KEY");
    // A new receiver, parsed after the variables are gone, so nothing from the loop can stand in
    // for the defaults.
    farendRcvr r;
    // A host name of 128 characters is not shortened to fit: mHost stays empty.
    const std::string longHost(128, 'h');
    r.parseTarget(longHost.c_str(), "plain", 5);
    EXPECT_STREQ(r.mHost, "");
    EXPECT_STREQ(r.mConfId, "mtgx905");  // the installation's defaults
}

TEST(ReceiverTarget, SettingsDefaultsAndSkipThreshold) {
    // A threshold of 1 is raised to 2. The remaining expectations are defaults and hold only while
    // the environment does not set those values.
    setenv("PXS_SKIP_THRESHOLD", "1", 1);
    ReceiverSettings s;
    readReceiverSettings(&s);
    unsetenv("PXS_SKIP_THRESHOLD");
    EXPECT_EQ(s.skipThreshold, 2);
    EXPECT_EQ(s.blockThreshold, 30);
    EXPECT_EQ(s.maxIbWrite, 2147483647);
    EXPECT_EQ(s.udpStartPort, 7400);
    EXPECT_DOUBLE_EQ(s.skipFraction, 1.0);
    EXPECT_STREQ(s.listen, "127.0.0.1");
    EXPECT_STREQ(s.conferenceKey, "vyq407");
}

class Lifecycle : public ReceiverLibrary {
protected:
    // A sender that opens its stream, paints one frame into each window and
    // then holds the stream until the receiver ends it.
    pxssend::MiniCoordinator& painting(const std::string& confid, std::vector<unsigned long> windows) {
        // The window list is captured by value because the script runs after this method may have
        // returned. With an empty list the wait is met at once (0 >= 0) and nothing is painted,
        // which leaves a stream that is simply held open.
        return mini(confid, [this, windows](pxssend::StreamSender& s) {
            // Frames for windows the host has not entered yet would be dropped.
            if (!s.open(pxssend::Hello{}, rleOffer()) ||
                !eventually([&] { return pxsMappedWindows() >= int(windows.size()); }))
                return;
            for (unsigned long w : windows)
                if (!s.sendFrame(rle, std::uint32_t(w), 1, image.data(), W, H, 1)) return;
            s.closedWithin(30000);
        });
    }
    const Bytes image = randomImage(W, H, 9);
};

TEST_F(Lifecycle, SharedPayloadFeedsTwoWindowsFromOneReceiver) {
    viewer.watch(1, W, H);
    viewer.watch(2, W, H);
    auto& m = painting("shared", {1, 2});
    const std::string payload = ssoPayload("shared", KEY, m.port());
    startup(1, payload);
    startup(2, payload);
    ASSERT_TRUE(viewer.waitFrames(1, 1));
    ASSERT_TRUE(viewer.waitFrames(2, 1));
    EXPECT_TRUE(showsImage(viewer.picture(2), image, W, H));
    // Two start-ups with the same payload lead to one connection, one receiver and one payload
    // entry, but two window entries.
    EXPECT_EQ(m.sessions(), 1);
    EXPECT_EQ(farendRcvr::liveCount(), 1);
    EXPECT_EQ(pxsMappedPayloads(), 1);
    EXPECT_EQ(pxsMappedWindows(), 2);
    // One of two windows closed: the receiver goes on.
    PXS_Shutdown(1);
    // Marked receivers are stopped by the next start-up, so this call is what would end the shared
    // receiver if closing window 1 had wrongly marked it.
    startup(3, payload);
    EXPECT_EQ(farendRcvr::runningCount(), 1);
    EXPECT_EQ(m.sessionsDone(), 0);
}

TEST_F(Lifecycle, ReboundWindowStopsItsFormerReceiver) {
    auto& a = painting("first", {1});
    auto& b = painting("second", {1});
    startup(1, ssoPayload("first", KEY, a.port()));
    // The first receiver must have connected before the window is rebound; otherwise its session
    // might never begin, and the wait for its end would fail.
    ASSERT_TRUE(eventually([&] { return a.sessions() == 1; }));
    startup(1, ssoPayload("second", KEY, b.port()));
    // No PXS_Shutdown() is called: the second start-up alone has to end the first stream, while
    // the window keeps a single entry.
    EXPECT_TRUE(eventually([&] { return a.sessionsDone() == 1; }, std::chrono::seconds(3)));
    EXPECT_EQ(b.sessionsDone(), 0);
    EXPECT_EQ(pxsMappedPayloads(), 1);
    EXPECT_EQ(pxsMappedWindows(), 1);
}

TEST_F(Lifecycle, StreamThatEndedLetsItsPayloadStartAgain) {
    // The coordinator counts a session before it runs it, so the test can end
    // while this one still counts: the counter lives as long as the session.
    auto sessions = std::make_shared<std::atomic<int>>(0);
    auto& m = mini("again", [this, sessions](pxssend::StreamSender& s) {
        // The first stream ends at once; the second is held.
        if (s.open(pxssend::Hello{}, rleOffer()) && ++*sessions == 2) s.closedWithin(30000);
    });
    const std::string payload = ssoPayload("again", KEY, m.port());
    startup(1, payload);
    // Both conditions matter: the sender's side may be done while the receiver still counts as
    // running, and a start-up at that moment could join the old receiver instead of opening a
    // second session.
    ASSERT_TRUE(eventually([&] { return m.sessionsDone() == 1 && farendRcvr::runningCount() == 0; }));
    startup(1, payload);
    EXPECT_TRUE(eventually([&] { return m.sessions() == 2; }));
    EXPECT_EQ(pxsMappedPayloads(), 1);
}

TEST_F(Lifecycle, LastWindowShutStopsTheReceiverAtTheNextStartup) {
    pxstest::ScopedTimings timings;
    std::atomic<bool> stalled{false};
    // Nothing in this test listens on this port, so both unreachable cases fail to connect.
    const int closedPort = pxstest::freePortRange(0);
    struct Case {
        const char* name;
        std::function<std::string()> payload;
    };
    // Payloads are built by functions so that each case sets up its sender or port only when its
    // turn comes.
    const std::vector<Case> cases = {
        {"sender stalled in the middle of a message",
         [&] {
             auto& m = mini("stall", [&](pxssend::StreamSender& s) {
                 if (!s.open(pxssend::Hello{}, rleOffer())) return;
                 const pxssend::Bytes half = pxssend::messageHeader(pxssend::Message{});
                 // Only the first 20 bytes of a message header go out, which leaves the receiver
                 // waiting for the rest.
                 s.write(half.data(), 20);
                 stalled = true;
                 s.closedWithin(30000);
             });
             return ssoPayload("stall", KEY, m.port());
         }},
        {"mini-coordinator unreachable", [&] { return ssoPayload("none", KEY, closedPort); }},
        {"full coordinator unreachable",
         [&] {
             // This setting belongs to the class, not to one receiver. The case comes last, and
             // the keeper connects through its own mini-coordinator port, so nothing else here
             // depends on it.
             farendRcvr::setCoordinatorPort(closedPort);
             return ssoPayload("none", KEY, 0);
         }},
    };
    auto& keeper = painting("keeper", {});
    unsigned long window = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startup(window, c.payload());
        ASSERT_TRUE(eventually([&] { return farendRcvr::runningCount() >= 1; }));
        // A receiver may count as running before it reaches the blocking read or the failing
        // connection. The pause gives it time to get there, so that the stop is tested at that
        // point.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PXS_Shutdown(window);
        const auto start = Clock::now();
        // Another window's start-up stops the marked receiver.
        startup(window + 100, ssoPayload("keeper", KEY, keeper.port()));
        // A count of 1 means the keeper alone is left. The wait may last 3 s, longer than the 1500
        // ms allowed below, so a slow stop is still measured and printed.
        EXPECT_TRUE(eventually([] { return farendRcvr::runningCount() == 1; }, std::chrono::seconds(3)));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::printf("%s: stopped within %lld ms\n", c.name, (long long)ms);
        EXPECT_LT(ms, 1500);
        // Marks the keeper's receiver in turn; the next case's start-up stops it, and the keeper
        // then gets a new session.
        PXS_Shutdown(window + 100);
        window += 1;
    }
    // Confirms that the first case really got as far as the half-sent header.
    EXPECT_TRUE(stalled.load());
}

TEST_F(Lifecycle, ShutdownTwiceThenStartAgain) {
    viewer.watch(1, W, H);
    auto& m = painting("twice", {1});
    const std::string payload = ssoPayload("twice", KEY, m.port());
    startup(1, payload);
    ASSERT_TRUE(viewer.waitFrames(1, 1));
    kel_receiver_lib_fini();
    kel_receiver_lib_fini();
    EXPECT_EQ(farendRcvr::liveCount(), 0);
    EXPECT_EQ(pxsMappedPayloads(), 0);
    EXPECT_TRUE(eventually([&] { return m.sessionsDone() == 1; }));
    // After an explicit shutdown the library sets itself up again.
    startup(1, payload);
    // The viewer's count carries on across the shutdown: the first life gave frame 1, so reaching
    // 2 proves that the new receiver painted.
    EXPECT_TRUE(viewer.waitFrames(1, 2));
}

TEST_F(Lifecycle, InterfaceCallsThatChangeNothing) {
    pxstest::ScopedVerbosity verbose(1);
    ::testing::internal::CaptureStderr();
    const std::string payload = "SingleSignOnx:y%1";
    // A negative length and a null payload are both refused with 0, and neither may leave a
    // receiver or a window entry behind.
    EXPECT_EQ(PXS_Startup(1, "127.0.0.1", const_cast<char*>(payload.c_str()), -1, &HostViewer::frameReadyCallback), 0);
    EXPECT_EQ(PXS_Startup(1, "127.0.0.1", nullptr, 3, &HostViewer::frameReadyCallback), 0);
    PXS_Shutdown(42);
    PXS_SetRgbShifts();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(farendRcvr::liveCount(), 0);
    EXPECT_EQ(pxsMappedWindows(), 0);
    EXPECT_NE(err.find("PXS_Shutdown() ERROR  the window does not exist \n"), std::string::npos);
    EXPECT_NE(err.find("PXS_SetRgbShifts() WARNING: ignoring rgb shifts\n"), std::string::npos);
    EXPECT_EQ(err.find(KEY), std::string::npos);
}

// The callback is a plain function that receives no context pointer, so its counter has to live at
// namespace scope.
std::atomic<int> g_loadedFrames{0};
void loadedFrameReady(unsigned long) {
    ++g_loadedFrames;
}

TEST_F(Lifecycle, TheLibraryAsAHostLoadsIt) {
    pxstest::ScopedVerbosity verbose(1);
    // The loaded library keeps maps of its own: its window exists before its receiver.
    auto& m = mini("loaded", [this](pxssend::StreamSender& s) {
        if (s.open(pxssend::Hello{}, rleOffer()) && s.sendFrame(rle, 5, 1, image.data(), W, H, 1))
            s.closedWithin(30000);
    });
    // RTLD_NOW makes unresolved functions fail here and not at a first call. RTLD_LOCAL keeps the
    // library's symbols out of the global scope, so the test reaches them through dlsym.
    void* lib = dlopen(PXS_RECEIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"PXS_Startup", "PXS_RenderFrame", "PXS_Shutdown", "PXS_SetRgbShifts",
                             "kel_receiver_lib_fini", "sig_handler", "receiver_protocol", "set_bridge_callback",
                             "frameReady", "viewerWidth", "viewerHeight", "g_at_least_one_image"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The library's insides stay inside.
    EXPECT_EQ(dlsym(lib, "_Z13getVYTPainterv"), nullptr);
    // The variables are read before the first start-up, so these are their initial values.
    EXPECT_EQ(*static_cast<int*>(dlsym(lib, "viewerWidth")), 1600);
    EXPECT_EQ(*static_cast<int*>(dlsym(lib, "viewerHeight")), 1200);
    EXPECT_EQ(*static_cast<int*>(dlsym(lib, "g_at_least_one_image")), 0);

    auto start = reinterpret_cast<decltype(&PXS_Startup)>(dlsym(lib, "PXS_Startup"));
    auto render = reinterpret_cast<decltype(&PXS_RenderFrame)>(dlsym(lib, "PXS_RenderFrame"));
    const std::string payload = ssoPayload("loaded", KEY, m.port());
    EXPECT_EQ(start(5, "127.0.0.1", const_cast<char*>(payload.c_str()), int(payload.size()), &loadedFrameReady), 1);
    // The callback only announces a frame. The host then fetches the pixels itself with render,
    // here into 32 x 24 x 4 = 3072 bytes and through one rectangle that covers the whole picture.
    ASSERT_TRUE(eventually([] { return g_loadedFrames.load() >= 1; }));
    Bytes host(W * H * 4, 0);
    PXS_Rect r{0, 0, W, H};
    PXS_Region region{1, &r};
    render(5, host.data(), W, &region);
    EXPECT_TRUE(showsImage(host, image, W, H));

    ::testing::internal::CaptureStderr();
    // The pointers start and render lead into the library and must not be used after this call.
    dlclose(lib);  // the finaliser stops everything
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kel_receiver_lib_fini() FINISHED \n"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return m.sessionsDone() == 1; }));
}

TEST_F(Lifecycle, AHostThatExitsAfterStartupEndsCleanly) {
    // The host is a process of its own: its exit runs the run time's finalisers
    // and then the library's, under the sanitizers of the build. After a
    // dlclose the library's memory is gone: what its threads allocated and its
    // fini left behind shows as a leak. The coordinator's path sets up more
    // than the mini-coordinator's (the conference side's port settings).
    struct Case {
        const char* how;
        bool coordinator;  // through a coordinator (else a mini-coordinator)
    } cases[] = {{"exit", false}, {"dlclose", false}, {"exit", true}, {"dlclose", true}};
    // The receiver lives in the child, so pxsMappedWindows() in this process would say nothing
    // about it. The script therefore sends its frame without the wait that painting() has.
    const auto session = [this](pxssend::StreamSender& s) {
        if (s.open(pxssend::Hello{}, rleOffer()) && s.sendFrame(rle, 5, 1, image.data(), W, H, 1))
            s.closedWithin(30000);
    };
    pxstest::ScopedTimings timings;
    for (const Case& c : cases) {
        const std::string confid = std::string("leaving-") + c.how + (c.coordinator ? "-coordinator" : "");
        SCOPED_TRACE(confid);
        std::unique_ptr<pxstest::TestCoordinator> coordinator;
        std::unique_ptr<pxstest::TestSender> sender;
        // Port 0 stays in the payload for the coordinator cases and sends the receiver to the full
        // coordinator; the other cases put their mini-coordinator's port here.
        int miniPort = 0;
        if (c.coordinator) {
            coordinator = std::make_unique<pxstest::TestCoordinator>(4);
            sender = std::make_unique<pxstest::TestSender>(coordinator->port(), confid, KEY);
            // The sender must be in the conference before the child starts, so that the receiver
            // finds it there.
            ASSERT_TRUE(sender->joined(coordinator->conferences(), confid));
            // The session is set before the callback that leads to it is installed, and the
            // clean-up below removes them in the opposite order, so the callback is not left
            // installed without a session.
            pxssend::setBridgeSession(session);
            set_bridge_callback(&pxssend::bridgeToSession);
        } else {
            miniPort = mini(confid, session).port();
        }
        wlntest::ChildOptions o;
        // Without halt_on_error, undefined behaviour is only printed and the child could still end
        // with status 0.
        o.env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1";
        // The child is a separate process and learns the coordinator's port from its environment.
        if (coordinator) o.env["PXS_COORDINATOR_PORT"] = std::to_string(coordinator->port());
        o.timeout = std::chrono::seconds(60);
        std::vector<std::string> argv;
        // When an emulator is configured it becomes the program to run, and the host and its
        // arguments follow it.
        if (std::string(PXS_TEST_EMULATOR) != "") argv.push_back(PXS_TEST_EMULATOR);
        argv.insert(argv.end(), {PXS_EXIT_HOST, PXS_RECEIVER_LIBRARY, ssoPayload(confid, KEY, miniPort), c.how});
        const auto r = wlntest::runChild(argv, o);
        // The status means something only if the child left by itself, so this is checked first.
        // Its error output is attached to each check to show what the child reported.
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        if (c.coordinator) {
            sender->stop();
            coordinator->stop();
            set_bridge_callback(nullptr);
            pxssend::setBridgeSession(nullptr);
        } else {
            EXPECT_TRUE(eventually([&] { return minis.back()->sessionsDone() == 1; }));
        }
    }
}

}  // namespace

namespace {

// PXS_UDP_SKIP_THRESHOLD as the test sets it, restored after each test.
class UdpReaderQueue : public ::testing::Test {
protected:
    void SetUp() override {
        // m_had tells an unset variable from one set to an empty text. The value is copied because
        // a later setenv() may invalidate the pointer that getenv() returned.
        const char* value = std::getenv(kVariable);
        m_had = value != nullptr;
        if (value) m_saved = value;
    }
    void TearDown() override {
        if (m_had)
            setenv(kVariable, m_saved.c_str(), 1);
        else
            unsetenv(kVariable);
    }
    static constexpr const char* kVariable = "PXS_UDP_SKIP_THRESHOLD";
    std::string m_saved;
    bool m_had = false;
};

TEST_F(UdpReaderQueue, TheSkipThresholdBoundsTheQueue) {
    struct Case {
        const char* name;
        const char* value;  // nullptr: unset
        int limit;
    } cases[] = {
        {"unset: the default", nullptr, 500},
        {"a small value", "3", 3},
        {"0: the default", "0", 500},
        {"negative: the default", "-7", 500},
        {"huge: the cap", "2000000000", PXS_MAX_UDP_QUEUE},
    };
    // Declared outside the loop, so the painter outlives each reader that points to it.
    VYTPainter painter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            setenv(kVariable, c.value, 1);
        else
            unsetenv(kVariable);
        // No thread: nothing is taken off the queue.
        udpPacketReader reader(&painter, nullptr, [] { return false; });
        // Ten more than the limit: with a limit of 3, 13 datagrams are pushed, 3 stay queued and
        // 10 are dropped.
        for (int i = 0; i < c.limit + 10; ++i) {
            // The test does not free these buffers, so the reader has to release the ten it drops
            // as well as those it holds.
            auto* datagram = new unsigned char[8];
            std::memset(datagram, i & 0xFF, 8);
            reader.pushPacket(udpPackets{datagram, 8});
        }
        EXPECT_EQ(reader.queued(), c.limit);
        EXPECT_EQ(reader.dropped(), 10);
    }  // each reader's destructor frees what is still queued
}

}  // namespace
