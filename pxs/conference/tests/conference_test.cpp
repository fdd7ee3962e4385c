// Conferences: who waits, who is nominated to whom, and when a conference ends.
// The callers are coordinator-side callers over socket pairs; the raw ends play
// the sender and the farends.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CallerRegistry.h"
#include "Conference.h"
#include "ConferenceTestSupport.h"
#include "eventually.h"

using pxstest::CallerPair;
using pxstest::makeJoinedCaller;

namespace {

// The text form of a caller's token as it appears in messages, so a test can build the exact
// "Nominate <token> <name>" line it expects. The returned string is a copy and doesn't depend on
// the local buffer.
std::string tokenText(const Caller& c) {
    char buf[24];
    pxs::formatToken(c.token(), buf, sizeof buf);
    return buf;
}

// What the list reports about one conference id. When neither side exists the other two fields are
// ignored, so {false, false, 0} matches an absent conference whatever else was filled in.
struct State {
    bool exists;
    bool hasSender;
    int waiting;
    bool operator==(const State& o) const {
        return exists == o.exists && (!exists || (hasSender == o.hasSender && waiting == o.waiting));
    }
};

// Lets gtest print a readable state when a comparison fails, for example "no conference sender=0
// waiting=0".
std::ostream& operator<<(std::ostream& os, const State& s) {
    return os << (s.exists ? "" : "no conference ") << "sender=" << s.hasSender << " waiting=" << s.waiting;
}

State stateOf(Activelist& list, const std::string& id) {
    State s{false, false, 0};
    s.exists = list.describe(id.c_str(), &s.hasSender, &s.waiting);
    return s;
}

// Polls for up to five seconds, for changes that follow from a peer's message or close and so may
// not show at once.
bool becomes(Activelist& list, const std::string& id, State want) {
    return wlntest::eventually([&] { return stateOf(list, id) == want; }, std::chrono::seconds(5));
}

class Conferences : public ::testing::Test {
protected:
    // Declared before the list, so it is destroyed after it. The callers are locals of each test
    // body and are gone before either.
    pxstest::ScopedTimings timings;
    Activelist list;
};

TEST_F(Conferences, FarendWaitsUntilASenderJoins) {
    CallerPair f = makeJoinedCaller(3, "room", "wall-1", list);
    ASSERT_TRUE(f.caller);
    EXPECT_EQ(stateOf(list, "room"), (State{true, false, 1}));
    CallerPair s = makeJoinedCaller(2, "room", "", list);
    ASSERT_TRUE(s.caller);
    std::string m;
    ASSERT_TRUE(s.peer->read(&m));
    EXPECT_EQ(m, "Nominate " + tokenText(*f.caller) + " wall-1");
    // A nominated farend no longer counts as waiting, even though the sender hasn't approved it
    // yet.
    EXPECT_TRUE(becomes(list, "room", State{true, true, 0}));
}

TEST_F(Conferences, EveryWaitingFarendIsNominatedAndLaterOnesAtOnce) {
    std::vector<CallerPair> farends;
    for (int i = 0; i < 3; ++i)
        farends.push_back(makeJoinedCaller(3, "room", "w" + std::to_string(i), list));
    CallerPair s = makeJoinedCaller(2, "room", "", list);
    // A set, because the order of nominations is not fixed here. Three reads must yield three
    // different messages, so a farend nominated twice would leave another one missing.
    std::set<std::string> nominated;
    std::string m;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(s.peer->read(&m)) << i;
        nominated.insert(m);
    }
    for (auto& f : farends)
        EXPECT_EQ(nominated.count("Nominate " + tokenText(*f.caller) + " " + f.caller->name()), 1u);
    CallerPair late = makeJoinedCaller(3, "room", "late", list);
    ASSERT_TRUE(s.peer->read(&m));
    EXPECT_EQ(m, "Nominate " + tokenText(*late.caller) + " late");
}

TEST_F(Conferences, SecondSenderIsRefusedAndItsDepartureChangesNothing) {
    CallerPair s1 = makeJoinedCaller(2, "room", "", list);
    ASSERT_TRUE(s1.caller);
    // Joined step by step because the refusal itself is under test: negotiation has to succeed, so
    // that the false result can only come from add().
    CallerPair s2 = pxstest::makeCallerPair();
    s2.caller->startreadthread();
    s2.peer->send("PXS Caller is Sender");
    s2.peer->send("PXS Sender 1.2");
    s2.peer->send("From Sender join room");
    ASSERT_TRUE(s2.caller->negotiate(1, 0, 1));
    EXPECT_FALSE(s2.caller->add(list));
    EXPECT_TRUE(s1.peer->silentFor(100));
    s2.peer->close();
    // Destroying the refused caller must not take the sender's place in "room" away from s1, which
    // never left.
    s2.caller.reset();
    EXPECT_EQ(stateOf(list, "room"), (State{true, true, 0}));
}

TEST_F(Conferences, FarendsOfADepartedSenderWaitForTheNextOne) {
    CallerPair s1 = makeJoinedCaller(2, "room", "", list);
    CallerPair f = makeJoinedCaller(3, "room", "wall", list);
    std::string m;
    ASSERT_TRUE(s1.peer->read(&m));  // nominated, but the sender goes before it approves
    s1.peer->close();
    s1.caller.reset();
    // The nomination had brought the waiting count to 0; losing the sender puts the farend back to
    // 1, and the next sender is told the same token.
    EXPECT_TRUE(becomes(list, "room", State{true, false, 1}));
    CallerPair s2 = makeJoinedCaller(2, "room", "", list);
    ASSERT_TRUE(s2.peer->read(&m));
    EXPECT_EQ(m, "Nominate " + tokenText(*f.caller) + " wall");
}

TEST_F(Conferences, EndsWhenNobodyIsLeft) {
    CallerPair f1 = makeJoinedCaller(3, "room", "a", list);
    CallerPair f2 = makeJoinedCaller(3, "room", "b", list);
    // Only the peer's end closes; the Caller object lives on, so it is the end of the connection
    // that removes it from the conference.
    f1.peer->close();
    EXPECT_TRUE(becomes(list, "room", State{true, false, 1}));
    f2.peer->close();
    EXPECT_TRUE(becomes(list, "room", State{false, false, 0}));

    // The id can be used again after its conference ended, and a sender alone also keeps one alive
    // until it leaves.
    CallerPair s = makeJoinedCaller(2, "room", "", list);
    s.peer->close();
    EXPECT_TRUE(becomes(list, "room", State{false, false, 0}));
    EXPECT_EQ(list.size(), 0);
}

TEST_F(Conferences, LongIdsAreKeptWhole) {
    // The two ids differ only in their 301st character. If they were cut to 300 or fewer, both
    // callers would share one conference, the size would be 1 and the sender would get a
    // nomination.
    const std::string common(300, 'c');
    CallerPair f = makeJoinedCaller(3, common + "1", "a", list);
    CallerPair s = makeJoinedCaller(2, common + "2", "", list);
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(stateOf(list, common + "1"), (State{true, false, 1}));
    EXPECT_TRUE(s.peer->silentFor(100));
}

TEST_F(Conferences, ACallerWhoseConnectionEndedJoinsNothing) {
    CallerPair f = pxstest::makeCallerPair();
    f.caller->startreadthread();
    f.peer->send("PXS Caller is Farend");
    f.peer->send("PXS Farend 1.2");
    f.peer->send("From Farend name gone");
    f.peer->send("From Farend join room");
    ASSERT_TRUE(f.caller->negotiate(1, 0, 1));
    f.peer->close();
    // The end of the conversation is queued only after the read thread has left.
    EXPECT_EQ(f.caller->receive(), nullptr);
    // Called only once receive() has returned null, so the caller is known to have ended; adding
    // it earlier would race with the close.
    f.caller->add(list);
    EXPECT_EQ(list.size(), 0);
}

}  // namespace
