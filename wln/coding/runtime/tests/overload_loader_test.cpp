// The overload plug-in loader, each case in a child process of its own because
// the tables are global and failures end the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "child_process.h"
#include "temp_dir.h"
#include "wlnModeFlags.h"
#include "wlnOpcodes.h"
#include "wlnOverloadLoader.h"

namespace {

const std::string kPluginA = WLN_TEST_OVERLOAD_A;
const std::string kPluginB = WLN_TEST_OVERLOAD_B;
const std::string kNoEntry = WLN_TEST_OVERLOAD_NOENTRY;

void baseFlush() {
    ssize_t n = write(2, "base\n", 5);
    (void)n;
}

// The tables as binding leaves them: glFlush leads to baseFlush.
void bindBase() {
    glOpTable[wlnOp_glFlush] = &baseFlush;
    std::memcpy(system_glOpTable, glOpTable, sizeof(wlnProc) * NUM_GL_FUNCTIONS);
    std::memcpy(defaultOpTable, glOpTable, sizeof(wlnProc) * NUM_GL_FUNCTIONS);
}

void callFlush() {
    glOpTable[wlnOp_glFlush]();
}

bool tablesEqual(const wlnProc* a, const wlnProc* b) {
    return std::memcmp(a, b, sizeof(wlnProc) * NUM_GL_FUNCTIONS) == 0;
}

class OverloadLoader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string writeList(const std::string& name, const std::string& text) {
        std::string path = dir_.file(name);
        std::ofstream(path) << text;
        return path;
    }
    wlntest::TempDir dir_{"wln_overload_"};
};

// Later plug-ins wrap earlier ones; every line of the list, comments and blank
// lines included, takes a slot; a quoted name loads the file between the quotes.
TEST_F(OverloadLoader, StacksInListOrderAndCommentsTakeSlots) {
    std::string list = writeList("list", "# first\n\n" + kPluginA + "\n\"" + kPluginB + "\"\n");
    auto r = wlntest::runInChild([list] {
        bindBase();
        loadOverloads(list.c_str());
        if (numOverloadHandles != 4) return 2;
        if (overloadHandles[0] || overloadHandles[1] || !overloadHandles[2] || !overloadHandles[3]) return 3;
        if (overloadsLoaded != 1 || overloadsEnabled != 1) return 4;
        // Plug-ins receive the real-GL table untouched.
        if (system_glOpTable[wlnOp_glFlush] != &baseFlush) return 5;
        callFlush();
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "overload A loaded\noverload B loaded\nWLN: Overloads loaded from <" + list + ">\nB\nA\nbase\n");
}

TEST_F(OverloadLoader, QuotedListNameFromTheEnvironment) {
    std::string list = writeList("list", kPluginA + "\n");
    auto r = wlntest::runInChild([list] {
        setenv("WLN_OVERLOAD_FILE", ("\"" + list + "\"").c_str(), 1);
        bindBase();
        loadOverloads(nullptr);
        callFlush();
        return overloadsLoaded == 1 ? 0 : 2;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "overload A loaded\nWLN: Overloads loaded from <" + list + ">\nA\nbase\n");
}

TEST_F(OverloadLoader, NoListFileLoadsNothing) {
    auto r = wlntest::runInChild([] {
        unsetenv("WLN_OVERLOAD_FILE");
        bindBase();
        loadOverloads(nullptr);
        callFlush();
        return overloadsLoaded == 0 && overloadsEnabled == 0 ? 0 : 2;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "base\n");
}

TEST_F(OverloadLoader, ToggleAndUnloadRestoreTheTables) {
    std::string list = writeList("list", kPluginA + "\n" + kPluginB + "\n");
    auto r = wlntest::runInChild([list] {
        bindBase();
        loadOverloads(list.c_str());
        wlnProc withPlugins[NUM_GL_FUNCTIONS];
        std::memcpy(withPlugins, glOpTable, sizeof withPlugins);
        if (tablesEqual(glOpTable, defaultOpTable)) return 2;
        toggleOverloads();
        if (!tablesEqual(glOpTable, defaultOpTable) || overloadsEnabled != 0) return 3;
        toggleOverloads();
        if (!tablesEqual(glOpTable, withPlugins) || overloadsEnabled != 1) return 4;
        unloadOverloads();
        if (!tablesEqual(glOpTable, defaultOpTable)) return 5;
        if (overloadsLoaded || overloadsEnabled || numOverloadHandles) return 6;
        if (overloadHandles[0] || overloadHandles[1]) return 7;
        // Nothing loaded: toggling changes nothing.
        toggleOverloads();
        if (!tablesEqual(glOpTable, defaultOpTable) || overloadsEnabled != 0) return 8;
        callFlush();
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(r.err.rfind(">\n") + 2), "base\n");
}

// A plug-in whose entry reports a failure is kept with a warning, and the
// plug-ins after it still load.
TEST_F(OverloadLoader, NonZeroEntryResultWarnsAndGoesOn) {
    std::string list = writeList("list", kPluginA + "\n" + kPluginB + "\n");
    auto r = wlntest::runInChild([list] {
        setenv("WLN_TEST_RESULT_A", "7", 1);
        bindBase();
        loadOverloads(list.c_str());
        callFlush();
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "overload A loaded\nWLN Warning: Overload of " + kPluginA +
                         " returned 7\noverload B loaded\nWLN: Overloads loaded from <" + list + ">\nB\nA\nbase\n");
}

// The built-in plug-ins load before the list, vertex-program fix first, each
// after its configuration variable was set (over what the user had set); a
// missing one only costs its message.
TEST_F(OverloadLoader, BuiltInPluginsFirst) {
    std::string list = writeList("list", "# only a comment\n");
    std::string a = kPluginA, b = kPluginB;
    auto r = wlntest::runInChild([list, a, b] {
        setenv("WLN_STEREO_FILE", "/somewhere/else.cfg", 1);
        unsetenv("WLN_GECONFIG_FILE");
        wlnGoogleEarthPluginPath = a.c_str();
        wlnGoogleEarthConfigPath = "/cfg/earth.cfg";
        wlnStereoPluginPath = b.c_str();
        wlnStereoConfigPath = "/cfg/stereo.cfg";
        WLN_GOOGLEEARTH_MODE_VAR = true;
        WLN_STEREO_MODE_VAR = true;
        bindBase();
        loadOverloads(list.c_str());
        callFlush();
        if (std::strcmp(getenv("WLN_GECONFIG_FILE"), "/cfg/earth.cfg") != 0) return 2;
        if (std::strcmp(getenv("WLN_STEREO_FILE"), "/cfg/stereo.cfg") != 0) return 3;
        if (numOverloadHandles != 1 || overloadsLoaded != 1) return 4;
        // Only the list's plug-ins are switched; unloading drops the built-in
        // entries too, since glOpTable goes back to the table before any plug-in.
        unloadOverloads();
        callFlush();
        // A missing built-in plug-in: its message, and the run goes on.
        wlnStereoPluginPath = "/nonexistent/stereo_split.so";
        WLN_GOOGLEEARTH_MODE_VAR = false;
        loadOverloads(list.c_str());
        callFlush();
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string loaded = "WLN: Overloads loaded from <" + list + ">\n";
    EXPECT_EQ(r.err.substr(0, r.err.find("WLN: unable")),
              "overload A loaded\noverload B loaded\n" + loaded + "B\nA\nbase\nbase\n");
    EXPECT_NE(r.err.find("WLN: unable to load overlay file /nonexistent/stereo_split.so: "), std::string::npos);
    EXPECT_EQ(r.err.substr(r.err.size() - loaded.size() - 5), loaded + "base\n");
}

TEST_F(OverloadLoader, ListFailuresEndWithStatus1) {
    struct Case {
        const char* what;
        std::string listText;  // empty: no list file
        std::string message;
    };
    std::string list = dir_.file("list");
    std::string many;
    for (int i = 0; i < 257; ++i)
        many += "#\n";
    const Case cases[] = {
        {"missing list", "", "Error WLN: unable to open overlay list file (" + list + ")\n"},
        {"plug-in missing", "# c\n" + dir_.file("none.so") + "\n",
         "WLN: unable to load overlay file " + dir_.file("none.so") + ": "},
        {"empty quoted name", "\"\"\n", "WLN: unable to load overlay file : empty or too long a name\n"},
        {"no entry", kNoEntry + "\n", "WLN: unable to access Overlay function in file " + kNoEntry + "\n"},
        {"after a loaded plug-in", kPluginA + "\n" + kNoEntry + "\n",
         "WLN: unable to access Overlay function in file " + kNoEntry + "\n"},
        {"257 lines", many, "Error WLN: overlay list file (" + list + ") has more than 256 lines\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(list.c_str());
        if (!c.listText.empty()) writeList("list", c.listText);
        auto r = wlntest::runInChild([list] {
            bindBase();
            loadOverloads(list.c_str());
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Overloads loaded"), std::string::npos) << r.err;
    }
    // 256 lines fill the table exactly.
    writeList("list", many.substr(2));
    auto r = wlntest::runInChild([list] {
        bindBase();
        loadOverloads(list.c_str());
        return numOverloadHandles == 256 ? 0 : 2;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
