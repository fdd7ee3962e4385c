// The MPI transports' layout without MPI: the header tree, the slices, the
// start header, and the proxy's message as the application side reads it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MpiLayout.h"
#include "ProxyProtocol.h"
#include "RelayTree.h"
#include "Transfer.h"

using namespace wlnmpi;

namespace {

// Indexes count servers from 0, while the results are world ranks, one higher, with 0 for the
// application side as parent and for "no child". The expected values follow parent = index / 2 and
// children = 2 * index + 3 and + 4, each dropped when it is not below worldSize: index 5 gives
// parent 2 and children 13 and 14, and in a world of 14 only 13 is left.
TEST(HeaderTree, ParentsAndChildrenAreWorldRanks) {
    struct Case {
        int index, worldSize;
        HeaderTree want;
    };
    const Case cases[] = {
        {0, 2, {0, 0, 0}},                                             // one server: fed by the application side only
        {0, 6, {0, 3, 4}},                                             // servers 0 and 1 hear from rank 0
        {1, 6, {0, 5, 0}},   {2, 6, {1, 0, 0}}, {5, 15, {2, 13, 14}},  // index 5: from rank 2, to ranks 13 and 14
        {5, 14, {2, 13, 0}},
    };
    for (const Case& c : cases) {
        const HeaderTree t = headerTree(c.index, c.worldSize);
        EXPECT_EQ(t.parent, c.want.parent) << c.index << "/" << c.worldSize;
        EXPECT_EQ(t.firstChild, c.want.firstChild) << c.index << "/" << c.worldSize;
        EXPECT_EQ(t.secondChild, c.want.secondChild) << c.index << "/" << c.worldSize;
    }
}

// Every server is reached exactly once, from a rank that has it already.
TEST(HeaderTree, ReachesEveryServerOnce) {
    for (int world = 2; world <= 40; ++world) {
        std::vector<int> heardFrom(world, -1);
        // Walks the tree from the sending side and notes for each rank who feeds it. A rank fed
        // twice fails at once, and headerTree() must name the same link from the child's side.
        for (int index = 0; index < world - 1; ++index) {
            const HeaderTree t = headerTree(index, world);
            for (int child : {t.firstChild, t.secondChild}) {
                if (!child) continue;
                EXPECT_EQ(heardFrom[child], -1) << world;
                heardFrom[child] = index + 1;
                EXPECT_EQ(headerTree(child - 1, world).parent, index + 1);
            }
        }
        // Starts at 3 because ranks 1 and 2 are fed by rank 0 and so are nobody's child here.
        for (int rank = 3; rank < world; ++rank)
            EXPECT_GT(heardFrom[rank], 0) << rank << " of " << world;
    }
}

// Each slice has length / servers bytes, rounded down, and the last one adds the remainder: 10 / 4
// gives 2, 2, 2 and 10 - 6 = 4. With fewer bytes than servers, as in 2 / 3, the first slices are
// empty and the last holds everything.
TEST(Slices, OnePerServerTheLastTakesTheRest) {
    struct Case {
        int64_t length;
        int servers;
        std::vector<int64_t> lengths;
    };
    const Case cases[] = {
        {7, 3, {2, 2, 3}},
        {10, 4, {2, 2, 2, 4}},
        {5, 1, {5}},
        {2, 3, {0, 0, 2}},
        {3 << 20, 5, {629145, 629145, 629145, 629145, 629148}},
    };
    for (const Case& c : cases) {
        // The running sum is the offset expected next, so a gap or an overlap between slices
        // fails, and the sum at the end proves that no byte is left out.
        int64_t offset = 0;
        for (int m = 0; m < c.servers; ++m) {
            const wlnsock::Slice s = wlnsock::sliceOf(c.length, c.servers, m);
            EXPECT_EQ(s.offset, offset) << c.length << "/" << c.servers << " slice " << m;
            EXPECT_EQ(s.length, c.lengths[m]) << c.length << "/" << c.servers << " slice " << m;
            offset += s.length;
        }
        EXPECT_EQ(offset, c.length);
    }
}

// Three 32-bit words: the parameter, a constant 1, and a word that follows the bool argument. The
// parameter is little-endian in both cases: 4711 is 0x1267 and travels as 67 12 00 00.
TEST(StartHeader, LittleEndianWordsParamOneOrder) {
    uint8_t raw[12];
    startHeaderBytes(0x01020304, false, raw);
    const uint8_t little[12] = {4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw, little, 12), 0);
    startHeaderBytes(4711, true, raw);
    const uint8_t big[12] = {0x67, 0x12, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw, big, 12), 0);
}

// ---------------------------------------------------------------- proxy message

class Bytes {
public:
    // Appends the integer as it lies in memory, which is the host byte order that the protocol
    // uses.
    Bytes& word(int32_t v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + 4);
        return *this;
    }
    // A sized entry with its NUL.
    Bytes& text(const std::string& s) {
        // The size counts the NUL: "A=1" is announced as 4 and takes 8 bytes in all.
        word(static_cast<int32_t>(s.size() + 1));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    // Adds neither size nor NUL, for entries that are cut short or break the format on purpose.
    Bytes& raw(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    std::vector<uint8_t> b;
};

// `args` and `env` are compared only when `ok` is true, so failing cases leave them empty.
struct ParseCase {
    const char* name;
    Bytes input;
    bool ok;
    const char* message;  // on failure
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};
// googletest finds this by argument lookup and prints the case's name in place of a dump of the
// object's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

std::string big(size_t n) {
    return std::string(n, 'x');
}

std::vector<ParseCase> parseCases() {
    std::vector<ParseCase> cases;
    cases.push_back({"ArgsAndEnvironment",
                     Bytes().word(2).text("app_proxy").text("-v").text("A=1").text("PMIX_RANK=0").word(-1),
                     true,
                     "",
                     {"app_proxy", "-v"},
                     {{"A", "1"}, {"PMIX_RANK", "0"}}});
    cases.push_back(
        {"NoEqualsIsSkipped", Bytes().word(0).text("NOEQUALS").text("B=2").word(-1), true, "", {}, {{"B", "2"}}});
    cases.push_back({"TwoEqualsSplitAtTheFirst", Bytes().word(0).text("C=x=y").word(-1), true, "", {}, {{"C", "x=y"}}});
    cases.push_back({"EmptyNameIsSkipped", Bytes().word(0).text("=v").word(-1), true, "", {}, {}});
    cases.push_back({"EmptyValue", Bytes().word(0).text("D=").word(-1), true, "", {}, {{"D", ""}}});
    // Announces 3 bytes and sends "abc" without a NUL: the reader must keep all three and not cut
    // off the last one as a terminator.
    cases.push_back({"MissingNulIsTolerated", Bytes().word(1).word(3).raw("abc").word(-1), true, "", {"abc"}, {}});
    // Exactly at the bound: "E=" is 2 bytes, the value PROXY_MAX_ENTRY_BYTES - 3 and the NUL 1,
    // which add up to PROXY_MAX_ENTRY_BYTES.
    cases.push_back({"LongestEntry",
                     Bytes().word(0).text("E=" + big(PROXY_MAX_ENTRY_BYTES - 3)).word(-1),
                     true,
                     "",
                     {},
                     {{"E", big(PROXY_MAX_ENTRY_BYTES - 3)}}});
    // From here on the cases fail, and the message tells which step gave up: argc, an argument's
    // size, an environment entry's length, or the bytes of either.
    cases.push_back({"NoArgc", Bytes(), false, "cannot read argc\n", {}, {}});
    cases.push_back({"ShortArgc", Bytes().raw("\x01\x00"), false, "cannot read argc\n", {}, {}});
    cases.push_back({"NegativeArgc", Bytes().word(-1), false, "cannot read argc\n", {}, {}});
    cases.push_back({"TooManyArgs", Bytes().word(PROXY_MAX_ENTRIES + 1), false, "cannot read argc\n", {}, {}});
    cases.push_back({"ShortArgSize", Bytes().word(1).raw("\x05"), false, "Error reading string size\n", {}, {}});
    cases.push_back({"ZeroArgSize", Bytes().word(1).word(0), false, "Error reading string size\n", {}, {}});
    // No bytes follow the size. The expected message is the one for the size, so the bound has to
    // be checked before any attempt to read the string.
    cases.push_back({"OversizedArg",
                     Bytes().word(1).word(PROXY_MAX_ENTRY_BYTES + 1),
                     false,
                     "Error reading string size\n",
                     {},
                     {}});
    cases.push_back({"ShortArg", Bytes().word(1).word(10).raw("abc"), false, "Error reading string\n", {}, {}});
    cases.push_back(
        {"NoEndOfEnvironment", Bytes().word(0).text("A=1"), false, "Error reading string length\n", {}, {}});
    // Only -1 ends the environment; another negative length is an error.
    cases.push_back({"NegativeLength", Bytes().word(0).word(-2), false, "Error reading string length\n", {}, {}});
    cases.push_back({"OversizedEntry",
                     Bytes().word(0).word(PROXY_MAX_ENTRY_BYTES + 1),
                     false,
                     "Error reading string length\n",
                     {},
                     {}});
    cases.push_back({"ShortEntry", Bytes().word(0).word(8).raw("A=1"), false, "Error reading string\n", {}, {}});
    Bytes many;
    many.word(0);
    // The loop runs to PROXY_MAX_ENTRIES inclusive, one entry too many. The same name is repeated,
    // so entries are counted and not distinct names, and the proper end mark leaves the count as
    // the only reason to fail.
    for (int i = 0; i <= PROXY_MAX_ENTRIES; ++i)
        many.text("V=1");
    many.word(-1);
    cases.push_back({"TooManyEntries", many, false, "Error reading string length\n", {}, {}});
    return cases;
}

class ProxyParser : public testing::TestWithParam<ParseCase> {};

// The bytes arrive through a socket that the writer then closes, in pieces
// of seven bytes, so that short reads happen.
TEST_P(ProxyParser, ReadsOrFailsWithItsMessage) {
    const ParseCase& c = GetParam();
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread writer([&] {
        const auto& b = c.input.b;
        // Pieces of seven cut across the 4-byte words: the second word lies in bytes 4 to 7, so
        // its last byte comes with the second piece.
        for (size_t off = 0; off < b.size(); off += 7) {
            const size_t n = std::min<size_t>(7, b.size() - off);
            // MSG_NOSIGNAL turns a closed peer into an error that ends the loop; SIGPIPE would
            // kill the whole test program.
            if (::send(sv[1], b.data() + off, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        }
        ::shutdown(sv[1], SHUT_WR);
    });
    testing::internal::CaptureStderr();
    ProxyMessage msg;
    // Far longer than the writer needs, so truncated inputs fail because the stream ends and not
    // because time runs out.
    const int64_t deadline = wlnsock::monotonicMs() + 5000;
    const bool ok = readProxyMessage(sv[0], deadline, msg);
    const std::string err = testing::internal::GetCapturedStderr();
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the program.
    writer.join();
    ::close(sv[0]);
    ::close(sv[1]);
    ASSERT_EQ(ok, c.ok) << err;
    if (!ok) {
        EXPECT_EQ(err, std::string("KEL WLN ERROR: ") + c.message);
        return;
    }
    EXPECT_EQ(msg.args, c.args);
    EXPECT_EQ(msg.env, c.env);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, ProxyParser, testing::ValuesIn(parseCases()),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The other end stays open and sends nothing, so the reader sees no end of stream and only the
// deadline, 200 ms ahead, can end the wait.
TEST(ProxyParser, SilentProxyFailsAtTheDeadline) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    testing::internal::CaptureStderr();
    ProxyMessage msg;
    EXPECT_FALSE(readProxyMessage(sv[0], wlnsock::monotonicMs() + 200, msg));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "KEL WLN ERROR: cannot read argc\n");
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(ProxyEnvironment, WriterAndReaderAgreeAndLoaderVariablesStayOut) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Writing and reading on one thread works because the message is small enough for the socket's
    // buffer; a large one would block here with nobody reading.
    ASSERT_TRUE(writeProxyMessage(sv[1], {"app_proxy"},
                                  {"WLN_MPI_TEST_A=one", "LD_PRELOAD=/tmp/evil.so", "WLN_MPI_TEST_B=two=2"}));
    ProxyMessage msg;
    ASSERT_TRUE(readProxyMessage(sv[0], INT64_MAX, msg));
    ::close(sv[0]);
    ::close(sv[1]);
    ASSERT_EQ(msg.args, std::vector<std::string>{"app_proxy"});
    // LD_PRELOAD is still among the three: writer and reader pass it through, and
    // applyProxyEnvironment() is what leaves it out.
    ASSERT_EQ(msg.env.size(), 3u);

    const char* before = std::getenv("LD_PRELOAD");
    // Copied, because later changes to the environment may invalidate the pointer from getenv().
    // The test may itself run with LD_PRELOAD set, so the value is compared with the earlier one
    // and not expected to be absent.
    const std::string saved = before ? before : "";
    ::setenv("WLN_MPI_TEST_A", "old", 1);
    testing::internal::CaptureStderr();
    applyProxyEnvironment(msg);
    const std::string err = testing::internal::GetCapturedStderr();
    // "one" replaces the "old" set above, which shows that received values overwrite existing
    // ones.
    EXPECT_STREQ(std::getenv("WLN_MPI_TEST_A"), "one");
    EXPECT_STREQ(std::getenv("WLN_MPI_TEST_B"), "two=2");
    const char* after = std::getenv("LD_PRELOAD");
    EXPECT_EQ(after ? std::string(after) : std::string(), saved);
    // The variable must not be dropped silently: its name has to appear on standard error.
    EXPECT_NE(err.find("LD_PRELOAD"), std::string::npos);
    ::unsetenv("WLN_MPI_TEST_A");
    ::unsetenv("WLN_MPI_TEST_B");
}

}  // namespace
