/*
 * Keeps the protocol's waiting times in one process-wide set of atomics. The setter stores the
 * fields one after another and the getter copies them into a plain struct, so no lock is needed,
 * but a copy taken during a change can mix old and new values.
 */
#include "ConferenceTimings.h"

#include <atomic>

namespace {

// The starting values come from a default ConferenceTimings, so the header stays the one place for
// them; a new field must be added here and in both functions below.
struct AtomicTimings {
    std::atomic<int> retryPauseMs{ConferenceTimings{}.retryPauseMs};
    std::atomic<int> conferenceTimeoutMs{ConferenceTimings{}.conferenceTimeoutMs};
    std::atomic<int> exchangeTimeoutMs{ConferenceTimings{}.exchangeTimeoutMs};
    std::atomic<int> rejectPauseMs{ConferenceTimings{}.rejectPauseMs};
    std::atomic<int> keyTestTimeoutMs{ConferenceTimings{}.keyTestTimeoutMs};
    std::atomic<int> portCoolDownMs{ConferenceTimings{}.portCoolDownMs};
    std::atomic<int> negotiationTimeoutMs{ConferenceTimings{}.negotiationTimeoutMs};
};

AtomicTimings& current() {
    // Created on first use, which C++ makes thread-safe.
    static AtomicTimings timings;
    return timings;
}

}  // namespace

ConferenceTimings conferenceTimings() {
    AtomicTimings& t = current();
    ConferenceTimings out;
    out.retryPauseMs = t.retryPauseMs.load();
    out.conferenceTimeoutMs = t.conferenceTimeoutMs.load();
    out.exchangeTimeoutMs = t.exchangeTimeoutMs.load();
    out.rejectPauseMs = t.rejectPauseMs.load();
    out.keyTestTimeoutMs = t.keyTestTimeoutMs.load();
    out.portCoolDownMs = t.portCoolDownMs.load();
    out.negotiationTimeoutMs = t.negotiationTimeoutMs.load();
    return out;
}

void setConferenceTimings(const ConferenceTimings& timings) {
    AtomicTimings& t = current();
    t.retryPauseMs.store(timings.retryPauseMs);
    t.conferenceTimeoutMs.store(timings.conferenceTimeoutMs);
    t.exchangeTimeoutMs.store(timings.exchangeTimeoutMs);
    t.rejectPauseMs.store(timings.rejectPauseMs);
    t.keyTestTimeoutMs.store(timings.keyTestTimeoutMs);
    t.portCoolDownMs.store(timings.portCoolDownMs);
    t.negotiationTimeoutMs.store(timings.negotiationTimeoutMs);
}
