// The round-trip estimate: parsing ping's summary, the running average, and the
// ping command run against a stand-in that prints a ping-like summary.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "kelIPAddr.h"
#include "kelRoundTripTime.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Feeds ping outputs straight into the estimate.
class FedRoundTripTime : public kelRoundTripTime {
public:
    FedRoundTripTime() : kelRoundTripTime(kelIPAddr(0x7F000001u)) {}
    void feed(const char* text) { takeReply(text); }
};

TEST(RoundTripParse, TakesTheAverageOfPingsSummary) {
    struct Case {
        const char* text;
        // Expected value in microseconds, or -1 for no usable reply. An average of 0.123 ms
        // becomes 123.
        int last;
    };
    // The average is the second number behind the equals sign, with or without a fraction: 1/2/3/0
    // gives 2 ms, so 2000. The words before "min" differ between ping versions and must not
    // matter.
    const Case cases[] = {
        {"--- x ping statistics ---\n1 packets transmitted, 1 received\n"
         "rtt min/avg/max/mdev = 0.040/0.123/0.200/0.010 ms\n",
         123},
        {"round-trip min/avg/max = 1.000/2.500/4.000 ms\n", 2500},
        {"rtt min/avg/max/mdev = 1/2/3/0 ms", 2000},
        {"1 packets transmitted, 0 received, 100% packet loss, time 0ms\n", -1},
        {"rtt min/avg/max/mdev = 0.000/0.000/0.000/0.000 ms\n", -1},  // not above 0
        {"rtt min/avg/max/mdev = 1.5", -1},                           // no second number
        {"rtt min/avg/max/mdev = 1/abc/3/0 ms", -1},
        {"min=", -1},
        {"min", -1},
        {"", -1},
        {nullptr, -1},
        {"rtt min/avg/max/mdev = 1/99999999999/3/0 ms", INT_MAX},  // capped, not overflowed
    };
    for (const Case& c : cases) {
        // A fresh object for every row keeps the reply count at 0 or 1 and the average free of
        // earlier rows.
        FedRoundTripTime rtt;
        rtt.feed(c.text);
        EXPECT_EQ(rtt.getLast(), c.last) << (c.text ? c.text : "(null)");
        EXPECT_EQ(rtt.getReplyCount(), c.last > 0 ? 1 : 0) << (c.text ? c.text : "(null)");
        EXPECT_EQ(rtt.getAverage(), c.last > 0 ? c.last : -1) << (c.text ? c.text : "(null)");
    }
}

TEST(RoundTripAverage, AveragesRepliesAndFadesAfter1000Samples) {
    FedRoundTripTime rtt;
    rtt.feed("rtt min/avg/max/mdev = 1/1.000/1/0 ms");
    rtt.feed("rtt min/avg/max/mdev = 1/3.000/1/0 ms");
    // The replies are 1000 and 3000 microseconds, so the mean is 4000 / 2 = 2000.
    EXPECT_EQ(rtt.getAverage(), 2000);
    rtt.feed("no reply");
    EXPECT_EQ(rtt.getLast(), -1);
    EXPECT_EQ(rtt.getAverage(), 2000);  // a lost packet is no sample

    FedRoundTripTime fading;
    for (int i = 0; i < 1001; ++i) {
        fading.feed("rtt min/avg/max/mdev = 1/1.000/1/0 ms");
    }
    EXPECT_EQ(fading.getAverage(), 1000);
    // After more than 1000 samples the average stands for one sample only.
    fading.feed("rtt min/avg/max/mdev = 1/3.000/1/0 ms");
    // The old average of 1000 now weighs as one sample: (1000 + 3000) / 2 = 2000. With its full
    // weight of 1001 samples the result would stay near 1002.
    EXPECT_EQ(fading.getAverage(), 2000);
    // Only the weight of the average is reduced; the reply count goes on from 1001 to 1002.
    EXPECT_EQ(fading.getReplyCount(), 1002);
}

// Runs the real code path against the stand-in ping, first on PATH.
class RoundTripPing : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // Saved before the first assertion, because TearDown() runs even when SetUp() fails and
        // needs the old value.
        _savedPath = path ? std::optional<std::string>(path) : std::nullopt;
        const std::string fake = std::string(KEL_TEST_DATA_DIR) + "/fakebin";
        ASSERT_EQ(access((fake + "/ping").c_str(), X_OK), 0) << "stand-in ping is not executable";
        setenv("PATH", (fake + ":" + _savedPath.value_or("/usr/bin:/bin")).c_str(), 1);

        ASSERT_TRUE(_tmp.ok());
        _dir = _tmp.path();
        unsetenv("KEL_FAKE_PING_AVG");
        unsetenv("KEL_FAKE_PING_HANG");
        setenv("KEL_FAKE_PING_ARGS", (_dir / "args").c_str(), 1);
        setenv("KEL_FAKE_PING_PIDFILE", (_dir / "pid").c_str(), 1);
    }

    void TearDown() override {
        if (_savedPath) {
            setenv("PATH", _savedPath->c_str(), 1);
        }
        // The environment belongs to the whole test process; left in place, these variables would
        // reach later tests.
        for (const char* v :
             {"KEL_FAKE_PING_AVG", "KEL_FAKE_PING_HANG", "KEL_FAKE_PING_ARGS", "KEL_FAKE_PING_PIDFILE"}) {
            unsetenv(v);
        }
    }

    // Gives an empty string when the file does not exist, and waitForPid() relies on this to mean
    // "not written yet".
    std::string readFile(const char* name) const {
        std::ifstream in(_dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The stand-in's process id, once it has written it (bounded wait).
    pid_t waitForPid() const {
        // At most 1000 rounds of 10 ms, about ten seconds. The result -1 must be caught before
        // kill(), where it would address many processes.
        for (int i = 0; i < 1000; ++i) {
            const std::string text = readFile("pid");
            if (!text.empty()) {
                return static_cast<pid_t>(std::stol(text));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Signal 0 delivers nothing and only tests for existence. An ended child that was not waited
    // for still exists as a zombie, so ESRCH shows that it was reaped as well.
    static bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

    std::optional<std::string> _savedPath;
    wlntest::TempDir _tmp{"kel_rtt_"};
    fs::path _dir;
};

TEST_F(RoundTripPing, StartsPingWithItsArgumentsAndReadsTheAverage) {
    setenv("KEL_FAKE_PING_AVG", "1.500", 1);
    kelRoundTripTime rtt(kelIPAddr("10.1.2.3"));
    EXPECT_TRUE(rtt.isValid());
    // A call collects the reply to the previous request and then sends a new one. The first call
    // has nothing to collect; the second returns 1500 from the first request, so requests run one
    // ahead of replies.
    EXPECT_EQ(rtt.getRoundTripTime(), -1);  // nothing sent before
    EXPECT_EQ(rtt.getRequestCount(), 1);
    EXPECT_EQ(rtt.getRoundTripTime(), 1500);
    EXPECT_EQ(rtt.getRequestCount(), 2);
    EXPECT_EQ(rtt.getReplyCount(), 1);
    EXPECT_EQ(rtt.getAverage(), 1500);
    EXPECT_EQ(readFile("args"), "-c\n1\n-A\n-B\n-s\n1000\n-W\n2\n-q\n10.1.2.3\n");

    setenv("KEL_FAKE_PING_AVG", "2.500", 1);
    EXPECT_EQ(rtt.getRoundTripTime(), 1500);  // the second request still ran with 1.500
    rtt.recvReply();
    EXPECT_EQ(rtt.getLast(), 2500);
    // The three replies are 1500, 1500 and 2500; integer division of 5500 by 3 gives 1833.
    EXPECT_EQ(rtt.getAverage(), (1500 + 1500 + 2500) / 3);
    rtt.recvReply();  // nothing outstanding: no change
    EXPECT_EQ(rtt.getLast(), 2500);
    EXPECT_EQ(rtt.getReplyCount(), 3);
}

TEST_F(RoundTripPing, LostPacketGivesMinusOne) {
    kelRoundTripTime rtt(kelIPAddr(0x7F000001u));
    ASSERT_TRUE(rtt.sendRequest());
    rtt.recvReply();
    EXPECT_EQ(rtt.getLast(), -1);
    EXPECT_EQ(rtt.getReplyCount(), 0);
    EXPECT_EQ(rtt.getAverage(), -1);
}

TEST_F(RoundTripPing, SilentPingIsGivenUpAfterTheTimeout) {
    setenv("KEL_FAKE_PING_HANG", "1", 1);
    kelRoundTripTime rtt(kelIPAddr(0x7F000001u), 300);
    ASSERT_TRUE(rtt.sendRequest());
    // The process id has to be known before recvReply() ends the command; afterwards it could not
    // be shown that this very process is gone.
    const pid_t pid = waitForPid();
    ASSERT_GT(pid, 0);
    const auto before = std::chrono::steady_clock::now();
    rtt.recvReply();
    // The bound is deliberately wide for slow machines; it only has to tell giving up from waiting
    // on the hanging command.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ(rtt.getLast(), -1);
    EXPECT_TRUE(processGone(pid)) << "the silent command was neither ended nor reaped";
}

TEST_F(RoundTripPing, OutstandingRequestEndsWithTheObject) {
    setenv("KEL_FAKE_PING_HANG", "1", 1);
    pid_t pid = -1;
    {
        kelRoundTripTime rtt(kelIPAddr(0x7F000001u));
        ASSERT_TRUE(rtt.sendRequest());
        pid = waitForPid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(processGone(pid));
}

TEST_F(RoundTripPing, MissingPingGivesNoReply) {
    const std::string empty = (_dir / "empty").string();
    fs::create_directory(empty);
    setenv("PATH", empty.c_str(), 1);
    kelRoundTripTime rtt(kelIPAddr(0x7F000001u), 2000);
    // Some process emulators report a failed exec only through the child's exit.
    if (rtt.sendRequest()) {
        EXPECT_EQ(rtt.getRequestCount(), 1);
    } else {
        EXPECT_EQ(rtt.getRequestCount(), 0);
    }
    // Must cope with both cases above, a child that ended without output and no child at all.
    rtt.recvReply();
    EXPECT_EQ(rtt.getLast(), -1);
}

}  // namespace
