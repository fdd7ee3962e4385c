// The launcher natives' parts that need no Java VM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "jnisockSupport.h"

namespace {

// Checks the text conversion, display and naming helpers that the launcher natives rest on, mostly
// from tables. A table row holds a name, the inputs and the expected result; a parameterised suite
// runs one test per row and reports it under the row's name. Tests that depend on environment
// variables change them through a guard object, which restores them when the test's scope ends,
// early exits included. The environment belongs to the whole process, so these tests must not run
// side by side in threads.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::u16string want;
};

// Bytes that begin like one character but fail give a single U+FFFD: c0 af gives one, and so do
// the four bytes f4 90 80 80. Bytes that cannot begin a character count one by one, so ff fe gives
// two.
const Utf8Case kUtf8Cases[] = {
    {"Ascii", "hello\n", u"hello\n"},
    {"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"TwoByte", "\xc3\xbc", u"\u00fc"},
    {"ThreeByte", "\xe2\x82\xac", u"\u20ac"},
    {"FourByteBecomesSurrogatePair", "\xf0\x9f\x98\x80", u"\U0001F600"},
    {"StrayContinuation", "\x80x", u"\uFFFDx"},
    {"InvalidLead", "\xff\xfeok", u"\uFFFD\uFFFDok"},
    {"TruncatedAtEnd", "a\xe2\x82", u"a\uFFFD"},
    {"TruncatedBeforeAscii", "\xe2x", u"\uFFFDx"},
    {"Overlong", "\xc0\xaf", u"\uFFFD"},
    {"EncodedSurrogate", "\xed\xa0\x80", u"\uFFFD"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", u"\uFFFD"},
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Converts) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(jnisock::utf16FromBytes(c.bytes.data(), c.bytes.size()), c.want);
}

// gtest builds test names from these strings, so they must be unique within the table and free of
// spaces and dashes.
INSTANTIATE_TEST_SUITE_P(FromTheWire, Utf8Test, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Utf16Case {
    const char* name;
    std::u16string text;
    std::string want;
};

const Utf16Case kUtf16Cases[] = {
    {"Ascii", u"path/to sock", "path/to sock"},
    {"NulStaysAZeroByte", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    {"TwoAndThreeBytes", u"\u00fc\u20ac", "\xc3\xbc\xe2\x82\xac"},
    {"SurrogatePairIsOneCharacter", u"\U0001F600", "\xf0\x9f\x98\x80"},
    {"LoneHighSurrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},
    {"LoneLowSurrogate", std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
};

class Utf16Test : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Test, ConvertsAndComesBack) {
    const Utf16Case& c = GetParam();
    EXPECT_EQ(jnisock::utf8FromUtf16(c.text.data(), c.text.size()), c.want);
    const std::u16string back = jnisock::utf16FromBytes(c.want.data(), c.want.size());
    // Replacement loses the input, so such rows have no way back: D800 becomes ef bf bd, which
    // reads as FFFD.
    if (c.want.find("\xef\xbf\xbd") == std::string::npos) {
        EXPECT_EQ(back, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(FromJava, Utf16Test, testing::ValuesIn(kUtf16Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets variables for one test and puts the old values back.
class EnvGuard {
public:
    void set(const char* name, std::optional<std::string> value) {
        // The first call for a name records the old value and later ones leave it alone; a test
        // that sets TMPDIR three times still gets back what was there at the start.
        if (!_saved.count(name)) {
            const char* old = std::getenv(name);
            _saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : _saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> _saved;
};

struct DashCase {
    const char* name;
    std::optional<std::string> dashboard, original, display;
    std::string want;
};

// Five characters are dropped from the original: abcdehost:4.0 leaves host:4.0, and five or fewer
// leave nothing. DISPLAY differs from the originals, so a name taken from the wrong variable shows
// up.
const DashCase kDashCases[] = {
    {"DisplayWithoutDashboard", std::nullopt, "host1:7", ":3", ":3"},
    {"EmptyDashboardMeansDisplay", "", "host1:7", ":3", ":3"},
    {"DashboardTakesOriginalFromSixthCharacter", "1", "abcdehost:4.0", ":3", "host:4.0"},
    {"FiveCharactersGiveEmpty", "1", "abcde", ":3", ""},
    {"ShortOriginalGivesEmpty", "1", "ab", ":3", ""},
    {"NoOriginal", "1", std::nullopt, ":3", ""},
    {"Nothing", std::nullopt, std::nullopt, std::nullopt, ""},
};

class DashDisplayTest : public testing::TestWithParam<DashCase> {};

TEST_P(DashDisplayTest, Name) {
    const DashCase& c = GetParam();
    EnvGuard env;
    env.set("PXS_DASHBOARD_DISPLAY", c.dashboard);
    env.set("PXS_ORIGINAL_DISPLAY", c.original);
    env.set("DISPLAY", c.display);
    char buf[64];
    // A failure must end the test here, because buf is uninitialised and is not written when the
    // name does not fit.
    ASSERT_EQ(jnisock::getDashDisplay(buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), c.want);
}

INSTANTIATE_TEST_SUITE_P(Environment, DashDisplayTest, testing::ValuesIn(kDashCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DashDisplayTest, TooSmallBufferGetsNothing) {
    EnvGuard env;
    env.set("PXS_DASHBOARD_DISPLAY", std::nullopt);
    env.set("DISPLAY", "host:12.0");
    char buf[9] = "untouch";
    // host:12.0 has nine characters and needs ten bytes with its NUL, so nine bytes are one short
    // and ten fit exactly.
    EXPECT_EQ(jnisock::getDashDisplay(buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "untouch");
    char exact[10];
    EXPECT_EQ(jnisock::getDashDisplay(exact, sizeof exact), 0u);
    EXPECT_STREQ(exact, "host:12.0");
}

TEST(SameDisplayTest, HostsAndDisplayParts) {
    EXPECT_TRUE(jnisock::isSameDisplay("localhost:0.0", "localhost"));
    EXPECT_FALSE(jnisock::isSameDisplay("localhost:1.0", "localhost:0.0"));
    EXPECT_FALSE(jnisock::isSameDisplay("localhost:0", "localhost")) << "parts compare as text";
    EXPECT_TRUE(jnisock::isSameDisplay("127.0.0.1:1.0", "localhost:1.0"));
    // The limit from both sides: 512 characters count as empty and so equal the empty text, while
    // 511 are still compared as a host name and differ.
    EXPECT_TRUE(jnisock::isSameDisplay(std::string(512, 'h').c_str(), "")) << "too long counts as empty";
    EXPECT_FALSE(jnisock::isSameDisplay(std::string(511, 'h').c_str(), ""));
}

TEST(TempNameTest, FreshNamesInTheTemporaryDirectory) {
    EnvGuard env;
    env.set("TMPDIR", std::nullopt);
    const std::string a = jnisock::tempName();
    const std::string b = jnisock::tempName();
    EXPECT_EQ(a.rfind(std::string(P_tmpdir) + "/file", 0), 0u) << a;
    EXPECT_NE(a, b);
    struct stat st;
    // lstat rather than stat, so that even a dangling symbolic link under that name would be
    // noticed.
    EXPECT_NE(lstat(a.c_str(), &st), 0) << "nothing is created";

    // The slash is added whatever TMPDIR ends with, hence two of them here. A TMPDIR that does not
    // exist is passed over for P_tmpdir.
    env.set("TMPDIR", "/");
    EXPECT_EQ(jnisock::tempName().rfind("//file", 0), 0u);
    env.set("TMPDIR", "/no/such/dir");
    EXPECT_EQ(jnisock::tempName().rfind(std::string(P_tmpdir) + "/file", 0), 0u);
}

}  // namespace
