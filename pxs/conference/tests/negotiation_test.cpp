// The negotiation script, byte for byte, from both ends and with peers that break it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Caller.h"
#include "ConferenceTestSupport.h"
#include "Negotiation.h"

using pxstest::CallerPair;
using pxstest::makeCallerPair;

namespace {

// Seven spoken lines and a closing phrase of kind 1 make the eight; after that next() returns
// null. Speakers and listeners are 0 for the coordinator, 2 for the sender and 3 for the farend,
// while 1 is a caller whose type is not yet known. The attribute tells what follows the prefix: 1
// a version, 2 the type, 3 the conference, 4 the name.
TEST(Script, HasTheEightLinesOfVersionOnePointTwo) {
    Protocol p(1.2, 1);
    struct {
        int speaker, listener, attribute;
        const char* prefix;
    } want[] = {{0, 1, 1, "PXS Coordinator "}, {1, 0, 2, "PXS Caller is "},    {3, 0, 1, "PXS Farend "},
                {2, 0, 1, "PXS Sender "},      {3, 0, 4, "From Farend name "}, {3, 0, 3, "From Farend join "},
                {2, 0, 3, "From Sender join "}};
    for (const auto& w : want) {
        Phrase* line = p.next();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->m_kind, 0);
        EXPECT_EQ(line->m_speaker, w.speaker);
        EXPECT_EQ(line->m_listener, w.listener);
        EXPECT_EQ(line->m_attribute, w.attribute);
        EXPECT_STREQ(line->m_prefix, w.prefix);
    }
    Phrase* end = p.next();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->m_kind, 1);
    EXPECT_EQ(p.next(), nullptr);
    // A version or mode without a script gives no phrase at all, not even the closing one.
    EXPECT_EQ(Protocol(1.3, 1).next(), nullptr);
    EXPECT_EQ(Protocol(1.2, 2).next(), nullptr);
}

// string() joins prefix and value, with null counting as an empty value; parse() returns what
// follows the prefix, inner blanks included. Both results are heap memory for the caller to free.
TEST(Script, PhraseStringAndParse) {
    Phrase line(3, 0, 4, "From Farend name ", "name", "default", 0.0);
    char* s = line.string("wall");
    EXPECT_STREQ(s, "From Farend name wall");
    std::free(s);
    s = line.string(nullptr);
    EXPECT_STREQ(s, "From Farend name ");
    std::free(s);
    s = line.parse("From Farend name wall 2");
    EXPECT_STREQ(s, "wall 2");
    std::free(s);
    // A line with another prefix also gives "", the same as a line with an empty value, so parse()
    // alone cannot tell the two apart; matches() can.
    s = line.parse("From Sender join x");
    EXPECT_STREQ(s, "");
    std::free(s);
    EXPECT_FALSE(line.matches("From Farend name"));  // the prefix includes its blank
    // The phrase keeps its own copy of the prefix, cut to 1023 characters. The temporary string
    // passed in is gone after this statement.
    Phrase cut(0, 1, 1, std::string(3000, 'p').c_str(), "k", "v", 0.0);
    EXPECT_EQ(std::strlen(cut.m_prefix), 1023u);
}

// The far ends: the exact bytes a farend and a sender send, with the coordinator's
// line arriving after theirs (their lines never wait).
TEST(Transcript, FarendAndSenderSendTheirLinesByteForByte) {
    // An empty nickname still produces its line, ending in the blank of the prefix. The sender has
    // no name line in the script, so its nickname may be null.
    struct {
        int role;
        const char* nickname;
        const char* confid;
        std::vector<std::string> lines;
    } cases[] = {
        {3,
         "wall-1",
         "room7",
         {"PXS Caller is Farend", "PXS Farend 1.2", "From Farend name wall-1", "From Farend join room7"}},
        {3, "", "", {"PXS Caller is Farend", "PXS Farend 1.2", "From Farend name ", "From Farend join "}},
        {2, nullptr, "room7", {"PXS Caller is Sender", "PXS Sender 1.2", "From Sender join room7"}},
    };
    for (const auto& c : cases) {
        CallerPair p = makeCallerPair();
        // connect() stores the texts and the type before it resolves the host; the
        // connection itself is the pair's.
        p.caller->connect(1, "", c.role, c.nickname, c.confid, "key");
        // negotiate() takes the other side's lines from the queue that this thread fills, so the
        // thread has to be started before it.
        p.caller->startreadthread();
        p.peer->send("PXS Coordinator 1.2");
        ASSERT_TRUE(p.caller->negotiate(1, c.role, 0));
        // Each line travels with its closing NUL, which is part of the bytes compared. The silence
        // checked afterwards rules out extra lines, such as those of the other role.
        std::string expected;
        for (const std::string& l : c.lines)
            expected += l + std::string(1, '\0');
        EXPECT_EQ(p.peer->readBytes(expected.size()), expected);
        EXPECT_TRUE(p.peer->silentFor(50));
    }
}

TEST(Transcript, CoordinatorLearnsTypeNameAndConference) {
    // The third row announces version 9.9 and is still accepted: the coordinator does not insist
    // on its own version in a peer's line. Its empty name and conference are stored as empty
    // strings.
    struct {
        std::vector<std::string> peerLines;
        int type;
        const char* nickname;
        const char* confid;
    } cases[] = {
        {{"PXS Caller is Farend", "PXS Farend 1.2", "From Farend name wall-1", "From Farend join room7"},
         3,
         "wall-1",
         "room7"},
        {{"PXS Caller is Sender", "PXS Sender 1.2", "From Sender join room7"}, 2, nullptr, "room7"},
        {{"PXS Caller is Farend", "PXS Farend 9.9", "From Farend name ", "From Farend join "}, 3, "", ""},
    };
    for (const auto& c : cases) {
        CallerPair p = makeCallerPair();
        p.caller->startreadthread();
        // Sent before the coordinator's line: kept in the queue, read in order.
        for (const std::string& l : c.peerLines)
            p.peer->send(l);
        ASSERT_TRUE(p.caller->negotiate(1, 0, 1));
        std::string greeting;
        ASSERT_TRUE(p.peer->read(&greeting));
        EXPECT_EQ(greeting, "PXS Coordinator 1.2");
        EXPECT_EQ(p.caller->type(), c.type);
        // A farend that sent an empty name has "", a sender that never sends one has null.
        if (c.nickname)
            EXPECT_STREQ(p.caller->name(), c.nickname);
        else
            EXPECT_EQ(p.caller->name(), nullptr);
        EXPECT_STREQ(p.caller->confid(), c.confid);
    }
}

// Each row breaks the script at another point. The announced type selects the lines expected next,
// so a sender's line after "Farend" is refused although it is valid by itself. Except in
// ClosesEarly the peer stays connected, so a lost connection is not what makes those rows fail.
TEST(Transcript, CoordinatorRefusesBrokenPeers) {
    struct {
        const char* name;
        std::vector<std::string> peerLines;
        bool closeAfter;
    } cases[] = {
        {"WrongPrefix",
         {"PXS Caller is Farend", "PXS Farend 1.2", "From Farend nom wall", "From Farend join r"},
         false},
        {"OtherType", {"PXS Caller is Viewer", "PXS Farend 1.2"}, false},
        {"EmptyType", {"PXS Caller is "}, false},
        {"EmptyLine", {""}, false},
        {"SenderLinesAfterFarendType", {"PXS Caller is Farend", "PXS Sender 1.2"}, false},
        {"ClosesEarly", {"PXS Caller is Farend"}, true},
    };
    for (const auto& c : cases) {
        CallerPair p = makeCallerPair();
        p.caller->startreadthread();
        for (const std::string& l : c.peerLines)
            p.peer->send(l);
        if (c.closeAfter) p.peer->close();
        EXPECT_FALSE(p.caller->negotiate(1, 0, 1)) << c.name;
    }
}

TEST(Transcript, SilentPeerFailsAfterTheTimeOut) {
    ConferenceTimings t;
    t.conferenceTimeoutMs = 100;
    // Declared before the pair, so the short time-out is in force for the Caller's whole life, its
    // destruction included.
    pxstest::ScopedTimings timings(t);
    CallerPair p = makeCallerPair();
    p.caller->startreadthread();
    EXPECT_FALSE(p.caller->negotiate(1, 0, 1));
}

// Mode 2 has no script, so there is nothing to say or wait for, and negotiate() succeeds at once.
TEST(Transcript, OtherVersionOrModeSendsNothing) {
    CallerPair p = makeCallerPair();
    p.caller->startreadthread();
    EXPECT_TRUE(p.caller->negotiate(2, 0, 1));
    EXPECT_TRUE(p.peer->silentFor(50));
}

}  // namespace
