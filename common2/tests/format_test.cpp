// Formatted output limits, the exception message, verbosity-gated messages and the logger.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "child_process.h"
#include "kelException.h"
#include "kelLogging.h"
#include "kelUtil.h"

namespace {

using wlntest::ChildResult;
using wlntest::runInChild;

// At most size - 1 bytes are written, the NUL among them, so size 10 gives 8 characters. Size 1 is
// the exception and still gets its NUL. The result is the full length, 10, however much was cut.
TEST(Sprintf, NeverWritesPastSizeMinusOne) {
    struct Case {
        size_t size;
        std::string expected;  // what precedes the first untouched byte, NUL included
    };
    const Case cases[] = {
        {0, ""},                             // nothing written at all
        {1, std::string(1, '\0')},           // just the NUL
        {2, std::string(1, '\0')},           // limit 1: room for the NUL only
        {10, std::string("01234567\0", 9)},  // 8 characters and the NUL; byte 9 untouched
        {12, std::string("0123456789\0", 11)},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, 'X', sizeof buf);
        const int rc = kelSprintf(buf, c.size, "%s", "0123456789");
        EXPECT_EQ(rc, 10) << "size " << c.size;
        // Compared by length and not as C text, so the NUL itself is checked and the size 0 case,
        // whose buffer has no NUL, can be read.
        EXPECT_EQ(std::string(buf, c.expected.size()), c.expected) << "size " << c.size;
        for (size_t i = c.expected.size(); i < sizeof buf; ++i) {
            EXPECT_EQ(buf[i], 'X') << "size " << c.size << " byte " << i;
        }
    }
    // A null buffer only measures: 12345 has five digits.
    EXPECT_EQ(kelSprintf(nullptr, 5, "%d", 12345), 5);
}

TEST(Exception, FormatsAndCutsAt511) {
    static_assert(std::is_polymorphic_v<kelException>);
    const kelException e("code %d: %s", 5, "broken");
    EXPECT_STREQ(e.report(), "code 5: broken");

    const std::string exact(511, 'a');
    // The temporary exception lives until the end of this statement, so the text from report() is
    // copied into a string while it is still valid.
    EXPECT_EQ(std::string(kelException("%s", exact.c_str()).report()), exact);
    const std::string longer = std::string(511, 'b') + "tail";
    EXPECT_EQ(std::string(kelException("%s", longer.c_str()).report()), std::string(511, 'b'));

    try {
        throw kelException("thrown %s", "here");
    } catch (const kelException& caught) {
        EXPECT_STREQ(caught.report(), "thrown here");
    }
}

// Runs kellprintf in a child with PXS_VERBOSE set as given; the child reports
// whether kellprintf returned what it should.
ChildResult verboseChild(const std::optional<std::string>& value, int level) {
    // Running in a child keeps the variable and the cached level out of the other tests and lets
    // the printed text be captured.
    return runInChild([value, level] {
        if (value) {
            setenv("PXS_VERBOSE", value->c_str(), 1);
        } else {
            unsetenv("PXS_VERBOSE");
        }
        // The cache holds one name, so asking for a different one forces the next call to read
        // PXS_VERBOSE afresh.
        kelLPrintfGetLevel("KEL_FORMAT_TEST_OTHER");  // evict what the parent may have cached
        const int read = kelLPrintfGetLevel("PXS_VERBOSE");
        const int rc = kellprintf(level, "PXS_VERBOSE", "message %d\n", 42);
        if (read >= level) {
            // "message 42" has 10 characters and the newline makes 11.
            return rc == 11 ? 0 : 1;  // the printed length
        }
        // A suppressed message returns the level that was read, not a character count.
        return rc == read ? 0 : 2;
    });
}

// Unset lets level 0 through but not level 2, while "-1" holds back even level 0.
TEST(Lprintf, PrintsWhenVerbosityReachesLevel) {
    struct Case {
        std::optional<std::string> value;
        int level;
        bool prints;
    };
    const Case cases[] = {
        {std::nullopt, 2, false}, {"1", 2, false},         {"2", 2, true},   {"5", 2, true},
        {"junk", 2, false},       {std::nullopt, 0, true}, {"-1", 0, false}, {"<null>", 1, false},
    };
    for (const Case& c : cases) {
        const ChildResult r = verboseChild(c.value, c.level);
        const std::string what = "PXS_VERBOSE=" + c.value.value_or("(unset)") + " level " + std::to_string(c.level);
        // The status means something only if the child ended by itself, so this check has to come
        // first.
        ASSERT_TRUE(r.exited) << what;
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err, c.prints ? "message 42\n" : "") << what;
        EXPECT_EQ(r.out, "") << what;
    }
}

TEST(Lprintf, OneEntryCacheKeepsLevelUntilAnotherNameIsAsked) {
    // Each failed step returns its own number, so the status names the step. The order matters:
    // asking for B takes over the single entry, and only then can the new value 3 of A be seen.
    const ChildResult r = runInChild([] {
        setenv("KEL_FMT_A", "1", 1);
        setenv("KEL_FMT_B", "4", 1);
        if (kelLPrintfGetLevel("KEL_FMT_A") != 1) return 1;
        setenv("KEL_FMT_A", "3", 1);
        if (kelLPrintfGetLevel("KEL_FMT_A") != 1) return 2;  // cached name: not reread
        if (kelLPrintfGetLevel("KEL_FMT_B") != 4) return 3;
        if (kelLPrintfGetLevel("KEL_FMT_A") != 3) return 4;  // evicted, so reread
        if (kelLPrintfGetLevel(nullptr) != 0) return 5;
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

TEST(Lprintf, CacheIsSafeAcrossThreads) {
    // Both variables are set before any thread starts, because setenv must not run while other
    // threads read the environment.
    setenv("KEL_FMT_T1", "1", 1);
    setenv("KEL_FMT_T2", "2", 1);
    std::vector<std::thread> threads;
    // One counter per thread, so the threads never write the same element; the counters are read
    // only after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            // Threads 0 and 2 ask for one name, 1 and 3 for the other, so they keep evicting each
            // other's entry. A name paired with the other's level would show as 1 where 2 is due,
            // or the reverse.
            const char* name = (t % 2) ? "KEL_FMT_T2" : "KEL_FMT_T1";
            const int expected = (t % 2) ? 2 : 1;
            for (int i = 0; i < 2000; ++i) {
                if (kelLPrintfGetLevel(name) != expected) {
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

TEST(Logging, DebugGatedByLevelAndTextPrintedVerbatim) {
    const ChildResult r = runInChild([] {
        kelLogging log("unit", 2);
        // The gate runs the opposite way to kellprintf: a message appears when its level is at
        // least the logger's. With the logger at 2, level 1 is held back with -1 and level 2
        // prints, returning its length.
        if (log.debug(1, "hidden") != -1) return 1;
        if (log.debug(2, "shown") != 5) return 2;
        if (log.log("%d%%") != 4) return 3;  // no format interpretation
        log.setLevel(5);
        if (log.getLevel() != 5 || log.debug(4, "x") != -1) return 4;
        const kelLogging copy = log;
        if (copy.getLevel() != 5 || std::strcmp(copy.getName(), "unit") != 0) return 5;
        const char* text = "as is";
        // Compares pointers, not text: the very string passed in must come back.
        if (log.nlsTranslate(17, text) != text) return 6;
        if (kelLogging(0).getName() != nullptr) return 7;
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // No newline is added, so the two texts follow each other directly.
    EXPECT_EQ(r.out, "shown%d%%");
    EXPECT_EQ(r.err, "");
}

}  // namespace
