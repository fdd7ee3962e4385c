/*
 * Runs real programs and a forked function, then checks the result fields for a normal exit, a
 * timeout, a failed start and a signal death.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using wlntest::ChildOptions;
using wlntest::runChild;
using wlntest::runInChild;

TEST(ChildProcess, CapturesOutputStatusAndEnvironment) {
    ChildOptions opt;
    opt.env["WLN_CHILD_PROBE"] = "a b;c";
    opt.env["HOME"] = std::nullopt;
    // ${HOME-unset} gives "unset" only when HOME is absent, not when it is empty, so nullopt must
    // remove the variable.
    auto r = runChild({"/bin/sh", "-c", "echo \"$WLN_CHILD_PROBE\"; echo \"home=${HOME-unset}\" >&2; exit 7"}, opt);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "a b;c\n");
    EXPECT_EQ(r.err, "home=unset\n");
}

TEST(ChildProcess, BoundedWaitKillsAHangingChild) {
    ChildOptions opt;
    opt.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto r = runChild({"sleep", "30"}, opt);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGKILL);
    // Well below the 30 s sleep, so waiting for its natural end fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ChildProcess, MissingProgramIsNotStarted) {
    auto r = runChild({"/nonexistent/program"});
    EXPECT_FALSE(r.started);
}

TEST(ChildProcess, ForkedFunctionReportsSignalDeath) {
    auto r = runInChild([] {
        fprintf(stderr, "about to die\n");
        // The default action ends the child here, before the return.
        raise(SIGPIPE);
        return 0;
    });
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "about to die\n");
}
