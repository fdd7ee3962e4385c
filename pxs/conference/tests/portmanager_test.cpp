// The port pool: where its ports come from, the order they go out in, and which
// texts may move a port between free, checked out and unusable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "Portmanager.h"
#include "eventually.h"

namespace {

// Sets or clears the two variables for one test and puts them back afterwards.
class PortEnvironment : public ::testing::Test {
protected:
    // Starts each test with both variables unset, whatever the surrounding environment holds. The
    // value is copied before unsetenv(), after which the pointer from getenv() must not be relied
    // on.
    void SetUp() override {
        for (const char* name : {"PXS_COORDINATOR_PORT", "PXS_TOP_PORT"}) {
            const char* v = std::getenv(name);
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
    }
    // Runs after a failed assertion as well, so a failing test does not pass its settings on to
    // the next.
    void TearDown() override {
        for (auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    // Null leaves the variable as it is and does not clear it, so the tables unset both variables
    // before each row.
    static void set(const char* name, const char* value) {
        if (value) setenv(name, value, 1);
    }
    // One entry for each variable; nullopt means it was not set, which differs from set but empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The top port counts only when a coordinator port is given and the top lies above it; otherwise
// it is the coordinator port plus 20. Both ways it is capped at 65535: 65530 + 20 would be 65550
// and becomes 65535.
TEST_F(PortEnvironment, ConfigurationTable) {
    struct {
        const char* name;
        const char* coord;
        const char* top;
        int wantCoord;
        int wantTop;
    } cases[] = {
        {"Nothing", nullptr, nullptr, 7200, 7220},
        {"TopAloneIsIgnored", nullptr, "7300", 7200, 7220},
        {"Both", "7000", "7005", 7000, 7005},
        {"TopNotAbove", "7000", "7000", 7000, 7020},
        {"CoordAloneAboveDefaultTop", "9000", nullptr, 9000, 9020},
        {"TopCappedAtHighestPort", "65530", "70000", 65530, 65535},
        {"CoordNearTheEnd", "65530", nullptr, 65530, 65535},
    };
    for (const auto& c : cases) {
        unsetenv("PXS_COORDINATOR_PORT");
        unsetenv("PXS_TOP_PORT");
        set("PXS_COORDINATOR_PORT", c.coord);
        set("PXS_TOP_PORT", c.top);
        // The constructor reads the environment, so the pool must be created after the variables
        // are set.
        Portmanager pool;
        EXPECT_EQ(pool.coord_port(), c.wantCoord) << c.name;
        EXPECT_EQ(pool.top_port(), c.wantTop) << c.name;
        // The pool holds the ports above the coordinator's up to and including the top: 7000 and
        // 7005 give the five ports 7001 to 7005. The coordinator's own port is not among them, and
        // its state is -1.
        EXPECT_EQ(pool.count_in_state(Port::FREE), c.wantTop - c.wantCoord) << c.name;
        EXPECT_EQ(pool.state_of(c.wantCoord), -1) << c.name;
    }
}

// Values that are no port number are named instead of read as another port; a
// top port above the highest is cut to it (the table above).
TEST_F(PortEnvironment, ValuesThatAreNoPortNumber) {
    // Empty, "<null>" and "0" pass as valid, and blanks around a number are tolerated. The limits
    // differ: 70000 is accepted as a top port because it gets cut, but 65536 as a coordinator port
    // is a mistake.
    struct {
        const char* coord;
        const char* top;
        const char* problem;  // nullptr: valid
    } cases[] = {
        {nullptr, nullptr, nullptr},
        {"", "<null>", nullptr},
        {"0", "0", nullptr},
        {" 7300 ", "7310", nullptr},
        {"65535", "70000", nullptr},
        {"notaport", nullptr, "KEL PXS: PXS_COORDINATOR_PORT=\"notaport\" is not a port number"},
        {"72OO", nullptr, "KEL PXS: PXS_COORDINATOR_PORT=\"72OO\" is not a port number"},
        {"65536", nullptr, "KEL PXS: PXS_COORDINATOR_PORT=\"65536\" is not a port number"},
        {"-7200", nullptr, "KEL PXS: PXS_COORDINATOR_PORT=\"-7200\" is not a port number"},
        {"7200", "top", "KEL PXS: PXS_TOP_PORT=\"top\" is not a port number"},
    };
    for (const auto& c : cases) {
        unsetenv("PXS_COORDINATOR_PORT");
        unsetenv("PXS_TOP_PORT");
        set("PXS_COORDINATOR_PORT", c.coord);
        set("PXS_TOP_PORT", c.top);
        // Fresh for each row, so the comparison also shows that valid settings leave the text
        // untouched.
        std::string problem;
        EXPECT_EQ(Portmanager::settings_valid(&problem), c.problem == nullptr) << (c.coord ? c.coord : "unset");
        EXPECT_EQ(problem, c.problem ? c.problem : "");
    }
}

// Only exportDefaults() writes to the environment, and it fills in "0" just for variables that are
// unset: the 7100 set in between survives the second call.
TEST_F(PortEnvironment, ReadingTheConfigurationWritesNoEnvironment) {
    Portmanager pool;
    EXPECT_EQ(std::getenv("PXS_COORDINATOR_PORT"), nullptr);
    EXPECT_EQ(std::getenv("PXS_TOP_PORT"), nullptr);
    Portmanager::exportDefaults();
    EXPECT_STREQ(std::getenv("PXS_COORDINATOR_PORT"), "0");
    EXPECT_STREQ(std::getenv("PXS_TOP_PORT"), "0");
    setenv("PXS_TOP_PORT", "7100", 1);
    Portmanager::exportDefaults();
    EXPECT_STREQ(std::getenv("PXS_TOP_PORT"), "7100");
}

// A returned port joins the end of the free list. With 7003 not yet used, 7001 comes back only
// after it. With no port free and a wait of 0, checkout() returns null at once.
TEST(Pool, HandsOutInRisingOrderAndReusesOldestFreeFirst) {
    Portmanager pool(7000, 7003);
    EXPECT_STREQ(pool.checkout(0), "7001");
    EXPECT_STREQ(pool.checkout(0), "7002");
    EXPECT_TRUE(pool.checkin("7001"));
    EXPECT_STREQ(pool.checkout(0), "7003");
    EXPECT_STREQ(pool.checkout(0), "7001");
    EXPECT_EQ(pool.checkout(0), nullptr);
}

TEST(Pool, OnlyACheckedOutPortMoves) {
    Portmanager pool(7000, 7003);
    const char* out = pool.checkout(0);
    ASSERT_STREQ(out, "7001");
    // While 7001 is out, none of these texts may move a port: 80 is outside the pool, 7000 is the
    // coordinator's, 7002 is free, and "7001 " with its blank is not the exact text handed out.
    struct {
        const char* name;
        bool checkin;
        bool markUnusable;
    } texts[] = {{"80", false, false},
                 {"7000", false, false},
                 {"7002", false, false},
                 {"", false, false},
                 {"7001 ", false, false}};
    for (const auto& t : texts) {
        EXPECT_EQ(pool.checkin(t.name), t.checkin) << t.name;
        EXPECT_EQ(pool.mark_unusable(t.name, 0), t.markUnusable) << t.name;
    }
    EXPECT_FALSE(pool.checkin(nullptr));
    EXPECT_EQ(pool.count_in_state(Port::FREE), 2);

    EXPECT_TRUE(pool.checkin("7001"));
    EXPECT_FALSE(pool.checkin("7001"));  // already free: not listed twice
    EXPECT_EQ(pool.count_in_state(Port::FREE), 3);

    // 7001 was returned last and stands behind 7002 and 7003, so 7002 is next.
    ASSERT_STREQ(pool.checkout(0), "7002");
    // The rest of 60 seconds far outlasts the test, so 7002 cannot become free again before the
    // checks below.
    EXPECT_TRUE(pool.mark_unusable("7002", 60000));
    EXPECT_FALSE(pool.checkin("7002"));  // unusable while it rests
    EXPECT_FALSE(pool.mark_unusable("7002", 60000));
    EXPECT_EQ(pool.state_of(7002), Port::UNUSABLE);
    // Takes the two ports left, 7003 and 7001; the call after the loop finds none, as a resting
    // port is not handed out.
    for (int i = 0; i < 2; ++i)
        EXPECT_STRNE(pool.checkout(0), "7002");
    EXPECT_EQ(pool.checkout(0), nullptr);
}

TEST(Pool, AnUnusablePortIsFreeAgainAfterItsRest) {
    Portmanager pool(7000, 7002);
    ASSERT_STREQ(pool.checkout(0), "7001");
    ASSERT_TRUE(pool.mark_unusable("7001", 200));
    // A checkout waiting meanwhile gets the other port, then the rested one.
    EXPECT_STREQ(pool.checkout(0), "7002");
    EXPECT_EQ(pool.checkout(0), nullptr);
    // Nobody returns a port here, so the waiting checkout has to notice the end of the 200 ms rest
    // by itself.
    EXPECT_STREQ(pool.checkout(10000), "7001");
}

TEST(Pool, CheckoutWaitsForACheckin) {
    Portmanager pool(7000, 7001);
    ASSERT_STREQ(pool.checkout(0), "7001");
    std::atomic<const char*> got{nullptr};
    std::thread waiter([&] { got = pool.checkout(10000); });
    // Gives the waiter time to start waiting. If it starts late the test still holds, because the
    // port is not returned until after the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(got.load(), nullptr);
    EXPECT_TRUE(pool.checkin("7001"));
    waiter.join();
    EXPECT_STREQ(got.load(), "7001");
}

TEST(Pool, CheckoutGivesUpAfterItsTimeOrWhenItsCallerLeaves) {
    Portmanager pool(7000, 7001);
    ASSERT_STREQ(pool.checkout(0), "7001");
    EXPECT_EQ(pool.checkout(30), nullptr);

    std::atomic<int> leave{0};
    std::atomic<bool> done{false};
    // The waiter passes the address of leave. Setting the flag does not notify the pool, so
    // checkout() must look at it during the wait; returning within 5 seconds instead of 60 shows
    // that it does.
    std::thread waiter([&] {
        EXPECT_EQ(pool.checkout(60000, &leave), nullptr);
        done = true;
    });
    leave = 1;
    EXPECT_TRUE(wlntest::eventually([&] { return done.load(); }, std::chrono::seconds(5)));
    // Joined before leave and done go out of scope, since the thread uses both.
    waiter.join();
    // The port the waiter did not get is still checked out, not lost or doubled.
    EXPECT_EQ(pool.state_of(7001), Port::CHECKED_OUT);
}

}  // namespace
