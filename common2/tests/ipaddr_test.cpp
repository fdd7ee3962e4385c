// IPv4 addresses: dotted-quad parsing, name resolution, formatting and host comparison.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kelIPAddr.h"

namespace {

using wlntest::ChildResult;
using wlntest::runInChild;

// Addresses that are documented never to be assigned or resolved.
constexpr const char* kUnresolvable = "no-such-host.invalid";
// This parses as a quad, so a failure with it comes from the address look-up and not from the
// parser.
constexpr const char* kForeignQuad = "198.51.100.7";

TEST(IPAddrParse, AcceptsOnlyStrictDottedQuads) {
    struct Case {
        const char* text;
        kelUINT32 expected;
    };
    const Case cases[] = {
        {"10.1.2.3", 0x0A010203u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.1", 1u},
        {"192.168.000.001", 0xC0A80001u},
        {"10.1.2", 0},
        {"300.1.1.1", 0},
        {"1.2.3.256", 0},
        {"1.2.3.4.5", 0},
        {"1.2.3.4 ", 0},
        {"1.2.3.4x", 0},
        {"1.2.3.4\n", 0},
        {" 1.2.3.4", 0},
        {"-1.2.3.4", 0},
        {"+1.2.3.4", 0},
        {"1..2.3", 0},
        {"1.2.3.", 0},
        {"1.2.3.0004", 0},
        {"a.b.c.d", 0},
        {"localhost", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        // Streaming a null char pointer is undefined, so the null case prints a substitute.
        EXPECT_EQ(kelIPAddr::getIPAddrFromStr(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

// Text that is no strict quad is tried as a host name, and 0 remains when that fails too. The
// localhost case needs a machine that resolves this name to 127.0.0.1.
TEST(IPAddrText, QuadsTakenAsIsNamesResolved) {
    EXPECT_EQ(kelIPAddr("10.1.2.3").getIPAddr(), 0x0A010203u);
    EXPECT_EQ(kelIPAddr("localhost").getIPAddr(), 0x7F000001u);
    // Not a quad and no such host: no address (the old parse made this 44.1.1.1).
    EXPECT_EQ(kelIPAddr("300.1.1.1").getIPAddr(), 0u);
    EXPECT_EQ(kelIPAddr(kUnresolvable).getIPAddr(), 0u);
    EXPECT_EQ(kelIPAddr("").getIPAddr(), 0u);
    EXPECT_EQ(kelIPAddr(static_cast<const char*>(nullptr)).getIPAddr(), 0u);
    EXPECT_EQ(kelIPAddr().getIPAddr(), 0u);
}

TEST(IPAddrText, FormatsMostSignificantByteFirst) {
    struct Case {
        kelUINT32 value;
        const char* text;
    };
    const Case cases[] = {
        {0x0A010203u, "10.1.2.3"},
        {0u, "0.0.0.0"},
        {0xFFFFFFFFu, "255.255.255.255"},
        {0x7F000001u, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, 'X', sizeof buf);
        kelIPAddr(c.value).getIPAddr(buf);
        EXPECT_STREQ(buf, c.text);
        // Reading the text back must give the same number, which ties the formatter's byte order
        // to the parser's.
        EXPECT_EQ(kelIPAddr(buf).getIPAddr(), c.value) << c.text;
    }
    kelIPAddr(1u).getIPAddr(nullptr);

    const kelIPAddr a(0x0A010203u);
    kelIPAddr b;
    // A default address is 0, so it differs from a until it is assigned.
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);
}

TEST(IPAddrHostname, ReadsThisHostsName) {
    char expected[256] = {};
    // One byte is held back and stays zero, because gethostname need not terminate a name it has
    // to cut.
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    char buf[256];
    ASSERT_TRUE(kelIPAddr::getHostname(buf, sizeof buf));
    EXPECT_STREQ(buf, expected);
    // A null buffer or a zero size is refused with false.
    EXPECT_FALSE(kelIPAddr::getHostname(nullptr, 10));
    EXPECT_FALSE(kelIPAddr::getHostname(buf, 0));
}

// Whether name resolves only to addresses of this machine (loopback or an
// interface address), judged independently of the code under test.
bool resolvesToThisMachine(const char* name) {
    // Limits the answer to IPv4 and one socket type; without the type each address could be listed
    // several times.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0) {
        return false;
    }
    // Addresses are kept in network byte order as the system gives them, so they compare directly
    // with the resolved ones further down; only the test for 127 needs ntohl.
    std::vector<in_addr_t> local;
    ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) == 0) {
        for (ifaddrs* i = ifs; i; i = i->ifa_next) {
            // An interface can be listed without an address, so the pointer is checked before the
            // family is read.
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
                sockaddr_in sin;
                std::memcpy(&sin, i->ifa_addr, sizeof sin);
                local.push_back(sin.sin_addr.s_addr);
            }
        }
        freeifaddrs(ifs);
    }
    // True holds only while every address passes. The list cannot be empty here, since a
    // successful getaddrinfo gives at least one entry.
    bool all = true;
    for (addrinfo* p = res; p; p = p->ai_next) {
        sockaddr_in sin;
        std::memcpy(&sin, p->ai_addr, sizeof sin);
        const in_addr_t a = sin.sin_addr.s_addr;
        bool mine = (ntohl(a) >> 24) == 127;
        for (in_addr_t l : local) {
            mine = mine || l == a;
        }
        all = all && mine;
    }
    freeaddrinfo(res);
    return all;
}

// A non-loopback IPv4 address of this machine, empty when there is none.
std::string ownInterfaceAddress() {
    std::string out;
    ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) != 0) {
        return out;
    }
    // Stops at the first match because out is then no longer empty; the list itself is freed after
    // the loop in either case.
    for (ifaddrs* i = ifs; i && out.empty(); i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            sockaddr_in sin;
            std::memcpy(&sin, i->ifa_addr, sizeof sin);
            if ((ntohl(sin.sin_addr.s_addr) >> 24) != 127) {
                char buf[INET_ADDRSTRLEN];
                // inet_ntop returns buf, which ends with this block, so the text is copied into
                // out at once.
                out = inet_ntop(AF_INET, &sin.sin_addr, buf, sizeof buf);
            }
        }
    }
    freeifaddrs(ifs);
    return out;
}

TEST(SameHost, EqualTextsAndTheLocalHostAgree) {
    // Equal texts need no look-up, so even an unknown name matches itself quietly.
    const ChildResult quiet = runInChild([] { return kelIPAddr::sameHost(kUnresolvable, kUnresolvable) ? 0 : 1; });
    ASSERT_TRUE(quiet.exited);
    EXPECT_EQ(quiet.status, 0);
    // A failed look-up of this name would print a message, as the cases for unknown hosts show, so
    // silence means that none was tried.
    EXPECT_EQ(quiet.err, "");

    struct Case {
        const char* a;
        const char* b;
    };
    // Empty text stands for this host, on either side or on both.
    const Case same[] = {
        {"", "localhost"}, {"localhost", ""}, {"localhost", "127.0.0.1"}, {"127.0.0.1", "localhost"},
        {"127.0.0.1", ""}, {"", ""},          {"127.0.0.1", "127.0.1.1"},  // both loopback: this machine
    };
    for (const Case& c : same) {
        EXPECT_TRUE(kelIPAddr::sameHost(c.a, c.b)) << "'" << c.a << "' vs '" << c.b << "'";
    }
}

TEST(SameHost, OwnNameAndAddressesDenoteThisHost) {
    char own[256];
    ASSERT_TRUE(kelIPAddr::getHostname(own, sizeof own));
    // Whether the host's own name resolves locally depends on the machine's set-up, so the test is
    // skipped where that does not hold.
    if (!resolvesToThisMachine(own)) {
        GTEST_SKIP() << "this host's name '" << own << "' does not resolve to this machine here";
    }
    EXPECT_TRUE(kelIPAddr::sameHost(own, "localhost"));
    EXPECT_TRUE(kelIPAddr::sameHost("127.0.0.1", own));
    EXPECT_TRUE(kelIPAddr::sameHost(own, ""));

    const std::string iface = ownInterfaceAddress();
    // A machine with only loopback has no such address, and then the two checks are left out.
    if (!iface.empty()) {
        EXPECT_TRUE(kelIPAddr::sameHost(iface.c_str(), "localhost"));
        EXPECT_TRUE(kelIPAddr::sameHost(own, iface.c_str()));
    }
}

TEST(SameHost, DifferentOrUnknownHostsWithTheirMessages) {
    struct Case {
        const char* a;
        const char* b;
        std::string message;
    };
    const Case cases[] = {
        {kUnresolvable, "localhost", std::string("no gethostbyname for ") + kUnresolvable + "\n"},
        {"localhost", kUnresolvable, std::string("no gethostbyname for ") + kUnresolvable + "\n"},
        {kForeignQuad, "localhost", std::string("no gethostbyaddr for ") + kForeignQuad + "\n"},
        {"localhost", kForeignQuad, ""},  // an address look-up of name 2 fails quietly
        {"300.1.1.1", "localhost", "no gethostbyname for 300.1.1.1\n"},
    };
    for (const Case& c : cases) {
        // The child returns 1 for "same host", so the status 0 expected below means the two were
        // told apart. Its error output holds the messages of this one comparison.
        const ChildResult r = runInChild([&c] { return kelIPAddr::sameHost(c.a, c.b) ? 1 : 0; });
        ASSERT_TRUE(r.exited) << c.a << " vs " << c.b;
        EXPECT_EQ(r.status, 0) << c.a << " vs " << c.b << " counted as the same host";
        EXPECT_EQ(r.err, c.message) << c.a << " vs " << c.b;
    }
}

// Four threads make 20 rounds each, mixing a plain name look-up with a full comparison, so a
// result overwritten by another thread's look-up would be counted.
TEST(SameHost, ResolvesFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 20; ++i) {
                if (kelIPAddr("localhost").getIPAddr() != 0x7F000001u ||
                    !kelIPAddr::sameHost("localhost", "127.0.0.1")) {
                    // Each thread counts in its own element, and the main thread does the checking
                    // once all have been joined.
                    ++wrong[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (int w : wrong) {
        EXPECT_EQ(w, 0);
    }
}

}  // namespace
