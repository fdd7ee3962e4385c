// Messages on the wire: the splitter, the keyword parser, port texts, the read
// thread and its queue, and the composer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Caller.h"
#include "CallerRegistry.h"
#include "ConferenceTestSupport.h"
#include "Messages.h"
#include "eventually.h"

using pxstest::CallerPair;
using pxstest::makeCallerPair;
using pxstest::RawEnd;

namespace {

// Takes the length explicitly because the test data holds NULs, and a plain conversion from const
// char* would stop at the first one. bytes("a\0bc\0", 5) keeps all five bytes, the closing NUL
// included.
std::string bytes(const char* s, size_t n) {
    return std::string(s, n);
}

std::string longText(size_t n, char c = 'a') {
    return std::string(n, c);
}

// One row of the splitter table. The strings in reads are fed one after another to the same
// splitter, so a row can place a read border anywhere inside a message.
struct SplitCase {
    const char* name;
    std::vector<std::string> reads;     // what each read delivers
    std::vector<std::string> expected;  // messages, in order
    size_t dropped;                     // over-long messages given up
};

// Found by googletest through the argument's type; a failing row is then shown by its name instead
// of by its raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class Splitter : public ::testing::TestWithParam<SplitCase> {};

// One splitter serves the whole row, since text without a NUL has to be held from one feed() to
// the next. feed() returns the messages given up during that call, so the counts are summed over
// the row.
TEST_P(Splitter, CutsTheStreamIntoMessages) {
    const SplitCase& c = GetParam();
    pxs::MessageSplitter splitter;
    std::vector<std::string> got;
    size_t dropped = 0;
    for (const std::string& r : c.reads)
        dropped += splitter.feed(r.data(), r.size(), [&](const char* t, size_t n) { got.emplace_back(t, n); });
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(dropped, c.dropped);
}

// The two sides of the length limit, NUL not counted: 998 characters still come through as a
// message, 999 are dropped.
const std::string k998 = longText(998);
const std::string k999 = longText(999);

// The over-long rows also check recovery: the excess is thrown away up to its NUL and the next
// message is whole. In OverLongAcrossReads, 998 + 2 + 2 characters arrive before the NUL, yet this
// counts as one drop, not one per read. In HeldPlusNewTooLong neither read is too long alone; the
// 600 held and the 600 new characters break the limit together.
INSTANTIATE_TEST_SUITE_P(
    Table, Splitter,
    ::testing::Values(SplitCase{"OneMessage", {bytes("Adios 0x1 \0", 11)}, {"Adios 0x1 "}, 0},
                      SplitCase{"TwoInOneRead", {bytes("a\0bc\0", 5)}, {"a", "bc"}, 0},
                      SplitCase{"SplitOverReads", {"Nomi", "nate 0x", bytes("2 x\0", 4)}, {"Nominate 0x2 x"}, 0},
                      SplitCase{"ReadWithoutNulQueuesNothing", {"abc"}, {}, 0},
                      SplitCase{"EmptyMessage", {bytes("\0", 1)}, {""}, 0},
                      SplitCase{"TwoEmptyMessages", {bytes("\0\0", 2)}, {"", ""}, 0},
                      SplitCase{"LongestMessage", {k998 + std::string(1, '\0')}, {k998}, 0},
                      SplitCase{"OverLongDroppedNextKept", {k999 + std::string("\0b\0", 3)}, {"b"}, 1},
                      SplitCase{"OverLongAcrossReads", {k998, "xx", "yy", bytes("\0ok\0", 4)}, {"ok"}, 1},
                      SplitCase{
                          "HeldPlusNewTooLong", {longText(600), longText(600) + std::string("\0z\0", 3)}, {"z"}, 1}),
    [](const ::testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

// For a row with ok false the last three fields are placeholders and are not compared. In text,
// null and "" differ: null means the message ended right after the token, "" means a blank
// followed it with nothing behind.
struct ParseCase {
    const char* name;
    const char* message;
    bool ok;
    int keyword;
    pxs::CallerToken token;
    const char* text;  // null: no text
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class KeywordParser : public ::testing::TestWithParam<ParseCase> {};

// The result is asserted first, because the fields of m are examined only for a message that was
// accepted.
TEST_P(KeywordParser, TakesKeywordTokenAndText) {
    const ParseCase& c = GetParam();
    pxs::KeywordMessage m;
    ASSERT_EQ(pxs::parseKeywordMessage(c.message, &m), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(m.keyword, c.keyword);
    EXPECT_EQ(m.token, c.token);
    if (c.text == nullptr) {
        EXPECT_EQ(m.text, nullptr);
    } else {
        ASSERT_NE(m.text, nullptr) << c.message;
        EXPECT_STREQ(m.text, c.text);
    }
}

// Keywords may contain a blank or begin with another keyword, so neither the first blank nor a
// bare prefix match can decide. Tokens are hexadecimal with or without 0x: "abc" is 0xabc. Sixteen
// digits fill the 64 bits and are accepted, seventeen are refused, and so are zero, "(nil)" and a
// token that is not followed by a blank or the end.
INSTANTIATE_TEST_SUITE_P(
    Table, KeywordParser,
    ::testing::Values(
        ParseCase{"Listen", "Listen 0x1f2e 7201", true, pxs::KW_LISTEN, 0x1f2e, "7201"},
        ParseCase{"ListeningIsNotListen", "Listening 0xa 7201", true, pxs::KW_LISTENING, 0xa, "7201"},
        ParseCase{"NominateWithBlanksInName", "Nominate 0x5 my wall", true, pxs::KW_NOMINATE, 5, "my wall"},
        ParseCase{"TwoWordKeyword", "Farend Happy 0x7 9", true, pxs::KW_FAREND_HAPPY, 7, "9"},
        ParseCase{"TokenWithoutPrefix", "Adios abc ", true, pxs::KW_ADIOS, 0xabc, ""},
        ParseCase{"NoBlankNoText", "Failed 0x3", true, pxs::KW_FAILED, 3, nullptr},
        ParseCase{"NoKeyword", "Hello 0x1 2", false, -1, 0, nullptr}, ParseCase{"Empty", "", false, -1, 0, nullptr},
        ParseCase{"KeywordWithoutBlank", "Adios", false, -1, 0, nullptr},
        ParseCase{"NoToken", "Adios  7201", false, -1, 0, nullptr},
        ParseCase{"ZeroToken", "Adios 0x0 ", false, -1, 0, nullptr},
        ParseCase{"NilToken", "Adios (nil) ", false, -1, 0, nullptr},
        ParseCase{"TokenTooLong", "Adios 0x11112222333344445 ", false, -1, 0, nullptr},
        ParseCase{"TokenRunsIntoText", "Adios 0x12z ", false, -1, 0, nullptr},
        ParseCase{"LongestToken", "Adios 0xffffffffffffffff ", true, pxs::KW_ADIOS, 0xffffffffffffffffull, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// Range alone does not decide: "000072" would be 72, but its six characters are refused, as are a
// sign, a leading blank and trailing letters. "99999" has an acceptable length and fails on its
// value.
TEST(PortText, AcceptsOnlyPortNumbers) {
    struct {
        const char* text;
        bool ok;
        int port;
    } cases[] = {{"7201", true, 7201}, {"1", true, 1},       {"65535", true, 65535}, {"65536", false, 0},
                 {"0", false, 0},      {"", false, 0},       {"-5", false, 0},       {"72a", false, 0},
                 {" 72", false, 0},    {"000072", false, 0}, {"99999", false, 0}};
    for (const auto& c : cases) {
        int port = 0;
        EXPECT_EQ(pxs::parsePortText(c.text, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    // A null text is refused before the result pointer is used, so that one may be null here too.
    EXPECT_FALSE(pxs::parsePortText(nullptr, nullptr));
}

// The read thread over a real connection: what arrives is what receive() gives.
TEST(ReadThread, QueuesWhatTheSplitterCuts) {
    // The writes cut messages at awkward places: "two" is spread over the first and second write,
    // the second NUL there makes an empty message, and the 1500 characters exceed the splitter's
    // limit and vanish. Four messages remain.
    CallerPair p = makeCallerPair();
    ASSERT_TRUE(p.caller);
    p.caller->startreadthread();
    ASSERT_TRUE(p.peer->write(std::string("one\0tw", 6)));
    ASSERT_TRUE(p.peer->write(std::string("o\0\0", 3)));
    ASSERT_TRUE(p.peer->write(longText(1500) + std::string("\0last\0", 6)));
    for (const char* want : {"one", "two", "", "last"}) {
        bool timedOut = false;
        // The bounded wait turns a lost message into a failure instead of a hang. Each message
        // returned is heap memory that the receiver must free.
        char* m = p.caller->receive_for(5000, &timedOut);
        ASSERT_NE(m, nullptr) << want;
        EXPECT_STREQ(m, want);
        std::free(m);
    }
    // The queue is empty now, so the dropped text left no entry behind.
    EXPECT_FALSE(p.caller->peek());
}

// What arrived before the disconnect is still delivered; null comes only after the queue has run
// out.
TEST(ReadThread, DisconnectEndsTheConversationWithNoMessage) {
    CallerPair p = makeCallerPair();
    p.caller->startreadthread();
    p.peer->send("queued");
    p.peer->close();
    char* m = p.caller->receive();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m, "queued");
    std::free(m);
    // The wake-up after the end is no message, never an empty line; it stays so.
    EXPECT_EQ(p.caller->receive(), nullptr);
    EXPECT_EQ(p.caller->receive(), nullptr);
    EXPECT_TRUE(p.caller->exited());
}

// shutdown() ends the conversation from this side. A message already queued is still handed out,
// after which receive() and nextline() return null instead of blocking.
TEST(ReadThread, ExitFlagMakesReceiveReturnAtOnceAfterTheQueue) {
    CallerPair p = makeCallerPair();
    p.caller->startreadthread();
    p.peer->send("first");
    // Waits until the read thread has queued the message. Without this, shutdown() could come
    // first and "first" might never be queued.
    ASSERT_TRUE(wlntest::eventually([&] { return p.caller->peek(); }));
    p.caller->shutdown();
    char* m = p.caller->receive();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m, "first");
    std::free(m);
    EXPECT_EQ(p.caller->receive(), nullptr);
    EXPECT_EQ(p.caller->nextline(), nullptr);
}

// The read thread has nothing to read, so destruction has to get it out of its wait; otherwise
// reset() would hang. The peer seeing the connection close shows that the socket was released as
// well.
TEST(ReadThread, DestroyingACallerWithAnIdleReadThreadReturns) {
    CallerPair p = makeCallerPair();
    p.caller->startreadthread();
    p.caller.reset();
    EXPECT_TRUE(p.peer->closedWithin(2000));
}

TEST(Connection, AcceptFailureIsMinusOne) {
    Caller unbound;
    EXPECT_EQ(unbound.accept(0), -1);
}

// Null has two meanings, and timedOut tells them apart: here the time ran out while the
// conversation goes on, so the later message still arrives.
TEST(ReadThread, ReceiveForTimesOutWithoutEndingTheConversation) {
    CallerPair p = makeCallerPair();
    p.caller->startreadthread();
    bool timedOut = false;
    EXPECT_EQ(p.caller->receive_for(20, &timedOut), nullptr);
    EXPECT_TRUE(timedOut);
    p.peer->send("later");
    char* m = p.caller->receive_for(5000, &timedOut);
    ASSERT_NE(m, nullptr);
    std::free(m);
}

// The longest token text is 0x, sixteen digits and the NUL, 19 bytes, which fits the buffer.
std::string tokenText(pxs::CallerToken t) {
    char buf[24];
    pxs::formatToken(t, buf, sizeof buf);
    return buf;
}

// formulate: which token, which text and whose connection, keyword by keyword.
TEST(Formulate, ComposesAndChoosesTheConnection) {
    CallerPair x = makeCallerPair();
    CallerPair peer = pxstest::makeJoinedCaller(Caller::TYPE_FAREND, "room", "wall-7", *getActivelist());
    ASSERT_TRUE(peer.caller);
    const std::string tx = tokenText(x.caller->token());
    const std::string tp = tokenText(peer.caller->token());
    // x composes and peer is the caller passed in. Connect and Farend Happy go out on peer's
    // connection with x's token; Nominate, Approve, Listen and Failed go out on x's own connection
    // with peer's token; Adios goes to peer with peer's own token. Nominate takes its text from
    // peer's name, and Approve, Failed and Adios end in a blank whatever text is given.
    struct {
        int keyword;
        const char* text;
        RawEnd* where;
        std::string expected;
    } cases[] = {
        {pxs::KW_NOMINATE, nullptr, x.peer.get(), "Nominate " + tp + " wall-7"},
        {pxs::KW_APPROVE, nullptr, x.peer.get(), "Approve " + tp + " "},
        {pxs::KW_LISTEN, "7201", x.peer.get(), "Listen " + tp + " 7201"},
        {pxs::KW_CONNECT, "7201", peer.peer.get(), "Connect " + tx + " 7201"},
        {pxs::KW_FAREND_HAPPY, "7202", peer.peer.get(), "Farend Happy " + tx + " 7202"},
        {pxs::KW_FAILED, "ignored", x.peer.get(), "Failed " + tp + " "},
        {pxs::KW_ADIOS, "ignored", peer.peer.get(), "Adios " + tp + " "},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(x.caller->formulate(c.keyword, peer.caller.get(), c.text)) << c.expected;
        std::string got;
        // Reading at the expected end checks the routing too: a message sent over the other
        // connection would not turn up here.
        ASSERT_TRUE(c.where->read(&got)) << c.expected;
        EXPECT_EQ(got, c.expected);
    }
    // Keywords that formulate does not compose, and numbers outside its range, are refused.
    EXPECT_FALSE(x.caller->formulate(pxs::KW_SUCCESS, peer.caller.get(), "x"));
    EXPECT_FALSE(x.caller->formulate(pxs::KW_NOTUSED, peer.caller.get(), "x"));
    EXPECT_FALSE(x.caller->formulate(14, peer.caller.get(), "x"));
    EXPECT_FALSE(x.caller->formulate(-1, peer.caller.get(), "x"));
    // Silence on both ends shows that the refused calls wrote nothing and that no accepted call
    // wrote a second message.
    EXPECT_TRUE(x.peer->silentFor(50));
    EXPECT_TRUE(peer.peer->silentFor(50));
}

// The message is cut to 1023 characters. "Listen 0x42 " takes 12 of them, so 1011 of the 2000
// characters of text remain; keyword and token are never what is cut.
TEST(Formulate, CutsTextThatDoesNotFit) {
    CallerPair x = makeCallerPair();
    ASSERT_TRUE(x.caller->formulate(pxs::KW_LISTEN, pxs::CallerToken(0x42), longText(2000).c_str()));
    std::string got;
    ASSERT_TRUE(x.peer->read(&got));
    EXPECT_EQ(got.size(), 1023u);
    EXPECT_EQ(got.rfind("Listen 0x42 ", 0), 0u);
}

// With only a token there is no second Caller to supply a name or a connection, so keywords that
// need one are refused. Approve could go out on x's own connection, but token 0 names nobody.
TEST(Formulate, ByTokenOnlyOnOwnConnection) {
    CallerPair x = makeCallerPair();
    for (int k : {pxs::KW_NOMINATE, pxs::KW_CONNECT, pxs::KW_FAREND_HAPPY, pxs::KW_ADIOS, pxs::KW_SUCCESS})
        EXPECT_FALSE(x.caller->formulate(k, pxs::CallerToken(7), "1")) << k;
    EXPECT_FALSE(x.caller->formulate(pxs::KW_APPROVE, pxs::CallerToken(0), nullptr));
    EXPECT_TRUE(x.peer->silentFor(50));
}

TEST(Registry, TokensAreNeverReusedAndDieWithTheirCaller) {
    std::vector<pxs::CallerToken> seen;
    for (int i = 0; i < 50; ++i) {
        // The pair dies at the end of each round, so a later Caller may be placed at the same
        // address. Its token must still be new.
        CallerPair p = makeCallerPair();
        const pxs::CallerToken t = p.caller->token();
        EXPECT_NE(t, 0u);
        // The reference found here is a temporary that is gone at the end of the statement, so it
        // does not hold up the pair's destruction.
        EXPECT_TRUE(pxs::findCaller(t));
        for (pxs::CallerToken s : seen)
            ASSERT_NE(s, t);
        seen.push_back(t);
    }
    for (pxs::CallerToken s : seen)
        EXPECT_FALSE(pxs::findCaller(s));
}

// A CallerRef keeps its Caller alive: destruction first withdraws the token from lookup, then
// waits for references already given out. It runs in a second thread because it blocks while held
// exists.
TEST(Registry, DestructionWaitsForAHeldReference) {
    CallerPair p = makeCallerPair();
    const pxs::CallerToken t = p.caller->token();
    pxs::CallerRef held = pxs::findCaller(t);
    ASSERT_TRUE(held);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        p.caller.reset();
        destroyed = true;
    });
    // Destruction has begun once the token finds nobody: no new reference from then on.
    EXPECT_TRUE(wlntest::eventually([&] { return !pxs::findCaller(t); }));
    EXPECT_FALSE(destroyed.load()) << "destroyed while a reference was held";
    // Has to come before join(): the destroyer waits for this reference, and joining first would
    // never end.
    held = pxs::CallerRef();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
}

}  // namespace
