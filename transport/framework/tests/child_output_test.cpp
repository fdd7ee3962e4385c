// What the application side keeps of the processes it starts: the output
// relay (passed on, kept, and the end of a source as the end of every process
// that holds it) and the ending of a process group with what left it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OutputRelay.h"
#include "ProcessTree.h"
#include "eventually.h"
#include "kelWholeIo.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs `sh -c script` in a process group of its own with `output` as its
// standard output and error (-1: ours); its pid, which is also the group.
pid_t spawnShell(const std::string& script, int output = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> args = {"/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

int64_t in(std::chrono::milliseconds d) {
    return kelMonotonicMs() + d.count();
}

// A source ends when no process holds it any more: the shell returns at once,
// the line of what it left in the background comes later, and only then does
// the source end. Everything said was passed on to standard error as well.
TEST(OutputRelay, ASourceEndsWithWhatItsChildLeftRunning) {
    testing::internal::CaptureStderr();
    OutputRelay relay;
    const int s = relay.add();
    ASSERT_GE(s, 0);
    wlntest::TempDir tmp("wln_relay_");
    const std::string go = tmp.path() + "/go";
    const pid_t shell = spawnShell("echo started; (until [ -e '" + go +
                                       "' ]; do sleep 0.02; done; "
                                       "echo 'KEL WLN ERROR: the server gives up' >&2) &",
                                   relay.writeEnd(s));
    relay.handedOver(s);
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    EXPECT_FALSE(relay.waitAllEnded({s}, in(100ms))) << "the background process still holds it";
    EXPECT_FALSE(relay.ended(s));
    std::fclose(std::fopen(go.c_str(), "w"));
    ASSERT_TRUE(relay.waitAllEnded({s}, in(10s)));
    EXPECT_EQ(relay.lines(s), (std::vector<std::string>{"started", "KEL WLN ERROR: the server gives up"}));
    std::string error;
    EXPECT_EQ(relay.firstErrorSource({s}, &error), s);
    EXPECT_EQ(error, "KEL WLN ERROR: the server gives up");
    const std::string passedOn = testing::internal::GetCapturedStderr();
    EXPECT_NE(passedOn.find("started\nKEL WLN ERROR: the server gives up\n"), std::string::npos) << passedOn;
}

// Among several sources: the one that ended first, and the one that said an
// error first, whatever their order of creation.
TEST(OutputRelay, OrdersEndsAndErrorsAcrossSources) {
    testing::internal::CaptureStderr();
    OutputRelay relay;
    wlntest::TempDir tmp("wln_relay_");
    std::vector<int> sources;
    std::vector<pid_t> shells;
    // Source 0 says an error second and ends last; source 1 says its error
    // first and ends first; source 2 says nothing that reads as an error.
    const char* scripts[] = {
        "until [ -e '%1' ]; do sleep 0.02; done; echo 'WLN Error: later'; until [ -e '%2' ]; do sleep 0.02; done",
        "echo 'WLN: a banner'; echo 'KEL WLN ERROR: first'; touch '%1'",
        "echo 'WLN: only a banner'; until [ -e '%2' ]; do sleep 0.02; done",
    };
    for (std::string script : scripts) {
        for (size_t p; (p = script.find("%1")) != std::string::npos;)
            script.replace(p, 2, tmp.path() + "/one");
        for (size_t p; (p = script.find("%2")) != std::string::npos;)
            script.replace(p, 2, tmp.path() + "/two");
        const int s = relay.add();
        shells.push_back(spawnShell(script, relay.writeEnd(s)));
        relay.handedOver(s);
        sources.push_back(s);
    }
    EXPECT_EQ(relay.firstEnded(sources, in(10s)), sources[1]);
    ASSERT_TRUE(wlntest::eventually([&] { return relay.lines(sources[0]).size() == 1; }, 10s));
    std::string error;
    EXPECT_EQ(relay.firstErrorSource(sources, &error), sources[1]);
    EXPECT_EQ(error, "KEL WLN ERROR: first");
    EXPECT_EQ(relay.firstErrorSource({sources[0], sources[2]}, &error), sources[0]);
    EXPECT_EQ(relay.firstErrorSource({sources[2]}, nullptr), -1);
    std::fclose(std::fopen((tmp.path() + "/two").c_str(), "w"));
    EXPECT_TRUE(relay.waitAllEnded(sources, in(10s)));
    for (pid_t p : shells)
        ::waitpid(p, nullptr, 0);
    testing::internal::GetCapturedStderr();
}

// What a process wrote before it answered is in once drain() returns, though
// the process still runs; a drain is answered at once, not at its bound.
TEST(OutputRelay, DrainTakesWhatWasWritten) {
    testing::internal::CaptureStderr();
    OutputRelay relay;
    wlntest::TempDir tmp("wln_relay_");
    const int s = relay.add();
    const std::string answered = tmp.path() + "/answered";
    const pid_t shell = spawnShell(
        "for i in 1 2 3 4 5 6 7 8; do echo \"WLN: line $i\"; done; echo 'WLN Error: the cause'; "
        "touch '" +
            answered + "'; sleep 1000",
        relay.writeEnd(s));
    relay.handedOver(s);
    ASSERT_TRUE(wlntest::eventually([&] { return access(answered.c_str(), F_OK) == 0; }, 10s));
    const auto t0 = std::chrono::steady_clock::now();
    relay.drain();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
    std::string error;
    EXPECT_EQ(relay.firstErrorSource({s}, &error), s);
    EXPECT_EQ(error, "WLN Error: the cause");
    EXPECT_EQ(relay.lines(s).size(), 9u);
    endProcessGroups({shell}, 100);
    ::waitpid(shell, nullptr, 0);
    testing::internal::GetCapturedStderr();
}

TEST(CauseLine, FirstErrorElseLastWords) {
    const struct {
        std::vector<std::string> lines;
        std::string cause;
    } cases[] = {
        {{}, ""},
        {{"WLN: render server, 64-bit build", "", "  "}, "WLN: render server, 64-bit build"},
        {{"WLN: a banner", "WLN: unable to open display: node3:0.0", "WLN Error: a consequence"},
         "WLN: unable to open display: node3:0.0"},
        {{"ssh: Could not resolve hostname node9: Name or service not known", "later words"},
         "ssh: Could not resolve hostname node9: Name or service not known"},
        {{"WLN: unable to load library file /x: a note", "the last words"}, "the last words"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(causeLine(c.lines), c.cause) << (c.lines.empty() ? "" : c.lines[0]);
}

// A group, a member that ignores a terminate request, and a descendant that
// left the group for a session of its own all go; the kill comes only after
// the grace.
TEST(ProcessTree, EndsAGroupAndWhatLeftIt) {
    wlntest::TempDir tmp("wln_tree_");
    const std::string pids = tmp.path() + "/pids";
    const pid_t leader = spawnShell("setsid sh -c 'echo $$ >>\"" + pids +
                                    "\"; exec sleep 1000' </dev/null >/dev/null 2>&1 & "
                                    "sh -c 'trap \"\" TERM; echo $$ >>\"" +
                                    pids +
                                    "\"; while :; do sleep 0.05; done' & "
                                    "wait");
    std::vector<pid_t> started;
    ASSERT_TRUE(wlntest::eventually(
        [&] {
            started.clear();
            FILE* f = std::fopen(pids.c_str(), "r");
            for (int p; f && std::fscanf(f, "%d", &p) == 1;)
                started.push_back(p);
            if (f) std::fclose(f);
            return started.size() == 2;
        },
        10s));
    const std::vector<pid_t> found = groupAndDescendants(leader);
    for (pid_t p : started)
        EXPECT_NE(std::find(found.begin(), found.end(), p), found.end()) << p;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(endProcessGroups({leader}, 300)) << "one ignored the terminate request";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    ::waitpid(leader, nullptr, 0);
    for (pid_t p : started)
        EXPECT_TRUE(wlntest::eventually([&] { return !processRuns(p); }, 5s)) << p;
}

}  // namespace
