// Checks that every wall transport must pass, whatever carries the requests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "socket_script.h"
#include "wall_client.h"

namespace wlnsocktest {

// Answers and gathers through the client transport of a wall of `n` harness
// servers: an answer comes from the first server only; a gather holds the
// application side's own part first, then every server's in order; the
// application side's all-gather is answered like a gather. Call it through
// ASSERT_NO_FATAL_FAILURE.
inline void expectAnswersAndGathers(WallClient& wall, int n) {
    ClientTransport* c = wall.client();

    // Every server offers an answer; only the first one's arrives.
    uint8_t fixed[100] = {};
    c->get_one_fixed(wall.scriptBuffer({OP_ANSWER_FIXED, 100, 0, 0}), 0, 100, fixed);
    EXPECT_TRUE(isPart(fixed, 100, 0));
    int varLen = -1;
    void* var = nullptr;
    c->get_one_variable(wall.scriptBuffer({OP_ANSWER_VARIABLE, 300, 0, 0}), 0, &varLen, &var);
    ASSERT_EQ(varLen, 300);
    EXPECT_TRUE(isPart(static_cast<uint8_t*>(var), 300, 0));
    std::free(var);

    // Gathers: own part first, then every server's in order.
    uint8_t own[50];
    std::memset(own, 0xAB, sizeof own);
    void* results = nullptr;
    int count = -1;
    c->gather_fixed(wall.scriptBuffer({OP_GATHER_FIXED, 50, 0, 0}), 50, own, &results, &count);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(count, n);
    EXPECT_EQ(std::memcmp(results, own, 50), 0);
    for (int k = 0; k < n; ++k)
        EXPECT_TRUE(isPart(static_cast<uint8_t*>(results) + 50 * (k + 1), 50, k)) << k;
    std::free(results);

    int* lengths = nullptr;
    results = nullptr;
    c->gather_variable(wall.scriptBuffer({OP_GATHER_VARIABLE, 10, 5, 0}), &lengths, own, 7, &results, &count);
    ASSERT_NE(lengths, nullptr);
    EXPECT_EQ(count, n + 1);
    EXPECT_EQ(lengths[0], 7);
    size_t off = 7;
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(lengths[k + 1], 10 + 5 * k);
        EXPECT_TRUE(isPart(static_cast<uint8_t*>(results) + off, 10 + 5 * k, k)) << k;
        off += 10 + 5 * k;
    }
    std::free(lengths);
    std::free(results);

    // The application side's all-gather is answered like a gather.
    results = nullptr;
    c->gather_all_fixed(wall.scriptBuffer({OP_GATHER_FIXED, 20, 0, 0}), 20, own, &results, &count);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(count, n + 1);
    for (int k = 0; k < n; ++k)
        EXPECT_TRUE(isPart(static_cast<uint8_t*>(results) + 20 * (k + 1), 20, k)) << k;
    std::free(results);
}

// The reports of a wall of `n` servers that has served two all-gathers among
// the servers and one barrier: every server did both all-gathers (its lines
// end in 1) with the same results everywhere, and no server left the barrier
// before the last one had entered it.
inline void expectAllGathersAndBarrier(const WallReports& wall, int n) {
    std::vector<std::string> agFirst;
    long long lastEnter = 0, firstLeave = -1;
    for (int id = 1; id <= n; ++id) {
        auto ag = wall.lines(id, "allgather");
        ASSERT_EQ(ag.size(), 2u) << wall.err(id);
        for (auto& line : ag)
            EXPECT_EQ(line.back(), '1') << "server " << id << ": " << line;
        if (id == 1)
            agFirst = ag;
        else
            EXPECT_EQ(ag, agFirst) << "server " << id;  // identical results everywhere
        auto bar = wall.lines(id, "barrier");
        ASSERT_EQ(bar.size(), 1u);
        long long enter = 0, leave = 0;
        std::istringstream(bar[0]) >> enter >> leave;
        lastEnter = std::max(lastEnter, enter);
        firstLeave = firstLeave < 0 ? leave : std::min(firstLeave, leave);
    }
    EXPECT_LE(lastEnter, firstLeave);
}

}  // namespace wlnsocktest
