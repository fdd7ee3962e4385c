// Bounded polling for tests: waits until a condition holds, up to a liveness limit.
// The limit is a guard against hangs, never a timing claim.
#pragma once

#include <chrono>
#include <thread>

namespace wlntest {

template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace wlntest
