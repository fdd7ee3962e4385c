/*
 * Reads the process table from /proc, picks out the members of a group with their descendants, and
 * signals them in at most two rounds. The ids found in the first round stay listed for the second,
 * so a process whose parent has gone, and which a new look could miss, is still watched and
 * killed.
 */
#include "ProcessTree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "kelWholeIo.h"

namespace {

struct ProcInfo {
    pid_t parent = 0;
    pid_t group = 0;
    char state = 0;
};

bool readStat(pid_t pid, ProcInfo& info) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything.
    const char* close = std::strrchr(line, ')');
    long parent = 0, group = 0;
    // From "42 (a) b) S 1 40" this reads state S, parent 1 and group 40.
    if (!close || std::sscanf(close + 1, " %c %ld %ld", &info.state, &parent, &group) != 3) return false;
    info.parent = static_cast<pid_t>(parent);
    info.group = static_cast<pid_t>(group);
    return true;
}

std::map<pid_t, ProcInfo> allProcesses() {
    std::map<pid_t, ProcInfo> all;
    DIR* proc = ::opendir("/proc");
    if (!proc) return all;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        ProcInfo info;
        // A process that ended since the directory was read has no stat file any more and is left
        // out.
        if (readStat(static_cast<pid_t>(pid), info) && info.state != 'Z') all[static_cast<pid_t>(pid)] = info;
    }
    ::closedir(proc);
    return all;
}

}  // namespace

bool processRuns(pid_t pid) {
    ProcInfo info;
    return readStat(pid, info) && info.state != 'Z';
}

std::vector<pid_t> groupAndDescendants(pid_t group) {
    std::vector<pid_t> found;
    if (group <= 0) return found;
    const std::map<pid_t, ProcInfo> all = allProcesses();
    for (const auto& [pid, info] : all)
        if (info.group == group && pid != ::getpid()) found.push_back(pid);
    // Children of what was found, until nothing new turns up.
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, info] : all)
            if (info.parent == found[i] && pid != ::getpid()) {
                // `found` grows while the outer loop walks it by index, so grandchildren are
                // reached too: 10 in the group brings in 11, and 11 brings in 12. This check keeps
                // a process from being listed twice.
                bool known = false;
                for (pid_t f : found)
                    known = known || f == pid;
                if (!known) found.push_back(pid);
            }
    return found;
}

bool endProcessGroups(const std::vector<pid_t>& groups, int64_t graceMs) {
    std::vector<pid_t> pids;
    // The groups' processes now; a second look finds what came meanwhile.
    auto look = [&groups, &pids](int signal) {
        for (pid_t g : groups)
            for (pid_t p : groupAndDescendants(g))
                pids.push_back(p);
        for (pid_t g : groups)
            if (g > 0) ::kill(-g, signal);
        // Descendants outside the groups are reached only here; group members may get the signal
        // twice.
        for (pid_t p : pids)
            if (processRuns(p)) ::kill(p, signal);
    };
    look(SIGTERM);
    const int64_t until = kelMonotonicMs() + graceMs;
    auto anyRuns = [&pids] {
        for (pid_t p : pids)
            if (processRuns(p)) return true;
        return false;
    };
    while (anyRuns() && kelMonotonicMs() < until)
        ::usleep(10000);
    // With nothing left running the second round is skipped; after a kill the call returns without
    // waiting for the processes to go.
    if (!anyRuns()) return true;
    // What is left, and what was started meanwhile.
    look(SIGKILL);
    return false;
}
