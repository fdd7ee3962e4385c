// The wall configuration file: which entry a render server takes, what the
// entry gives, the transport's host list from the same file, and the failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "wall_test_support.h"
#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"
#include "wlnWallHosts.h"
#include "wlnTransportBinding.h"
#include "wlnWallFile.h"

namespace {

// Fields in order: display, wall width and height, tile x and y, tile width and height, then a
// word. The second tile starts at x 1024, where the first one (x 0, width 1024) ends. There are
// two entries, so server numbers 0 and 1 find one and 2 does not, which the Failures test uses.
const char kTwoTiles[] =
    "node6:0.0 4096 3072 0 0 1024 768 plain\n"
    "node7:0.0 4096 3072 1024 0 1024 768 plain\n";

// Mixes what a reader has to skip (comments, an indented comment, an empty line) with leading
// blanks and tabs between fields. The entries are hostA as number 0 and hostB as number 1, so a
// comment counted as an entry would give the wrong host.
const char kCommented[] =
    "# the wall\n"
    "\n"
    "   \thostA:0.0 2048 768 0 0 1024 768 plain\n"
    "   # an indented comment between entries\n"
    "hostB:1.2\t2048 768 1024 0 1024 768 pos 10 20\n";

// Fields that the entry leaves out are expected as 0. The floats are compared exactly, which works
// because the fractions used in the table, such as 1500.5 and 0.25, have exact binary values.
struct Expect {
    std::string display;
    int screen;
    int wallWidth, wallHeight;
    float tileX, tileY, tileWidth, tileHeight;
    int xOffset, yOffset;
};

struct Case {
    const char* name;
    std::string file;
    int serverIndex;
    bool pixelNode;
    Expect want;
};

// With pixelNode set, server 1 gets entry 1 - 1 = 0, node6, where it otherwise gets node7. Offsets
// count only when a word beginning with 'p' is followed by two numbers: "pos 10" gives 0 and 0,
// not 10 and 0. The word of 101 characters checks that an overlong word is passed over whole, so
// that 5 and 6 are still read as the offsets.
const Case kCases[] = {
    {"second entry for server 1", kTwoTiles, 1, false, {"node7:0.0", 0, 4096, 3072, 1024, 0, 1024, 768, 0, 0}},
    {"pixel node shifts the entries by one", kTwoTiles, 1, true, {"node6:0.0", 0, 4096, 3072, 0, 0, 1024, 768, 0, 0}},
    {"comments and indented lines are not entries",
     kCommented,
     1,
     false,
     {"hostB:1.2", 2, 2048, 768, 1024, 0, 1024, 768, 10, 20}},
    {"indented entry", kCommented, 0, false, {"hostA:0.0", 0, 2048, 768, 0, 0, 1024, 768, 0, 0}},
    {"pos without numbers",
     "n:0.1 4096 3072 1024 0 1024 768 pos\n",
     0,
     false,
     {"n:0.1", 1, 4096, 3072, 1024, 0, 1024, 768, 0, 0}},
    {"pos with one number",
     "n:0.1 4096 3072 1024 0 1024 768 pos 10\n",
     0,
     false,
     {"n:0.1", 1, 4096, 3072, 1024, 0, 1024, 768, 0, 0}},
    {"a word not beginning with p has no offsets",
     "n:0 4096 3072 1024 0 1024 768 fixed 10 20\n",
     0,
     false,
     {"n:0", 0, 4096, 3072, 1024, 0, 1024, 768, 0, 0}},
    {"fractional tile origin",
     "n:3.1 3000 1000 1500.5 0.25 1499.5 999.75 plain",
     0,
     false,
     {"n:3.1", 1, 3000, 1000, 1500.5f, 0.25f, 1499.5f, 999.75f, 0, 0}},
    {"five fields leave the tile size 0",
     "n:0.0 2048 768 1024 0\n",
     0,
     false,
     {"n:0.0", 0, 2048, 768, 1024, 0, 0, 0, 0, 0}},
    {"tile width 0", "n:0.0 2048 768 1024 0 0 500 plain\n", 0, false, {"n:0.0", 0, 2048, 768, 1024, 0, 0, 500, 0, 0}},
    {"display only", "n:0.3\n", 0, false, {"n:0.3", 3, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"display only without line end", "n:0.3", 0, false, {"n:0.3", 3, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"a word longer than its field",
     "n:0.0 1 1 0 0 1 1 p" + std::string(100, 'x') + " 5 6\n",
     0,
     false,
     {"n:0.0", 0, 1, 1, 0, 0, 1, 1, 5, 6}},
};

class WallFile : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The file itself does not exist
    // until a test calls write().
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.file("wall.cfg");
        setenv("WLN_DISPLAY", path_.c_str(), 1);
    }
    // The variable belongs to the process, so it would otherwise still name this test's folder
    // when a later test runs.
    void TearDown() override { unsetenv("WLN_DISPLAY"); }
    // Replaces the previous content. The stream is a temporary that is destroyed at the end of the
    // statement, so the text is flushed and the file closed before the code under test opens it.
    void write(const std::string& text) { std::ofstream(path_) << text; }

    walltest::WallState state_;
    wlntest::TempDir dir_;
    std::string path_;
};

TEST_F(WallFile, EntriesAndTheirFields) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        walltest::TestTransport t(c.serverIndex);
        // The global points at a local of this pass, which is gone when the pass ends, so it has
        // to be set again before each read.
        transport = &t;
        // Assigned in both directions, so a true from one case does not carry over into the next.
        WLN_WLNPXS_HAS_VAR = c.pixelNode;
        char* line = ReadWallConfigLine();
        // The ASSERT checks end the whole test, because the lines below need the entry; the EXPECT
        // checks let the remaining fields and cases run.
        ASSERT_NE(line, nullptr);
        WallEntry e;
        ASSERT_TRUE(wlnParseWallEntry(line, &e));
        // The display is taken by its length, not up to a terminating zero.
        EXPECT_EQ(std::string(e.display, e.displayLength), c.want.display);
        EXPECT_EQ(e.screen, c.want.screen);
        EXPECT_EQ(e.wallWidth, c.want.wallWidth);
        EXPECT_EQ(e.wallHeight, c.want.wallHeight);
        EXPECT_EQ(e.tileX, c.want.tileX);
        EXPECT_EQ(e.tileY, c.want.tileY);
        EXPECT_EQ(e.tileWidth, c.want.tileWidth);
        EXPECT_EQ(e.tileHeight, c.want.tileHeight);
        EXPECT_EQ(e.xOffset, c.want.xOffset);
        EXPECT_EQ(e.yOffset, c.want.yOffset);
        // The line is the caller's to free, and is released only after the last check on the entry
        // parsed from it.
        free(line);
    }
}

// The two leading blanks stay in the name, which ends right after the screen number. The file and
// the transport are unchanged for the second call, so the flag alone accounts for the different
// result. Both names are freed by the caller.
TEST_F(WallFile, TileDisplayNameKeepsTheTextBeforeTheToken) {
    write("  node7:0.1 4096 3072 1024 0 1024 768 plain\n");
    walltest::TestTransport t(0);
    transport = &t;
    char* name = getTileDisplayName();
    EXPECT_STREQ(name, "  node7:0.1");
    free(name);
    WLN_WLNPXS_ENABLE_VAR = true;  // the pixel node renders on the application's display
    name = getTileDisplayName();
    EXPECT_STREQ(name, ":0.0");
    free(name);
}

// Calls the reader directly with an open file, and checks three results together: the return
// value, the exact text on stderr and the hosts in file order.
TEST_F(WallFile, HostListOfTheTransportFromTheSameFile) {
    struct HostCase {
        const char* name;
        std::string file;
        std::vector<std::string> hosts;
        // Also decides the expected return value: true when empty, false otherwise.
        std::string message;     // empty: the file is read whole
        bool directory = false;  // the file's folder is given instead
    };
    const std::string form = std::string("(an entry is ") + wlnWallEntryForm + ")";
    const std::string at1 = "KEL WLN ERROR: wall configuration file " + path_ + ", line 1: ";
    const std::string noLines =
        "KEL WLN ERROR: wall configuration file " + path_ + " holds no wall lines " + form + "\n";
    const HostCase cases[] = {
        {"two tiles", kTwoTiles, {"node6", "node7"}, ""},
        {"comments and indentation", kCommented, {"hostA", "hostB"}, ""},
        {"empty host part", ":0.0 1 1 0 0 1 1 plain\n", {""}, ""},
        {"offsets after a 'p' word", "h:0.0 10 10 0 0 5.5 5 pan 3 -4\n", {"h"}, ""},
        {"blanks before the ':' belong to the display",
         "node2 :0 10 10 0 0 5 5 plain\n\tnode3\t:1.0\n",
         {"node2", "node3"},
         ""},
        {"a line without ':' stops the reading",
         "h:0.0\n\nnocolon 1 2\nk:0.0\n",
         {"h"},
         std::string("KEL WLN ERROR: wall configuration file ") + path_ + ", line 3: expected " + wlnWallEntryForm +
             ", found \"nocolon\" without a ':'\n"},
        {"a number with a letter",
         "h:0.0 1280x 960 0 0 640 480 plain\n",
         {},
         std::string("KEL WLN ERROR: wall configuration file ") + path_ +
             ", line 1: expected a number for the wall width, found \"1280x\" " + form + "\n"},
        {"a tile field that is not a number",
         "# wall\nh:0.0 1280 960 0 0 64O 480 plain\n",
         {},
         std::string("KEL WLN ERROR: wall configuration file ") + path_ +
             ", line 2: expected a number for the tile width, found \"64O\" " + form + "\n"},
        {"an offset that is not a number",
         "h:0.0 1 1 0 0 1 1 pan 3 y\n",
         {},
         std::string("KEL WLN ERROR: wall configuration file ") + path_ +
             ", line 1: expected a number for the window y offset, found \"y\" " + form + "\n"},
        // Where an entry may end: after the display, the tile's origin or the word.
        {"display only", "h:0.3\n", {"h"}, ""},
        {"tile origin without size", "h:0.0 2048 768 1024 0\n", {"h"}, ""},
        {"a 'p' word with one offset", "h:0.0 1 1 0 0 1 1 pos 10\n", {"h"}, ""},
        {"cut short after the wall size",
         "127.0.0.1:191.0 1280 480\n",
         {},
         at1 + "expected a number for the tile x, found the end of the line " + form + "\n"},
        {"cut short after the wall width",
         "h:0.0\t1280   \n",
         {},
         at1 + "expected a number for the wall height, found the end of the line " + form + "\n"},
        {"tile width without height",
         "h:0.0 2048 768 1024 0 1024\n",
         {},
         at1 + "expected a number for the tile height, found the end of the line " + form + "\n"},
        {"no mode word",
         "h:0.0 2048 768 1024 0 1024 768\n",
         {},
         at1 + "expected the mode word after the tile height, found the end of the line " + form + "\n"},
        // No line at all: the file is named, not a server number.
        {"empty file", "", {}, noLines},
        {"only comments and blank lines", "# the wall\n\n   \n", {}, noLines},
        {"a directory",
         "",
         {},
         "KEL WLN ERROR: wall configuration file " + dir_.path() + " holds no wall lines " + form + "\n",
         true},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        // Opening a folder for reading succeeds on Linux and only the reads fail, so the reader
        // gets a valid stream without lines.
        const std::string name = c.directory ? dir_.path() : path_;
        FILE* f = fopen(name.c_str(), "r");
        ASSERT_NE(f, nullptr);
        kelList<char*> hosts;
        // The capture encloses just the call, so stderr holds the reader's message and nothing
        // from the checks.
        testing::internal::CaptureStderr();
        const bool ok = wlnReadWallHosts(f, name.c_str(), hosts);
        const std::string err = testing::internal::GetCapturedStderr();
        fclose(f);
        EXPECT_EQ(ok, c.message.empty());
        EXPECT_EQ(err, c.message);
        std::vector<std::string> got;
        for (char* h : hosts) {
            // The text is copied before the string is freed. The caller frees the hosts even when
            // the read failed, since earlier entries may already be in the list.
            got.push_back(h);
            free(h);
        }
        EXPECT_EQ(got, c.hosts);
    }
    // After a pixel node's entry the list is not empty without the file's lines.
    write("# no tiles\n");
    FILE* f = fopen(path_.c_str(), "r");
    ASSERT_NE(f, nullptr);
    kelList<char*> hosts;
    // Allocated with strdup because the loop below frees it like the hosts the reader adds.
    hosts.append(strdup("pixel-node"));
    EXPECT_TRUE(wlnReadWallHosts(f, path_.c_str(), hosts));
    fclose(f);
    for (char* h : hosts)
        free(h);
}

// Runs each case in a child process, since some are expected to end the process with status 20
// instead of returning.
TEST_F(WallFile, Failures) {
    struct FailCase {
        const char* name;
        const char* env;  // WLN_DISPLAY; null: the test's file
        std::string file;
        int serverIndex;
        int status;  // -1: returns null
        // Each text is searched for in the child's stderr, so other output around it is accepted
        // and the order is not checked.
        std::vector<std::string> messages;
    };
    const std::string file = path_;
    const FailCase cases[] = {
        {"WLN_DISPLAY not set",
         "",
         "",
         0,
         -1,
         {"WLN Error: WLN_DISPLAY not set, unable to parse wall configuration file\n"}},
        {"file missing",
         "/nonexistent/wall.cfg",
         "",
         0,
         -1,
         {"WLN: unable to open wall configuration file /nonexistent/wall.cfg\n"}},
        {"too few entries",
         nullptr,
         kTwoTiles,
         2,
         20,
         {"WLN: not enough entries in wall configuration file " + file + "\n"}},
        {"only comments",
         nullptr,
         "# nothing\n   # here\n",
         0,
         20,
         {"WLN: not enough entries in wall configuration file " + file + "\n"}},
        {"entry without a display string",
         nullptr,
         "node7 4096 3072\n",
         0,
         20,
         {"WLN: invalid X display string in wall configuration file " + file + "\n", "line was: node7 4096 3072\n"}},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        auto r = wlntest::runInChild([&] {
            // Set inside the child, so the later cases with a null env still find the path from
            // SetUp.
            if (c.env != nullptr) setenv("WLN_DISPLAY", c.env, 1);
            walltest::TestTransport t(c.serverIndex);
            transport = &t;
            char* line = ReadWallConfigLine();
            // The function itself returns 0, 3 or 4: 3 means a line came back, 4 that a display
            // was made in spite of the missing entry. A status of 20 can therefore only come from
            // within the calls.
            if (line != nullptr) return 3;
            // Without a wall entry there is no tile display.
            return CreateLocalDisplay(1, ":0") == nullptr ? 0 : 4;
        });
        // The status means something only if the child ended by itself, so this is checked first.
        ASSERT_TRUE(r.exited) << r.err;
        // The table's -1 stands for a normal return with both results null, which the child
        // reports as 0.
        EXPECT_EQ(r.status, c.status == -1 ? 0 : c.status) << r.err;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
    }
}

}  // namespace
