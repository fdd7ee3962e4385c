/*
 * Works out who passes the stream to whom, and which part of a block each group member owns. The
 * table is built once per layout; relayTargets() reads a process's column, parentOf() searches for
 * its entry.
 */
#include "RelayTree.h"

#include <cstddef>

namespace wlnsock {

std::vector<int> buildForwardTable(int numServers, int displayFrom) {
    const int dim = numServers + 1;
    std::vector<int> table(static_cast<size_t>(dim) * dim, 0);
    // Holders already have the data, and each feeds one new process per step. With 4 servers and
    // displayFrom 1, 0 feeds 1, then 0 and 1 feed 2 and 3, then 0 feeds 4; the surplus entries 5
    // to 7 are dropped by relayTargets().
    int holders = displayFrom ? 1 : 2;
    const int firstColumn = displayFrom ? 0 : 1;
    for (int step = 0; holders < dim && step < dim; ++step) {
        int next = holders;
        for (int c = firstColumn; c < holders; ++c)
            table[static_cast<size_t>(step) * dim + c] = next++;
        holders = next;
    }
    return table;
}

std::vector<int> relayTargets(const std::vector<int>& table, int numServers, int proc) {
    const int dim = numServers + 1;
    std::vector<int> out;
    for (int step = 0; step < dim; ++step) {
        int t = table[static_cast<size_t>(step) * dim + proc];
        if (t > 0 && t <= numServers) out.push_back(t);
    }
    return out;
}

int parentOf(const std::vector<int>& table, int numServers, int id) {
    const int dim = numServers + 1;
    for (int step = 0; step < dim; ++step)
        for (int c = 0; c < dim; ++c)
            if (table[static_cast<size_t>(step) * dim + c] == id) return c;
    return 0;  // server 1 in both modes
}

// Length 10 in a group of 3 gives 3, 3 and 4 bytes at offsets 0, 3 and 6.
Slice sliceOf(int64_t length, int group, int member) {
    if (group <= 0) return {0, length};
    const int64_t q = length / group;
    const int64_t offset = q * member;
    return {offset, member == group - 1 ? length - offset : q};
}

}  // namespace wlnsock
