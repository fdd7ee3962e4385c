// The farend program end to end: the coordinator program, a test sender in
// the sender role of the conference and the farend on a private X server. The
// sender's picture arrives in the window, acknowledgements come back, and the
// farend ends with status 0 when the stream does. Once with run-length
// rectangles (the farend links the run code), with rectangles far larger than
// the window, and once with the JPEG codec.
#include <gtest/gtest.h>
// After the test framework: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/in.h>

#include "ConferenceTestSupport.h"
#include "ReceiverProtocol.h"
#include "child_process.h"
#include "eventually.h"
#include "kelCodecAdmin.h"
#include "picture.h"
#include "pxsTestSender.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace {

using wlntest::eventually;
using wlntest::Image;

constexpr int kW = 64, kH = 48;
const char* const kKey = "e2e-secret-k3y";

std::vector<std::string> withEmulator(const std::string& program) {
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_EMULATOR) != "") argv.push_back(WLN_TEST_EMULATOR);
    argv.push_back(program);
    return argv;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
}

class FarendEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.running()) << m_x.error();
        ASSERT_TRUE(m_root.ok());
        // The codec folder of this word size, with the two codecs the farend loads by name.
        const std::string dir = m_root.path() + "/codecs/" + (sizeof(void*) == 8 ? "lib64" : "lib");
        ::mkdir((m_root.path() + "/codecs").c_str(), 0700);
        ::mkdir(dir.c_str(), 0700);
        ASSERT_TRUE(copyFile(PXS_TEST_JCL, dir + "/libkel_jcl.so"));
        ASSERT_TRUE(copyFile(PXS_TEST_TILES, dir + "/libkel_tiles.so"));

        m_port = pxstest::freePortRange(4);
        ASSERT_GT(m_port, 0);
        m_env["PXS_COORDINATOR_PORT"] = std::to_string(m_port);
        m_env["PXS_TOP_PORT"] = std::to_string(m_port + 4);
        wlntest::ChildOptions o;
        o.env = m_env;
        o.env["PXS_VERBOSE"] = "9";
        m_coordinator = wlntest::startChild(withEmulator(PXS_TEST_COORDINATOR), o);
        ASSERT_TRUE(eventually([&] { return pxstest::connectTo(m_port) != nullptr; }));

        m_display = XOpenDisplay(m_x.display().c_str());
        ASSERT_NE(m_display, nullptr);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, kW, kH, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
        set_bridge_callback(&pxssend::bridgeToSession);
    }

    void TearDown() override {
        set_bridge_callback(nullptr);
        pxssend::setBridgeSession(nullptr);
        if (m_display) XCloseDisplay(m_display);
        if (m_coordinator.pid > 0) {
            ::kill(m_coordinator.pid, SIGTERM);
            const auto r = wlntest::waitChild(m_coordinator, std::chrono::seconds(10));
            EXPECT_EQ(r.err.find(kKey), std::string::npos) << "the key shows in the coordinator's output";
        }
    }

    // Runs the farend and a sender whose bridge plays `frames` and then waits for
    // the picture before it ends the stream.
    wlntest::ChildResult play(const std::function<bool(pxssend::StreamSender&)>& frames, const Image& want,
                              int tolerance, std::string* why) {
        std::atomic<bool> pictureSeen{false}, sessionOk{false};
        pxssend::setBridgeSession([&](pxssend::StreamSender& s) {
            pxssend::Hello hello;
            hello.bpp = 4;
            hello.farendProgram = true;
            hello.ct = 0;
            hello.display = m_x.display();
            hello.udpPort = m_udpPort;
            if (!s.open(hello, {}, why) || !frames(s)) return;
            // Once the picture shows, frame 1 is complete on every path: its acknowledgement.
            eventually([&] { return pictureSeen.load(); }, std::chrono::seconds(60));
            pxssend::Ack ack;
            if (!s.requestAck(m_window, 1) || !s.readAck(&ack, 20000)) {
                *why = "no acknowledgement";
                return;
            }
            if (ack.type != 11 || ack.percent != 100 || ack.frame != 1 || ack.sequence != 0 || ack.length != 1480) {
                *why = "acknowledgement fields";
                return;
            }
            sessionOk = true;
        });
        wlntest::ChildOptions o;
        o.env = m_env;
        o.env["DISPLAY"] = m_x.display();
        o.env["KEL_ROOT"] = m_root.path();
        o.env["PXS_CONFERENCE_KEY"] = kKey;
        // Every message level: the key must show at none.
        o.env["PXS_VERBOSE"] = "9";
        o.timeout = std::chrono::seconds(90);
        auto argv = withEmulator(PXS_TEST_FAREND);
        argv.insert(argv.end(), {"127.0.0.1", "room"});
        wlntest::RunningChild farend = wlntest::startChild(argv, o);
        pxstest::ScopedTimings timings;
        pxstest::TestSender sender(m_port, "room", kKey);

        wlntest::Comparison c;
        const bool arrived = eventually(
            [&] {
                XSync(m_display, False);
                c = wlntest::compareImages(wlntest::grabDrawable(m_display, m_window, 0, 0, kW, kH), want, tolerance,
                                           tolerance ? 1.0 : 0.0);
                return c.same;
            },
            std::chrono::seconds(60));
        if (!arrived)
            wlntest::compareImages(wlntest::grabDrawable(m_display, m_window, 0, 0, kW, kH), want, tolerance, 0.0,
                                   std::string(::testing::TempDir()) + "farend_e2e.png");
        pictureSeen = true;
        wlntest::ChildResult r = wlntest::waitChild(farend, std::chrono::seconds(60));
        sender.stop();
        EXPECT_TRUE(arrived) << "largest difference " << c.largest << ", differing " << c.differing;
        EXPECT_TRUE(sessionOk.load()) << *why;
        return r;
    }

    // A rectangle of frame 1 coded by the run-length codec (2 on the wire), and the frame's end.
    pxssend::Message runLength(int x, int y, int width, int height, std::size_t length) const {
        pxssend::Message m;
        m.window = m_window;
        m.type = pxssend::TYPE_DATA;
        m.length = static_cast<std::int32_t>(length);
        m.x = static_cast<std::uint32_t>(x);
        m.y = static_cast<std::uint32_t>(y);
        m.width = static_cast<std::uint32_t>(width);
        m.height = static_cast<std::uint32_t>(height);
        m.frame = 1;
        m.codec = 0x20000;
        return m;
    }
    pxssend::Message endOfFrame() const {
        pxssend::Message end = runLength(0, 0, kW, kH, 0);
        end.type = pxssend::TYPE_END;
        return end;
    }

    wlntest::Xvfb m_x;
    wlntest::TempDir m_root{"farend_root_"};
    int m_port = 0;
    std::map<std::string, std::optional<std::string>> m_env;
    wlntest::RunningChild m_coordinator;
    Display* m_display = nullptr;
    Window m_window = 0;
    std::uint32_t m_udpPort = 0;
};

// The window's pixel at (x, y) as a stream pixel of these first three bytes shows it.
void shows(Image& want, int x, int y, const std::uint8_t* bytes) {
    std::uint8_t* px = want.px(x, y);
    px[0] = bytes[2];
    px[1] = bytes[1];
    px[2] = bytes[0];
}

void expectCleanEnd(const wlntest::ChildResult& r) {
    ASSERT_TRUE(r.exited) << "timed out: " << r.timedOut << "\n" << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string banner =
        std::string("Quvera* Corvane ") + (sizeof(void*) == 8 ? "64" : "32") + "-bit PXS receiver";
    EXPECT_NE(r.err.find(banner), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << "the key shows in the output";
    EXPECT_EQ(r.out.find(kKey), std::string::npos) << "the key shows in the output";
}

TEST(FarendProgram, WrongArgumentCountsPrintTheUsage) {
    for (int extra : {0, 5}) {
        auto argv = withEmulator(PXS_TEST_FAREND);
        for (int i = 0; i < extra; ++i)
            argv.push_back("a" + std::to_string(i));
        const auto r = wlntest::runChild(argv);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 20);
        EXPECT_NE(r.err.find("usage: farend <host> [<conferenceID> [<conferenceKey> [<nickname>]]]\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(FarendEndToEnd, RunExpandedRectangleArrivesAndTheFarendEnds) {
    // A 20 x 10 rectangle at (8, 6): 100 pixels of one colour, then 100 of another.
    // The stream's rows come bottom row first, and pixels keep the X image's byte order.
    const std::uint8_t runs[] = {0x10, 0x20, 0xC0, 99, 0x90, 0x40, 0x08, 99};
    Image want(kW, kH);
    for (int i = 0; i < 200; ++i)
        shows(want, 8 + i % 20, 6 + 9 - i / 20, i < 100 ? runs : runs + 4);
    std::string why;
    const auto r = play(
        [&](pxssend::StreamSender& s) {
            return s.send(runLength(8, 6, 20, 10, sizeof runs), runs, sizeof runs) && s.send(endOfFrame());
        },
        want, 0, &why);
    expectCleanEnd(r);
}

// A 100-byte message claiming the largest rectangle a tile may have, and one
// wholly outside the window: the farend paints what shows of the first, drops
// the second, paints the next rectangle and ends with status 0.
TEST_F(FarendEndToEnd, HugeRunLengthRectanglesLeaveTheFarendRunning) {
    // 25 runs: the first 256 pixels of the rectangle's first row (the window's bottom row) in one colour.
    std::uint8_t huge[100];
    for (int i = 0; i < 25; ++i) {
        const std::uint8_t run[4] = {std::uint8_t(0x30 + i), 0x50, 0x70, 255};
        std::memcpy(huge + 4 * i, run, 4);
    }
    const std::uint8_t small[] = {0x10, 0x20, 0xC0, 99};  // 100 pixels: a 20 x 5 rectangle
    Image want(kW, kH);
    for (int x = 0; x < kW; ++x)
        shows(want, x, kH - 1, huge);
    for (int i = 0; i < 100; ++i)
        shows(want, 8 + i % 20, 6 + i / 20, small);
    std::string why;
    const auto r = play(
        [&](pxssend::StreamSender& s) {
            return s.send(runLength(0, kH - 16384, 16384, 16384, sizeof huge), huge, sizeof huge) &&
                   s.send(runLength(20000, 20000, 16384, 16384, sizeof huge), huge, sizeof huge) &&
                   s.send(runLength(8, 6, 20, 5, sizeof small), small, sizeof small) && s.send(endOfFrame());
        },
        want, 0, &why);
    expectCleanEnd(r);
    char dropped[160];
    std::snprintf(dropped, sizeof dropped,
                  "KEL PXS: rectangle 16384x16384 at 20000,20000 outside the %dx%d image of window 0x%x, dropped\n", kW,
                  kH, static_cast<unsigned>(m_window));
    EXPECT_NE(r.err.find(dropped), std::string::npos) << r.err;
}

TEST_F(FarendEndToEnd, JpegFrameArrives) {
    setenv("KEL_ROOT", m_root.path().c_str(), 1);
    kelCodecAdmin admin;
    kelCodecMgr* jpeg = admin.loadCodec("libkel_jcl.so");
    ASSERT_NE(jpeg, nullptr);
    // A smooth picture, as JPEG likes it.
    std::vector<std::uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
    Image want(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* p = &rgba[(static_cast<size_t>(y) * kW + x) * 4];
            p[0] = static_cast<std::uint8_t>(40 + x * 2);
            p[1] = static_cast<std::uint8_t>(60 + y * 2);
            p[2] = 128;
            p[3] = 255;
            // Image row y lands on window row kH - 1 - y; red and blue trade places.
            shows(want, x, kH - 1 - y, p);
        }
    std::string why;
    const auto r =
        play([&](pxssend::StreamSender& s) { return s.sendFrame(jpeg, m_window, 1, rgba.data(), kW, kH, 2); }, want, 12,
             &why);
    expectCleanEnd(r);
}

TEST_F(FarendEndToEnd, ExpressPacketArrivesOverUdp) {
    // A 16 x 8 tile at (4, 4), the whole of its frame: two 8 x 8 MCUs, one packet.
    pxssend::UdpSender udp;
    m_udpPort = udp.port();
    pxssend::Bytes pixels(16 * 8 * 4);
    Image want(kW, kH);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) {
            std::uint8_t* p = &pixels[(static_cast<size_t>(r) * 16 + c) * 4];
            p[0] = static_cast<std::uint8_t>(c * 15);
            p[1] = static_cast<std::uint8_t>(r * 30);
            p[2] = 0xA0;
            shows(want, 4 + c, 4 + 7 - r, p);  // bottom row first
        }
    std::string why;
    const auto r = play(
        [&](pxssend::StreamSender& s) {
            pxssend::Bytes probe;
            sockaddr_in from{};
            pxssend::Hello hello;
            if (!udp.receive(&probe, &from, 20000) || probe != pxssend::expectedProbe(hello.token)) {
                why = "no probe with the header's token";
                return false;
            }
            pxssend::Message seen;
            seen.type = pxssend::TYPE_PROBE_SEEN;
            if (!s.send(seen)) return false;
            pxssend::Express e;
            e.window = m_window;
            e.frame = -1;  // the last packet of frame 1
            e.mcus = 2;
            e.x = e.frameX = 4;
            e.y = e.frameY = 4;
            e.width = e.frameWidth = 16;
            e.height = e.frameHeight = 8;
            return udp.sendTo(from, pxssend::expressPacket(e, pixels).data(), 32 + pixels.size());
        },
        want, 0, &why);
    expectCleanEnd(r);
}

TEST_F(FarendEndToEnd, MissingTilesCodecEndsWith20) {
    const std::string lib = m_root.path() + "/codecs/" + (sizeof(void*) == 8 ? "lib64" : "lib") + "/libkel_tiles.so";
    ASSERT_EQ(::unlink(lib.c_str()), 0);
    pxssend::setBridgeSession([](pxssend::StreamSender&) {});
    wlntest::ChildOptions o;
    o.env = m_env;
    o.env["DISPLAY"] = m_x.display();
    o.env["KEL_ROOT"] = m_root.path();
    o.env["PXS_CONFERENCE_KEY"] = kKey;
    o.timeout = std::chrono::seconds(60);
    auto argv = withEmulator(PXS_TEST_FAREND);
    argv.insert(argv.end(), {"127.0.0.1", "room"});
    wlntest::RunningChild farend = wlntest::startChild(argv, o);
    pxstest::ScopedTimings timings;
    pxstest::TestSender sender(m_port, "room", kKey);
    const auto r = wlntest::waitChild(farend, std::chrono::seconds(60));
    sender.stop();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 20);
    const std::string folder = m_root.path() + "/codecs/" + (sizeof(void*) == 8 ? "lib64" : "lib") + "/";
    EXPECT_NE(r.err.find("KEL PXS: Unable to load codec library: 'libkel_tiles.so' in " + folder +
                         "\nKEL PXS: Initialization failed ... exiting\n"),
              std::string::npos)
        << r.err;
}

// A farend whose key is not the sender's says so at the default verbosity and
// ends with status 1, whichever side's half of the key test fails.
TEST_F(FarendEndToEnd, RefusedKeyIsSaidAndEndsWith1) {
    struct Case {
        const char* name;
        const char* key;
        const char* line;
    } cases[] = {
        {"another length", "e2e-secret", "the key test with the sender failed"},
        // The sender shows the even positions, the farend checks them.
        {"differs where the sender shows", "X2e-secret-k3y", "the key test with the sender failed"},
        // The farend shows the odd positions, the sender checks them and closes.
        {"differs where the farend shows", "eXe-secret-k3y",
         "the sender closed the data connection after the key test"},
    };
    pxssend::setBridgeSession([](pxssend::StreamSender&) {});
    pxstest::ScopedTimings timings;
    pxstest::TestSender sender(m_port, "room", kKey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wlntest::ChildOptions o;
        o.env = m_env;
        o.env["DISPLAY"] = m_x.display();
        o.env["KEL_ROOT"] = m_root.path();
        o.env["PXS_CONFERENCE_KEY"] = c.key;
        o.env["PXS_VERBOSE"] = std::nullopt;
        o.timeout = std::chrono::seconds(60);
        auto argv = withEmulator(PXS_TEST_FAREND);
        argv.insert(argv.end(), {"127.0.0.1", "room"});
        const auto r = wlntest::runChild(argv, o);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("KEL PXS: the conference key was refused: ") + c.line + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(c.key), std::string::npos) << "the key shows in the output";
        EXPECT_EQ(r.err.find(kKey), std::string::npos) << "the key shows in the output";
    }
}

}  // namespace
