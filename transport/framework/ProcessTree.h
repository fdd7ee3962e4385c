// The processes an application-side transport has started, found again to be
// ended: the members of a process group it made and everything they started,
// also what left the group (launchers start their remote shells and their
// ranks in sessions and groups of their own). Found through /proc while the
// parent links still lead there, so the list is taken before anything is
// ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// The live members of process group `group` and all their descendants.
std::vector<pid_t> groupAndDescendants(pid_t group);

// Ends process groups and everything their members started: a terminate
// request to all of them at once, up to `graceMs` for them to go, then a kill
// for what is left, found again. True when none had to be killed.
bool endProcessGroups(const std::vector<pid_t>& groups, int64_t graceMs);

// Whether a process still runs (a zombie does not).
bool processRuns(pid_t pid);
