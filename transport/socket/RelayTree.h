// The relay tree over the application side and the render servers, and the
// slices in which a shuffled buffer travels.
#pragma once

#include <cstdint>
#include <vector>

namespace wlnsock {

// Relay tree over processes 0 (application side) to numServers. Row k is a
// step, column c a sender; an entry t > 0 means c sends to t. Side numServers + 1.
std::vector<int> buildForwardTable(int numServers, int displayFrom);
// The processes that `proc` relays to, in step order (entries above numServers dropped).
std::vector<int> relayTargets(const std::vector<int>& table, int numServers, int proc);
// The process from which server `id` receives the stream.
int parentOf(const std::vector<int>& table, int numServers, int id);

struct Slice {
    int64_t offset;
    int64_t length;
};
// Member m (from 0) of a group of `group` members owns [m*q, m*q+q), q = L/group;
// the last member takes the rest.
Slice sliceOf(int64_t length, int group, int member);

}  // namespace wlnsock
