// The command-line scan and the preferences file of wln_enable, without X.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "temp_dir.h"
#include "test_files.h"
#include "wlnEnableOptions.h"
#include "kelVersion.h"
#include "wlnEnablePrefs.h"

using namespace wlnenable;

namespace {

using wlnenable_test::exists;
using wlnenable_test::slurp;

// Captures what a function prints on a stdio stream.
class Capture {
public:
    // open_memstream stores the addresses of _buf and _size and updates both. They are declared
    // before _f so that their own initialisers run first and cannot overwrite what the stream has
    // set.
    Capture() : _f(open_memstream(&_buf, &_size)) {}
    ~Capture() {
        // Closed before the free: the stream still uses the buffer and may move it while flushing.
        // The buffer belongs to the caller of open_memstream, so closing does not release it.
        if (_f) std::fclose(_f);
        std::free(_buf);
    }
    FILE* file() { return _f; }
    std::string text() {
        // _buf and _size are only valid after a flush. The text is everything written so far, so a
        // second call returns the earlier output again.
        std::fflush(_f);
        return std::string(_buf, _size);
    }

private:
    char* _buf = nullptr;
    size_t _size = 0;
    FILE* _f;
};

// Short names by which the case tables refer to the fields. They are neither the option names nor
// the tags of the file: "crend" is set by -clientrender and stored, inverted, as
// ClientlessRendering.
const std::map<std::string, Field> kFieldByName = {
    {"display", &Options::display},     {"wall", &Options::wall},         {"transport", &Options::transport},
    {"sync", &Options::sync_val},       {"pointer", &Options::ptr_val},   {"selector", &Options::wsel_val},
    {"crend", &Options::crend_val},     {"laddr", &Options::laddr_val},   {"swap", &Options::swap_val},
    {"mpicomm", &Options::mpicomm_val}, {"mpibin", &Options::mpibin_val},
};

Options defaults() {
    Options o;
    setDefaults(o);
    return o;
}

std::string valueOf(const Options& o, const std::string& field) {
    // at throws for a name that is not in the map, so a misspelt field in a table fails its test
    // instead of passing unnoticed.
    return o.*kFieldByName.at(field);
}

// One command line and what must come of it. Fields left out of values are not checked, whereas
// err is compared as a whole, so an empty err demands silence.
struct ScanCase {
    const char* name;
    std::vector<std::string> args;
    ScanResult result;
    std::map<std::string, std::string> values;  // fields that must hold these values
    std::string err;                            // standard error, exactly
};

// Filler for the length limit: 1023 characters are the longest value accepted, 1024 the shortest
// refused.
std::string longText(size_t n) {
    return std::string(n, 'v');
}

// The rules the table holds: a word starting with '-' is not taken as a value but scanned as an
// option itself, and the warning then differs from the one for an option that ends the line. An
// unknown option leaves the next word alone, and a plain word is passed over without a message.
// The length check comes before the name check, so "-bogus" with 1024 characters reports only the
// size. Help ends the scan: in "-h -sync" the missing value of -sync is not reported.
const ScanCase kScanCases[] = {
    {"NoArguments",
     {"wln_enable"},
     ScanResult::Go,
     {{"wall", ""},
      {"transport", "SOCKET"},
      {"sync", "1"},
      {"pointer", "0"},
      {"selector", "1"},
      {"crend", "1"},
      {"laddr", ""},
      {"swap", "0"},
      {"mpicomm", WLN_ENABLE_MPI_START},
      {"mpibin", ""}},
     ""},
    {"ValuesTaken",
     {"wln_enable", "-wall", "w.cfg", "-sync", "3", "-transport", "MPI"},
     ScanResult::Go,
     {{"wall", "w.cfg"}, {"sync", "3"}, {"transport", "MPI"}},
     ""},
    {"SyncLastWarnsAndKeepsDefault",
     {"wln_enable", "-sync"},
     ScanResult::Go,
     {{"sync", "1"}},
     "wln_enable: WARNING - No argument given to \"-sync\".\n"},
    {"UnknownLast",
     {"wln_enable", "-bogus"},
     ScanResult::Go,
     {},
     "wln_enable: ERROR - \"-bogus\" is not a valid option.\n"},
    {"SyncFollowedByOption",
     {"wln_enable", "-sync", "-wall", "w.cfg"},
     ScanResult::Go,
     {{"sync", "1"}, {"wall", "w.cfg"}},
     "wln_error: WARNING - no argument given to \"-sync\".\n"},
    {"UnknownDoesNotTakeItsArgument",
     {"wln_enable", "-bogus", "x", "-wall", "a"},
     ScanResult::Go,
     {{"wall", "a"}},
     "wln_enable: ERROR - \"-bogus\" is not a valid option.\n"},
    {"NamesMatchExactly",
     {"wln_enable", "-wal", "a", "-walls", "b"},
     ScanResult::Go,
     {{"wall", ""}},
     "wln_enable: ERROR - \"-wal\" is not a valid option.\n"
     "wln_enable: ERROR - \"-walls\" is not a valid option.\n"},
    {"ValueIsNotScannedAsOption",
     {"wln_enable", "-wall", "x", "-sync", "2"},
     ScanResult::Go,
     {{"wall", "x"}, {"sync", "2"}},
     ""},
    {"ProgramNameIsScanned", {"-wall", "first.cfg"}, ScanResult::Go, {{"wall", "first.cfg"}}, ""},
    {"LaterValueWins", {"wln_enable", "-sync", "2", "-sync", "0"}, ScanResult::Go, {{"sync", "0"}}, ""},
    {"Value1023Accepted", {"wln_enable", "-wall", longText(1023)}, ScanResult::Go, {{"wall", longText(1023)}}, ""},
    {"Value1024StopsTheTool",
     {"wln_enable", "-sync", "2", "-wall", longText(1024)},
     ScanResult::TooLarge,
     {},
     "wln_enable: ERROR - argument \"-wall\" too large, exiting.\n"},
    {"UnknownWithLongValueStopsToo",
     {"wln_enable", "-bogus", longText(1024)},
     ScanResult::TooLarge,
     {},
     "wln_enable: ERROR - argument \"-bogus\" too large, exiting.\n"},
    {"LongValueAfterWarnings",
     {"wln_enable", "-x", "-wall", longText(2000)},
     ScanResult::TooLarge,
     {},
     "wln_enable: ERROR - \"-x\" is not a valid option.\n"
     "wln_enable: ERROR - argument \"-wall\" too large, exiting.\n"},
    {"HelpAfterValues", {"wln_enable", "-wall", "a", "-h", "-sync"}, ScanResult::Help, {{"wall", "a"}}, ""},
    {"LongHelp", {"wln_enable", "--help"}, ScanResult::Help, {}, ""},
    {"HelpAsValueIsHelp",
     {"wln_enable", "-wall", "--help"},
     ScanResult::Help,
     {{"wall", ""}},
     "wln_error: WARNING - no argument given to \"-wall\".\n"},
    {"InvertedOptionsAreValues",
     {"wln_enable", "-clientrender", "0", "-pointer", "1", "-selector", "0"},
     ScanResult::Go,
     {{"crend", "0"}, {"pointer", "1"}, {"selector", "0"}},
     ""},
};

// The instantiation below gives this suite the name Arguments/ScanTest. The plain TEST(ScanTest,
// ...) therefore belongs to a different suite and does not use this fixture.
class ScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, Scan) {
    const ScanCase& c = GetParam();
    Options o = defaults();
    // Holds pointers into the strings of the case, which stay alive for the whole test. The first
    // word is passed like the others, since the scan begins at index 0.
    std::vector<const char*> argv;
    for (const auto& a : c.args)
        argv.push_back(a.c_str());
    // Two streams, so that a message sent to the wrong one is noticed.
    Capture out, err;
    EXPECT_EQ(scanArguments(static_cast<int>(argv.size()), argv.data(), o, out.file(), err.file()), c.result);
    for (const auto& [field, value] : c.values)
        EXPECT_EQ(valueOf(o, field), value) << field;
    // An exact comparison: one warning too many, too few or out of order fails the case.
    EXPECT_EQ(err.text(), c.err);
    if (c.result == ScanResult::Help) {
        const std::string help = out.text();
        // rfind with position 0 matches only at the very start, so this asks whether the help
        // begins with these two lines. The rest of the help may change, apart from the two checks
        // that follow.
        EXPECT_EQ(help.rfind("wln_enable options:\n -display DISPLAY    - set options on the DISPLAY.\n", 0), 0u)
            << help;
        EXPECT_NE(help.find(" -localaddr address  - sets the name of ib interface to use for socket "
                            "transport (default is hostname).\n"),
                  std::string::npos);
        EXPECT_EQ(help.find("-pointer"), std::string::npos) << "-pointer is not in the help";
    } else {
        // Warnings and errors go to the other stream; without a help request this one stays empty.
        EXPECT_EQ(out.text(), "");
    }
}

// Names each test after its case, as in Arguments/ScanTest.Scan/NoArguments. The names must be
// unique and made of letters, digits and underscores, or the test library rejects them.
INSTANTIATE_TEST_SUITE_P(Arguments, ScanTest, testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs each option with its field, so that two options swapped in the scanner would be found. The
// same text is used for fields that normally hold numbers, which shows that the scan stores values
// without judging them.
TEST(ScanTest, EveryOptionSetsItsValue) {
    const std::pair<const char*, const char*> names[] = {
        {"-display", "display"}, {"-wall", "wall"},         {"-transport", "transport"}, {"-sync", "sync"},
        {"-pointer", "pointer"}, {"-selector", "selector"}, {"-clientrender", "crend"},  {"-localaddr", "laddr"},
        {"-swap", "swap"},       {"-mpicomm", "mpicomm"},   {"-mpibin", "mpibin"},
    };
    for (const auto& [option, field] : names) {
        // New defaults in each round: a value left by the previous option cannot make this one
        // pass.
        Options o = defaults();
        const char* argv[] = {"wln_enable", option, "value with spaces"};
        Capture out, err;
        EXPECT_EQ(scanArguments(3, argv, o, out.file(), err.file()), ScanResult::Go);
        EXPECT_EQ(valueOf(o, field), "value with spaces") << option;
        // displayGiven must be set by -display and by no other option.
        EXPECT_EQ(o.displayGiven, std::string(option) == "-display") << option;
    }
}

// --- preferences file ------------------------------------------------------------------

Options readFrom(const std::string& content, Options o = defaults()) {
    // The stream reads the string's own bytes and is opened for reading only, which is why casting
    // away const does no harm. content must live until the fclose.
    FILE* f = fmemopen(const_cast<char*>(content.data()), content.size(), "r");
    if (content.empty()) f = std::fopen("/dev/null", "r");
    readPreferences(f, o);
    std::fclose(f);
    return o;
}

// Wraps the elements in the frame of a complete file. They are inserted unchanged, so a case can
// pass unknown, self-closing or overlong tags.
std::string prefsWith(const std::string& elements) {
    return "<?xml version=\"1.0\"?><Defaults><Version>1.4.2</Version>" + elements + "</Defaults>";
}

// A file content and the fields to check after reading it; fields not listed are not compared.
struct PrefsCase {
    const char* name;
    std::string content;
    std::map<std::string, std::string> values;
};

// Reading starts from the defaults, so "sync" at "1" or "wall" at "" means that nothing was
// stored. ClientlessRendering is inverted on reading: "0" gives crend "1", while "1" and even
// "yes" give "0". A value of 1024 characters or an overlong tag is dropped, but the Sync after it
// must still be read, so the reader has to find its place again. A value counts only once the '<'
// after it has been seen: "ab" at the end of a cut file is not stored.
const PrefsCase kPrefsCases[] = {
    {"AllTags",
     prefsWith("<Sync>3</Sync><WallConfig>/w.cfg</WallConfig><ShowPointer>1</ShowPointer>"
               "<WindowsSelector>0</WindowsSelector><FrameLock>1</FrameLock><Transport>OPENMPI</Transport>"
               "<MPIBin>/mpi/bin</MPIBin><MPIComm>mpicomm.x</MPIComm><SocketAddr>ib0</SocketAddr>"
               "<ClientlessRendering>0</ClientlessRendering>"),
     {{"sync", "3"},
      {"wall", "/w.cfg"},
      {"pointer", "1"},
      {"selector", "0"},
      {"swap", "1"},
      {"transport", "OPENMPI"},
      {"mpibin", "/mpi/bin"},
      {"mpicomm", "mpicomm.x"},
      {"laddr", "ib0"},
      {"crend", "1"}}},
    {"ClientlessOneMeansNoClientRendering",
     prefsWith("<ClientlessRendering>1</ClientlessRendering>"),
     {{"crend", "0"}}},
    {"ClientlessOtherTextMeansNoClientRendering",
     prefsWith("<ClientlessRendering>yes</ClientlessRendering>"),
     {{"crend", "0"}}},
    {"EmptyValue", prefsWith("<WallConfig></WallConfig><Sync>2</Sync>"), {{"wall", ""}, {"sync", "2"}}},
    {"ValueWithSpaces", prefsWith("<WallConfig>my wall.cfg</WallConfig>"), {{"wall", "my wall.cfg"}}},
    {"UnknownTagsIgnored", prefsWith("<Colour>red</Colour><Sync>0</Sync>"), {{"sync", "0"}}},
    {"SelfClosingTagSkipped", prefsWith("<WallConfig/><Sync>2</Sync>"), {{"wall", ""}, {"sync", "2"}}},
    {"EndsAtDefaults", prefsWith("<Sync>2</Sync>") + "<Sync>3</Sync>", {{"sync", "2"}}},
    {"Value1023Stored",
     prefsWith("<WallConfig>" + longText(1023) + "</WallConfig><Sync>2</Sync>"),
     {{"wall", longText(1023)}, {"sync", "2"}}},
    {"Value1024NotStored",
     prefsWith("<WallConfig>" + longText(1024) + "</WallConfig><Sync>2</Sync>"),
     {{"wall", ""}, {"sync", "2"}}},
    {"LongTagNotStored",
     prefsWith("<WallConfig" + std::string(1100, ' ') + ">x</WallConfig><Sync>2</Sync>"),
     {{"wall", ""}, {"sync", "2"}}},
    // Truncated files: every loop ends at the end of the file, earlier values stay.
    {"Empty", "", {{"sync", "1"}}},
    {"OnlyDeclaration", "<?xml version=\"1.0\"?>", {{"sync", "1"}}},
    {"CutInTag",
     "<?xml version=\"1.0\"?><Defaults><Version>1.4.2</Version><Sync>2</Sync><Wall",
     {{"sync", "2"}, {"wall", ""}}},
    {"CutInValue",
     "<?xml version=\"1.0\"?><Defaults><Version>1.4.2</Version><Sync>2</Sync><WallConfig>ab",
     {{"sync", "2"}, {"wall", ""}}},
    {"CutInClosingTag", "<?xml version=\"1.0\"?><Defaults><Version>1.4.2</Version><Sync>2</Sy", {{"sync", "2"}}},
    {"NoAngleBrackets", std::string(5000, 'x'), {{"sync", "1"}}},
};

// Instantiated as Preferences/PrefsTest, apart from the plain PrefsTest tests further down, which
// run without a parameter.
class PrefsTest : public testing::TestWithParam<PrefsCase> {};

TEST_P(PrefsTest, Read) {
    const PrefsCase& c = GetParam();
    const Options o = readFrom(c.content);
    for (const auto& [field, value] : c.values)
        EXPECT_EQ(valueOf(o, field), value) << field;
}

// The case name becomes the last part of the test name, so a single file content can be run by a
// filter.
INSTANTIATE_TEST_SUITE_P(Preferences, PrefsTest, testing::ValuesIn(kPrefsCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string written(const Options& o) {
    Capture c;
    // A failure is reported but does not stop the function, so the caller still compares the text.
    // That text is copied out before Capture frees its buffer.
    EXPECT_TRUE(writePreferences(c.file(), o));
    return c.text();
}

// Pins the exact text of the file, then reads it back. The wall path contains a space, and crend
// "0" must appear as ClientlessRendering 1, the inversion that reading undoes.
TEST(PrefsTest, WrittenLineAndRoundTrip) {
    Options o = defaults();
    setValue(o, &Options::wall, "/walls/a b.cfg");
    setValue(o, &Options::display, ":7");
    setValue(o, &Options::crend_val, "0");
    const std::string text = written(o);
    // The version and the default MPI command are joined in as string literals, so the test
    // follows them when they change. The display ":7" must not appear in this text.
    EXPECT_EQ(text, "<?xml version=\"1.0\"?><Defaults><Version>" KEL_RELEASE
                    "</Version><Sync>1</Sync>"
                    "<WallConfig>/walls/a b.cfg</WallConfig><ShowPointer>0</ShowPointer>"
                    "<WindowsSelector>1</WindowsSelector><FrameLock>0</FrameLock><Transport>SOCKET</Transport>"
                    "<MPIBin></MPIBin><MPIComm>" WLN_ENABLE_MPI_START
                    "</MPIComm><SocketAddr></SocketAddr>"
                    "<ClientlessRendering>1</ClientlessRendering></Defaults>");

    // Starts from defaults with another display. The changed wall and crend can then come only
    // from the file, and a reader that touched the display would lose ":3".
    Options fresh = defaults();
    setValue(fresh, &Options::display, ":3");
    const Options back = readFrom(text, fresh);
    // Walks the whole map, so a field added there is covered by the round trip without further
    // work here.
    for (const auto& [name, field] : kFieldByName) {
        if (name != "display") {
            EXPECT_EQ(std::string(back.*field), std::string(o.*field)) << name;
        }
    }
    EXPECT_STREQ(back.display, ":3") << "the display is not stored";
}

// Without a usable home the path is empty, which openPreferences takes as having nowhere to look.
// A bare "/.wlnprefs" must not come out for a null or empty home.
TEST(PrefsTest, PathNeedsAUsableHome) {
    EXPECT_EQ(preferencesPath("/home/u"), "/home/u/.wlnprefs");
    EXPECT_EQ(preferencesPath(nullptr), "");
    EXPECT_EQ(preferencesPath(""), "");
    // The longest home accepted has 259 characters: the slash and 258 letters. One letter more
    // gives an empty path, not a shortened one.
    const std::string h259 = "/" + std::string(258, 'h');
    EXPECT_EQ(preferencesPath(h259.c_str()), h259 + "/.wlnprefs");
    const std::string h260 = h259 + "h";
    EXPECT_EQ(preferencesPath(h260.c_str()), "") << "never a file at the root";
}

// When the user has no file yet, the default is copied to the user's path and the stream returned
// is ready to be read from the beginning.
TEST(PrefsTest, OpenCopiesTheInstallationDefault) {
    wlntest::TempDir dir;
    const std::string def = dir.file("default");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is opened below.
    std::ofstream(def) << prefsWith("<Sync>2</Sync>");
    Capture out;
    FILE* f = openPreferences(dir.file(".wlnprefs"), def.c_str(), out.file());
    ASSERT_NE(f, nullptr);
    Options o = defaults();
    readPreferences(f, o);
    std::fclose(f);
    // Sync is "1" in the built-in defaults, so "2" proves that the file was really read.
    EXPECT_STREQ(o.sync_val, "2");
    // The copy holds the same bytes as the default; it is not a file rewritten from parsed values.
    EXPECT_EQ(slurp(dir.file(".wlnprefs")), prefsWith("<Sync>2</Sync>"));
    EXPECT_EQ(out.text(), "");
}

// Three different Sync values tell the sources apart: 0 from the user's file, 2 from the
// installation's, 1 if neither was read.
TEST(PrefsTest, OpenPrefersTheUsersFile) {
    wlntest::TempDir dir;
    std::ofstream(dir.file("default")) << prefsWith("<Sync>2</Sync>");
    std::ofstream(dir.file(".wlnprefs")) << prefsWith("<Sync>0</Sync>");
    Capture out;
    FILE* f = openPreferences(dir.file(".wlnprefs"), dir.file("default").c_str(), out.file());
    ASSERT_NE(f, nullptr);
    Options o = defaults();
    readPreferences(f, o);
    std::fclose(f);
    EXPECT_STREQ(o.sync_val, "0");
}

// With both files missing the result is null and a message goes to the given stream.
TEST(PrefsTest, OpenWithoutAnyFile) {
    wlntest::TempDir dir;
    Capture out;
    EXPECT_EQ(openPreferences(dir.file(".wlnprefs"), dir.file("missing").c_str(), out.file()), nullptr);
    EXPECT_EQ(out.text(), "Cannot find WLN Preferences file, check installation\n");
    // The failed attempt must not leave an empty file, which later runs would take for the user's
    // own.
    EXPECT_FALSE(exists(dir.file(".wlnprefs")));

    // A second capture, because the first still holds the message from above. The empty path is
    // what preferencesPath returns without a home, and it ends the search before the missing
    // default can be reported.
    Capture quiet;
    EXPECT_EQ(openPreferences("", dir.file("missing").c_str(), quiet.file()), nullptr);
    EXPECT_EQ(quiet.text(), "") << "without a home nothing is looked for";
}

// The default exists but the target directory does not, so the copy cannot be made. The result is
// null, not a stream on the default itself, and no message is printed because the installation is
// complete.
TEST(PrefsTest, OpenWhenTheUsersFileCannotBeCreated) {
    wlntest::TempDir dir;
    std::ofstream(dir.file("default")) << prefsWith("<Sync>2</Sync>");
    Capture out;
    EXPECT_EQ(openPreferences(dir.file("no-such-dir/.wlnprefs"), dir.file("default").c_str(), out.file()), nullptr);
    EXPECT_EQ(out.text(), "");
}

}  // namespace
