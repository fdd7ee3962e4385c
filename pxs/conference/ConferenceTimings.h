// Time constants of the conference protocol. Every wait of the protocol ends after
// one of them at the latest; tests shorten them with setConferenceTimings.
#pragma once

struct ConferenceTimings {
    // Pause between two connection attempts of a receiver.
    int retryPauseMs = 2000;
    // Idle period of a conference thread, and the longest wait for one line of the
    // negotiation, for a free data port, for a farend at a data port and for one
    // string of the mini-coordinator hand-shake.
    int conferenceTimeoutMs = 10000;
    // Longest time from a nomination to the end of its exchange; an exchange still
    // open then is abandoned and its port returned.
    int exchangeTimeoutMs = 30000;
    // Pause after a RejectedSender message, so that a refused sender cannot retry
    // in a tight loop.
    int rejectPauseMs = 1000;
    // Longest wait for the peer's whole share of the key.
    int keyTestTimeoutMs = 10000;
    // Longest time from a connection to the end of its negotiation.
    int negotiationTimeoutMs = 10000;
    // Rest of a data port that a sender could not bind and the coordinator could
    // not bind either, before it is handed out again.
    int portCoolDownMs = 60000;
};

// The values in force; safe to call from any thread.
ConferenceTimings conferenceTimings();
// Replaces the values; threads already waiting finish their current wait.
void setConferenceTimings(const ConferenceTimings& timings);
