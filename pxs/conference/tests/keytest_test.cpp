// The split key test between the two ends of a data connection, and that no key
// reaches standard error at any verbosity.
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ConferenceTestSupport.h"
#include "KeyTest.h"

namespace {

using pxs::KEY_FAREND_SIDE;
using pxs::KEY_SENDER_SIDE;
using pxs::KeyTestResult;

TEST(KeyShare, EachSideShowsItsHalf) {
    EXPECT_EQ(pxs::keyShare("abcdef", KEY_SENDER_SIDE), "a*c*e*");
    EXPECT_EQ(pxs::keyShare("abcdef", KEY_FAREND_SIDE), "*b*d*f");
    // Odd length: the sender hides (n - 1) / 2 characters, the farend (n + 1) / 2.
    EXPECT_EQ(pxs::keyShare("abcde", KEY_SENDER_SIDE), "a*c*e");
    EXPECT_EQ(pxs::keyShare("abcde", KEY_FAREND_SIDE), "*b*d*");
    EXPECT_EQ(pxs::keyShare(nullptr, KEY_FAREND_SIDE), "");
}

struct Pair {
    const char* name;
    const char* senderKey;
    const char* farendKey;
    KeyTestResult sender;
    KeyTestResult farend;
};

void PrintTo(const Pair& p, std::ostream* os) {
    *os << p.name;
}

class BothEnds : public ::testing::TestWithParam<Pair> {};

// Both ends at once on a connected pair, as the sender's acceptor and the farend's
// Connect run it, with the verbosity at its highest and standard error kept.
TEST_P(BothEnds, AgreeOnTheOutcome) {
    const Pair& c = GetParam();
    pxstest::ScopedVerbosity verbose(99);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::testing::internal::CaptureStderr();
    KeyTestResult sender = pxs::KEYS_NO_SHARE;
    std::thread s([&] { sender = pxs::runKeyTest(fds[0], c.senderKey, KEY_SENDER_SIDE, 2000); });
    const KeyTestResult farend = pxs::runKeyTest(fds[1], c.farendKey, KEY_FAREND_SIDE, 2000);
    s.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(sender, c.sender);
    EXPECT_EQ(farend, c.farend);
    EXPECT_NE(err.find("KEL PXS: keys"), std::string::npos);
    for (const char* key : {c.senderKey, c.farendKey}) {
        if (std::string(key).size() >= 2) {
            EXPECT_EQ(err.find(key), std::string::npos) << err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BothEnds,
    ::testing::Values(
        Pair{"Equal", "vyq407", "vyq407", pxs::KEYS_MATCH, pxs::KEYS_MATCH},
        Pair{"EqualOddLength", "vyq4073", "vyq4073", pxs::KEYS_MATCH, pxs::KEYS_MATCH},
        // A difference at an even position is seen by the farend only, one at an odd
        // position by the sender only.
        Pair{"DifferenceAtEvenPosition", "vyq407", "vyX407", pxs::KEYS_MATCH, pxs::KEYS_DO_NOT_MATCH},
        Pair{"DifferenceAtOddPosition", "vyq407", "vyq40X", pxs::KEYS_DO_NOT_MATCH, pxs::KEYS_MATCH},
        Pair{"FarendKeyShorter", "vyq407", "vyq40", pxs::KEYS_DIFFERENT_LENGTH, pxs::KEYS_DIFFERENT_LENGTH},
        Pair{"FarendKeyLonger", "vyq407", "vyq4077", pxs::KEYS_DIFFERENT_LENGTH, pxs::KEYS_DIFFERENT_LENGTH},
        Pair{"BothEmpty", "", "", pxs::KEYS_MATCH, pxs::KEYS_MATCH},
        Pair{"OneEmpty", "", "k", pxs::KEYS_DIFFERENT_LENGTH, pxs::KEYS_DIFFERENT_LENGTH}),
    [](const ::testing::TestParamInfo<Pair>& i) { return std::string(i.param.name); });

// One end played by hand: the share split over writes, a silent peer, bytes after
// the NUL, a filler that hides nothing.
TEST(OneEnd, ReadsTheWholeShareOrGivesUp) {
    struct {
        const char* name;
        std::vector<std::string> writes;  // what the peer sends, write by write
        KeyTestResult want;
    } cases[] = {
        {"SplitDelivery", {"*y", "*4", std::string("*7\0", 3)}, pxs::KEYS_MATCH},
        {"ByteByByte", {"*", "y", "*", "4", "*", "7", std::string(1, '\0')}, pxs::KEYS_MATCH},
        {"Silent", {}, pxs::KEYS_DIFFERENT_LENGTH},
        {"HalfAndSilent", {"*y*"}, pxs::KEYS_DIFFERENT_LENGTH},
        {"NulTooEarly", {std::string("*y*\0", 4)}, pxs::KEYS_DIFFERENT_LENGTH},
        {"NoNulAtTheEnd", {"*y*4*7x"}, pxs::KEYS_DIFFERENT_LENGTH},
        {"WrongHalf", {std::string("*y*4*8\0", 7)}, pxs::KEYS_DO_NOT_MATCH},
        // The sender's own positions are not the peer's to prove.
        {"WholeKeyShown", {std::string("vyq407\0", 7)}, pxs::KEYS_MATCH},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::thread peer([&] {
            for (const std::string& w : c.writes) {
                ASSERT_EQ(::send(fds[1], w.data(), w.size(), MSG_NOSIGNAL), static_cast<ssize_t>(w.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        EXPECT_EQ(pxs::runKeyTest(fds[0], "vyq407", KEY_SENDER_SIDE, 300), c.want) << c.name;
        peer.join();
        char shown[16] = {};
        EXPECT_EQ(::recv(fds[1], shown, sizeof shown, MSG_DONTWAIT), 7) << c.name;
        EXPECT_STREQ(shown, "v*q*0*") << c.name;
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

TEST(OneEnd, ClosedPeerFailsAtOnce) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::shutdown(fds[1], SHUT_WR);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pxs::runKeyTest(fds[0], "vyq407", KEY_FAREND_SIDE, 10000), pxs::KEYS_DIFFERENT_LENGTH);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
