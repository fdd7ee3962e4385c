/*
 * Hands out number tokens for callers and turns a token back into a pointer that stays usable
 * while it is held. One process-wide table, guarded by one mutex, counts the references given out
 * for each token. findCaller raises the count, CallerRef lowers it when it is reset or destroyed,
 * and unregisterCaller blocks until it reaches zero.
 */
#include "CallerRegistry.h"

#include <condition_variable>
#include <mutex>
#include <random>
#include <unordered_map>

#include "kelProcessLifetime.h"

namespace pxs {

namespace {

struct Entry {
    Caller* caller;
    int references;
};

struct Registry {
    Registry() {
        std::random_device rd;
        mask = static_cast<std::uint32_t>(rd());
    }
    std::mutex lock;
    std::condition_variable released;
    std::unordered_map<CallerToken, Entry> callers;
    std::uint32_t counter = 0;
    std::uint32_t mask;
};

Registry& registry() {
    static kelProcessLifetime<Registry> r;
    return r.get();
}

// Multiplying by an odd number and adding a constant permute the 32-bit values, so
// a counter gives a new value every time for 2^32 issues.
std::uint32_t scramble(std::uint32_t counter, std::uint32_t mask) {
    // With a mask of 0, counters 1 and 2 give 0x9E3779B1 and 0x3C6EF362. The XOR is one-to-one
    // too, so distinct counters keep distinct results.
    return (counter * 0x9E3779B1u) ^ mask;
}

}  // namespace

CallerRef::~CallerRef() {
    reset();
}

CallerRef::CallerRef(CallerRef&& other) noexcept : m_caller(other.m_caller), m_token(other.m_token) {
    // The source is emptied so that its destructor does not lower the count a second time.
    other.m_caller = nullptr;
    other.m_token = 0;
}

CallerRef& CallerRef::operator=(CallerRef&& other) noexcept {
    if (this != &other) {
        reset();
        m_caller = other.m_caller;
        m_token = other.m_token;
        other.m_caller = nullptr;
        other.m_token = 0;
    }
    return *this;
}

void CallerRef::reset() {
    if (m_caller == nullptr) return;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.callers.find(m_token);
        if (it != r.callers.end()) --it->second.references;
    }
    // Waiters for different tokens share this condition variable, so waking a single one could
    // wake the wrong one.
    r.released.notify_all();
    m_caller = nullptr;
    m_token = 0;
}

CallerToken registerCaller(Caller* caller) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (;;) {
        const CallerToken token = scramble(++r.counter, r.mask);
        // The product equals the mask for one counter in 2^32; the result is skipped because an
        // empty CallerRef carries 0.
        if (token == 0) continue;
        // Only reachable after 2^32 tokens; a live token is never issued twice.
        if (r.callers.count(token)) continue;
        r.callers.emplace(token, Entry{caller, 0});
        return token;
    }
}

// A thread that holds a CallerRef for this token must not call this, as it would wait for itself.
// An unknown token returns at once.
void unregisterCaller(CallerToken token) {
    Registry& r = registry();
    std::unique_lock<std::mutex> guard(r.lock);
    auto it = r.callers.find(token);
    if (it == r.callers.end()) return;
    // New look-ups fail from here on; references already given out are waited for.
    it->second.caller = nullptr;
    // Waiting gives up the mutex, and an insertion meanwhile may rehash the map and invalidate the
    // iterator, so the entry is looked up again by token.
    r.released.wait(guard, [&] { return r.callers.at(token).references == 0; });
    r.callers.erase(token);
}

CallerRef findCaller(CallerToken token) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.callers.find(token);
    if (it == r.callers.end() || it->second.caller == nullptr) return CallerRef();
    ++it->second.references;
    return CallerRef(it->second.caller, token);
}

int registeredCallerCount() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    int n = 0;
    for (const auto& e : r.callers) {
        // Entries whose unregisterCaller is still waiting have a null caller and are left out.
        if (e.second.caller) ++n;
    }
    return n;
}

}  // namespace pxs
