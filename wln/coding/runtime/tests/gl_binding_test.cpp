// Binding the entry-point tables to Mesa's GL library and to a stand-in
// pixel-sender library, each in a child process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "child_process.h"
#include "temp_dir.h"
#include "wlnDispatch.h"
#include "wlnGLLibrary.h"

namespace {

// Every case binds the tables with initOpTables in a child process, because the tables are global
// and a failed binding ends the process. A child sets the library paths, binds and, where binding
// succeeds, may inspect the tables, returning a different small number for each kind of mismatch.
// The parent then checks the exit status and the messages on standard error. This constant is the
// entry that marks a slot no library filled.
const wlnProc kFatal = reinterpret_cast<wlnProc>(&_undefinedFunction);

TEST(GLBinding, EveryGLAndGLXSlotFromMesa) {
    auto r = wlntest::runInChild([] {
        // A missing first path makes the binding go on to the fallback, so this case also covers
        // that step.
        wlnSystemGLLibraryPath = "/nonexistent/libGL_SYS.so.1.0.0";
        wlnFallbackGLLibraryPath = WLN_TEST_MESA_GL;
        initOpTables(false, false);
        int unbound = 0;
        for (int i = 0; i < NUM_GL_FUNCTIONS; ++i) {
            bool glName = std::strncmp(opNames[i], "gl", 2) == 0;
            // The two sides must agree: names starting with gl, which takes in glX, must be bound,
            // and the others must not. QVRaiseWindow, for one, is no symbol of a GL library and
            // has to keep kFatal in the system table.
            if (glName != (system_glOpTable[i] != kFatal)) {
                fprintf(stderr, "slot %d %s %s\n", i, opNames[i], glName ? "unbound" : "bound");
                // Counts on instead of returning, so one run lists all the wrong slots.
                ++unbound;
            }
            // The live table is the default table: the bound one with the server's
            // own overloads, among them the private entry points.
            if (defaultOpTable[i] != glOpTable[i]) return 3;
            // Relies on the private opcodes being numbered without a gap from QVRaiseWindow to
            // QVBandwidthTest.
            const bool own = i >= wlnOp_QVRaiseWindow && i <= wlnOp_QVBandwidthTest;
            if (own && glOpTable[i] == kFatal) return 4;
        }
        return unbound == 0 ? 0 : 2;
    });
    // A child killed by a signal has no exit status worth comparing, so this is checked first.
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(GLBinding, MissingHostLibraryEndsWithStatus1) {
    auto r = wlntest::runInChild([] {
        wlnSystemGLLibraryPath = "/nonexistent/a/libGL_SYS.so.1.0.0";
        wlnFallbackGLLibraryPath = "/nonexistent/b/libGL.so";
        initOpTables(false, false);
        // Reached only if initOpTables returns, so status 1 below shows that the binding itself
        // ended the process.
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // Position 0 pins the order: the system path is tried and reported before the fallback. The
    // loader's own reason after the colon is left open.
    EXPECT_EQ(r.err.find("WLN: unable to load library file /nonexistent/a/libGL_SYS.so.1.0.0: "), 0u) << r.err;
    EXPECT_NE(r.err.find("WLN: unable to load library file /nonexistent/b/libGL.so: "), std::string::npos);
    EXPECT_NE(r.err.find("Error WLN: could not open OpenGL shared lib in "
                         "/nonexistent/a/libGL_SYS.so.1.0.0 or /nonexistent/b/libGL.so\n"),
              std::string::npos);
}

// Binds the tables with the pixel-sender library taken from under `root`.
void bindWithPxs(const std::string& root) {
    // Called inside the child, so the parent's environment keeps its own KEL_ROOT.
    setenv("KEL_ROOT", root.c_str(), 1);
    wlnSystemGLLibraryPath = WLN_TEST_MESA_GL;
    initOpTables(false, true);
}

// Builds the directory tree in which the pixel-sender library is looked up but not the library:
// each test links one at lib_ or leaves the path empty.
class PixelSender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        root_ = tmp_.path();
        std::string dir = root_ + "/pxs";
        mkdir(dir.c_str(), 0700);
        // A 64-bit build looks in lib64 and a 32-bit one in lib, so the tree follows the pointer
        // size.
        dir += sizeof(void*) == 8 ? "/lib64" : "/lib";
        mkdir(dir.c_str(), 0700);
        lib_ = dir + "/libGL_PXS.so.1.0.0";
    }
    // Binding alone, in a child.
    wlntest::ChildResult bindInChild() const {
        std::string root = root_;
        return wlntest::runInChild([root] {
            bindWithPxs(root);
            return 0;
        });
    }
    wlntest::TempDir tmp_{"wln_pxs_"};
    std::string root_, lib_;
};

TEST_F(PixelSender, PxsEntryPointsWin) {
    ASSERT_EQ(symlink(WLN_TEST_PXS_LIBRARY, lib_.c_str()), 0);
    std::string root = root_;
    auto r = wlntest::runInChild([root] {
        bindWithPxs(root);
        void* pxsClear = pxsGLLibrary->getSymbol("pxs_glClear");
        if (reinterpret_cast<void*>(glOpTable[10]) != pxsClear) return 2;  // glClear
        // The pixel sender's entry replaces the host's in the system table as well, not just in
        // the live one.
        if (system_glOpTable[10] != glOpTable[10]) return 3;
        if (glOpTable[11] == kFatal) return 4;  // glClearAccum from the host library
        // Called through the slot to show that the argument arrives and, by the word "initialised"
        // in the printed line, that the library was set up before its first GL call.
        reinterpret_cast<void (*)(unsigned)>(glOpTable[10])(0x4000);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("pxs_glClear 0x4000 initialised"), std::string::npos) << r.err;
}

TEST_F(PixelSender, MissingLibraryEndsWithStatus20) {
    auto r = bindInChild();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.err.find("WLN: unable to load library file " + lib_ + ": "), 0u) << r.err;
    EXPECT_NE(r.err.find("Error WLN: could not open PXS shared lib (" + lib_ + ")\n"), std::string::npos);
}

TEST_F(PixelSender, LibraryWithoutInitEndsWithStatus20) {
    // Mesa's library opens but has no pxs_init.
    ASSERT_EQ(symlink(WLN_TEST_MESA_GL, lib_.c_str()), 0);
    auto r = bindInChild();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 20);
    // Compared whole: the file opened, so no "unable to load" line may come before this message.
    EXPECT_EQ(r.err, "ERROR loading wlnpxs library.\n");
}

}  // namespace
