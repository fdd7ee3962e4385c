// wln_enable as a program on a private X server: what it publishes (read back
// with xprop), the preferences file it leaves, and what the stand-in query
// program and check script were given.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kelVersion.h"
#include "child_process.h"
#include "temp_dir.h"
#include "test_files.h"
#include "xvfb.h"

namespace {

using wlnenable_test::exists;
using wlnenable_test::slurp;

const std::string kProgram = WLN_ENABLE_TEST_PROGRAM;               // installation default present
const std::string kProgramNoRoot = WLN_ENABLE_TEST_PROGRAM_NOROOT;  // installation default missing
const std::string kStandInBin = WLN_TOOLS_STANDIN_BIN;
const std::string kDmxShim = WLN_DMX_SHIM;
const std::string kRefuseShim = WLN_REFUSE_PROPERTY_SHIM;
// Empty when the program is started directly; otherwise run() puts this command in front of it.
const std::string kEmulator = WLN_TEST_EMULATOR;
const std::string kInstalledPrefs = WLN_ENABLE_INSTALLED_PREFS;

// The names rootProperties() asks xprop for. The tests that expect nothing to be published loop
// over that answer, so a property the tool writes but this list lacks would go unnoticed by them.
const char* const kProperties[] = {
    "WLN_ENABLE",          "WLN_WALL_CFG",        "WLN_TRANSPORT",        "WLN_SYNC",
    "WLN_RENDER_POINTER",  "WLN_WINDOW_SELECTOR", "WLN_RENDER_ON_CLIENT", "WLN_LOCAL_ADDRESS",
    "WLN_SWAP_ON_RETRACE", "WLN_MPIBIN",          "WLN_MPICOMM",
};

// Text properties are published with their closing NUL and one-character flags without it, so
// bytes("ib0", true) is four bytes long while a sync value is compared with plain "3".
std::string bytes(const std::string& text, bool withNul) {
    return withNul ? text + std::string(1, '\0') : text;
}

// The test framework builds a new fixture for each test, so the home folder, the X server with its
// properties, and the call log start fresh. Tests adjust env before they call run().
class WlnEnableProgram : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test goes on without its
        // folder or its server.
        ASSERT_TRUE(home.ok());
        ASSERT_TRUE(x.running()) << x.error();
        const char* path = std::getenv("PATH");
        env = {{"HOME", home.path()},
               {"PATH", kStandInBin + ":" + (path ? path : "/usr/bin:/bin")},
               {"WLN_TOOLS_LOG", home.file("calls.log")},
               {"DISPLAY", x.display()},
               {"KEL_QUERY_STATUS", std::nullopt},
               {"WLN_TEST_DMX_SCREENS", std::nullopt},
               {"WLN_TEST_DMX_BAD_SCREEN", std::nullopt}};
        // The wall file the runs name; they run in the home folder.
        std::ofstream(home.file("w.cfg")) << "node1:0.0 1280 960 0 0 1280 960 plain\n";
    }

    // Runs wln_enable with the arguments after the program name.
    // preload: a stand-in library loaded into the program, or empty.
    wlntest::ChildResult run(const std::vector<std::string>& args, const std::string& program = kProgram,
                             const std::string& preload = "") {
        // The argument vector is built as emulator, emulator options, program, program arguments.
        // The order matters, because whatever follows the program's name is taken as an argument
        // of wln_enable itself.
        std::vector<std::string> argv;
        wlntest::ChildOptions opt;
        opt.env = env;
        if (!kEmulator.empty()) {
            argv.push_back(kEmulator);
            // The emulator is given the variable with -E, which sets it for the emulated program;
            // putting it in opt.env would load the library into the emulator.
            if (!preload.empty()) argv.insert(argv.end(), {"-E", "LD_PRELOAD=" + preload});
        } else if (!preload.empty()) {
            opt.env["LD_PRELOAD"] = preload;
            const char* asan = std::getenv("ASAN_OPTIONS");
            // AddressSanitizer refuses to start when another library is loaded ahead of its
            // runtime, which is what a preload does. The setting is appended so that options
            // already in the environment are kept.
            opt.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
        }
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        opt.timeout = std::chrono::seconds(20);
        // Relative names such as "w.cfg" are resolved here, both by the tool's readability check
        // and by anything a value might create.
        opt.workDir = home.path();
        auto r = wlntest::runChild(argv, opt);
        // A non-fatal check, since the fatal ASSERT macros can only be used in functions that
        // return void.
        EXPECT_TRUE(r.exited) << r.err;
        return r;
    }

    // The root-window properties as xprop prints them, parsed back into bytes;
    // nullopt for a property that is not set. The type must be the property's own atom.
    std::map<std::string, std::optional<std::string>> rootProperties() {
        // Each property comes back as one line. "WLN_SYNC(WLN_SYNC) = 0x33" yields the single byte
        // "3", while a property that is not set has no such "name(type) = " start.
        std::vector<std::string> argv{"xprop", "-display", x.display(), "-root"};
        argv.insert(argv.end(), std::begin(kProperties), std::end(kProperties));
        const auto r = wlntest::runChild(argv);
        std::map<std::string, std::optional<std::string>> props;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // The name ends at "(" when the property is set and at ":" when it is not, so one
            // search covers both forms.
            const std::string name = line.substr(0, line.find_first_of("(:"));
            // A property stored under another type, such as STRING, also ends up as nullopt, so a
            // wrong type fails a test just as a missing property does.
            if (line.find(name + "(" + name + ") = ") != 0) {
                props[name] = std::nullopt;
                continue;
            }
            std::string value;
            std::istringstream items(line.substr(line.find(" = ") + 3));
            for (std::string item; std::getline(items, item, ',');) {
                // The base-16 conversion skips the blank after each comma and accepts the 0x
                // prefix: "0x69, 0x62, 0x30, 0x0" becomes "ib0" and a NUL.
                value.push_back(static_cast<char>(std::stoul(item, nullptr, 16)));
            }
            props[name] = value;
        }
        return props;
    }

    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::istringstream in(slurp(home.file("calls.log")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string prefsFile() { return home.file(".wlnprefs"); }

    wlntest::TempDir home{"wln_enable_home_"};
    wlntest::Xvfb x;
    std::map<std::string, std::optional<std::string>> env;
};

// The log lines expected from one run of the check script: its name, then one line for each
// argument. The angle brackets make an empty argument visible, as "<>".
std::vector<std::string> checkCall(std::initializer_list<std::string> args) {
    std::vector<std::string> lines{"wln_check.sh"};
    for (const auto& a : args)
        lines.push_back("<" + a + ">");
    return lines;
}

TEST_F(WlnEnableProgram, PublishesMergesAndRewrites) {
    // The installation default (sync 2, pointer 1, MPI, no clientless rendering)
    // is copied into the new home, then the command line overrides parts of it.
    const std::string odd = "my wall; $(touch pwned) 'q'.cfg";
    // The file must exist under this very name, because the tool checks that it can read the wall
    // before it publishes. A shell given the name would run the touch command and leave "pwned" in
    // the home folder.
    std::ofstream(home.file(odd)) << "node1:0.0 1280 960 0 0 1280 960 plain\n";
    const auto r = run({"-wall", odd, "-sync", "3", "-localaddr", "ib0", "-clientrender", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "wln_enable: WLN is now enabled on display \"" + x.display() + "\".\n");
    EXPECT_EQ(r.out, "") << "the query program's output is discarded";

    auto props = rootProperties();
    // Sync 3 replaces the 2 of the installation default, while the transport and the pointer keep
    // their values from there. The empty MPI path is still published, as a single NUL byte.
    const std::map<std::string, std::string> want = {
        {"WLN_ENABLE", "1"},
        {"WLN_WALL_CFG", bytes(odd, true)},
        {"WLN_TRANSPORT", bytes("MPI", true)},
        {"WLN_SYNC", "3"},
        {"WLN_RENDER_POINTER", "1"},
        {"WLN_WINDOW_SELECTOR", "1"},
        {"WLN_RENDER_ON_CLIENT", "0"},
        {"WLN_LOCAL_ADDRESS", bytes("ib0", true)},
        {"WLN_SWAP_ON_RETRACE", "0"},
        {"WLN_MPIBIN", bytes("", true)},
        {"WLN_MPICOMM", bytes("mpicomm.openmpi", true)},
    };
    for (const auto& [name, value] : want) {
        // Fatal, because the next line reads the optional's value, which must not be done when it
        // is empty.
        ASSERT_TRUE(props[name].has_value()) << name;
        EXPECT_EQ(*props[name], value) << name;
    }

    // The query program has to be logged first and the check script after it, with each value as
    // one argument however many blanks or quotes it holds.
    const std::vector<std::string> expectedCalls = [&] {
        std::vector<std::string> v{"kel_query"};
        for (auto& l : checkCall(
                 {"-display", x.display(), "-wall",      odd,  "-transport",    "MPI", "-mpicomm",  "mpicomm.openmpi",
                  "-mpibin",  "",          "-sync",      "3",  "-clientrender", "0",   "-selector", "1",
                  "-swap",    "0",         "-localaddr", "ib0"})) {
            v.push_back(l);
        }
        return v;
    }();
    EXPECT_EQ(calls(), expectedCalls);
    EXPECT_FALSE(exists(home.file("pwned"))) << "no shell saw the values";

    // The rewritten file holds the merged values, not just those from the command line. Its last
    // element is the inverse of the option: client rendering 0 is stored as ClientlessRendering 1.
    EXPECT_EQ(slurp(prefsFile()),
              "<?xml version=\"1.0\"?><Defaults><Version>" KEL_RELEASE
              "</Version><Sync>3</Sync>"
              "<WallConfig>" +
                  odd +
                  "</WallConfig><ShowPointer>1</ShowPointer>"
                  "<WindowsSelector>1</WindowsSelector><FrameLock>0</FrameLock><Transport>MPI</Transport>"
                  "<MPIBin></MPIBin><MPIComm>mpicomm.openmpi</MPIComm><SocketAddr>ib0</SocketAddr>"
                  "<ClientlessRendering>1</ClientlessRendering></Defaults>");
}

// The file's ClientlessRendering has the opposite sense of the published property, so 1 must be
// turned into "0" on reading and back into 1 on writing. Changing only one of the two directions
// would flip the user's setting on each run.
TEST_F(WlnEnableProgram, ClientlessRenderingInTheUsersFile) {
    std::ofstream(prefsFile()) << "<?xml version=\"1.0\"?><Defaults><Version>1.4.2</Version><Sync>1</Sync>"
                                  "<WallConfig>" +
                                      home.file("w.cfg") +
                                      "</WallConfig><Transport>SOCKET</Transport>"
                                      "<ClientlessRendering>1</ClientlessRendering></Defaults>";
    // Without arguments, the wall and the rendering mode can only come from the user's file.
    const auto r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    auto props = rootProperties();
    EXPECT_EQ(props["WLN_RENDER_ON_CLIENT"], "0");
    EXPECT_EQ(props["WLN_WALL_CFG"], bytes(home.file("w.cfg"), true));
    EXPECT_NE(slurp(prefsFile()).find("<ClientlessRendering>1</ClientlessRendering>"), std::string::npos);
}

// Exit status 0 of the query program is the case that ends the tool. The end comes before the
// preferences are opened, so not even the copy of the installation's file appears.
TEST_F(WlnEnableProgram, QueryProgramSucceedingStopsEverything) {
    env["KEL_QUERY_STATUS"] = "0";
    const auto r = run({"-wall", "w.cfg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "wln_enable: Error KEL is not enabled on this system, exiting\n");
    EXPECT_EQ(calls(), std::vector<std::string>{"kel_query"});
    EXPECT_FALSE(exists(prefsFile()));
    EXPECT_FALSE(rootProperties()["WLN_ENABLE"].has_value());
}

// Runs that stop before anything is published: no property, no check script,
// and the preferences file copied from the installation only when it was needed
// (once the command line was found good), and then untouched.
struct StopCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // start of standard error
    int status;
    // True when the run gets past the check of the command line and so reaches openPreferences(),
    // as with a display that cannot be opened. False when the scan or the value check ends it
    // earlier.
    bool prefsNeeded;
};

class WlnEnableStops : public WlnEnableProgram, public testing::WithParamInterface<StopCase> {};

TEST_P(WlnEnableStops, NothingPublished) {
    const StopCase& c = GetParam();
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    // Searching backwards from position 0 can only match at the start, so this is a "begins with"
    // test. The empty text of the help case matches whatever is there.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    for (const auto& [name, value] : rootProperties())
        EXPECT_FALSE(value.has_value()) << name;
    // A log with the query program alone shows that the check script was not started.
    EXPECT_EQ(calls(), std::vector<std::string>{"kel_query"});
    if (c.prefsNeeded) {
        // Equal contents mean the file was copied but not rewritten; a rewrite would have put the
        // command line's values into it.
        EXPECT_EQ(slurp(prefsFile()), slurp(kInstalledPrefs));
    } else {
        EXPECT_FALSE(exists(prefsFile()));
        EXPECT_EQ(r.out.find("Cannot find WLN Preferences file"), std::string::npos);
    }
}

// The exit statuses follow the tool's stages: 0 for help and for a value that is too long, 2 for a
// value outside its set, 1 for a display or wall file that cannot be used. A length of 1024 is the
// shortest one refused.
const StopCase kStops[] = {
    {"ValueTooLong",
     {"-wall", "w.cfg", "-transport", std::string(1024, 'T')},
     "wln_enable: ERROR - argument \"-transport\" too large, exiting.\n",
     0,
     false},
    {"Help", {"-h"}, "", 0, false},
    {"SyncOutOfRange",
     {"-wall", "w.cfg", "-sync", "9"},
     "wln_enable: ERROR - -sync takes 0, 1, 2 or 3, not \"9\".\n",
     2,
     false},
    {"UnknownTransport",
     {"-wall", "w.cfg", "-transport", "SOCKETS"},
     "wln_enable: ERROR - -transport takes OPENMPI, MPI or SOCKET, not \"SOCKETS\".\n",
     2,
     false},
    {"NoDisplay", {"-display", ":99999"}, "wln_enable: ERROR cannot open display \":99999\".\n", 1, true},
    {"WallFileMissing",
     {"-wall", "nowhere.cfg"},
     "wln_enable: ERROR - cannot read the wall file \"nowhere.cfg\": No such file or directory.\n",
     1,
     true},
    // The installation default names a wall file; an empty -wall cannot be given,
    // so the user's file says there is none.
};

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stops, WlnEnableStops, testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's own file with an empty WallConfig keeps the wall of the installation default out of
// play. Sync 2 passes the value checks, so the run gets as far as the open display and fails only
// on the wall.
TEST_F(WlnEnableProgram, WallIsRequiredWithoutDmx) {
    std::ofstream(prefsFile()) << "<?xml version=\"1.0\"?><Defaults><Version>1.4.2</Version>"
                                  "<WallConfig></WallConfig></Defaults>";
    const auto r = run({"-sync", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wln_enable: ERROR - you must specify a wall.cfg file using -wall option.\n");
    EXPECT_FALSE(rootProperties()["WLN_ENABLE"].has_value());
    EXPECT_EQ(calls(), std::vector<std::string>{"kel_query"});
}

// A write the server refuses is reported as a failure, not as success. A
// refusal among the first eight properties stops the writes; among the last
// three, the others are still written. The check script and the preferences
// file follow in both cases.
struct RefusalCase {
    const char* name;
    // Handed to the preloaded library through WLN_TEST_REFUSE_PROPERTY; this property must be
    // missing afterwards.
    const char* refused;
    std::map<std::string, std::string> written;
    std::vector<std::string> notWritten;
};

class WlnEnableRefusal : public WlnEnableProgram, public testing::WithParamInterface<RefusalCase> {};

// The exit status stays 0 even though a write was refused, so standard error is where the failure
// shows.
TEST_P(WlnEnableRefusal, ReportedAsFailure) {
    const RefusalCase& c = GetParam();
    env["WLN_TEST_REFUSE_PROPERTY"] = c.refused;
    const auto r = run({"-wall", "w.cfg"}, kProgram, kRefuseShim);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "wln_enable: ERROR - failed enabling WLN, check your display authorization.\n\n");
    auto props = rootProperties();
    EXPECT_FALSE(props[c.refused].has_value());
    for (const auto& [name, value] : c.written)
        EXPECT_EQ(props[name], value) << name;
    for (const auto& name : c.notWritten)
        EXPECT_FALSE(props[name].has_value()) << name;
    const auto log = calls();
    // Fatal, because the next line reads the second entry; the first is the query program.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "wln_check.sh");
    EXPECT_NE(slurp(prefsFile()).find("<WallConfig>w.cfg</WallConfig>"), std::string::npos);
}

// WLN_SYNC is fourth in the writing order, so the transport before it is set, and neither the
// later ones of the first group nor the last group follow. WLN_MPIBIN is in the middle of the last
// three, so its neighbours show that writing goes on.
const RefusalCase kRefusals[] = {
    {"AmongTheFirstEight",
     "WLN_SYNC",
     {{"WLN_TRANSPORT", bytes("MPI", true)}},
     {"WLN_RENDER_POINTER", "WLN_LOCAL_ADDRESS", "WLN_SWAP_ON_RETRACE", "WLN_MPICOMM"}},
    {"AmongTheLastThree",
     "WLN_MPIBIN",
     {{"WLN_SWAP_ON_RETRACE", "0"}, {"WLN_MPICOMM", bytes("mpicomm.openmpi", true)}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Refusals, WlnEnableRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WlnEnableProgram, Value1023IsPublished) {
    // A name of the wall file in the home folder, 1023 characters long.
    std::string wall;
    // Each "./" leaves the path naming the same folder. The loop stops at 1018 characters, after
    // 509 rounds, and the five of "w.cfg" make 1023, the longest value that still leaves room for
    // the closing NUL.
    while (wall.size() < 1023 - 5)
        wall += "./";
    wall += "w.cfg";
    ASSERT_EQ(wall.size(), 1023u);
    const auto r = run({"-wall", wall});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rootProperties()["WLN_WALL_CFG"], bytes(wall, true));
}

// Sync 1 is the built-in default, where the installation's file would have given 2. With no
// preferences stream open, the rewrite at the end is skipped as well, so no file is created.
TEST_F(WlnEnableProgram, WithoutAnyPreferencesFile) {
    const auto r = run({"-wall", "w.cfg"}, kProgramNoRoot);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Cannot find WLN Preferences file, check installation\n");
    EXPECT_EQ(rootProperties()["WLN_WALL_CFG"], bytes("w.cfg", true));
    EXPECT_EQ(rootProperties()["WLN_SYNC"], "1");
    EXPECT_FALSE(exists(prefsFile()));
}

// HOME is unset, empty, and then a 301-character path whose one component exceeds the usual
// 255-byte limit for a file name. In each case the tool must still publish and must not complain
// about preferences.
TEST_F(WlnEnableProgram, WithoutAHomeNoFileAnywhere) {
    for (const std::optional<std::string>& homeValue : {std::optional<std::string>(), std::optional<std::string>(""),
                                                        std::optional<std::string>("/" + std::string(300, 'h'))}) {
        env["HOME"] = homeValue;
        const auto r = run({"-wall", "w.cfg"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(rootProperties()["WLN_ENABLE"], "1");
        // This is where an empty HOME simply joined with the file's name would lead.
        EXPECT_FALSE(exists("/.wlnprefs"));
        EXPECT_FALSE(exists(prefsFile()));
    }
}

TEST_F(WlnEnableProgram, DmxDisplayNeedsNoWall) {
    // The file turns pointer and selector on, and the command line asks for the pointer again. All
    // the same, both must come out as 0, because the DMX settings are applied after the merge.
    std::ofstream(prefsFile()) << "<?xml version=\"1.0\"?><Defaults><Version>1.4.2</Version>"
                                  "<ShowPointer>1</ShowPointer><WindowsSelector>1</WindowsSelector>"
                                  "<ClientlessRendering>0</ClientlessRendering></Defaults>";
    env["WLN_TEST_DMX_SCREENS"] = "2";
    const auto r = run({"-pointer", "1"}, kProgram, kDmxShim);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "wln_enable: WLN is now enabled on display \"" + x.display() + "\".\n");
    auto props = rootProperties();
    EXPECT_EQ(props["WLN_RENDER_POINTER"], "0");
    EXPECT_EQ(props["WLN_WINDOW_SELECTOR"], "0");
    EXPECT_EQ(props["WLN_RENDER_ON_CLIENT"], "0");
    EXPECT_EQ(props["WLN_WALL_CFG"], bytes("", true));
    const auto log = calls();
    // The entries up to index 3 are read below: query program, script name, and the first two
    // arguments, of which -dmx must lead.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[1], "wln_check.sh");
    EXPECT_EQ(log[2], "<-dmx>");
    EXPECT_EQ(log[3], "<-display>");
}

// Screens are numbered from 0, so 2 is the last of three: the tool has to ask about every screen,
// not just the first. Even a usable wall file does not help then, and nothing is published.
TEST_F(WlnEnableProgram, DmxScreenAttributesFail) {
    env["WLN_TEST_DMX_SCREENS"] = "3";
    env["WLN_TEST_DMX_BAD_SCREEN"] = "2";
    const auto r = run({"-wall", "w.cfg"}, kProgram, kDmxShim);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DMXGetScreenAttributes error\n");
    EXPECT_FALSE(rootProperties()["WLN_ENABLE"].has_value());
}

}  // namespace
