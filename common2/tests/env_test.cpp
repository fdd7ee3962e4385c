// Typed environment access and the bounded string helpers beneath it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "kelEnv.h"
#include "kelUtil.h"

namespace {

// The environment belongs to the whole process, so the tests here share this one name and each
// must leave it unset.
constexpr const char* kVar = "KEL_ENV_TEST_VALUE";

// Sets (or removes) the test variable for one case and removes it afterwards.
class ScopedVar {
public:
    // nullopt removes the variable while "" sets it to empty text, which keeps the two cases
    // apart.
    explicit ScopedVar(const std::optional<std::string>& value) {
        if (value) {
            setenv(kVar, value->c_str(), 1);
        } else {
            unsetenv(kVar);
        }
    }
    // Removes the variable and does not restore an earlier value, so two of these must not
    // overlap: the end of the inner one would also take away the outer one's value. It also runs
    // when an ASSERT leaves the test early.
    ~ScopedVar() { unsetenv(kVar); }
};

// 253 spaces and two digits make 255 characters, the longest value that is still read; one more
// space in the next constant makes the value count as unset.
const std::string k255Spaces42 = std::string(253, ' ') + "42";  // 255 characters
const std::string k256Spaces42 = std::string(254, ' ') + "42";  // 256 characters

struct IntCase {
    std::optional<std::string> value;
    int expected;
};

// No case parses to 7, so a 7 always means the default was used. 4294967297 is 2^32 + 1, and its
// low 32 bits are 1.
TEST(EnvGetInt, ReadsLeadingIntegerOrGivesDefault) {
    const IntCase cases[] = {
        {std::nullopt, 7},
        {"", 7},
        {"<null>", 7},
        {"abc", 7},
        {"-", 7},
        {"12abc", 12},
        {"-3", -3},
        {"+5", 5},
        {" 42", 42},
        {"0", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"4294967297", 1},  // cut to 32 bits
        {"<null>x", 7},     // only the exact text "<null>" counts as unset; no digits here
        {k255Spaces42, 42},
        {k256Spaces42, 7},  // too long for the value buffer: unset
    };
    for (const IntCase& c : cases) {
        // Lives for one pass of the loop, so each case starts without the previous value.
        ScopedVar v(c.value);
        EXPECT_EQ(kelEnv::getInt(kVar, 7), c.expected) << "value '" << c.value.value_or("(unset)") << "'";
    }
    EXPECT_EQ(kelEnv::getInt(nullptr, 7), 7);
}

struct BoolCase {
    std::optional<std::string> value;
    bool def;
    bool expected;
};

// The leading integer decides: 1 is true, 0 is false, and another number gives the default, which
// is why "2" is tried with both defaults. Text without digits, such as "yes", counts as 0 and so
// is false even when the default is true.
TEST(EnvGetBool, OneIsTrueZeroOrWordsFalseOtherNumbersDefault) {
    const BoolCase cases[] = {
        {"0", true, false},
        {"1", false, true},
        {"2", true, true},
        {"2", false, false},
        {"-1", true, true},
        {"yes", true, false},
        {"true", true, false},
        {"1abc", false, true},
        {std::nullopt, true, true},
        {"", true, true},
        {"<null>", false, false},
        {std::string(254, ' ') + "0", true, false},
        {std::string(255, ' ') + "0", true, true},
    };
    for (const BoolCase& c : cases) {
        ScopedVar v(c.value);
        EXPECT_EQ(kelEnv::getBool(kVar, c.def), c.expected)
            << "value '" << c.value.value_or("(unset)") << "' default " << c.def;
    }
    EXPECT_TRUE(kelEnv::getBool(nullptr, true));
}

struct DoubleCase {
    std::optional<std::string> value;
    double expected;
};

// The length limit is the same as for integers: 252 spaces and "1.5" make 255 characters and are
// read, while one more space gives the default 0.25.
TEST(EnvGetDouble, ReadsLeadingNumberOrGivesDefault) {
    const DoubleCase cases[] = {
        {"2.5", 2.5},
        {"-1e3", -1000.0},
        {"3x", 3.0},
        {"abc", 0.25},
        {"", 0.25},
        {"<null>", 0.25},
        {std::nullopt, 0.25},
        {std::string(252, ' ') + "1.5", 1.5},
        {std::string(253, ' ') + "1.5", 0.25},
    };
    for (const DoubleCase& c : cases) {
        ScopedVar v(c.value);
        EXPECT_DOUBLE_EQ(kelEnv::getDouble(kVar, 0.25), c.expected) << "value '" << c.value.value_or("(unset)") << "'";
    }
}

struct StringCase {
    const char* what;
    std::optional<std::string> value;
    // The size told to getString, at most 8 here, while the real buffer has 16 bytes; a write past
    // the stated size therefore lands in memory the test owns.
    unsigned size;
    const char* def;
    std::string expected;  // contents of the 16-byte buffer up to its NUL
};

// With size 8 a text of up to 7 characters fits beside its NUL. A value that is too long falls
// back to the default, and a default that is too long leaves empty text, never a cut one.
TEST(EnvGetString, CopiesValueOrDefaultWithinBufferSize) {
    const StringCase cases[] = {
        {"7-character value fits", "abcdefg", 8, "dddddd7", "abcdefg"},
        {"8-character value is too long", "abcdefgh", 8, "dddddd7", "dddddd7"},
        {"unset uses the default", std::nullopt, 8, "dddddd7", "dddddd7"},
        {"<null> uses the default", "<null>", 8, "dddddd7", "dddddd7"},
        {"empty uses the default", "", 8, "dddddd7", "dddddd7"},
        {"too long default empties", std::nullopt, 8, "dddddddd", ""},
        {"too long value and default", "abcdefgh", 8, "dddddddd", ""},
        {"null default leaves the buffer", std::nullopt, 8, nullptr, "XXXXXXXXXXXXXXX"},
        {"null default, value too long", "abcdefgh", 8, nullptr, "XXXXXXXXXXXXXXX"},
        {"size 0 writes nothing", "a", 0, "d", "XXXXXXXXXXXXXXX"},
        {"size 1 holds only the empty text", std::nullopt, 1, "", ""},
        {"size 1 and a value", "a", 1, "d", ""},
    };
    for (const StringCase& c : cases) {
        ScopedVar v(c.value);
        char buf[16];
        // Fifteen X and a NUL, so a buffer that was not written reads back as exactly fifteen X.
        std::memset(buf, 'X', sizeof buf - 1);
        buf[15] = '\0';
        kelEnv::getString(kVar, buf, c.size, c.def);
        EXPECT_EQ(std::string(buf), c.expected) << c.what;
    }
}

TEST(EnvGetString, LongValuesAtTheBufferLimit) {
    // Larger than both values, so the limit met here is the one inside getString: 256 characters
    // would fit in 300 bytes, yet the default is used.
    char buf[300];
    {
        ScopedVar v(std::string(255, 'v'));
        kelEnv::getString(kVar, buf, sizeof buf, "def");
        EXPECT_EQ(std::string(buf), std::string(255, 'v'));
    }
    {
        ScopedVar v(std::string(256, 'v'));
        kelEnv::getString(kVar, buf, sizeof buf, "def");
        EXPECT_EQ(std::string(buf), "def");
    }
    kelEnv::getString(nullptr, buf, sizeof buf, "by-null-name");
    EXPECT_STREQ(buf, "by-null-name");
    // A null destination is never written.
    ScopedVar v(std::string("x"));
    // There is nothing to compare; the case passes by returning.
    kelEnv::getString(kVar, nullptr, 8, "def");
}

TEST(EnvSetDefault, KeepsUserValueUnlessOverwriting) {
    ScopedVar v(std::string("user"));
    // Keeping the user's value counts as success, so true does not mean that the default was
    // stored.
    EXPECT_TRUE(kelEnv::setDefault(kVar, "builtin", false));
    EXPECT_STREQ(std::getenv(kVar), "user");
    EXPECT_TRUE(kelEnv::setDefault(kVar, "forced", true));
    EXPECT_STREQ(std::getenv(kVar), "forced");
    // With the variable gone, the call that does not overwrite has nothing to keep and must store
    // its value.
    unsetenv(kVar);
    EXPECT_TRUE(kelEnv::setDefault(kVar, "builtin", false));
    EXPECT_STREQ(std::getenv(kVar), "builtin");

    EXPECT_FALSE(kelEnv::setDefault(nullptr, "x", true));
    EXPECT_FALSE(kelEnv::setDefault(kVar, nullptr, true));
    // An environment name may be neither empty nor contain '=', because '=' separates name and
    // value.
    EXPECT_FALSE(kelEnv::setDefault("KEL=BAD", "x", true));
    EXPECT_FALSE(kelEnv::setDefault("", "x", true));
}

TEST(StringHelpers, CopyOnlyWhatFits) {
    char buf[8];
    // Eight bytes are the seven characters and their NUL, which fill buf exactly. The failed
    // copies below must leave this text as it is.
    std::memcpy(buf, "keepme!", 8);
    EXPECT_NE(kelStrcpy(buf, sizeof buf, "12345678"), 0);  // 8 + NUL does not fit
    EXPECT_STREQ(buf, "keepme!");
    EXPECT_EQ(kelStrcpy(buf, sizeof buf, "1234567"), 0);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_NE(kelStrcpy(buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "1234567");

    // kelStrncpy copies min(ssize, length) characters, or empties dst when they do not fit.
    EXPECT_EQ(kelStrncpy(buf, sizeof buf, "abcdefghij", 3), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(kelStrncpy(buf, sizeof buf, "xy", 100), 0);
    EXPECT_STREQ(buf, "xy");
    // min(8, 10) is 8 characters, and with the NUL that needs 9 bytes. Unlike kelStrcpy, which
    // keeps the old text when the source is too long, this empties dst.
    EXPECT_NE(kelStrncpy(buf, sizeof buf, "abcdefghij", 8), 0);
    EXPECT_STREQ(buf, "");
    std::memcpy(buf, "keepme!", 8);
    // A zero size or a null source is refused before dst is touched, so here the old text stays.
    EXPECT_NE(kelStrncpy(buf, 0, "a", 1), 0);
    EXPECT_NE(kelStrncpy(buf, sizeof buf, nullptr, 1), 0);
    EXPECT_STREQ(buf, "keepme!");

    // The source need not be terminated within ssize.
    const char unterminated[3] = {'p', 'q', 'r'};
    // Only two of the three characters may be read; a search for a NUL would run off the end of
    // the array.
    EXPECT_EQ(kelStrncpy(buf, sizeof buf, unterminated, 2), 0);
    EXPECT_STREQ(buf, "pq");

    EXPECT_EQ(kelStrlen(nullptr), 0u);
    EXPECT_EQ(kelStrlen("abc"), 3u);
    char* dup = kelStrdup("copy");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "copy");
    // The copy belongs to the caller and is released with free, not delete.
    std::free(dup);
}

// An unset variable is a success that empties the buffer; a value that does not fit is a failure
// that leaves it alone. Callers must check the result to tell old contents from a value just read.
TEST(StringHelpers, GetenvUnsetEmptiesTooLongKeeps) {
    char buf[8];
    std::memcpy(buf, "keepme!", 8);
    {
        ScopedVar v(std::nullopt);
        EXPECT_EQ(kelGetenv(buf, sizeof buf, kVar), 0);
        EXPECT_STREQ(buf, "");
    }
    std::memcpy(buf, "keepme!", 8);
    {
        ScopedVar v(std::string("12345678"));
        EXPECT_NE(kelGetenv(buf, sizeof buf, kVar), 0);
        EXPECT_STREQ(buf, "keepme!");
    }
    {
        ScopedVar v(std::string("1234567"));
        EXPECT_EQ(kelGetenv(buf, sizeof buf, kVar), 0);
        EXPECT_STREQ(buf, "1234567");
    }
}

}  // namespace
