// Peers that do not keep to the protocol, against the coordinator loop: foreign
// and dead tokens, claims for ports they do not hold, floods and disconnects at
// every step. The pool and the conferences must come out unchanged (under ASan:
// and without a report).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "ConferenceTestSupport.h"
#include "eventually.h"

using pxstest::connectTo;
using pxstest::RawEnd;
using pxstest::rawFarend;
using pxstest::rawSender;
using pxstest::TestCoordinator;

namespace {

// The token in "Nominate <token> <name>".
std::string nominatedToken(RawEnd& sender) {
    std::string m;
    if (!sender.read(&m) || m.rfind("Nominate ", 0) != 0) return "";
    const std::string rest = m.substr(9);
    return rest.substr(0, rest.find(' '));
}

// A sender and a farend of one conference, the farend nominated and approved; the
// sender's Listen is read (empty when it did not come).
struct Approved {
    std::unique_ptr<RawEnd> sender, farend;
    std::string token, listen;
};

Approved approvedPair(int port, const std::string& confid, const std::string& name, bool waitForListen = true) {
    Approved a;
    a.sender = rawSender(port, confid);
    a.farend = rawFarend(port, confid, name);
    a.token = nominatedToken(*a.sender);
    a.sender->send("Approve " + a.token + " ");
    if (waitForListen) a.sender->read(&a.listen);
    return a;
}

class Hostile : public ::testing::Test {
protected:
    bool poolWhole() {
        return wlntest::eventually([&] { return coord.pool().count_in_state(Port::FREE) == 3; },
                                   std::chrono::seconds(10));
    }
    pxstest::ScopedTimings timings;
    TestCoordinator coord{3};
};

TEST_F(Hostile, SenderWithForeignAndDeadTokensAndPortsItDoesNotHold) {
    auto sender = rawSender(coord.port(), "room");
    ASSERT_TRUE(sender);
    auto other = rawSender(coord.port(), "other");
    auto farend = rawFarend(coord.port(), "room", "wall");
    ASSERT_TRUE(farend);
    const std::string tf = nominatedToken(*sender);
    ASSERT_FALSE(tf.empty());
    auto otherFarend = rawFarend(coord.port(), "other", "x");
    const std::string tOther = nominatedToken(*other);
    ASSERT_FALSE(tOther.empty());

    // Messages about callers this sender was never paired with, or in no role of its own.
    for (const std::string& m :
         std::vector<std::string>{"Approve 0x1 ", "Approve " + tOther + " ", "Listening " + tOther + " 7201",
                                  "Sender Happy " + tf + " 7201", "Connect " + tf + " 7201", "Adios " + tf + " ",
                                  "Nominate " + tf + " x", "Approve " + tf + "x ", "Failed " + tf + " "})
        sender->send(m);
    EXPECT_TRUE(sender->silentFor(200));
    EXPECT_TRUE(farend->silentFor(10));
    EXPECT_TRUE(otherFarend->silentFor(10));
    EXPECT_EQ(coord.pool().count_in_state(Port::FREE), 3);

    // Its own farend: approved, then claims for ports it was not given.
    sender->send("Approve " + tf + " ");
    std::string listen;
    ASSERT_TRUE(sender->read(&listen));
    ASSERT_EQ(listen.rfind("Listen " + tf + " ", 0), 0u) << listen;
    const std::string port = listen.substr(listen.rfind(' ') + 1);
    const std::string wrongPort = std::to_string(std::stoi(port) + 1);
    for (const std::string& m : std::vector<std::string>{
             "Sender Happy " + tf + " " + port, "Sender Happy " + tf + " " + wrongPort,
             "Port_In_Use " + tf + " " + wrongPort, "Listening " + tf + " " + wrongPort, "Listening " + tf + " 0",
             "Listening " + tf + " 99999", "Listening " + tf + " " + port + "x"})
        sender->send(m);
    EXPECT_TRUE(sender->silentFor(200));
    EXPECT_TRUE(farend->silentFor(10));
    EXPECT_EQ(coord.pool().state_of(std::stoi(port)), Port::CHECKED_OUT);
    EXPECT_EQ(coord.pool().count_in_state(Port::UNUSABLE), 0);

    // The farend goes: its port comes back when the sender reports Listening.
    farend->close();
    ASSERT_TRUE(wlntest::eventually([&] {
        int waiting = -1;
        return coord.conferences().describe("room", nullptr, &waiting) && waiting == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sender->send("Listening " + tf + " " + port);
    EXPECT_TRUE(sender->silentFor(200));
    // The sender may still listen there for a while: the port waits before it
    // goes back, so that it is not handed out to fail its bind.
    EXPECT_EQ(coord.pool().state_of(std::stoi(port)), Port::CHECKED_OUT);
    EXPECT_TRUE(poolWhole());
}

TEST_F(Hostile, FarendClaimsWithoutAnExchange) {
    auto sender = rawSender(coord.port(), "room");
    auto farend = rawFarend(coord.port(), "room", "wall");
    const std::string tf = nominatedToken(*sender);
    // A farend cannot report on an exchange it is not in, nor end one.
    for (const std::string& m :
         std::vector<std::string>{"Connected 0x1 7201", "Connected " + tf + " 7201", "Failed 0x1 ",
                                  "Farend Happy " + tf + " 7201", "Approve " + tf + " ", "Listen " + tf + " 7201"})
        farend->send(m);
    EXPECT_TRUE(sender->silentFor(200));
    // Still connected and still served: the approval goes on normally.
    sender->send("Approve " + tf + " ");
    std::string listen;
    ASSERT_TRUE(sender->read(&listen));
    EXPECT_EQ(listen.rfind("Listen " + tf + " ", 0), 0u);
    sender->close();
    EXPECT_TRUE(poolWhole());
}

TEST_F(Hostile, DisconnectsAndGarbageAtEveryStep) {
    const int before = coord.live();
    const std::vector<std::vector<std::string>> scripts = {
        {},
        {"PXS Caller is Farend"},
        {"PXS Caller is Farend", "PXS Farend 1.2", "From Farend name a"},
        {"PXS Caller is Sender", "PXS Sender 1.2"},
        {"garbage", "more"},
        {"PXS Caller is Whatever"},
        {std::string(3000, 'x')},
    };
    for (const auto& script : scripts) {
        auto peer = connectTo(coord.port());
        ASSERT_TRUE(peer);
        for (const std::string& line : script)
            peer->send(line);
        peer->close();
    }
    EXPECT_TRUE(wlntest::eventually([&] { return coord.live() == before; }));
    EXPECT_EQ(coord.conferences().size(), 0);
    EXPECT_TRUE(poolWhole());
}

TEST_F(Hostile, FloodEndsTheConnection) {
    auto sender = rawSender(coord.port(), "room");
    ASSERT_TRUE(sender);
    // Held while a farend's approval waits for a port: the queue is not drained.
    std::string flood;
    for (int i = 0; i < 2000; ++i)
        flood += std::string("notused 0x1 ") + std::string(1, '\0');
    sender->write(flood);
    EXPECT_TRUE(sender->closedWithin(5000) || sender->silentFor(100));
    sender->close();
    EXPECT_TRUE(wlntest::eventually([&] { return coord.conferences().size() == 0; }));
}

TEST(PortWait, ApproveWaitsForAPortOfAnotherConference) {
    pxstest::ScopedTimings timings;
    TestCoordinator small(1);
    Approved a = approvedPair(small.port(), "a", "fa");
    ASSERT_EQ(a.listen.rfind("Listen " + a.token + " ", 0), 0u);
    Approved b = approvedPair(small.port(), "b", "fb", false);
    EXPECT_TRUE(b.sender->silentFor(300));  // the only port is A's
    a.sender->close();                      // A goes: its port comes back
    std::string m;
    ASSERT_TRUE(b.sender->read(&m, 5000));
    EXPECT_EQ(m, "Listen " + b.token + " " + std::to_string(small.port() + 1));
}

TEST_F(Hostile, SenderThatNeverFinishesGivesItsPortBack) {
    ConferenceTimings t;
    t.conferenceTimeoutMs = 300;
    t.exchangeTimeoutMs = 500;
    t.rejectPauseMs = 10;
    t.retryPauseMs = 50;
    pxstest::ScopedTimings shorter(t);
    Approved a = approvedPair(coord.port(), "room", "wall");
    auto& sender = a.sender;
    const std::string tf = a.token;
    ASSERT_FALSE(a.listen.empty());
    EXPECT_EQ(coord.pool().count_in_state(Port::CHECKED_OUT), 1);
    // No Listening ever comes: the exchange is abandoned and the farend waits again.
    EXPECT_TRUE(poolWhole());
    std::string again;
    ASSERT_TRUE(sender->read(&again, 5000));
    EXPECT_EQ(again, "Nominate " + tf + " wall");
}

}  // namespace
